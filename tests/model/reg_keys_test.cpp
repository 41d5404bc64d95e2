/*
 * Checks how a registry path is split into root and key, and that rebuilding the key table loses
 * nothing. The table tests fill it through one entry helper, call ReInit and look the entries up
 * again, first on one thread, then with a reader running alongside.
 */
#include "model/reg_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace model {
namespace {

// The split is at the first backslash, and the trailing run of backslashes is dropped from the
// key. So A\\B gives root A and key \B, while three backslashes after HKEY_USERS leave an empty
// key.
TEST(ParsePath, RootAndKey) {
  struct Case {
    std::string path, root, key;
  };
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\", "HKEY_LOCAL_MACHINE", "SOFTWARE\\X"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "HKEY_LOCAL_MACHINE", "SOFTWARE\\X"},
      {"HKEY_USERS\\\\\\", "HKEY_USERS", ""},
      {"HKEY_USERS\\", "HKEY_USERS", ""},
      {"HKEY_USERS", "HKEY_USERS", ""},
      {"\\SOFTWARE", "", "SOFTWARE"},
      {"\\\\", "", ""},
      {"", "", ""},
      {"A\\\\B", "A", "\\B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePath(c.path), std::make_pair(c.root, c.key)) << "path: " << c.path;
  }
}

RegEntry entry(std::string root, std::string key) {
  RegEntry e{std::move(root), std::move(key), "", std::make_shared<SyncKVs>()};
  e.Values->Store("v", RegValue{"v", "1", true});
  return e;
}

TEST(RegKeys, ReInitKeepsEveryEntry) {
  RegKeys empty;
  empty.ReInit();
  EXPECT_EQ(empty.Len(), 0u);

  RegKeys keys;
  keys.Store("HKLM\\A", entry("HKLM", "A"));
  keys.Store("HKLM\\B", entry("HKLM", "B"));
  keys.Store("HKCU\\C", entry("HKCU", "C"));
  // Taken before ReInit, so the last check can compare pointers, not just contents.
  auto valuesOfB = keys.Load("HKLM\\B")->Values;
  keys.ReInit();
  ASSERT_EQ(keys.Len(), 3u);
  for (const auto& [path, key] : {std::pair{"HKLM\\A", "A"}, {"HKLM\\B", "B"}, {"HKCU\\C", "C"}}) {
    auto got = keys.Load(path);
    // Must stop the test here, since got is dereferenced next.
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(got->Key, key);
    ASSERT_NE(got->Values, nullptr);
    EXPECT_EQ(got->Values->Load("v"), (RegValue{"v", "1", true}));
  }
  // Entries are copied as they are: the value set stays shared, not duplicated.
  EXPECT_EQ(keys.Load("HKLM\\B")->Values, valuesOfB);
}

TEST(RegKeys, ReadersNeverSeeAHalfBuiltTable) {
  RegKeys keys;
  for (int i = 0; i < 200; ++i) keys.Store("k" + std::to_string(i), entry("R", std::to_string(i)));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      // Counted rather than asserted in the reader; the main thread checks the total after the
      // join.
      if (keys.Len() != 200 || !keys.Load("k199").has_value()) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) keys.ReInit();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace model
