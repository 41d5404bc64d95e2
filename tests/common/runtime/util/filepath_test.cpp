/*
 * Pins down the path helpers: Base, Dir, Ext, Clean and Join work on the text alone, while Abs
 * also needs the working directory when the path is relative.
 */
#include "common/runtime/util/filepath.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace common::runtime::util {
namespace {

TEST(FilePathTest, LexicalOperations) {
  struct Case {
    std::string in, base, dir, ext, clean;
  };
  // A trailing slash counts for Dir but not for Base: "/opt/x/" has the base "x", yet its
  // directory is "/opt/x", the part before the last slash.
  const Case cases[] = {
      {"", ".", ".", "", "."},
      {"agent", "agent", ".", "", "agent"},
      {"/opt/x/agent", "agent", "/opt/x", "", "/opt/x/agent"},
      {"/opt/x/", "x", "/opt/x", "", "/opt/x"},
      {"///", "/", "/", "", "/"},
      {"./bin//../agent.log", "agent.log", ".", ".log", "agent.log"},
      {"a.b/c", "c", "a.b", "", "a.b/c"},
      {"/var/log/.log", ".log", "/var/log", ".log", "/var/log/.log"},
      {"../../x", "x", "../..", "", "../../x"},
      {"/../x", "x", "/", "", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base(c.in), c.base);
    EXPECT_EQ(Dir(c.in), c.dir);
    EXPECT_EQ(Ext(c.in), c.ext);
    EXPECT_EQ(Clean(c.in), c.clean);
  }
  EXPECT_EQ(Join("/opt/x", "agent.log"), "/opt/x/agent.log");
  // Empty parts are skipped, so no leading slash appears. With nothing left the result stays
  // empty, unlike Clean, which turns "" into ".".
  EXPECT_EQ(Join("", "a//b"), "a/b");
  EXPECT_EQ(Join("", ""), "");
}

TEST(FilePathTest, AbsUsesWorkingDirectory) {
  auto [abs, err] = Abs("/a/./b/..");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(abs, "/a");

  char wd[4096];
  ASSERT_NE(getcwd(wd, sizeof wd), nullptr);
  auto [rel, err2] = Abs(".");
  ASSERT_EQ(err2, nullptr);
  // $PWD may name the same directory through a symbolic link; both are the working directory.
  const char* pwd = getenv("PWD");
  EXPECT_TRUE(rel == wd || (pwd != nullptr && rel == pwd)) << rel;
}

}  // namespace
}  // namespace common::runtime::util
