// posix_spawn for tests that also makes sure the child began its program. Natively posix_spawn
// returns only once the child runs the program (or failed to). Under user-mode emulation it is an
// emulated fork of the whole multi-threaded test process, whose child now and then stalls on a
// lock of the emulator's before it can run the program, and a test waiting on that child would
// wait without end. A child that has not begun its program within a bound is killed and the spawn
// made again, a few times.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "support/built_program.h"

namespace support {

namespace detail {

inline std::string ExecutableOf(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The emulator's own executable; empty natively, where a child cannot stall before its program.
inline const std::string& EmulatorExecutable() {
  static const std::string path = [] {
    const auto words = EmulatorWords();
    std::error_code ec;
    return words.empty() ? std::string() : std::filesystem::canonical(words[0], ec).string();
  }();
  return path;
}

// Whether child has begun its program by the end of bound. closedAtExec is the read end of a pipe
// whose write end is close-on-exec: its end of file says the child ran its program or ended.
// Without it by the bound (a child of another spawn, stalled too, may hold the write end) the
// child has not begun while it is still a copy of the emulator.
inline bool BeganProgram(pid_t child, int closedAtExec, std::chrono::milliseconds bound) {
  pollfd p{closedAtExec, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
  }
  if (ready != 0 || EmulatorExecutable().empty()) return true;
  return ExecutableOf(child) != EmulatorExecutable();
}

// Spawns of this process one at a time, so that the children of one do not hold another's pipe.
inline std::mutex& SpawnLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace detail

// Starts a spawn made by spawn(&pid) (a posix_spawn or posix_spawnp call with its other
// arguments bound), retrying one whose child stalled before its program. Gives posix_spawn's
// result; pid is the child that runs the program.
template <typename Spawn>
int StartedSpawn(pid_t* pid, Spawn&& spawn,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  constexpr int kTries = 4;
  for (int attempt = 1;; ++attempt) {
    int sentinel[2];
    int rc;
    {
      std::lock_guard<std::mutex> hold(detail::SpawnLock());
      if (::pipe2(sentinel, O_CLOEXEC) != 0) return errno;
      rc = spawn(pid);
      ::close(sentinel[1]);
    }
    if (rc != 0) {
      ::close(sentinel[0]);
      return rc;
    }
    const bool began = detail::BeganProgram(*pid, sentinel[0], bound);
    ::close(sentinel[0]);
    if (began || attempt == kTries) return 0;
    std::fprintf(stderr,
                 "child %d did not begin its program within %lld ms: killed, spawned again\n",
                 static_cast<int>(*pid), static_cast<long long>(bound.count()));
    ::kill(*pid, SIGKILL);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace support
