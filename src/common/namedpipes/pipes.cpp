#include "common/namedpipes/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/namedpipes/socket_errors.h"
#include "common/sync/unique_fd.h"

namespace common::namedpipes {
namespace {

struct socketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
};

// Fills a socket address for path; a name that does not fit is refused rather than cut.
bool addressFor(const std::string& path, socketAddress& out) {
  constexpr std::size_t capacity = sizeof(out.addr.sun_path);
  bool abstract = !path.empty() && path[0] == '@';
  if (path.empty() || path.size() > capacity || (!abstract && path.size() == capacity)) {
    return false;
  }
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, path.data(), path.size());
  if (abstract) out.addr.sun_path[0] = '\0';
  out.len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
  return true;
}

// Waits until a non-blocking connect has finished or the time is up; gives the errno result. The
// wait is a poll, so the time is the kernel's monotonic clock.
int awaitConnect(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) return errno;
    return soErr;
  }
}

}  // namespace

errors::Result<std::shared_ptr<Listener>> CreatePipe(const std::string& path,
                                                     const PipeConfig& config) {
  socketAddress sa;
  // A path that does not fit an address fails as its bind call would (and connect, when dialled).
  if (!addressFor(path, sa)) return {nullptr, SocketError("listen", path, "bind", EINVAL)};
  bool abstract = path[0] == '@';
  if (!abstract) {
    // Only a socket left over from an earlier run is cleared away; a regular file, directory
    // or link at the path is never deleted, and bind then fails on it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  }
  common::sync::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {nullptr, SocketError("listen", path, "socket", errno)};
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) < 0) {
    return {nullptr, SocketError("listen", path, "bind", errno)};
  }
  std::optional<Listener::SocketFile> file;
  if (!abstract) {
    // Taken right after the bind: what Close may remove is the file this bind made.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      file = Listener::SocketFile{st.st_dev, st.st_ino};
    }
  }
  if (config.Mode != 0 && !abstract && ::chmod(path.c_str(), mode_t(config.Mode)) < 0) {
    int err = errno;
    ::unlink(path.c_str());
    return {nullptr, SocketError("listen", path, "chmod", err)};
  }
  if (::listen(fd.get(), SOMAXCONN) < 0) {
    int err = errno;
    if (!abstract) ::unlink(path.c_str());
    return {nullptr, SocketError("listen", path, "listen", err)};
  }
  return {std::make_shared<Listener>(fd.release(), path, file), nullptr};
}

errors::Result<std::shared_ptr<Conn>> DialPipe(const std::string& path,
                                               std::chrono::milliseconds timeout) {
  socketAddress sa;
  if (!addressFor(path, sa)) return {nullptr, SocketError("dial", path, "connect", EINVAL)};
  common::sync::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return {nullptr, SocketError("dial", path, "socket", errno)};
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa.addr), sa.len);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // EAGAIN means the listener's backlog is full: fail now instead of waiting for room.
    if (errno != EINPROGRESS) return {nullptr, SocketError("dial", path, "connect", errno)};
    int err = awaitConnect(fd.get(), timeout);
    if (err == ETIMEDOUT) return {nullptr, errors::New("dial unix " + path + ": i/o timeout")};
    if (err != 0) return {nullptr, SocketError("dial", path, "connect", err)};
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return {nullptr, SocketError("dial", path, "fcntl", errno)};
  }
  // The dialling end has no name of its own: "@".
  return {std::make_shared<Conn>(fd.release(), "@->" + path), nullptr};
}

}  // namespace common::namedpipes
