#include "events/service/manager_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/sync/unique_fd.h"

namespace events::service {
namespace {

using common::errors::Error;

constexpr std::size_t kMaxAuthAnswer = 512;

Error busFailure(const std::string& what) {
  return common::errors::New("service manager bus: " + what + ": " + std::strerror(errno));
}

bool busSendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The socket's buffer is empty at this point: the few hundred bytes sent here fit at once.
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Reads the answer line of the authentication, waiting until deadline or cancellation.
std::pair<std::string, Error> readAuthAnswer(const common::sync::Context& ctx, int fd,
                                             std::chrono::steady_clock::time_point deadline) {
  common::sync::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return {"", busFailure("eventfd")};
  auto cancelled = ctx.OnCancel([fd = wake.get()] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
  std::string answer;
  while (answer.find("\r\n") == std::string::npos) {
    if (ctx.Cancelled()) return {"", common::errors::New("service manager bus: cancelled")};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {"", common::errors::New("service manager bus: no answer to the authentication")};
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(std::min<int64_t>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) return {"", busFailure("poll")};
    if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[kMaxAuthAnswer];
    const ssize_t n = ::read(fd, buf, kMaxAuthAnswer - answer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {"", busFailure("read")};
    if (n == 0)
      return {"", common::errors::New("service manager bus: closed during authentication")};
    answer.append(buf, std::size_t(n));
    if (answer.size() >= kMaxAuthAnswer && answer.find("\r\n") == std::string::npos) {
      return {"", common::errors::New("service manager bus: authentication answer too long")};
    }
  }
  return {answer.substr(0, answer.find("\r\n")), nullptr};
}

std::string subscribeCall(uint32_t serial) {
  bus::Outgoing call;
  call.serial = serial;
  call.path = "/org/freedesktop/systemd1";
  call.interface = "org.freedesktop.systemd1.Manager";
  call.member = "Subscribe";
  call.destination = "org.freedesktop.systemd1";
  return bus::Encode(call);
}

}  // namespace

ManagerBus::~ManagerBus() { Close(); }

void ManagerBus::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reader_ = bus::MessageReader();
  lastSerial_ = 0;
  subscribed_ = false;
}

Error ManagerBus::Connect(const common::sync::Context& ctx, const std::string& path,
                          std::chrono::nanoseconds limit) {
  Close();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return common::errors::New("service manager bus: path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  common::sync::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return busFailure("socket");
  // A listener whose backlog is full answers EAGAIN: this poll lists, the next one tries again.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return busFailure("connect " + path);
  }
  // The user is named by its number, hex-encoded as text.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string uidHex;
  for (char c : std::to_string(::geteuid())) {
    uidHex += kHex[(unsigned char)c >> 4];
    uidHex += kHex[(unsigned char)c & 0xF];
  }
  if (!busSendAll(fd.get(), std::string(1, '\0') + "AUTH EXTERNAL " + uidHex + "\r\n")) {
    return busFailure("send");
  }
  auto [answer, err] = readAuthAnswer(ctx, fd.get(), deadline);
  if (err) return err;
  if (!answer.starts_with("OK "))
    return common::errors::New("service manager bus: authentication refused");
  if (!busSendAll(fd.get(), "BEGIN\r\n" + subscribeCall(++lastSerial_))) return busFailure("send");
  // The manager keeps a call that came in one read with BEGIN until more bytes arrive: a second
  // call makes it look at both. (Drain asks again while no answer has come.)
  if (!busSendAll(fd.get(), subscribeCall(++lastSerial_))) return busFailure("send");
  fd_ = fd.release();
  return nullptr;
}

ManagerBus::Drained ManagerBus::Drain(std::size_t maxBytes) {
  Drained out;
  if (fd_ < 0) {
    out.lost = true;
    return out;
  }
  std::size_t total = 0;
  char buf[64 * 1024];
  while (!out.lost) {
    if (total >= maxBytes) {
      out.changed = true;
      break;
    }
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      out.lost = true;
      break;
    }
    total += std::size_t(n);
    reader_.Feed(buf, std::size_t(n));
    while (auto h = reader_.Next()) {
      const bool toSubscribe = h->replySerial != 0 && h->replySerial <= lastSerial_;
      if (h->type == bus::MessageType::MethodReturn && toSubscribe) subscribed_ = true;
      if (h->type == bus::MessageType::Error && toSubscribe) out.lost = true;
      // Every signal counts but a job queued: what the job does comes as signals of its own.
      if (h->type == bus::MessageType::Signal && h->member != "JobNew") out.changed = true;
    }
    if (reader_.Failed()) out.lost = true;
  }
  if (!out.lost && !subscribed_ && !busSendAll(fd_, subscribeCall(++lastSerial_))) out.lost = true;
  if (out.lost) Close();
  return out;
}

}  // namespace events::service
