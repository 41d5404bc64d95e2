// The daemon handed configuration and include files it must not read (a FIFO nobody writes, a
// device without end, a directory, a file over the size limit), at start-up and on reload. No case
// may block, read without bound or end the process; every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/agent_link_fixture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

std::string configIncluding(const std::string& hostile, const std::string& good) {
  return DaemonConfig({}, R"("includes":[")" + hostile + R"(",")" + good + R"("])");
}

// An include file with one event named name (of a type nothing watches here).
std::string includeNaming(const std::string& name) {
  return R"({"more":[{"name":")" + name + R"(","type":"net"}]})";
}

struct HostileFile {
  std::string name;
  // Puts the hostile thing at path (which does not exist yet).
  std::function<void(const std::string& path)> make;
  // The reason the loader gives for path.
  std::function<std::string(const std::string& path)> reason;
};

const std::vector<HostileFile>& hostileFiles() {
  static const std::vector<HostileFile> files = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const std::string& p) { return "open " + p + ": not a regular file"; }},
      {"endless device",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       [](const std::string& p) { return "open " + p + ": not a regular file"; }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       [](const std::string& p) { return "read " + p + ": is a directory"; }},
      {"oversized",
       [](const std::string& p) {
         // Sparse: one byte over the documented 64 MiB costs no disk space.
         std::ofstream{p};
         std::filesystem::resize_file(p, (std::uintmax_t{64} << 20) + 1);
       },
       [](const std::string& p) {
         return "read " + p + ": file is larger than the limit of 64 MiB";
       }},
  };
  return files;
}

std::string wmiAnswer() {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
         "Pellamore-Plugin-Broker-Path: /wmi\r\nPellamore-Plugin-Persist-Data: "
         "false\r\nX-Request-Id: \r\n\r\n";
}

// An include that cannot be read is skipped, at start-up and on reload, and the good one beside it
// is read; a main file that cannot be read fails the reload with its reason and the daemon serves
// on.
TEST(HostileFiles, SkippedAsIncludesAndRefusedAsTheReloadedFile) {
  for (const auto& hostile : hostileFiles()) {
    SCOPED_TRACE(hostile.name);
    support::TempDir files;
    const std::string bad = files / "hostile";
    hostile.make(bad);
    const std::string good = files.Write("good.json", includeNaming("from-start"));

    AgentLink link(configIncluding(bad, good));
    link.Start();
    ASSERT_TRUE(link.WaitLog("Loaded config: ")) << "start-up did not finish";
    EXPECT_THAT(link.LogText(), HasSubstr("{from-start [] "));
    EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, wmiAnswer());

    const std::string reloadedGood = files.Write("good2.json", includeNaming("from-reload"));
    link.WriteConfig(configIncluding(bad, reloadedGood));
    EXPECT_THAT(link.Post("/vexmoors/config/refresh").bytes,
                ::testing::EndsWith("\r\n\r\nRELOADED"));
    EXPECT_THAT(link.LogText(), HasSubstr("DEBUG  Couldn't open config include file " + bad +
                                          ", error: " + hostile.reason(bad) + "\n"));
    EXPECT_TRUE(link.WaitLog("Listening for event: {from-reload [] "));

    std::filesystem::remove(link.ConfigPath);
    hostile.make(link.ConfigPath);
    Answer refused = link.Post("/vexmoors/config/refresh");
    EXPECT_THAT(refused.bytes, ::testing::StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(refused.bytes, ::testing::EndsWith("\r\n\r\n" + hostile.reason(link.ConfigPath)));
    EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, wmiAnswer()) << "the command server serves on";

    link.Daemon().Signal(SIGINT);
    EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  }
}

// A main file that cannot be read ends the start-up with status 1 and the reason.
TEST(HostileFiles, RefusedAsTheStartUpFile) {
  for (const auto& hostile : hostileFiles()) {
    SCOPED_TRACE(hostile.name);
    support::TempDir dir;
    const std::string cfg = dir / "cfg.json";
    hostile.make(cfg);
    DaemonProcess daemon(DaemonBinary(), {cfg, dir / "plugin.log"}, dir.Path());
    EXPECT_EQ(daemon.WaitExit(kGenerous), 1);
    EXPECT_EQ(daemon.Stdout(),
              "viduvuda-ravadi : Error while reading config: " + hostile.reason(cfg));
  }
}

}  // namespace
}  // namespace e2e
