// The daemon between the bundled agent peer (event and logger sockets) and a test that speaks to
// its command socket byte for byte, all on sockets in a temporary directory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "handler/agent_peer_process.h"
#include "support/daemon_config.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;

using support::ColdStartEvents;
using support::ColdStartsAtOnce;
using support::DaemonConfig;
using support::DiskEvent;
using support::EventJSON;
using support::Eventually;
using support::kGenerous;

// How long the daemon may take to end on SIGINT: it aims at 2 seconds; the rest is room for
// sanitizer builds on busy cores.
inline constexpr auto kStopsAtOnce = std::chrono::seconds(6);

// What a command connection gave back.
struct Answer {
  std::string bytes;
  // The peer ended the stream cleanly (not with a reset, not cut by the test's bound).
  bool cleanEnd = false;
};

// Connects to a Unix-domain socket (a leading "@" names an abstract one); -1 on failure.
int ConnectUnix(const std::string& path);
// Reads until the end of the stream or the bound.
Answer ReadToEnd(int fd, std::chrono::milliseconds bound = kGenerous);
// Sends raw bytes on a new connection to path and reads the answer to its end.
Answer Exchange(const std::string& path, const std::string& raw,
                std::chrono::milliseconds bound = kGenerous);
// A request as the agent writes one.
std::string CommandRequest(const std::string& target, const std::string& body = "",
                           const std::string& method = "POST");

class AgentLink {
 public:
  // Writes the configuration; peerArgs go to the agent peer (e.g. {"--mode", "silent"}).
  explicit AgentLink(const std::string& config, std::vector<std::string> peerArgs = {});
  ~AgentLink();

  // Starts the daemon with every path on its command line and waits until it serves commands
  // (or, with waitReady false, only starts it).
  void Start(bool waitReady = true);

  void WriteConfig(const std::string& config) const;
  // A command to the daemon's command socket.
  Answer Post(const std::string& target, const std::string& body = "") const;

  std::string LogText() const;
  bool WaitLog(const std::string& text, std::chrono::milliseconds bound = kGenerous) const;
  // How often text occurs in the log.
  std::size_t CountLog(const std::string& text) const;
  // A disk watcher counts the disks once when it starts and reports changes against that count,
  // so a disk made before then is no change. Waits until n disk watchers (over the daemon's life)
  // have taken that first count; needs logLevel DEBUG.
  bool WaitDiskWatchersCounted(std::size_t n, std::chrono::milliseconds bound = kGenerous) const;

  // Waits until the polling watchers have ended n more cycles from now, over all of them; needs
  // logLevel DEBUG.
  bool WaitPolls(std::size_t n, std::chrono::milliseconds bound = kGenerous) const;
  // The same for the watchers of the events whose logged form holds event (e.g. "/keep disk").
  bool WaitPollsOf(const std::string& event, std::size_t n,
                   std::chrono::milliseconds bound = kGenerous) const;

  // The raw requests the agent peer received, in order; waits for at least n of them.
  std::vector<std::string> Requests() const;
  bool WaitRequests(std::size_t n, std::chrono::milliseconds bound = kGenerous) const;

  DaemonProcess& Daemon() { return *daemon_; }
  const support::TempDir& Dir() const { return dir_; }

  std::string ConfigPath, LogPath, CommandSocket, EventSocket, LoggerSocket;
  // Words the daemon's command line is run through, the first a program's full path (e.g.
  // nsenter into a namespace); empty: the daemon is started itself.
  std::vector<std::string> Launcher;

 private:
  support::TempDir dir_;
  std::unique_ptr<handler::testing::AgentPeer> peer_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// Sets an environment variable for the daemons started while it lives.
using support::ScopedEnv;

// The value of the first header line called name in a raw message ("" when there is none).
std::string HeaderOf(const std::string& raw, const std::string& name);

}  // namespace e2e
