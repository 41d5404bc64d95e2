#include "events/service/manager_bus.h"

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
using common::errors::Result;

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
  listSerial_ = 0;
  staleListSerial_ = 0;
  listAnswer_.reset();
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
  authDeadline_ = time_->MonotonicTime() +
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
      return time_->MonotonicTime() < authDeadline_;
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

void ManagerBus::take(bus::Header h) {
  const bool answer = h.replySerial != 0;
  const bool returned = h.type == bus::MessageType::MethodReturn;
  const bool refused = h.type == bus::MessageType::Error;
  if (answer && (returned || refused) && h.replySerial == staleListSerial_) return;
  if (answer && (returned || refused) && h.replySerial == listSerial_) {
    if (refused && h.errorName == kUnknownMethod && byPatterns_) {
      byPatterns_ = false;
      if (!toldOldManager_) {
        toldOldManager_ = true;
        common::runtime::logger::Get().Info(
            "",
            "The service manager has no unit list by patterns; its whole unit list is asked for");
      }
      listSerial_ = ++lastSerial_;
      if (!busSendAll(fd_, listServiceUnitsCall(listSerial_, byPatterns_))) lost_ = true;
      return;
    }
    listSerial_ = 0;
    if (returned && h.signature == bus::kUnitListSignature) listDigest_ = LongDigest::Of(h.body);
    listAnswer_ = std::move(h);
    return;
  }
  // The other answers are to Subscribe.
  if (returned && answer) subscribed_ = true;
  if (refused && answer) lost_ = true;
  // Every signal counts but a job queued: what the job does comes as signals of its own.
  if (h.type == bus::MessageType::Signal && h.member != "JobNew") changed_ = true;
}

bool ManagerBus::readAvailable(std::size_t maxBytes, std::size_t& total) {
  char buf[64 * 1024];
  while (!lost_ && total < maxBytes) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      lost_ = true;
      break;
    }
    total += std::size_t(n);
    reader_.Feed(buf, std::size_t(n));
    while (auto h = reader_.Next()) take(std::move(*h));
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
    readAvailable(maxBytes, total);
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

void ManagerBus::ForgetServiceUnits() {
  if (listSerial_ != 0) staleListSerial_ = listSerial_;
  listSerial_ = 0;
  listAnswer_.reset();
}

std::optional<LongDigest> ManagerBus::ServiceUnitsDigest() const {
  if (!listAnswer_ || listAnswer_->type != bus::MessageType::MethodReturn ||
      listAnswer_->signature != bus::kUnitListSignature) {
    return std::nullopt;
  }
  return listDigest_;
}

bool ManagerBus::AskServiceUnits(std::chrono::nanoseconds limit) {
  if (fd_ < 0 || authenticating_) return false;
  // An answer still to come to an earlier call is not taken for this one's.
  if (listSerial_ != 0) staleListSerial_ = listSerial_;
  listAnswer_.reset();
  listSerial_ = ++lastSerial_;
  listDeadline_ = time_->MonotonicTime() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  if (!busSendAll(fd_, listServiceUnitsCall(listSerial_, byPatterns_))) {
    Close();
    return false;
  }
  return true;
}

std::optional<Result<std::map<std::string, std::string>>> ManagerBus::TakeServiceUnits() {
  using result = Result<std::map<std::string, std::string>>;
  if (!listAnswer_) {
    if (fd_ < 0) return result{{}, common::errors::New("service manager bus: not connected")};
    if (listSerial_ == 0) return result{{}, common::errors::New("service manager bus: not asked")};
    if (time_->MonotonicTime() < listDeadline_) return std::nullopt;
    // A late answer would come out of step.
    Close();
    return result{{}, common::errors::New("service manager bus: no answer to the unit list")};
  }
  const bus::Header answer = std::move(*listAnswer_);
  listAnswer_.reset();
  if (answer.type == bus::MessageType::Error) {
    return result{{}, common::errors::New("service manager bus: unit list refused")};
  }
  auto states = bus::DecodeUnitStates(answer);
  if (!states) {
    return result{{}, common::errors::New("service manager bus: unit list not understood")};
  }
  std::erase_if(*states, [](const auto& unit) { return !unit.first.ends_with(".service"); });
  return result{std::move(*states), nullptr};
}

}  // namespace events::service
