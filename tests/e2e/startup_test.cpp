// Starts the daemon binary and watches what its command line makes it do: which configuration it
// loads, where it logs, which logger socket it holds, what it prints and how it exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/eventually.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kBound = 30s;
constexpr char kProgram[] = "platform-viduvuda-ravadi";
constexpr char kDefaultLoggerSocket[] = "\\\\.\\pipe\\logger";
constexpr char kDefaultConfig[] = "vexmoors_agent_plugin_cfg.json";
constexpr char kDefaultLog[] = "vexmoors_agent_plugin.log";
constexpr char kDefaultCommandSocket[] = "\\\\.\\pipe\\CoreToVexmoors";

// Waits until a socket file exists at path.
bool socketAppears(const std::string& path) {
  return support::Eventually([&] { return std::filesystem::is_socket(path); }, kBound);
}

// A configuration that names where it came from in the "Loaded config" line.
std::string configFrom(const std::string& tag) {
  return R"({"agentPath":{"data":"/from-)" + tag + R"("},"logLevel":"INFO"})";
}

// One "Loaded config" line in the text layout of the log, with the tagged configuration.
std::regex loadedConfigLine(const std::string& tag) {
  return std::regex(
      R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S+ VIDUVUDA-RAVADI vexmoor-plugin )"
      R"([^ /]+/[^ /]+:\d+: INFO   Loaded config: \{\{  \} \{/from-)" +
      tag + R"(\} \{.*\}\n)");
}

// The daemon must hold the logger socket, log its configuration, listen on its command socket and
// stop on SIGINT with status 0.
void expectRunsAndStops(DaemonProcess& daemon, UnixListener& loggerSocket,
                        const std::string& logPath, const std::string& tag,
                        const std::string& commandSocket) {
  ASSERT_TRUE(loggerSocket.AcceptWithin(kBound)) << "no connection on the logger socket";
  EXPECT_TRUE(socketAppears(commandSocket)) << commandSocket;
  auto log = WaitForFileContaining(logPath, "Loaded config: ", kBound);
  ASSERT_TRUE(log) << "no log file at " << logPath;
  EXPECT_TRUE(std::regex_search(*log, loadedConfigLine(tag))) << *log;
  EXPECT_FALSE(loggerSocket.PeerClosedWithin(100ms)) << "the logger socket must stay open";
  daemon.Signal(SIGINT);
  EXPECT_EQ(daemon.WaitExit(kBound), 0);
  EXPECT_TRUE(loggerSocket.PeerClosedWithin(kBound));
  EXPECT_EQ(daemon.Stdout(), "");
}

TEST(StartupArguments, SixEntriesTakeEveryPathFromTheCommandLine) {
  TempDir dir;
  const std::string cfg = dir.Write("conf/c.json", configFrom("ARG1"));
  dir.Write(kDefaultConfig, configFrom("DEFAULT"));
  UnixListener loggerSocket(dir / "logger.sock");
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  const std::string logPath = dir / "logs/own.log";
  DaemonProcess daemon(dir / kProgram,
                       {cfg, logPath, dir / "a2p.sock", dir / "p2a.sock", dir / "logger.sock"},
                       dir.Path());
  expectRunsAndStops(daemon, loggerSocket, logPath, "ARG1", dir / "a2p.sock");
  EXPECT_FALSE(defaultLoggerSocket.AcceptWithin(0ms));
  EXPECT_FALSE(std::filesystem::exists(dir / kDefaultCommandSocket));
}

TEST(StartupArguments, ConfigurationOnlyUsesDefaultLogAndSockets) {
  TempDir dir;
  const std::string cfg = dir.Write("c.json", configFrom("ARG1"));
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  // The log goes next to the path the program was started with, made absolute.
  DaemonProcess daemon("bin/" + std::string(kProgram), {cfg}, dir.Path());
  expectRunsAndStops(daemon, defaultLoggerSocket, dir / ("bin/" + std::string(kDefaultLog)), "ARG1",
                     dir / kDefaultCommandSocket);
}

TEST(StartupArguments, FiveEntriesKeepTheDefaultSockets) {
  TempDir dir;
  const std::string cfg = dir.Write("c.json", configFrom("ARG1"));
  UnixListener loggerSocket(dir / "logger.sock");
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  const std::string logPath = dir / "own.log";
  DaemonProcess daemon(dir / kProgram, {cfg, logPath, dir / "a2p.sock", dir / "logger.sock"},
                       dir.Path());
  expectRunsAndStops(daemon, defaultLoggerSocket, logPath, "ARG1", dir / kDefaultCommandSocket);
  EXPECT_FALSE(loggerSocket.AcceptWithin(0ms));
  EXPECT_FALSE(std::filesystem::exists(dir / "a2p.sock"));
}

TEST(StartupArguments, EmptyConfigurationArgumentWithFewEntriesUsesTheDefaultName) {
  TempDir dir;
  dir.Write(kDefaultConfig, configFrom("DEFAULT"));
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  const std::string logPath = dir / "own.log";
  DaemonProcess daemon(dir / kProgram, {"", logPath}, dir.Path());
  expectRunsAndStops(daemon, defaultLoggerSocket, logPath, "DEFAULT", dir / kDefaultCommandSocket);
}

TEST(StartupArguments, EmptyLogArgumentLogsUnderTheProgramName) {
  TempDir dir;
  const std::string cfg = dir.Write("c.json", configFrom("ARG1"));
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  // An empty log file path leaves the name to the logger: the program's name beside the program.
  DaemonProcess daemon(dir / ("bin/" + std::string(kProgram)), {cfg, ""}, dir.Path());
  expectRunsAndStops(daemon, defaultLoggerSocket, dir / ("bin/" + std::string(kProgram) + ".log"),
                     "ARG1", dir / kDefaultCommandSocket);
}

TEST(StartupLogger, ConfiguredLevelAppliesAfterTheLoad) {
  TempDir dir;
  // The load itself logs at the start-up level (INFO); from then on the configured level holds.
  const std::string cfg = dir.Write("c.json", R"({"logLevel":"error"})");
  UnixListener loggerSocket(dir / "logger.sock");
  const std::string logPath = dir / "own.log";
  DaemonProcess daemon(dir / kProgram, {cfg, logPath, dir / "a", dir / "b", dir / "logger.sock"},
                       dir.Path());
  ASSERT_TRUE(loggerSocket.AcceptWithin(kBound));
  daemon.Signal(SIGINT);
  ASSERT_EQ(daemon.WaitExit(kBound), 0);
  const std::string log = ReadFile(logPath).value_or("");
  EXPECT_THAT(log, HasSubstr("INFO   Looking for JSON config file (" + cfg + ")"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Loaded config")));
}

TEST(StartupFailures, ConfigurationThatCannotBeLoadedExitsWithStatusOne) {
  TempDir dir;
  const std::string broken =
      dir.Write("broken.json", R"({"events":[{"api":{"pollingIntervalInSec":5.5}}]})");
  dir.Write(kDefaultConfig, configFrom("DEFAULT"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string reason;  // what follows the fixed text, when it is known exactly
  };
  const Case cases[] = {
      {"undecodable", {broken, dir / "own.log"}, ""},
      {"missing",
       {dir / "missing.json", dir / "own.log"},
       "open " + dir / "missing.json" + ": no such file or directory"},
      // With six entries an empty argument 1 is taken as it is: an empty path.
      {"empty with six entries",
       {"", dir / "own.log", dir / "a", dir / "b", dir / "logger.sock"},
       "open : no such file or directory"},
  };
  for (const auto& c : cases) {
    UnixListener loggerSocket(dir / "logger.sock");
    UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
    DaemonProcess daemon(dir / kProgram, c.args, dir.Path());
    EXPECT_EQ(daemon.WaitExit(kBound), 1) << c.name;
    EXPECT_THAT(daemon.Stdout(), StartsWith("viduvuda-ravadi : Error while reading config: "))
        << c.name;
    EXPECT_THAT(daemon.Stdout(), ::testing::Not(::testing::EndsWith("\n"))) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(daemon.Stdout(), "viduvuda-ravadi : Error while reading config: " + c.reason)
          << c.name;
    }
    EXPECT_FALSE(loggerSocket.AcceptWithin(0ms)) << c.name;
    EXPECT_FALSE(defaultLoggerSocket.AcceptWithin(0ms)) << c.name;
    std::filesystem::remove(dir / "logger.sock");
    std::filesystem::remove(dir / kDefaultLoggerSocket);
  }
}

TEST(StartupFailures, ProgramDirectoryThatCannotBeResolvedExitsWithStatusOne) {
  TempDir dir;
  // Started through the search path (no slash in argument 0) from a working directory that has
  // been removed: the program's directory cannot be made absolute.
  const std::string gone = dir / "gone";
  std::filesystem::create_directory(gone);
  std::vector<std::string> words{
      "bash", "-c", R"(cd "$1" && rmdir "$1" && shift && exec -a platform-viduvuda-ravadi "$@")",
      "_", gone};
  for (auto& word : support::BuiltCommand(DaemonBinary(), kProgram, {"cfg.json"}).Words())
    words.push_back(word);
  DaemonProcess shell(support::Command{"/bin/bash", words}, dir.Path());
  EXPECT_EQ(shell.WaitExit(kBound), 1);
  EXPECT_EQ(shell.Stdout(), "");
}

TEST(StartupFailures, UnreachableLoggerSocketEndsTheRunWithStatusZero) {
  TempDir dir;
  const std::string cfg = dir.Write("c.json", configFrom("ARG1"));
  const std::string logPath = dir / "own.log";
  // A path with no socket at all, and a socket file nobody listens on: both fail at once.
  for (const std::string& socketPath : {dir / "missing.sock", dir / "stale.sock"}) {
    if (socketPath == dir / "stale.sock") {
      UnixListener stale(socketPath);  // bound, then closed: the file stays without a listener
    }
    DaemonProcess daemon(dir / kProgram, {cfg, logPath, dir / "a", dir / "b", socketPath},
                         dir.Path());
    EXPECT_EQ(daemon.WaitExit(kBound), 0) << socketPath;
    const std::string out = daemon.Stdout();
    EXPECT_THAT(out, HasSubstr(socketPath)) << out;
    EXPECT_THAT(out, ::testing::EndsWith("\n"));
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    auto log = WaitForFileContaining(logPath, "Unable to process Request", kBound);
    ASSERT_TRUE(log);
    EXPECT_THAT(*log, HasSubstr("ERROR  Response Failure Unable to process Request " +
                                out.substr(0, out.size() - 1)));
  }
}

TEST(CommandLine, VersionCommandPrintsTheRecordWithoutLineFeed) {
  TempDir dir;
  UnixListener defaultLoggerSocket(dir / kDefaultLoggerSocket);
  DaemonProcess daemon(dir / kProgram, {"Version"}, dir.Path());
  EXPECT_EQ(daemon.WaitExit(kBound), 0);
  const std::regex record(
      R"(\{"name":"platform-viduvuda-ravadi","file_version":"1\.0\.1053\.0","product_version":"1\.0\.1053",)"
      R"("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"","compiled_on":"2026-04-01T08:26:33Z",)"
      R"re("running_since":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)"\})re");
  EXPECT_TRUE(std::regex_match(daemon.Stdout(), record)) << daemon.Stdout();
  EXPECT_FALSE(defaultLoggerSocket.AcceptWithin(0ms)) << "the plugin must not run";
}

TEST(CommandLine, VersionOptionAndHelp) {
  TempDir dir;
  for (const char* option : {"-v", "--version"}) {
    DaemonProcess daemon(dir / kProgram, {option}, dir.Path());
    EXPECT_EQ(daemon.WaitExit(kBound), 0);
    EXPECT_EQ(daemon.Stdout(), "platform-viduvuda-ravadi version 1.0.1053\n");
  }
  for (const char* option : {"-h", "--help", "help", "h"}) {
    DaemonProcess daemon(dir / kProgram, {option}, dir.Path());
    EXPECT_EQ(daemon.WaitExit(kBound), 0);
    const std::string page = daemon.Stdout();
    for (const char* part : {"platform-viduvuda-ravadi", "1.0.1053", "2026", "Copyright",
                             "Brimvaletta:", "Version", "Binary Version Information", "help"}) {
      EXPECT_THAT(page, HasSubstr(part)) << option;
    }
  }
}

TEST(CommandLine, UnknownOptionPrintsErrorAndHelpAndExitsZero) {
  TempDir dir;
  const std::string logPath = dir / ("bin/" + std::string(kDefaultLog));
  DaemonProcess daemon(dir / ("bin/" + std::string(kProgram)), {"--bogus"}, dir.Path());
  EXPECT_EQ(daemon.WaitExit(kBound), 0);
  EXPECT_THAT(daemon.Stdout(), HasSubstr("bogus"));
  EXPECT_THAT(daemon.Stdout(), HasSubstr("Binary Version Information"));
  auto log = WaitForFileContaining(logPath, "Unable to process Request", kBound);
  ASSERT_TRUE(log);
  EXPECT_THAT(*log, HasSubstr("bogus"));
}

}  // namespace
}  // namespace e2e
