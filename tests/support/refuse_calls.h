// A seccomp filter that makes system calls fail as a kernel without them would: what an older
// kernel, or a container's filter, does to a program built for a newer one. The filter holds for
// the calling thread and every process it starts from then on, and cannot be lifted.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>

namespace support {

// The first x86-64 system call a kernel before 3.14 lacks (sched_setattr): refusing it and every
// later one emulates kernel 3.10, that of the oldest distributions still run.
inline constexpr unsigned kFirstCallAfter3_13 = 314;
// getrandom, added in 3.17.
inline constexpr unsigned kGetrandomCall = 318;

// Makes every call numbered first..last fail with err. Calls of another architecture (i386's
// int 0x80) fail the same way, whatever their number; x32 calls carry bit 30 in their number and
// fall in the range whenever last does. False, with errno set, when no filter could be installed
// (or the machine is not x86-64).
inline bool RefuseCalls(unsigned first, unsigned last = 0xffffffffu, int err = ENOSYS) {
#if defined(__x86_64__)
  const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, refuse),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, last, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, refuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
#else
  (void)first;
  (void)last;
  (void)err;
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace support
