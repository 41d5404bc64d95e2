#include "run.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/clar/service_init.h"
#include "common/fmt/sprintf.h"
#include "common/namedpipes/pipes.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/filepath.h"
#include "common/runtime/util/memory.h"
#include "common/runtime/util/os_args.h"
#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "common/sync/scope_exit.h"
#include "common/sync/ticker.h"
#include "common/sync/time_limits.h"
#include "common/sync/timer.h"
#include "common/sync/waitgroup.h"
#include "config/loader.h"
#include "config/logger_settings.h"
#include "events/polling/deps.h"
#include "handler/server.h"
#include "reinit.h"

namespace plugin {
namespace logger = common::runtime::logger;
namespace util = common::runtime::util;
namespace errors = common::errors;
namespace sync = common::sync;

namespace {

constexpr char kDefaultConfigFile[] = "vexmoors_agent_plugin_cfg.json";
constexpr char kDefaultLogFile[] = "vexmoors_agent_plugin.log";
// Used as relative socket file names on this platform.
constexpr char kDefaultAgentToPluginPipe[] = "\\\\.\\pipe\\CoreToVexmoors";
constexpr char kDefaultPluginToAgentPipe[] = "\\\\.\\pipe\\VexmoorsToCore";
constexpr char kDefaultLoggerPipe[] = "\\\\.\\pipe\\logger";

// The paths start-up settles, with their defaults.
struct startupValues {
  std::string configPath = kDefaultConfigFile;
  std::string agentToPluginPipe = kDefaultAgentToPluginPipe;
  std::string pluginToAgentPipe = kDefaultPluginToAgentPipe;
  std::string loggerPipe = kDefaultLoggerPipe;
};

// Writes text to standard output and ends the process at once with status 1. Other threads may
// still run, so nothing of the process's static state is torn down.
[[noreturn]] void exitWithMessage(const std::string& text) {
  std::cout << text << std::flush;
  std::fflush(stdout);
  std::_Exit(1);
}

// Only a full command line (the executable and five arguments) names the sockets; with fewer
// entries all three keep their defaults even when some of them are given.
void initArgs(startupValues& values, const std::vector<std::string>& args) {
  if (args.size() > 5) {
    values.configPath = args[1];
    values.agentToPluginPipe = args[3];
    values.pluginToAgentPipe = args[4];
    values.loggerPipe = args[5];
  }
}

void updateLogger(const model::Config& cfg) {
  if (auto [log, err] = logger::Update(config::LoggerConfigFrom(cfg)); err) {
    exitWithMessage(common::fmt::Sprintf("error while initializing a logger: %s", err));
  }
}

// Takes one interrupt and cancels the main context. SIGINT is blocked in every thread from the
// start of main, so it waits here instead of ending the process. Destroying the task stops the
// subscription: it wakes and joins the thread; a later SIGINT stays blocked and has no effect.
class interruptTask {
 public:
  interruptTask(sync::CancelFunc cancel, logger::Log& log) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    signalFd_ = ::signalfd(-1, &interrupt, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
      log.Error(kStartupTxn, "Process error", "interrupt subscription failed: %s",
                std::strerror(errno));
      return;
    }
    thread_ = std::thread([this, cancel = std::move(cancel), &log] {
      try {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[1].revents != 0) return;
          if (fds[0].revents != 0) {
            signalfd_siginfo info;
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
              cancel();
              return;
            }
          }
        }
      } catch (const std::exception& e) {
        log.Error(kStartupTxn, "Process error", "interrupt task failed: %s", e.what());
      }
    });
  }

  ~interruptTask() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  interruptTask(const interruptTask&) = delete;
  interruptTask& operator=(const interruptTask&) = delete;

 private:
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

// Rebuilds the file-system and registry tables every hour for as long as the main context lives;
// destroying the task stops and joins it.
class reinitTask {
 public:
  reinitTask(const sync::Context& mainCtx, logger::Log& log) {
    auto [ctx, cancel] = sync::WithCancel(mainCtx);
    cancel_ = std::move(cancel);
    thread_ = std::thread([ctx = ctx, &log] {
      try {
        sync::Ticker ticker(ctx, kReinitPeriod);
        while (ticker.Next()) ReinitInternalMaps(log, kStartupTxn);
      } catch (const std::exception& e) {
        log.Error(kStartupTxn, "Process error", "reinit of internal vexmoors maps failed: %s",
                  e.what());
      }
    });
  }

  ~reinitTask() {
    cancel_();
    thread_.join();
  }

  reinitTask(const reinitTask&) = delete;
  reinitTask& operator=(const reinitTask&) = delete;

 private:
  sync::CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace

void createLogger() {
  const std::vector<std::string> args = util::OsArgs();
  const std::string arg0 = args.empty() ? "" : args[0];
  auto [dir, absErr] = util::Abs(util::Dir(arg0));
  if (absErr) {
    logger::Get().Fatal(
        kStartupTxn, "",
        "SetupUtilsFilePathError: Retrieval of absolute file path failed for %s; Error: %v", arg0,
        absErr);
    std::_Exit(1);
  }
  // With a log argument present its text is used as it is, even when empty.
  const std::string logFile = args.size() >= 3 ? args[2] : util::Join(dir, kDefaultLogFile);
  config::SetLogFilePath(logFile);
  if (auto [log, err] = logger::Create(config::StartupLoggerConfig(logFile)); err) {
    exitWithMessage(common::fmt::Sprintf("error while initializing a logger: %s", err));
  }
}

errors::Error run(const std::vector<std::string>& /*args*/) {
  const std::vector<std::string> args = util::OsArgs();

  sync::WaitGroup globalWait;
  auto [mainCtx, cancel] = sync::WithCancel(sync::Background());
  // Declared before the final clean-up so that the supervisor, which uses it until GlobalWait is
  // released, never sees it destroyed.
  std::optional<handler::VexMoorsServer> server;
  sync::ScopeExit finalCleanup([&, cancel = cancel] {
    cancel();
    globalWait.Wait();
  });

  interruptTask interrupt(cancel, logger::Get());

  startupValues values;
  initArgs(values, args);
  common::clar::ServiceInit& serviceInit = common::clar::ServiceInitFactoryImpl().GetServiceInit();
  serviceInit.SetupOsArgs(values.configPath, kDefaultLogFile, args, 1, 2);
  const std::string configPath = serviceInit.GetConfigPath();

  auto [cfg, loadErr] = config::LoadConfig(configPath, kStartupTxn);
  if (loadErr) {
    exitWithMessage(
        common::fmt::Sprintf("viduvuda-ravadi : Error while reading config: %v", loadErr));
  }
  updateLogger(*cfg);
  logger::Log& log = logger::Get();

  // Held open, without traffic, until the run ends.
  auto [loggerConn, dialErr] =
      common::namedpipes::DialPipe(values.loggerPipe, sync::Limits().AgentDial);
  if (dialErr) {
    std::cout << dialErr->Error() << std::endl;
    return dialErr;
  }
  sync::ScopeExit closeLoggerConn([&log, conn = loggerConn] {
    if (auto err = conn->Close()) {
      log.Error(kStartupTxn, "Pipe Error", "error occurred while closing pipe: %s", err);
    }
  });

  log.Info(kStartupTxn, "Loaded config: %v", *cfg);

  auto reloadChan = std::make_shared<sync::Chan<handler::Empty>>(1);
  reinitTask reinit(mainCtx, log);

  // The environment is read here, once: the watchers are handed what it names.
  events::polling::Deps deps = events::polling::Deps::FromEnvironment();
  deps.configPath = configPath;
  server.emplace(cfg, log, cancel, globalWait,
                 handler::AgentSockets{values.agentToPluginPipe, values.pluginToAgentPipe},
                 reloadChan, std::move(deps));
  // Start-up's pages go once the watchers' first cycles are over (see StartupPart), or at the
  // mark where start-up is over anyway.
  const sync::Timer startupMark =
      sync::AfterFunc(mainCtx, util::TimeToStartupMark(), [] { util::ReleaseStartupPages(); });
  server->Process(mainCtx, nullptr, kStartupTxn);
  return nullptr;
}

}  // namespace plugin
