/*
 * Reads and writes HTTP messages over Unix stream sockets. ReadMessage collects the bytes in the
 * message's raw buffer and parses the head and body out of it, reading more whenever the buffer
 * runs short; the raw text thus stays available even if the message breaks off. The connect and
 * listen functions share one address builder and hand the caller a descriptor to close, or -1 with
 * a reason.
 */
#include "wire.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agentpeer {
namespace {

// Reads more bytes onto buf; false at the end of the stream or on an error.
bool readMore(int fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf.append(chunk, std::size_t(n));
      return true;
    }
    // A signal during the read is no end of stream, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool sockaddrFor(const std::string& path, sockaddr_un& addr, std::string& error) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the cleared address supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "socket path empty or too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

// Expects a fresh Message, because headers and chunks are appended to it. Chunked coding takes
// precedence over Content-Length; with neither, toEndOfStream decides whether the rest of the
// stream is the body or there is none.
ReadResult ReadMessage(int fd, Message& out, bool toEndOfStream) {
  std::string& buf = out.raw;
  std::size_t headEnd;
  std::size_t searched = 0;  // a long head is scanned once, not again on every read
  while ((headEnd = buf.find("\r\n\r\n", searched)) == std::string::npos) {
    // Steps back three bytes because the blank line can be split between reads, such as "\r\n\r"
    // and then "\n".
    searched = buf.size() < 3 ? 0 : buf.size() - 3;
    if (!readMore(fd, buf)) return buf.empty() ? ReadResult::closedBeforeStart : ReadResult::broken;
  }
  std::size_t pos = buf.find("\r\n");
  out.startLine = buf.substr(0, pos);
  // pos rests on the line break before the next header. After the last header it equals headEnd,
  // where the blank line starts, and the loop ends; a head without headers never enters it.
  while (pos < headEnd) {
    std::size_t next = buf.find("\r\n", pos + 2);
    std::string line = buf.substr(pos + 2, next - pos - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      out.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    pos = next;
  }
  std::size_t at = headEnd + 4;

  auto lengths = HeaderValues(out, "Content-Length");
  auto codings = HeaderValues(out, "Transfer-Encoding");
  if (!codings.empty() && strcasecmp(codings.back().c_str(), "chunked") == 0) {
    for (;;) {
      std::size_t eol;
      while ((eol = buf.find("\r\n", at)) == std::string::npos) {
        if (!readMore(fd, buf)) return ReadResult::broken;
      }
      // The size is hexadecimal and conversion stops at the first other character, so "1a;x" gives
      // 26 and the extension is ignored.
      std::size_t size = std::strtoul(buf.substr(at, eol - at).c_str(), nullptr, 16);
      at = eol + 2;
      if (size == 0) {
        // Trailer lines, then the closing blank line.
        for (;;) {
          while ((eol = buf.find("\r\n", at)) == std::string::npos) {
            if (!readMore(fd, buf)) return ReadResult::broken;
          }
          bool blank = eol == at;
          at = eol + 2;
          if (blank) return ReadResult::complete;
        }
      }
      // The two extra bytes are the line break after the chunk data; it is waited for and skipped
      // but kept out of the body.
      while (buf.size() < at + size + 2) {
        if (!readMore(fd, buf)) return ReadResult::broken;
      }
      out.body += buf.substr(at, size);
      at += size + 2;
    }
  }
  if (!lengths.empty()) {
    std::size_t length = std::strtoul(lengths.front().c_str(), nullptr, 10);
    while (buf.size() < at + length) {
      if (!readMore(fd, buf)) return ReadResult::broken;
    }
    out.body = buf.substr(at, length);
    return ReadResult::complete;
  }
  if (toEndOfStream) {
    while (readMore(fd, buf)) {
    }
    out.body = buf.substr(at);
  }
  return ReadResult::complete;
}

// Header names match without regard to case, and repeated headers keep their order of arrival.
std::vector<std::string> HeaderValues(const Message& m, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : m.headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) values.push_back(v);
  }
  return values;
}

// A send may take only part of the bytes, so the loop goes on from there. The flag turns a closed
// peer into an error return instead of a SIGPIPE.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

int ConnectTo(const std::string& path, std::string& error) {
  sockaddr_un addr;
  if (!sockaddrFor(path, addr, error)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    // The error text is built before the close, which could change errno.
    error = "connect " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int ListenOn(const std::string& path, std::string& error) {
  sockaddr_un addr;
  if (!sockaddrFor(path, addr, error)) return -1;
  struct stat st {};
  // Binding fails when the path already exists, so a leftover socket is removed first. Any other
  // kind of file is left in place and makes the bind fail; lstat keeps a symbolic link from being
  // followed.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(fd, 64) < 0) {
    error = "listen " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace agentpeer
