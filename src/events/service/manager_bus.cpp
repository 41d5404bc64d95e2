#include "events/service/manager_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "common/runtime/logger/logger.h"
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

enum class waited { ready, cancelled, timedOut, failed };

// Waits until fd is readable, deadline has passed or ctx is cancelled.
class readableWait {
 public:
  explicit readableWait(const common::sync::Context& ctx)
      : ctx_(ctx), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_.get() >= 0) {
      cancelled_ = ctx.OnCancel([fd = wake_.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
      });
    }
  }

  waited Wait(int fd, std::chrono::steady_clock::time_point deadline) {
    if (wake_.get() < 0) return waited::failed;
    while (true) {
      if (ctx_.Cancelled()) return waited::cancelled;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return waited::timedOut;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, int(std::min<int64_t>(left.count() + 1, 60'000)));
      if (ready < 0 && errno != EINTR) return waited::failed;
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return waited::ready;
    }
  }

 private:
  const common::sync::Context& ctx_;
  common::sync::UniqueFd wake_;
  common::sync::Registration cancelled_;
};

// A call to the manager's own object.
bus::Outgoing managerCall(uint32_t serial, std::string member) {
  bus::Outgoing call;
  call.serial = serial;
  call.path = "/org/freedesktop/systemd1";
  call.interface = "org.freedesktop.systemd1.Manager";
  call.member = std::move(member);
  call.destination = "org.freedesktop.systemd1";
  return call;
}

std::string subscribeCall(uint32_t serial) { return bus::Encode(managerCall(serial, "Subscribe")); }

// Asks for the loaded units named like services, in any state: the listing's view of them. A
// manager older than the call by patterns is asked for all its loaded units.
std::string listServiceUnitsCall(uint32_t serial, bool byPatterns) {
  if (!byPatterns) return bus::Encode(managerCall(serial, "ListUnits"));
  bus::Outgoing call = managerCall(serial, "ListUnitsByPatterns");
  call.signature = "asas";
  bus::BodyWriter body;
  body.StringArray({});
  body.StringArray({"*.service"});
  call.body = body.Bytes();
  return bus::Encode(call);
}

constexpr char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";

}  // namespace

ManagerBus::~ManagerBus() { Close(); }

void ManagerBus::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reader_ = bus::MessageReader();
  lastSerial_ = 0;
  authenticating_ = false;
  authAnswer_.clear();
  byPatterns_ = true;
  subscribed_ = false;
  changed_ = false;
  lost_ = false;
}

Error ManagerBus::Connect(const std::string& path, std::chrono::nanoseconds limit) {
  Close();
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
  // The answer is read as it comes, like the signals after it.
  authenticating_ = true;
  authDeadline_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  fd_ = fd.release();
  return nullptr;
}

bool ManagerBus::readAuthAnswer() {
  char buf[kMaxAuthAnswer];
  while (authenticating_) {
    const ssize_t n = ::read(fd_, buf, kMaxAuthAnswer - authAnswer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The manager may take its time, up to the limit.
      return std::chrono::steady_clock::now() < authDeadline_;
    }
    if (n <= 0) return false;
    authAnswer_.append(buf, std::size_t(n));
    const auto end = authAnswer_.find("\r\n");
    if (end == std::string::npos) {
      if (authAnswer_.size() >= kMaxAuthAnswer) return false;
      continue;
    }
    // The manager sends nothing more before BEGIN.
    if (!authAnswer_.starts_with("OK ") || end + 2 != authAnswer_.size()) return false;
    authenticating_ = false;
    authAnswer_.clear();
    if (!busSendAll(fd_, "BEGIN\r\n" + subscribeCall(++lastSerial_))) return false;
    // The manager keeps a call that came in one read with BEGIN until more bytes arrive: a
    // second call makes it look at both. (Drain asks again while no answer has come.)
    if (!busSendAll(fd_, subscribeCall(++lastSerial_))) return false;
  }
  return true;
}

std::optional<bus::Header> ManagerBus::take(bus::Header h, uint32_t awaited) {
  if (awaited != 0 && h.replySerial == awaited &&
      (h.type == bus::MessageType::MethodReturn || h.type == bus::MessageType::Error)) {
    return h;
  }
  const bool answer = h.replySerial != 0;
  if (h.type == bus::MessageType::MethodReturn && answer) subscribed_ = true;
  if (h.type == bus::MessageType::Error && answer) lost_ = true;
  // Every signal counts but a job queued: what the job does comes as signals of its own.
  if (h.type == bus::MessageType::Signal && h.member != "JobNew") changed_ = true;
  return std::nullopt;
}

bool ManagerBus::readAvailable(std::size_t maxBytes, std::size_t& total, uint32_t awaited,
                               std::optional<bus::Header>& answer) {
  char buf[64 * 1024];
  while (!lost_ && !answer && total < maxBytes) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      lost_ = true;
      break;
    }
    total += std::size_t(n);
    reader_.Feed(buf, std::size_t(n));
    while (auto h = reader_.Next()) {
      if (auto taken = take(std::move(*h), awaited)) answer = std::move(taken);
    }
    if (reader_.Failed()) lost_ = true;
  }
  return !lost_;
}

ManagerBus::Drained ManagerBus::Drain(std::size_t maxBytes) {
  Drained out;
  if (fd_ < 0) {
    out.lost = true;
    return out;
  }
  std::size_t total = 0;
  if (authenticating_ && !readAuthAnswer()) lost_ = true;
  if (!lost_ && !authenticating_) {
    std::optional<bus::Header> none;
    readAvailable(maxBytes, total, 0, none);
    // More than one read takes is pending: something is happening.
    if (total >= maxBytes) changed_ = true;
    if (!lost_ && !subscribed_ && !busSendAll(fd_, subscribeCall(++lastSerial_))) lost_ = true;
  }
  out.changed = changed_;
  out.lost = lost_;
  changed_ = false;
  if (out.lost) Close();
  return out;
}

std::pair<std::map<std::string, std::string>, Error> ManagerBus::ListServiceUnits(
    const common::sync::Context& ctx, std::chrono::nanoseconds limit) {
  if (fd_ < 0 || authenticating_) {
    return {{}, common::errors::New("service manager bus: not connected")};
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  auto [answer, err] = call(ctx, deadline);
  if (!err && answer.type == bus::MessageType::Error && answer.errorName == kUnknownMethod &&
      byPatterns_) {
    byPatterns_ = false;
    if (!toldOldManager_) {
      toldOldManager_ = true;
      common::runtime::logger::Get().Info(
          "", "The service manager has no unit list by patterns; its whole unit list is asked for");
    }
    std::tie(answer, err) = call(ctx, deadline);
  }
  if (err) return {{}, std::move(err)};
  if (answer.type == bus::MessageType::Error) {
    return {{}, common::errors::New("service manager bus: unit list refused")};
  }
  auto states = bus::DecodeUnitStates(answer);
  if (!states) return {{}, common::errors::New("service manager bus: unit list not understood")};
  std::erase_if(*states, [](const auto& unit) { return !unit.first.ends_with(".service"); });
  return {std::move(*states), nullptr};
}

std::pair<bus::Header, Error> ManagerBus::call(const common::sync::Context& ctx,
                                               std::chrono::steady_clock::time_point deadline) {
  // A connection given up is closed at once; the next Drain reports it lost.
  auto givenUp = [this](Error err) -> std::pair<bus::Header, Error> {
    Close();
    return {{}, std::move(err)};
  };
  const uint32_t serial = ++lastSerial_;
  if (!busSendAll(fd_, listServiceUnitsCall(serial, byPatterns_))) {
    return givenUp(busFailure("send"));
  }
  readableWait wait(ctx);
  std::optional<bus::Header> answer;
  // Bounds what one call reads: its answer and whatever signals come meanwhile.
  std::size_t total = 0;
  const std::size_t maxBytes = 2 * bus::MessageReader::kMaxMessage;
  while (!answer) {
    if (!readAvailable(maxBytes, total, serial, answer)) {
      return givenUp(common::errors::New("service manager bus: connection lost"));
    }
    if (answer) break;
    const waited w = total >= maxBytes ? waited::failed : wait.Wait(fd_, deadline);
    // A late answer would come out of step.
    if (w == waited::timedOut) {
      return givenUp(common::errors::New("service manager bus: no answer to the unit list"));
    }
    if (w != waited::ready) {
      return givenUp(common::errors::New("service manager bus: unit list not read"));
    }
  }
  return {std::move(*answer), nullptr};
}

}  // namespace events::service
