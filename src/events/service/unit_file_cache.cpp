#include "events/service/unit_file_cache.h"

#include <sys/stat.h>

#include <ctime>

#include "events/service/unit_file_stamp.h"

namespace events::service {

void UnitFileCache::Begin() {
  std::lock_guard lock(mu_);
  // What the last listing used is kept; the rest of before it is gone.
  last_ = std::move(next_);
  next_.clear();
}

std::optional<UnitFileCache::fileKey> UnitFileCache::stamp(const std::string& path) const {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st {};
  // Followed as the reading follows it: a link given another target is another file.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  fileKey key{int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size), Nanos(st.st_mtim),
              Nanos(st.st_ctim)};
  key.settled = key.ctime < Nanos(now) - int64_t(settle_.count());
  return key;
}

}  // namespace events::service
