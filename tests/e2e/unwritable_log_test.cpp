// The daemon whose log cannot be written: it runs and answers as ever, says so on standard error
// once (not once per line), and leaves whatever is at the log path as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/agent_link_fixture.h"
#include "support/stderr_capture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(UnwritableLog, ReportedOnceOnStandardErrorAndTheDaemonServesOn) {
  struct Case {
    std::string name;
    // Prepares the log path in dir and gives it.
    std::function<std::string(const support::TempDir& dir)> logPath;
    std::string reason;  // part of the report
  };
  const Case cases[] = {
      {"directory holding a user's file",
       [](const support::TempDir& dir) {
         dir.Write("logdir/user.txt", "mine");
         return dir / "logdir";
       },
       "is not a regular file"},
      {"device that is always full",
       [](const support::TempDir&) { return std::string("/dev/full"); }, "is not a regular file"},
      {"directory that cannot be made",
       [](const support::TempDir& dir) { return dir.Write("blocker", "a file") + "/plugin.log"; },
       "error getting log file info: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentLink link(DaemonConfig());
    link.LogPath = c.logPath(link.Dir());
    {
      support::StderrCapture stderrCapture;
      link.Start();  // the daemon's standard error is the capture's
      const std::string wmi = link.Post("/vexmoors/wmi").bytes;
      EXPECT_THAT(wmi, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
      EXPECT_THAT(link.Post("/vexmoors/config/refresh").bytes,
                  ::testing::EndsWith("\r\n\r\nRELOADED"));
      EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, wmi);
      link.Daemon().Signal(SIGINT);
      EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);

      const std::string err = stderrCapture.Text();
      EXPECT_EQ(occurrences(err, "cannot write log file "), 1u) << err;
      EXPECT_THAT(err, HasSubstr("cannot write log file " + link.LogPath + ": "));
      EXPECT_THAT(err, HasSubstr(c.reason));
    }
    if (std::filesystem::is_directory(link.LogPath)) {
      EXPECT_EQ(support::ReadFile(link.LogPath + "/user.txt"), "mine");
      for (const auto& entry : std::filesystem::directory_iterator(link.Dir().Path())) {
        EXPECT_THAT(entry.path().filename().string(),
                    ::testing::Not(::testing::StartsWith("logdir-")))
            << "the directory was moved aside";
      }
    }
  }
}

// The log file's directory removed while the daemon runs (or the file renamed away): within a
// second the file is made again at its path, directory included, and the lines go on there. A
// path that cannot be made again is reported once on standard error until it can.
TEST(VanishedLog, TheFileIsOpenedAgainAtItsPath) {
  // A disk watcher polling every second logs a line or two at every poll.
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
  const std::filesystem::path logs = link.Dir() / "logs";
  link.LogPath = logs / "plugin.log";
  const std::string polled = "Received event in default";
  support::StderrCapture stderrCapture;
  link.Start();
  ASSERT_TRUE(link.WaitLog(polled));

  std::filesystem::remove_all(logs);
  ASSERT_TRUE(link.WaitLog(polled)) << "the log was not made again";
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(link.LogPath).permissions(), std::filesystem::perms(0600));

  std::filesystem::rename(link.LogPath, logs / "moved-away.log");
  ASSERT_TRUE(link.WaitLog(polled)) << "the log was not made again after a rename";

  // Where the directory was, a file: nothing can be written, which is said once.
  std::filesystem::remove_all(logs);
  std::ofstream(logs.string()) << "in the way";
  ASSERT_TRUE(Eventually(
      [&] { return stderrCapture.Text().find("cannot write log file ") != std::string::npos; }));
  std::filesystem::remove(logs);
  ASSERT_TRUE(link.WaitLog(polled));
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  const std::string err = stderrCapture.Text();
  EXPECT_EQ(occurrences(err, "cannot write log file "), 1u) << err;
  EXPECT_THAT(err, HasSubstr("cannot write log file " + link.LogPath + ": "));
}

}  // namespace
}  // namespace e2e
