#include "common/uuid/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/sync/unique_fd.h"

namespace common::uuid {
namespace {

constexpr char kWhat[] = "reading random bytes for a UUID";

// Set once getrandom is known to be missing (a kernel before 3.17) or refused (a seccomp filter):
// every later identifier goes to the device at once.
std::atomic<bool> noGetrandom{false};

enum class source { filled, missing, notReady };

// Fills b from getrandom: missing when the call is missing or refused, notReady when the kernel's
// pool is not yet initialised (early boot), where getrandom would block with nothing to end the
// wait. In both cases the device is read instead.
source fromGetrandom(std::uint8_t* b, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(b + got, size - got, GRND_NONBLOCK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS || errno == EPERM) return source::missing;
      if (errno == EAGAIN) return source::notReady;
      throw std::system_error(errno, std::generic_category(), kWhat);
    }
    got += static_cast<std::size_t>(n);
  }
  return source::filled;
}

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), std::string(kWhat) + ": " + what);
}

// Fills b from /dev/urandom, as the kernel's random source was read before getrandom existed.
// Only the kernel's urandom device is read (character device 1:9): a file, FIFO or other device
// put at the path would give predictable bytes or block. Exactly size bytes are read.
void fromDevice(std::uint8_t* b, std::size_t size) {
  common::sync::UniqueFd fd;
  do fd.reset(::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) fail(errno, "open /dev/urandom");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno, "stat /dev/urandom");
  if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 1 || minor(st.st_rdev) != 9)
    fail(ENODEV, "/dev/urandom is not the kernel's random device");
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), b + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, "read /dev/urandom");
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace

void RandomBytes(std::uint8_t* b, std::size_t size) {
  if (noGetrandom.load(std::memory_order_relaxed)) return fromDevice(b, size);
  switch (fromGetrandom(b, size)) {
    case source::filled:
      return;
    case source::missing:
      noGetrandom.store(true, std::memory_order_relaxed);
      return fromDevice(b, size);
    case source::notReady:
      return fromDevice(b, size);
  }
}

std::string NewV4() {
  std::array<std::uint8_t, 16> b{};
  RandomBytes(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace common::uuid
