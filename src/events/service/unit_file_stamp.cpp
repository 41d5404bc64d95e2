#include "events/service/unit_file_stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <set>
#include <string_view>
#include <utility>

#include "events/service/digest.h"
#include "events/service/inventory.h"

namespace events::service {
namespace {

// Adds what fstatat says of name in dir. Returns its change time, or INT64_MIN: the kernel sets
// that time at every change (a written content, a new mode, new times), and nobody can set it
// otherwise.
int64_t addStat(Digest& d, int dir, const char* name, bool follow, bool* isLink = nullptr) {
  struct stat st {};
  if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    d.Number(-1);
    return INT64_MIN;
  }
  for (int64_t n : {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_mode),
                    int64_t(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)}) {
    d.Number(n);
  }
  if (isLink != nullptr) *isLink = S_ISLNK(st.st_mode);
  return Nanos(st.st_ctim);
}

// The files the listing reads, as ServiceUnitFiles walks them, each stat'ed relative to its open
// directory: a lookup of one name instead of a whole path, which was most of the cost on a
// machine of thousands of units. Each file adds a digest of its own to a sum, so the order the
// directories give their entries in does not matter and nothing is sorted.
class stampWalk {
 public:
  // Walks the directory open as dir, at path; false when an error ends the walk of its root.
  bool Directory(int dir, std::string& path) {
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
      ::close(dir);
      return false;
    }
    bool ok = true;
    const std::size_t length = path.size();
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      path.resize(length);
      if (!path.ends_with('/')) path += '/';
      path += name;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          ok = false;
          break;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        const int child =
            ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || !Directory(child, path)) {
          ok = false;
          break;
        }
      } else if (name.ends_with(kServiceSuffix)) {
        File(::dirfd(d), e->d_name, path);
      }
      errno = 0;
    }
    if (ok && errno != 0) ok = false;
    ::closedir(d);
    path.resize(length);
    return ok;
  }

  void File(int dir, const char* name, const std::string& path) {
    Digest d;
    d.Text(path);
    bool isLink = false;
    newest_ = std::max(newest_, addStat(d, dir, name, false, &isLink));
    // A link is read through: the file it leads to counts as well.
    if (isLink) newest_ = std::max(newest_, addStat(d, dir, name, true));
    Add(d.Value());
  }

  // A root whose walk an error ended counts as such.
  void Failed(const std::string& root) {
    Digest d;
    d.Text("walk failed");
    d.Text(root);
    Add(d.Value());
  }

  void Add(uint64_t v) {
    sum_ += v;
    ++count_;
  }
  uint64_t Value() const {
    Digest d;
    d.Number(int64_t(sum_));
    d.Number(count_);
    return d.Value();
  }
  int64_t Newest() const { return newest_; }

 private:
  uint64_t sum_ = 0;
  int64_t count_ = 0;
  int64_t newest_ = INT64_MIN;
};

}  // namespace

UnitFileStamp StampUnitFiles(const std::vector<std::string>& roots,
                             std::chrono::nanoseconds settle) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  stampWalk walk;
  std::string path;
  // A root that is the same directory as one before it (/usr/lib/systemd on a merged /usr) is
  // walked once, as the listing walks it.
  std::set<std::pair<dev_t, ino_t>> walked;
  for (const auto& root : roots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (root.ends_with(kServiceSuffix)) walk.File(AT_FDCWD, root.c_str(), root);
      continue;
    }
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = root;
    if (dir < 0 || !walk.Directory(dir, path)) walk.Failed(root);
  }
  return {walk.Value(), walk.Newest() < Nanos(now) - int64_t(settle.count())};
}

}  // namespace events::service
