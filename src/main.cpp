// Process entry of the system-events plugin.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/app/app.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/os_args.h"
#include "run.h"

namespace {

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
