/*
 * Checks the text of each operation code and that a started watcher stays silent.
 */
#include "events/fso/watcher/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace events::fso::watcher {
namespace {

TEST(WatcherOp, TextForms) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {{0, "CREATE"}, {1, "WRITE"}, {2, "REMOVE"}, {3, "RENAME"},
                        {4, "CHMOD"},  {5, "MOVE"},  {6, "???"},    {0xffffffffu, "???"}};
  for (const auto& c : cases) EXPECT_EQ(OpString(static_cast<Op>(c.code)), c.text) << c.code;
}

TEST(Watcher, StartReturnsAtOnceAndNothingIsReported) {
  auto w = New();
  EXPECT_EQ(w->Event.Cap(), 0u);
  EXPECT_EQ(w->Error.Cap(), 0u);
  // Start runs on the test thread, so blocking there would hang the test.
  EXPECT_EQ(w->Start(std::chrono::milliseconds(1000), "txn"), nullptr);
  EXPECT_FALSE(w->Event.TryRecv().has_value());
  EXPECT_FALSE(w->Error.TryRecv().has_value());
}

}  // namespace
}  // namespace events::fso::watcher
