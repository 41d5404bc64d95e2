// The service snapshot file as the service watcher reads it back at start-up. The file is the
// daemon's own, but it lies on a disk others can write to and may be cut short by a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/runtime/logger/logger.h"
#include "events/service/snapshot_file.h"

namespace logger = common::runtime::logger;

namespace {

// The file lives in memory and is named through /proc, so no disk is touched.
struct MemoryFile {
  int fd = ::memfd_create("snapshot", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void Replace(const uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
      std::abort();
  }
};

// The watcher logs through the process logger; here it writes nowhere.
bool quietProcessLogger() {
  logger::Config c;
  c.Destination = logger::DISCARD;
  c.LogLevel = logger::TRACE;
  return logger::Create(c).value != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool quiet = quietProcessLogger();
  static MemoryFile file;
  if (!quiet || file.fd < 0) std::abort();
  file.Replace(data, size);
  events::service::readSnapshotFromFile("fuzz", file.path);
  return 0;
}
