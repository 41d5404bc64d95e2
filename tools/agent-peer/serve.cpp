/*
 * Plays the receiving end of the plugin's sockets: it accepts connections, records and prints what
 * arrives, and answers in the configured mode. Serve blocks the stop signals, opens the sockets,
 * starts one accepting thread per socket and then waits for a signal. Each accepted connection
 * gets a detached thread that owns its descriptor and closes it. These threads share the options
 * by reference, the two counters and the lock for standard output. Serve leaves through an
 * immediate process exit, so the options stay valid as long as the threads run.
 */
#include "serve.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "show.h"
#include "summary.h"
#include "wire.h"

namespace agentpeer {
namespace {

// Keeps the printed blocks of events handled at the same time from mixing.
std::mutex outputMu;
// Connections are numbered from 1 across threads; the numbers go into file names and headings.
std::atomic<int> requestCount{0};
std::atomic<int> loggerCount{0};

// A status not listed still needs some phrase, so 418 gives "418 Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Writes a file under a temporary name first, so a reader never sees it half written.
void record(const std::string& dir, const std::string& name, const std::string& bytes) {
  if (dir.empty()) return;
  std::string final = dir + "/" + name;
  std::string tmp = final + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename makes the file
    // visible.
    std::ofstream out(tmp, std::ios::binary);
    out << bytes;
  }
  std::rename(tmp.c_str(), final.c_str());
}

// numbered("request", 7, ".http") gives "request-000007.http"; the zero padding lets names sort in
// order of number.
std::string numbered(const char* prefix, int n, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%06d%s", prefix, n, suffix);
  return name;
}

void handleEvent(int fd, const ServeOptions& options) {
  Message request;
  ReadResult result = ReadMessage(fd, request, false);
  if (result == ReadResult::closedBeforeStart) {
    ::close(fd);
    return;
  }
  // Counted only once some bytes have arrived, so a connection closed without sending uses up no
  // number.
  int n = ++requestCount;
  record(options.recordDir,
         numbered("request", n, result == ReadResult::complete ? ".http" : ".broken"), request.raw);
  if (!options.quiet) {
    std::lock_guard lock(outputMu);
    std::cout << (result == ReadResult::complete
                      ? (options.summary ? SummarizeEvent(request, n) : DescribeEvent(request, n))
                      : "event #" + std::to_string(n) + ": incomplete request\n")
              << std::flush;
  }
  auto txn = HeaderValues(request, "X-Request-Id");
  const std::string answer =
      "HTTP/1.1 " + std::to_string(options.status) + " " + reason(options.status) +
      "\r\nContent-Length: 0\r\nX-Request-Id: " + (txn.empty() ? "" : txn.front()) + "\r\n\r\n";
  // Mode "close" matches no branch and goes straight to the close below. An incomplete request is
  // never answered, whatever the mode, but "silent" still holds its connection open.
  if (result == ReadResult::complete && options.mode == "answer") {
    WriteAll(fd, answer);
  } else if (result == ReadResult::complete && options.mode == "garbage") {
    static constexpr char kGarbage[] = "\x00\xff\x7f not an answer\r\n\r\n\x1b[2J";
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once, and drops the literal's own terminator.
    WriteAll(fd, std::string(kGarbage, sizeof kGarbage - 1));
  } else if (result == ReadResult::complete && options.mode == "partial") {
    WriteAll(fd, answer.substr(0, answer.size() / 2));
  } else if (result == ReadResult::complete && options.mode == "slow") {
    // A byte every 200 ms: the whole answer takes several seconds.
    for (char c : answer) {
      if (!WriteAll(fd, std::string(1, c))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } else if (options.mode == "silent") {
    // Hold the connection open and say nothing until the plugin gives up.
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
}

// The ".connected" file appears at once as a sign of the connection. The bytes are gathered in
// memory and written to ".closed" under the same number when the peer ends the stream or the read
// fails.
void holdLoggerConnection(int fd, const ServeOptions& options) {
  int n = ++loggerCount;
  std::string name = numbered("logger", n, ".connected");
  record(options.recordDir, name, "");
  char buf[4096];
  std::string received;
  ssize_t got;
  while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, std::size_t(got));
  record(options.recordDir, numbered("logger", n, ".closed"), received);
  ::close(fd);
}

template <typename Handler>
void acceptLoop(int listenFd, const ServeOptions& options, Handler handle) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a connection dropped before it was accepted leaves the listener
      // usable; other errors end this loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread(handle, fd, std::cref(options)).detach();
  }
}

// Listens under a temporary name and renames it into place, so the socket file appears only
// once connections are accepted.
int listenAtomically(const std::string& path) {
  std::string error;
  // A bound socket stays reachable through its new name after a rename, and the rename replaces an
  // old file at the final path.
  std::string tmp = path + ".starting";
  int fd = ListenOn(tmp, error);
  if (fd < 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << "agent-peer: " << (fd < 0 ? error : "cannot place socket at " + path) << "\n";
    return -1;
  }
  return fd;
}

}  // namespace

int Serve(const ServeOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before the first thread is started: threads inherit the mask, and a signal left
  // unblocked in one of them would end the process before sigwait could take it and the socket
  // files be removed.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int eventsFd = listenAtomically(options.eventsSocket);
  if (eventsFd < 0) return 1;
  int loggerFd = -1;
  if (!options.loggerSocket.empty()) {
    loggerFd = listenAtomically(options.loggerSocket);
    if (loggerFd < 0) {
      ::unlink(options.eventsSocket.c_str());
      return 1;
    }
  }
  if (!options.quiet) {
    std::cout << "agent-peer: events on " << options.eventsSocket
              << (loggerFd >= 0 ? ", logger on " + options.loggerSocket : std::string()) << "\n"
              << std::flush;
  }
  std::thread(acceptLoop<decltype(&handleEvent)>, eventsFd, std::cref(options), &handleEvent)
      .detach();
  if (loggerFd >= 0) {
    std::thread(acceptLoop<decltype(&holdLoggerConnection)>, loggerFd, std::cref(options),
                &holdLoggerConnection)
        .detach();
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  ::unlink(options.eventsSocket.c_str());
  if (loggerFd >= 0) ::unlink(options.loggerSocket.c_str());
  std::cout << std::flush;
  // Detached threads may still be using the globals, so the process ends without running static
  // destructors. That also skips the stream flush, hence the explicit one above.
  std::_Exit(0);
}

}  // namespace agentpeer
