// Events end to end: what the agent peer receives from the daemon's watchers and cold starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e/agent_link_fixture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Matches only a version 4 UUID in lowercase: the third group starts with 4 and the fourth with 8,
// 9, a or b. A fixed identifier such as "vexmoor-plugin" does not pass.
constexpr char kUUID[] = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

using support::DaemonConfig;
using support::DiskEvent;

// A /sys tree with one disk and one partition.
std::string fixtureSys(const support::TempDir& dir) {
  std::filesystem::create_directories(dir / "sys/block/sda/sda1");
  return dir / "sys";
}

TEST(AgentLinkEvents, DiskChangeReachesTheAgentInItsWireForm) {
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
  // Set before Start, because the daemon takes its environment when it is launched. The link has
  // to exist first, since the tree lives in its directory.
  ScopedEnv sys("HOST_SYS", fixtureSys(link.Dir()));
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));
  std::filesystem::create_directories(link.Dir() / "sys/block/sdb");

  ASSERT_TRUE(link.WaitRequests(1));
  const std::string request = link.Requests()[0];
  // regex_match must cover the whole request, so an added, missing or reordered header fails the
  // test. The two resource paths of the event travel as two header lines of the same name, in the
  // order configured.
  EXPECT_TRUE(std::regex_match(
      request, std::regex(std::string("POST /vexmoors/data HTTP/1\\.1\r\n"
                                      "Host: \r\n"
                                      "User-Agent: longRunningPlugin\r\n"
                                      "Content-Length: 0\r\n"
                                      "Pellamore-Plugin-Broker-Path: /asset/disk\r\n"
                                      "Pellamore-Plugin-Persist-Data: false\r\n"
                                      "Pellamore-Plugin-Resource-Path: /p/one\r\n"
                                      "Pellamore-Plugin-Resource-Path: /p/two\r\n"
                                      "X-Request-Id: ") +
                          kUUID + "\r\n\r\n")))
      << request;
  // The first record carries the identifier the supervisor made for the event.
  const std::string txn = HeaderOf(request, "X-Request-Id");
  // [^\n]* keeps the match within one log line, so the identifier and the listening text must
  // belong to the same record. The identifier is only hex digits and hyphens, so it needs no
  // escaping in the pattern.
  EXPECT_TRUE(
      std::regex_search(link.LogText(), std::regex(" " + txn + " [^\n]*Listening for event: ")));
}

// Five events are configured and three ask for a snapshot at startup: one registry and two
// filesystem. The agent gets one request per kind, so the two filesystem paths share one body and
// the events without the flag appear in neither.
TEST(AgentLinkEvents, RegistryAndFileSystemColdStartsWithoutDelay) {
  const std::string events =
      R"({"type":"registry","sendSnapShotOnStartUp":true,)"
      R"("api":{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\","valueNames":["A","B"]}},)"
      R"({"type":"registry","api":{"path":"HKEY_USERS\\Y"}},)"
      R"({"type":"filesystem","sendSnapShotOnStartUp":true,"api":{"path":"/var/log/app"}},)"
      R"({"type":"filesystem","api":{"path":"/a"}},)"
      R"({"type":"filesystem","sendSnapShotOnStartUp":true,"api":{"path":"/x<y&z"}})";
  // The string already has commas between its JSON objects, so it goes in as a single list
  // element.
  AgentLink link(DaemonConfig(
      {events}, std::string(support::ColdStartsAtOnce) +
                    R"(,"registryPluginAPIpath":"/reg/api","filesystemPluginAPIpath":"/fs/api")"));
  link.Start();
  ASSERT_TRUE(link.WaitRequests(2));
  std::string registry, filesystem;
  // The two requests may arrive in either order, so they are told apart by resource path. Whatever
  // is not /reg/api counts as the filesystem one, and its path is checked below.
  for (const auto& r : link.Requests())
    (HeaderOf(r, "Pellamore-Plugin-Resource-Path") == "/reg/api" ? registry : filesystem) = r;

  // After JSON decoding the configured path is HKEY_LOCAL_MACHINE\SOFTWARE\X\. The part before the
  // first backslash becomes the root, the rest the key, and the trailing backslash is dropped.
  EXPECT_EQ(HeaderOf(registry, "Pellamore-Plugin-Task-Body"),
            R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE\\X","values":["A","B"]}])");
  EXPECT_EQ(HeaderOf(filesystem, "Pellamore-Plugin-Task-Body"),
            R"(["/var/log/app","/x\u003cy\u0026z"])");
  EXPECT_EQ(HeaderOf(filesystem, "Pellamore-Plugin-Resource-Path"), "/fs/api");
  for (const auto& r : {registry, filesystem}) {
    EXPECT_EQ(HeaderOf(r, "X-Request-Id"), "vexmoor-plugin");
    EXPECT_THAT(r, ::testing::StartsWith("POST /vexmoors/data HTTP/1.1\r\n"));
    EXPECT_THAT(r, ::testing::Not(HasSubstr("Pellamore-Plugin-Broker-Path")));
  }
  // The registry watcher itself is refused here; its listener stays idle.
  EXPECT_TRUE(link.WaitLog("watch failed for event: "));
  EXPECT_EQ(link.CountLog("Listening for event: "), 2u);
}

TEST(AgentLinkEvents, ReloadThatRemovesAnEventStopsItsWatcher) {
  AgentLink link(DaemonConfig({DiskEvent("/keep"), DiskEvent("/drop")}));
  ScopedEnv sys("HOST_SYS", fixtureSys(link.Dir()));
  link.Start();
  ASSERT_TRUE(link.WaitLog("Watcher Add"));

  // The file is rewritten before the refresh is posted, since the refresh makes the daemon load it
  // again.
  link.WriteConfig(DaemonConfig({DiskEvent("/keep")}));
  ASSERT_THAT(link.Post("/vexmoors/config/refresh").bytes, HasSubstr("RELOADED"));
  ASSERT_TRUE(link.WaitLog("Config reloaded. new client context started"));
  EXPECT_TRUE(link.WaitLog("Closing listener for event : {disks [/p/one /p/two] /drop disk"));
  // Cutting the log at the point where the old watchers stopped leaves out the first generation,
  // which did listen for /drop and would break the negative check below.
  const std::string log = link.LogText();
  const std::string newGeneration =
      log.substr(log.find("Config reloaded. All event watchers stopped."));
  EXPECT_THAT(newGeneration, HasSubstr("Listening for event: {disks [/p/one /p/two] /keep disk"));
  EXPECT_THAT(newGeneration,
              ::testing::Not(HasSubstr("Listening for event: {disks [/p/one /p/two] /drop disk")));

  // A change now reaches the agent from the remaining event only (two watchers counted before the
  // reload, one after).
  ASSERT_TRUE(link.WaitDiskWatchersCounted(3));
  std::filesystem::create_directories(link.Dir() / "sys/block/sdb");
  ASSERT_TRUE(link.WaitRequests(1));
  // Two more samples of the remaining watcher: one left from before would have sampled too.
  ASSERT_TRUE(link.WaitPollsOf("/keep disk", 2));
  // Read only after the extra polls: a surviving /drop watcher would have seen sdb as well and
  // sent a second request.
  auto requests = link.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(HeaderOf(requests[0], "Pellamore-Plugin-Broker-Path"), "/keep");
}

}  // namespace
}  // namespace e2e
