#include "events/service/unit_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string_view>

namespace events::service {

void UnitFileCache::Begin(const CleanDirectories* clean) {
  std::lock_guard lock(mu_);
  clean_ = clean != nullptr && !clean->Empty() ? clean : nullptr;
  cleanPath_.clear();
  cleanDir_ = false;
  // What the last listing used is kept; the rest of before it is gone.
  last_ = std::move(next_);
  next_.clear();
  next_.reserve(last_.size());
  cursor_ = 0;
  byPath_.reset();
  // A directory replaced since is looked up afresh.
  dir_.reset();
  dirPath_.clear();
}

std::vector<std::string> UnitFileCache::Walk(const std::vector<std::string>& roots,
                                             const CleanDirectories* clean) {
  std::lock_guard lock(mu_);
  if (clean == nullptr) {
    dirEntries_.clear();
    return ServiceUnitFiles(roots);
  }
  return ServiceUnitFiles(roots, dirEntries_, *clean);
}

void UnitFileCache::End() {
  std::lock_guard lock(mu_);
  clean_ = nullptr;
  dir_.reset();
  dirPath_.clear();
  // What this listing did not take is of files gone: not kept until the next one.
  last_.clear();
  last_.shrink_to_fit();
  byPath_.reset();
}

UnitFileCache::entry* UnitFileCache::find(const std::string& path) {
  std::size_t at = cursor_;
  if (at >= last_.size() || last_[at].taken || last_[at].path != path) {
    if (!byPath_) {
      byPath_.emplace();
      byPath_->reserve(last_.size());
      for (std::size_t i = 0; i < last_.size(); ++i) {
        if (!last_[i].taken) byPath_->emplace(last_[i].path, i);
      }
    }
    auto it = byPath_->find(path);
    if (it == byPath_->end()) return nullptr;
    at = it->second;
  }
  cursor_ = at + 1;
  return &last_[at];
}

bool UnitFileCache::inCleanDirectory(const std::string& path) {
  if (clean_ == nullptr) return false;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string_view dir(path.data(), slash + 1);
  if (cleanPath_ != dir) {
    cleanPath_.assign(dir);
    cleanDir_ = clean_->Clean(dir);
  }
  return cleanDir_;
}

void UnitFileCache::take(entry& kept) {
  // The index holds views of the paths: an entry leaves it before its path moves.
  if (byPath_) byPath_->erase(kept.path);
  next_.push_back(std::move(kept));
  kept.taken = true;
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
  const char* name = path.c_str() + slash + 1;
  if (::fstatat(dir_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool link = S_ISLNK(st.st_mode);
  // Followed as the reading follows it: a link given another target is another file.
  if (link && ::fstatat(dir_.get(), name, &st, 0) != 0) return std::nullopt;
  const FileStat stat = FileStat::Of(st);
  return fileKey{stat, stat.ctime < Nanos(now) - int64_t(settle_.count()), link || st.st_nlink > 1};
}

}  // namespace events::service
