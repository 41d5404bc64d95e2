#include "events/service/unit_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string_view>

namespace events::service {

void UnitFileCache::Begin() {
  std::lock_guard lock(mu_);
  // What the last listing used is kept; the rest of before it is gone.
  last_ = std::move(next_);
  next_.clear();
  // A directory replaced since is looked up afresh.
  dir_.reset();
  dirPath_.clear();
}

void UnitFileCache::End() {
  std::lock_guard lock(mu_);
  dir_.reset();
  dirPath_.clear();
}

std::optional<UnitFileCache::fileKey> UnitFileCache::stamp(const std::string& path) {
  // The kernel's wall clock, which stamps the files' change times: ages are read against it, never
  // against a clock a test moves.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view dir(path.data(), slash + 1);
  if (dir_.get() < 0 || dirPath_ != dir) {
    dirPath_.assign(dir);
    dir_.reset(::open(dirPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (dir_.get() < 0) return std::nullopt;
  struct stat st {};
  // Followed as the reading follows it: a link given another target is another file.
  if (::fstatat(dir_.get(), path.c_str() + slash + 1, &st, 0) != 0) return std::nullopt;
  const FileStat stat = FileStat::Of(st);
  return fileKey{stat, stat.ctime < Nanos(now) - int64_t(settle_.count())};
}

}  // namespace events::service
