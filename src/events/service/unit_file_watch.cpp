#include "events/service/unit_file_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "common/env/file_reader.h"
#include "events/service/inventory.h"

namespace events::service {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A file reached from outside: watched through its links, whatever name it is written by.
constexpr uint32_t kFileMask =
    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Events of a directory entry after which the entry is looked at again: it may be a link now,
// or have another name.
constexpr uint32_t kEntryMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
// Reads of the event queue per check; a queue still not empty after them counts as a change.
constexpr int kMaxReads = 16;
constexpr char kMountInfo[] = "/proc/self/mountinfo";
constexpr char kMaxUserWatches[] = "/proc/sys/fs/inotify/max_user_watches";

bool isWatchableDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string watchedChild(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// Up to limit bytes of fd from its start; none when it cannot be read or holds more.
std::optional<std::string> readFrom(int fd, std::size_t limit) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::string content;
  char buf[16 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buf, std::size_t(n));
    if (content.size() > limit) return std::nullopt;
  }
}

// A mount point as mountinfo writes it: blank, tab, newline and backslash as \ooo.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Whether a mount at point changes what is seen at or under root: mounted at root, under it, or
// over a directory above it.
bool affects(const std::string& point, const std::string& root) {
  auto within = [](const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  return within(point, root) || within(root, point);
}

}  // namespace

std::size_t UnitFileWatch::DefaultWatchLimit() {
  const auto [text, err] = common::env::ReadRegularFile(kMaxUserWatches, 64);
  if (err) return kMaxWatches;
  char* end = nullptr;
  const unsigned long long budget = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return kMaxWatches;
  return std::size_t(std::min<unsigned long long>(kMaxWatches, budget / 10));
}

UnitFileWatch::UnitFileWatch(std::vector<std::string> roots, std::size_t maxWatches)
    : roots_(std::move(roots)), maxWatches_(maxWatches), rootSeen_(roots_.size(), false) {}

UnitFileWatch::~UnitFileWatch() { tearDown(); }

void UnitFileWatch::tearDown() {
  clean_.MarkAll();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (mountsFd_ >= 0) ::close(mountsFd_);
  mountsFd_ = -1;
  watches_ = 0;
  dirs_.clear();
  dirIds_.clear();
  dirIdOf_.clear();
  fileWds_.clear();
  outside_.clear();
  mounts_.reset();
}

bool UnitFileWatch::setUp() {
  tearDown();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // Opened before the mounts are read: a change after this shows at the next check.
  mountsFd_ = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
  canonicalRoots_.clear();
  for (const auto& root : roots_) canonicalRoots_.push_back(canonical(root));
  if (mountsFd_ >= 0) mounts_ = readMounts();
  std::set<FileId> roots;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    struct stat st {};
    rootSeen_[i] = ::lstat(roots_[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!rootSeen_[i] || !roots.insert({st.st_dev, st.st_ino}).second) continue;
    if (!addTree(roots_[i])) return false;
  }
  // Decided once every watched directory is known: a link into one of them needs nothing more.
  std::vector<std::string> files;
  for (const auto& [path, file] : outside_) files.push_back(path);
  outside_.clear();
  for (const auto& path : files) {
    if (!considerFile(path)) return false;
  }
  return true;
}

bool UnitFileWatch::addWatch(const std::string& path, uint32_t mask, int& wd) {
  if (watches_ >= maxWatches_) {
    errno = ENOSPC;
    return false;
  }
  wd = ::inotify_add_watch(fd_, path.c_str(), mask);
  return wd >= 0;
}

bool UnitFileWatch::addTree(const std::string& root) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    int wd = -1;
    if (!addWatch(dir, kWatchMask, wd)) {
      // Gone again or not a directory now: the event in its parent told of it. Unreadable: the
      // listing cannot read it either, and a change of its mode shows in its parent.
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) continue;
      return false;
    }
    if (dirs_.emplace(wd, dir).second) ++watches_;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    struct stat dirSt {};
    if (::fstat(::dirfd(d), &dirSt) == 0) {
      dirIds_.insert({dirSt.st_dev, dirSt.st_ino});
      dirIdOf_[wd] = {dirSt.st_dev, dirSt.st_ino};
    }
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      const std::string child = watchedChild(dir, name);
      if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isWatchableDir(child))) {
        pending.push_back(child);
        continue;
      }
      if (!name.ends_with(kServiceSuffix)) continue;
      // A link, or a file with more than one name: looked at once the walk is done.
      struct stat st {};
      if (e->d_type == DT_LNK ||
          (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)))) {
        outside_.try_emplace(child);
      }
    }
    ::closedir(d);
  }
  return true;
}

bool UnitFileWatch::considerFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    forget(path);
    return true;
  }
  bool outside = S_ISREG(st.st_mode) && st.st_nlink > 1;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    const std::string real = canonical(path);
    const auto slash = real.rfind('/');
    struct stat parent {};
    // A dangling link counts: its target may appear. A link to what is not a regular file (a
    // masked unit's /dev/null) is never read by the listing.
    const bool found = ::stat(path.c_str(), &target) == 0;
    outside = !found || (S_ISREG(target.st_mode) &&
                         (target.st_nlink > 1 || slash == 0 || slash == std::string::npos ||
                          ::stat(real.substr(0, slash).c_str(), &parent) != 0 ||
                          dirIds_.count({parent.st_dev, parent.st_ino}) == 0));
  }
  if (!outside) {
    forget(path);
    return true;
  }
  Signature sig = signatureOf(path);
  auto [it, added] = outside_.try_emplace(path);
  if (!added && it->second.sig == sig && it->second.wd >= 0) return true;
  it->second.sig = std::move(sig);
  return watchFile(path, it->second);
}

bool UnitFileWatch::watchFile(const std::string& path, OutsideFile& file) {
  struct stat st {};
  int wd = -1;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !addWatch(path, kFileMask, wd)) {
    if (errno != ENOENT && errno != EACCES) return false;
    wd = -1;
  }
  if (wd == file.wd) return true;
  if (wd >= 0) {
    auto [it, added] = fileWds_.try_emplace(wd, 0);
    if (added) ++watches_;
    ++it->second;
  }
  release(file.wd);
  file.wd = wd;
  return true;
}

void UnitFileWatch::release(int wd) {
  auto it = fileWds_.find(wd);
  if (it == fileWds_.end() || --it->second > 0) return;
  ::inotify_rm_watch(fd_, wd);
  fileWds_.erase(it);
  --watches_;
}

void UnitFileWatch::forget(const std::string& path) {
  auto it = outside_.find(path);
  if (it == outside_.end()) return;
  release(it->second.wd);
  outside_.erase(it);
}

UnitFileWatch::Signature UnitFileWatch::signatureOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStat::Of(st);
}

bool UnitFileWatch::refreshOutside(bool& changed) {
  for (auto& [path, file] : outside_) {
    Signature now = signatureOf(path);
    if (now == file.sig) continue;
    changed = true;
    file.sig = std::move(now);
    if (!watchFile(path, file)) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> UnitFileWatch::readMounts() const {
  const auto text = readFrom(mountsFd_, kMountInfoLimit);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // ID, parent ID, major:minor, root, mount point, ...
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) continue;
    const std::string point = unescaped(line.substr(at, line.find(' ', at) - at));
    for (const auto& root : canonicalRoots_) {
      if (affects(point, root)) {
        lines.emplace_back(line);
        break;
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool UnitFileWatch::mountsChanged() {
  if (mountsFd_ < 0) return false;
  // The kernel flags the file at every change of the mount table, and polling takes the flag.
  pollfd p{mountsFd_, POLLPRI, 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || (p.revents & (POLLPRI | POLLERR)) == 0) return false;
  const auto now = readMounts();
  return !now || !mounts_ || *now != *mounts_;
}

bool UnitFileWatch::readEvents(bool& changed) {
  alignas(inotify_event) char buf[64 * 1024];
  for (int reads = 0;; ++reads) {
    if (reads == kMaxReads) {
      changed = true;
      // Events left in the queue may be of any directory.
      clean_.MarkAll();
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
      if (fileWds_.count(ev->wd) != 0) {
        // A file reached from outside: written, given other attributes, or gone.
        changed = true;
        if (ev->mask & IN_IGNORED) {
          // Gone with its last name: the signature tells when a file is there again.
          for (auto& [path, file] : outside_) {
            if (file.wd == ev->wd) file.wd = -1;
          }
          fileWds_.erase(ev->wd);
          --watches_;
        }
        continue;
      }
      if (auto dir = dirs_.find(ev->wd); dir != dirs_.end()) clean_.Mark(dir->second);
      // A lost event, a moved directory (whose watched paths are now stale) or an unmounted one:
      // only a new walk knows what is watched.
      if (ev->mask & (IN_Q_OVERFLOW | IN_MOVE_SELF | IN_UNMOUNT)) return false;
      if ((ev->mask & IN_MOVED_FROM) && (ev->mask & IN_ISDIR)) return false;
      if (ev->mask & IN_IGNORED) {
        // A watch of a file released here leaves this too; a directory's means it is gone.
        if (dirs_.erase(ev->wd) != 0) {
          --watches_;
          changed = true;
        }
        // The directory gone, its id may name another one later.
        if (auto id = dirIdOf_.find(ev->wd); id != dirIdOf_.end()) {
          dirIds_.erase(id->second);
          dirIdOf_.erase(id);
        }
        continue;
      }
      if (name.empty() || (ev->mask & IN_ISDIR) || name.ends_with(kServiceSuffix)) changed = true;
      auto dir = dirs_.find(ev->wd);
      if (dir == dirs_.end() || name.empty()) continue;
      const std::string child = watchedChild(dir->second, name);
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        if (!addTree(child)) return false;
        // Links found in the new directory are looked at now that it is watched.
        std::vector<std::string> fresh;
        for (const auto& [path, file] : outside_) {
          if (file.wd < 0) fresh.push_back(path);
        }
        for (const auto& path : fresh) {
          if (!considerFile(path)) return false;
        }
      } else if (!(ev->mask & IN_ISDIR) && name.ends_with(kServiceSuffix)) {
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
          forget(child);
        } else if ((ev->mask & kEntryMask) && !considerFile(child)) {
          return false;
        }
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
  again = again || mountsChanged();
  bool changed = false;
  if (!again && readEvents(changed) && refreshOutside(changed)) return changed;
  if (!setUp()) failed();
  return true;
}

void UnitFileWatch::Listed() {
  if (fd_ >= 0) {
    std::vector<std::string_view> watched;
    watched.reserve(dirs_.size());
    for (const auto& entry : dirs_) watched.push_back(entry.second);
    clean_.Reset(watched);
  }
}

void UnitFileWatch::failed() {
  tearDown();
  retryIn_ = kChecksBeforeRetry;
}

}  // namespace events::service
