// The harness's spawn: a child stalled before its program is replaced by a fresh one.
#include "support/started_spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/built_program.h"

extern char** environ;

namespace {

// The first attempt forks a child that never runs a program: a stalled emulated spawn's shape (a
// copy of the emulator that holds the descriptors); the second spawns true.
TEST(StartedSpawn, AChildThatNeverBeginsItsProgramIsKilledAndSpawnedAgain) {
  if (!support::Emulated()) GTEST_SKIP() << "natively a spawn returns once its program runs";
  int attempts = 0;
  pid_t stalled = -1;
  pid_t pid = -1;
  char truePath[] = "/bin/true";
  char* argv[] = {truePath, nullptr};
  const int rc = support::StartedSpawn(
      &pid,
      [&](pid_t* child) {
        if (++attempts == 1) {
          stalled = ::fork();
          if (stalled == 0) {
            for (;;) ::pause();
          }
          *child = stalled;
          return stalled > 0 ? 0 : errno;
        }
        return ::posix_spawn(child, argv[0], nullptr, nullptr, argv, environ);
      },
      std::chrono::milliseconds(300));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(pid, stalled);
  // The stalled copy is gone (killed and reaped); the fresh child ran its program.
  EXPECT_NE(::kill(stalled, 0), 0);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

// A child that runs its program is kept at the first attempt, whatever its program is.
TEST(StartedSpawn, AChildRunningItsProgramIsKept) {
  int attempts = 0;
  pid_t pid = -1;
  char sleepPath[] = "/bin/sleep", seconds[] = "5";
  char* argv[] = {sleepPath, seconds, nullptr};
  ASSERT_EQ(support::StartedSpawn(&pid,
                                  [&](pid_t* child) {
                                    ++attempts;
                                    return ::posix_spawn(child, argv[0], nullptr, nullptr, argv,
                                                         environ);
                                  }),
            0);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
