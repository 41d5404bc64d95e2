// The configuration loader's reading of an include file, through the loader's own file reading:
// the input is the content of the one file the configuration includes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/runtime/logger/logger.h"
#include "config/loader.h"

namespace logger = common::runtime::logger;

namespace {

// The include file lives in memory and is named through /proc, so no disk is touched.
struct MemoryFile {
  int fd = ::memfd_create("include", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void Replace(const uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
      std::abort();
  }
};

logger::Log& quietLogger() {
  // Every level on, so the skipped-file lines are formatted too; the text goes nowhere.
  static logger::Log* const log = [] {
    logger::Config c;
    c.Name = "fuzz";
    c.Destination = logger::DISCARD;
    c.LogLevel = logger::TRACE;
    return logger::Create(c).value;
  }();
  return *log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static MemoryFile file;
  if (file.fd < 0) std::abort();
  file.Replace(data, size);
  model::Config cfg;
  cfg.Includes = {file.path};
  config::readIncludes(cfg, quietLogger(), "fuzz");
  return 0;
}
