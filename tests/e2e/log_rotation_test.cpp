// The log's size limit and backup count come from the configuration file and from each reload:
// records that would take the log past maxLogFileSizeInMB move it to a gzip-compressed backup
// named by the rotation's time, and only oldLogFileToKeep backups stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::uintmax_t kMiB = 1024 * 1024;

// The backups of plugin.log in dir, by their exact name: NAME-date"T"time.millis.EXT, compressed.
std::vector<fs::path> compressedBackups(const fs::path& dir) {
  static const std::regex name(R"(plugin-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
  }
  return out;
}

// Whether every file in dir that starts like a backup of plugin.log is a compressed one.
bool onlyCompressedBackups(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n.starts_with("plugin-") && !n.ends_with(".log.gz")) return false;
  }
  return true;
}

TEST(LogRotation, TheConfiguredSizeAndCountApplyAtStartAndAfterAReload) {
  const auto settings = [](int keep) {
    return R"("maxLogFileSizeInMB":1,"oldLogFileToKeep":)" + std::to_string(keep);
  };
  AgentLink link(DaemonConfig({}, settings(1)));
  link.Start();
  const fs::path dir = link.Dir().Path();
  // Each query's body goes into one record of a little over 400 KiB: a third record would take
  // the log past 1 MiB and rotates it first.
  const std::string body(400 * 1024, 'q');
  const auto query = [&](int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_THAT(link.Post("/vexmoors/wmi", body).bytes, ::testing::StartsWith("HTTP/1.1 200"));
    }
  };
  const auto settled = [&](std::size_t backups) {
    return Eventually(
        [&] { return onlyCompressedBackups(dir) && compressedBackups(dir).size() == backups; });
  };

  query(6);  // two rotations, one backup kept
  ASSERT_TRUE(settled(1)) << compressedBackups(dir).size();
  const fs::path backup = compressedBackups(dir).front();
  const std::string gz = support::ReadFile(backup).value_or("");
  ASSERT_GE(gz.size(), 2u);
  EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b") << "not gzip: " << backup;
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_LE(fs::file_size(link.LogPath), kMiB);

  link.WriteConfig(DaemonConfig({}, settings(3)));
  ASSERT_THAT(link.Post("/vexmoors/config/refresh").bytes, HasSubstr("RELOADED"));
  query(4);  // the log holds two records: two more rotations, and all three backups stay
  EXPECT_TRUE(settled(3)) << compressedBackups(dir).size();
  query(2);  // one more: the oldest goes
  EXPECT_TRUE(settled(3)) << compressedBackups(dir).size();
  EXPECT_FALSE(fs::exists(backup)) << "the oldest backup stayed: " << backup;
  EXPECT_LE(fs::file_size(link.LogPath), kMiB);
}

}  // namespace
}  // namespace e2e
