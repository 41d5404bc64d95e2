#include "common/namedpipes/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/namedpipes/socket_errors.h"

namespace common::namedpipes {

Listener::~Listener() { Close(); }

errors::Result<std::shared_ptr<Conn>> Listener::Accept() {
  Descriptor::Use use(fd_);
  if (use.fd() < 0) return {nullptr, ClosedError("accept", path_)};
  for (;;) {
    int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    // The peer of an accepted connection has no name: "@", as in the agent's error texts.
    if (fd >= 0) return {std::make_shared<Conn>(fd, path_ + "->@"), nullptr};
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // A listener shut down by Close wakes with EINVAL; report it as closed, not as a fault.
    if (errno == EINVAL) return {nullptr, ClosedError("accept", path_)};
    return {nullptr, SocketError("accept", path_, "accept", errno)};
  }
}

errors::Error Listener::Close() {
  if (!fd_.Close()) return ClosedError("close", path_);
  struct stat st {};
  if (file_ && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == file_->dev && st.st_ino == file_->ino) {
    ::unlink(path_.c_str());
  }
  return nullptr;
}

}  // namespace common::namedpipes
