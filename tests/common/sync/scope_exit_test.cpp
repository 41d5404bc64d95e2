/*
 * Checks that a scope guard runs its callback when its scope ends, normally or by an exception,
 * and that a released guard stays silent.
 */
#include "common/sync/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace common::sync {
namespace {

TEST(ScopeExit, RunsInReverseOrderOnEveryWayOut) {
  std::string trail;
  auto run = [&](bool fail) {
    auto first = ScopeExit([&] { trail += "1"; });
    auto second = ScopeExit([&] { trail += "2"; });
    if (fail) throw std::runtime_error("fail");
    // Appended before either guard fires, so it leads the trail; a throw skips it.
    trail += "body";
  };
  run(false);
  EXPECT_EQ(trail, "body21");
  trail.clear();
  EXPECT_THROW(run(true), std::runtime_error);
  EXPECT_EQ(trail, "21");
}

TEST(ScopeExit, ReleasedGuardDoesNothing) {
  bool ran = false;
  {
    auto guard = ScopeExit([&] { ran = true; });
    guard.Release();
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace common::sync
