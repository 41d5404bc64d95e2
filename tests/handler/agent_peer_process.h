// Runs the bundled agent peer as a child process on a socket in a temporary directory.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/built_program.h"
#include "support/eventually.h"
#include "support/started_spawn.h"
#include "support/temp_dir.h"

namespace handler::testing {

class AgentPeer {
 public:
  // extraArgs such as {"--status", "500"} or {"--mode", "close"}.
  explicit AgentPeer(const support::TempDir& dir, std::vector<std::string> extraArgs = {})
      : socket_(dir / "agent-events.sock"), recordDir_(dir / "received") {
    std::filesystem::create_directories(recordDir_);
    std::vector<std::string> args = {"serve",    "--events", socket_,
                                     "--record", recordDir_, "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const std::string peer = support::BuiltProgram("tools/agent-peer/agent-peer");
    support::Command command = support::BuiltCommand(peer, peer, args);
    std::vector<char*> argv = command.Argv();
    if (support::StartedSpawn(&pid_, [&](pid_t* pid) {
          return ::posix_spawn(pid, command.program.c_str(), nullptr, nullptr, argv.data(),
                               environ);
        }) != 0)
      pid_ = -1;
    // The peer renames its socket into place once it listens.
    support::Eventually([&] { return std::filesystem::exists(socket_); });
  }
  // A peer that does not end on SIGTERM within a bound is killed, so that a test that failed
  // ends with its failure instead of waiting for the peer until the suite's timeout.
  ~AgentPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const bool ended = support::Eventually(
        [&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(10));
    if (!ended) {
      std::fprintf(stderr, "agent peer %d did not end on SIGTERM within 10 s: killed\n",
                   static_cast<int>(pid_));
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AgentPeer(const AgentPeer&) = delete;
  AgentPeer& operator=(const AgentPeer&) = delete;

  bool Running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  const std::string& Socket() const { return socket_; }
  // Where the peer records requests (request-NNNNNN.http) and logger connections
  // (logger-NNNNNN.connected, logger-NNNNNN.closed).
  const std::string& RecordDir() const { return recordDir_; }

  // The raw requests received so far, in order of arrival.
  std::vector<std::string> Requests() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(recordDir_)) {
      if (e.path().extension() == ".http") names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> requests;
    for (const auto& n : names) requests.push_back(support::ReadFile(n).value_or(""));
    return requests;
  }

 private:
  std::string socket_;
  std::string recordDir_;
  pid_t pid_ = -1;
};

}  // namespace handler::testing
