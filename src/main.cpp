// Process entry of the system-events plugin.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/app/app.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/os_args.h"
#include "run.h"

namespace {

// A descriptor among 0-2 left closed by whoever started the process would be the next one opened
// (the logger socket, the log file), and standard-error reports or a child's output would then
// land there: each closed one is opened on /dev/null before anything else is opened.
void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Descriptors are handed out lowest first, so the open fills fd itself; if it cannot be
    // opened at all there is nowhere to report it.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// Before any thread starts: SIGINT is blocked so that it reaches only the run function's signal
// task (threads inherit the mask), and a peer that goes away never ends the process with SIGPIPE.
void setupSignals() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Watcher threads come and go with every generation. Without a cap the allocator gives threads
// that meet in it arenas of their own (64 MiB of address space each, up to eight per core), so a
// daemon reloaded for months would keep mapping more. One arena: the threads are mostly asleep
// and rarely allocate at the same moment, and every further arena keeps free pages of its own
// resident (about 0.2 MiB with two).
void limitAllocatorArenas() { mallopt(M_ARENA_MAX, 1); }

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  limitAllocatorArenas();
  setupSignals();
  common::runtime::util::SetupOsArgs(argc, argv);
  plugin::createLogger();
  if (auto err = common::app::Create(plugin::run)) {
    common::runtime::logger::Get().Error(plugin::kStartupTxn, "Response Failure",
                                         "Unable to process Request %+v", err);
  }
  std::cout.flush();
  std::fflush(stdout);
  return 0;
}
