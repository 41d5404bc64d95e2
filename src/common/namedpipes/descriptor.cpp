#include "common/namedpipes/descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

namespace common::namedpipes {

Descriptor::~Descriptor() { Close(); }

Descriptor::Use::Use(Descriptor& d) : d_(d) {
  std::lock_guard lock(d_.mu_);
  if (d_.closed_) {
    fd_ = -1;
    return;
  }
  fd_ = d_.fd_;
  ++d_.users_;
}

Descriptor::Use::~Use() {
  if (fd_ < 0) return;
  std::lock_guard lock(d_.mu_);
  --d_.users_;
  d_.releaseLocked();
}

void Descriptor::Shutdown() {
  std::lock_guard lock(mu_);
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
}

bool Descriptor::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  closed_ = true;
  // Only a thread blocked on the socket needs the shutdown to wake it; otherwise the close alone
  // ends the stream, and the peer is woken once instead of twice.
  if (users_ > 0) ::shutdown(fd_, SHUT_RDWR);
  releaseLocked();
  return true;
}

void Descriptor::releaseLocked() {
  if (closed_ && users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace common::namedpipes
