#include "events/service/unit_file_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "events/service/inventory.h"

namespace events::service {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Reads of the event queue per check; a queue still not empty after them counts as a change.
constexpr int kMaxReads = 16;

bool isWatchableDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string watchedChild(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

UnitFileWatch::UnitFileWatch(std::vector<std::string> roots)
    : roots_(std::move(roots)), rootSeen_(roots_.size(), false) {}

UnitFileWatch::~UnitFileWatch() { tearDown(); }

void UnitFileWatch::tearDown() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dirs_.clear();
}

bool UnitFileWatch::setUp() {
  tearDown();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    rootSeen_[i] = isWatchableDir(roots_[i]);
    if (rootSeen_[i] && !addTree(roots_[i])) return false;
  }
  return true;
}

bool UnitFileWatch::addTree(const std::string& root) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    if (dirs_.size() >= kMaxWatches) return false;
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) {
      // Gone again or not a directory now: the event in its parent told of it. Unreadable: the
      // listing cannot read it either, and a change of its mode shows in its parent.
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) continue;
      return false;
    }
    dirs_[wd] = dir;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      const std::string child = watchedChild(dir, name);
      if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isWatchableDir(child))) {
        pending.push_back(child);
      }
    }
    ::closedir(d);
  }
  return true;
}

bool UnitFileWatch::readEvents(bool& changed) {
  alignas(inotify_event) char buf[64 * 1024];
  for (int reads = 0;; ++reads) {
    if (reads == kMaxReads) {
      changed = true;
      return true;
    }
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + ev->len);
      const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      // A lost event, a moved directory (whose watched paths are now stale) or an unmounted one:
      // only a new walk knows what is watched.
      if (ev->mask & (IN_Q_OVERFLOW | IN_MOVE_SELF | IN_UNMOUNT)) return false;
      if ((ev->mask & IN_MOVED_FROM) && (ev->mask & IN_ISDIR)) return false;
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(ev->wd);
        changed = true;
        continue;
      }
      if (name.empty() || (ev->mask & IN_ISDIR) || name.ends_with(kServiceSuffix)) changed = true;
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        auto dir = dirs_.find(ev->wd);
        if (dir != dirs_.end() && !addTree(watchedChild(dir->second, name))) return false;
      }
    }
  }
}

bool UnitFileWatch::Changed() {
  if (fd_ < 0) {
    // A set-up that failed (too many directories, no inotify instance left) is not retried at
    // every poll: each try walks every directory again.
    if (retryIn_ > 0) {
      --retryIn_;
      return true;
    }
    if (!setUp()) failed();
    return true;
  }
  bool again = false;
  for (std::size_t i = 0; i < roots_.size(); ++i)
    again = again || isWatchableDir(roots_[i]) != rootSeen_[i];
  bool changed = false;
  if (!again && readEvents(changed)) return changed;
  if (!setUp()) failed();
  return true;
}

void UnitFileWatch::failed() {
  tearDown();
  retryIn_ = kChecksBeforeRetry;
}

}  // namespace events::service
