#include "common/runtime/util/memory.h"

#include <gtest/gtest.h>

#include <utility>

namespace common::runtime::util {
namespace {

// Start-up's pages go once, when the last part of start-up ends: not while another part still
// runs (a watcher whose first cycle is not over yet would read its code in again). A part counts
// once however it ends: ended twice, moved, or made empty.
TEST(StartupPages, GoOnceWhenTheLastPartOfStartUpEnds) {
  ASSERT_GT(TimeToStartupMark().count(), 0);
  StartupPart starting = StartupPart::Begin();
  StartupPart first = StartupPart::Begin();
  StartupPart second = StartupPart::Begin();
  StartupPart moved = std::move(second);
  { const StartupPart nothing; }
  starting.End();
  first.End();
  first.End();
  EXPECT_FALSE(StartupPagesReleased()) << "given back while a part of start-up still ran";

  moved.End();
  EXPECT_TRUE(StartupPagesReleased());
}

}  // namespace
}  // namespace common::runtime::util
