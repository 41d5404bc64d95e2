/*
 * Checks that AllKeys gives the same two shared tables each time, watched before missed.
 */
#include "events/reg/reg.h"

#include <gtest/gtest.h>

namespace events::reg {
namespace {

TEST(RegistryTables, TwoProcessWideTablesInFixedOrder) {
  auto all = AllKeys();
  EXPECT_EQ(all[0], &WatchedKeys());
  EXPECT_EQ(all[1], &MissedKeys());
  EXPECT_NE(all[0], all[1]);
  EXPECT_EQ(AllKeys(), all);
  for (auto* keys : all) {
    EXPECT_EQ(keys->Len(), 0u);
    // Clearing an empty table must leave it empty.
    keys->ReInit();
    EXPECT_EQ(keys->Len(), 0u);
  }
}

}  // namespace
}  // namespace events::reg
