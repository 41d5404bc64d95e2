/*
 * Moves bytes over a Unix socket and turns failures into errors that name the address. Reading,
 * writing, discarding and the credentials query first take a Descriptor::Use and stop when its
 * descriptor is negative. Read and DiscardAvailable both add to received_, so it counts dropped
 * bytes too.
 */
#include "common/namedpipes/conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors/error.h"
#include "common/namedpipes/socket_errors.h"

namespace common::namedpipes {

errors::Result<std::size_t> Conn::Read(char* buf, std::size_t size) {
  Descriptor::Use use(fd_);
  if (use.fd() < 0) return {0, ClosedError("read", address_)};
  for (;;) {
    // A negative limit skips poll, so recv may then wait indefinitely.
    if (idleLimitMs_ >= 0) {
      pollfd readable{use.fd(), POLLIN, 0};
      const int ready = ::poll(&readable, 1, idleLimitMs_);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return {0, errors::New("read unix " + address_ + ": i/o timeout")};
    }
    ssize_t n = ::recv(use.fd(), buf, size, 0);
    if (n > 0) {
      received_ += std::size_t(n);
      return {std::size_t(n), nullptr};
    }
    if (n == 0) return {0, errors::ErrEOF()};
    if (errno == EINTR) continue;
    return {0, SocketError("read", address_, "read", errno)};
  }
}

errors::Error Conn::Write(std::string_view bytes) {
  Descriptor::Use use(fd_);
  if (use.fd() < 0) return ClosedError("write", address_);
  while (!bytes.empty()) {
    // One send may take only part: if 4 of 10 bytes go, 6 remain for the next round. MSG_NOSIGNAL
    // makes a vanished peer an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(use.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SocketError("write", address_, "write", errno);
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return nullptr;
}

errors::Result<ucred> Conn::PeerCredentials() {
  ucred cred{};
  Descriptor::Use use(fd_);
  if (use.fd() < 0) return {cred, ClosedError("getsockopt", address_)};
  socklen_t len = sizeof cred;
  if (::getsockopt(use.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) {
    return {cred, SocketError("getsockopt", address_, "getsockopt", errno)};
  }
  return {cred, nullptr};
}

std::size_t Conn::DiscardAvailable(std::size_t limit) {
  Descriptor::Use use(fd_);
  if (use.fd() < 0) return 0;
  char buf[4096];
  std::size_t dropped = 0;
  while (dropped < limit) {
    // With a limit of 5000 this asks for 4096 bytes, then at most 904, so nothing beyond the limit
    // is consumed.
    std::size_t want = limit - dropped < sizeof buf ? limit - dropped : sizeof buf;
    ssize_t n = ::recv(use.fd(), buf, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, an empty queue and errors all end the loop unreported.
    if (n <= 0) break;
    dropped += std::size_t(n);
  }
  received_ += dropped;
  return dropped;
}

errors::Error Conn::Close() {
  if (!fd_.Close()) return ClosedError("close", address_);
  return nullptr;
}

}  // namespace common::namedpipes
