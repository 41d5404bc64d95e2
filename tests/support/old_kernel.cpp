// old-kernel [--first-refused N] PROGRAM [ARGS...]
//
// Runs PROGRAM as on kernel 3.10: every system call numbered N or above (default 314, the first
// one after 3.13 on x86-64) fails with ENOSYS, as a kernel that does not know it answers. Every
// child inherits the filter. Exit status 125 when the filter cannot be installed, 127 when
// PROGRAM cannot be run.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/refuse_calls.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: old-kernel [--first-refused N] PROGRAM [ARGS...]\n");
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned first = support::kFirstCallAfter3_13;
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--first-refused") == 0) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[at + 1], &end, 10);
    if (*end != '\0' || n == 0 || n > 0xffff) return usage();
    first = static_cast<unsigned>(n);
    at += 2;
  }
  if (at >= argc) return usage();
  if (!support::RefuseCalls(first)) {
    std::fprintf(stderr, "old-kernel: installing the filter: %s\n", std::strerror(errno));
    return 125;
  }
  ::execvp(argv[at], argv + at);
  std::fprintf(stderr, "old-kernel: running %s: %s\n", argv[at], std::strerror(errno));
  return 127;
}
