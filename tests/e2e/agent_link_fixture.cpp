/*
 * Runs one daemon process for a test, with the agent peer on one side and raw command connections
 * on the other. The constructor writes the configuration and starts the peer; Start then launches
 * the daemon on the paths held in the public fields, so a test changes those fields before calling
 * it. Commands go over a fresh connection each, and the answer is kept byte for byte. What the
 * daemon did is judged from its log file and the peer's recorded requests, which the wait methods
 * read again until the condition holds or the bound passes.
 */
#include "e2e/agent_link_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace e2e {

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the terminating NUL needs a byte.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = sizeof(sa_family_t) + path.size() + 1;
  if (!path.empty() && path[0] == '@') {
    addr.sun_path[0] = '\0';
    // In an abstract name the leading NUL replaces the "@" and every byte within the length
    // counts, so no terminator is included: "@abc" is passed as four name bytes, where a file path
    // "/abc" is passed as five.
    len = sizeof(sa_family_t) + path.size();
  }
  // Close-on-exec keeps a daemon started later from inheriting the descriptor, which would hold
  // the connection open after the test closes its end.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Answer ReadToEnd(int fd, std::chrono::milliseconds bound) {
  Answer answer;
  // The deadline is fixed once, so a peer that sends a byte now and then cannot stretch the bound.
  // The descriptor stays open; closing it is the caller's job.
  auto deadline = std::chrono::steady_clock::now() + bound;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return answer;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // On a timeout or a poll error the bytes read so far are returned with cleanEnd still false.
    if (r <= 0) return answer;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.bytes.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero from recv is an orderly end of stream; a negative result, such as a connection reset,
    // is not.
    answer.cleanEnd = n == 0;
    return answer;
  }
}

Answer Exchange(const std::string& path, const std::string& raw, std::chrono::milliseconds bound) {
  int fd = ConnectUnix(path);
  if (fd < 0) return {};
  // The result is ignored because the daemon may answer and close before taking the whole request;
  // the answer is what counts. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
  // that would end the test program. The sending side stays open, so the daemon must end the
  // stream by itself.
  if (!raw.empty()) (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  Answer answer = ReadToEnd(fd, bound);
  ::close(fd);
  return answer;
}

std::string CommandRequest(const std::string& target, const std::string& body,
                           const std::string& method) {
  return method + " " + target +
         " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: agent\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HeaderOf(const std::string& raw, const std::string& name) {
  // The leading line break ties the match to the start of a line, so a longer header name ending
  // in the same text does not match. The comparison is case-sensitive.
  const std::string key = "\r\n" + name + ": ";
  auto at = raw.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return raw.substr(at, raw.find("\r\n", at) - at);
}

AgentLink::AgentLink(const std::string& config, std::vector<std::string> peerArgs) {
  ConfigPath = dir_ / "plugin_cfg.json";
  LogPath = dir_ / "plugin.log";
  CommandSocket = dir_ / "core-to-plugin.sock";
  EventSocket = dir_ / "agent-events.sock";
  LoggerSocket = dir_ / "agent-logger.sock";
  WriteConfig(config);
  peerArgs.insert(peerArgs.end(), {"--logger", LoggerSocket});
  peer_ = std::make_unique<handler::testing::AgentPeer>(dir_, peerArgs);
  // Waits for the peer's logger socket, so that it exists before a daemon is started. The result
  // is not checked here.
  Eventually([&] { return std::filesystem::exists(LoggerSocket); });
}

// Members are destroyed in reverse order of declaration: the daemon, then the peer, then the
// directory that holds their sockets and files.
AgentLink::~AgentLink() = default;

void AgentLink::WriteConfig(const std::string& config) const {
  // The temporary stream closes at the end of the statement, so the new text is on disk before a
  // caller asks for a reload.
  std::ofstream(ConfigPath, std::ios::trunc | std::ios::binary) << config;
}

void AgentLink::Start(bool waitReady) {
  // The order is positional and must match what the daemon expects on its command line.
  std::vector<std::string> args{ConfigPath, LogPath, CommandSocket, EventSocket, LoggerSocket};
  support::Command daemon = support::BuiltCommand(DaemonBinary(), DaemonBinary(), args);
  if (!Launcher.empty()) {
    std::vector<std::string> words = daemon.Words();
    // The launcher's words go in front of the daemon's own: {"/bin/env", "-i"} gives /bin/env -i,
    // then the daemon and its five paths.
    words.insert(words.begin(), Launcher.begin(), Launcher.end());
    daemon = support::Command{Launcher[0], words};
  }
  daemon_ = std::make_unique<DaemonProcess>(std::move(daemon), dir_.Path());
  if (!waitReady) return;
  // A successful connect is the sign of readiness. The probe closes without sending a byte, which
  // the daemon treats as an empty connection and goes on serving.
  Eventually([&] {
    int fd = ConnectUnix(CommandSocket);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
}

Answer AgentLink::Post(const std::string& target, const std::string& body) const {
  return Exchange(CommandSocket, CommandRequest(target, body));
}

// A log that cannot be read yet counts as empty, so the waits simply try again.
std::string AgentLink::LogText() const { return support::ReadFile(LogPath).value_or(""); }

bool AgentLink::WaitLog(const std::string& text, std::chrono::milliseconds bound) const {
  return Eventually([&] { return LogText().find(text) != std::string::npos; }, bound);
}

std::size_t AgentLink::CountLog(const std::string& text) const {
  std::string log = LogText();
  std::size_t count = 0;
  // Occurrences do not overlap, as the search resumes after each match. The text must not be
  // empty, or the position would never advance.
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
    ++count;
  return count;
}

bool AgentLink::WaitDiskWatchersCounted(std::size_t n, std::chrono::milliseconds bound) const {
  // The watcher's first line after its first count.
  return Eventually(
      [&] { return CountLog("Configurable Disk Values are PollingIntervalInSec") >= n; }, bound);
}

bool AgentLink::WaitPolls(std::size_t n, std::chrono::milliseconds bound) const {
  // An empty event text is found in every line, so the cycles of all polling watchers count.
  return WaitPollsOf("", n, bound);
}

bool AgentLink::WaitPollsOf(const std::string& event, std::size_t n,
                            std::chrono::milliseconds bound) const {
  // The line a polling watcher logs at the end of a cycle that goes on, its event after it.
  const std::string cycle = "Received event in default ";
  const auto count = [&] {
    const std::string log = LogText();
    std::size_t found = 0;
    for (auto at = log.find(cycle); at != std::string::npos; at = log.find(cycle, at + 1)) {
      // The last line may still lack its newline; find then gives npos and the end becomes the
      // log's size.
      const std::size_t end = std::min(log.find('\n', at), log.size());
      if (std::string_view(log).substr(at, end - at).find(event) != std::string_view::npos) ++found;
    }
    return found;
  };
  // Earlier cycles are left out by counting first: with 5 in the log and n of 2, the wait ends at
  // 7.
  const std::size_t now = count();
  return Eventually([&] { return count() >= now + n; }, bound);
}

std::vector<std::string> AgentLink::Requests() const { return peer_->Requests(); }

bool AgentLink::WaitRequests(std::size_t n, std::chrono::milliseconds bound) const {
  return Eventually([&] { return Requests().size() >= n; }, bound);
}

}  // namespace e2e
