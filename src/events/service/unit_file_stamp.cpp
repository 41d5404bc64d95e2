#include "events/service/unit_file_stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "events/service/digest.h"
#include "events/service/inventory.h"

namespace events::service {
namespace {

// Adds what fstatat says of name in dir. Returns what it said, none when it failed.
std::optional<FileStat> addStat(Digest& d, int dir, const char* name, bool follow) {
  struct stat st {};
  if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    d.Number(-1);
    return std::nullopt;
  }
  const FileStat s = FileStat::Of(st);
  for (int64_t n : {s.dev, s.ino, s.mode, s.nlink, s.size, s.mtime, s.ctime}) d.Number(n);
  return s;
}

std::size_t partOf(uint64_t pathDigest, std::size_t parts) {
  return std::size_t((pathDigest ^ (pathDigest >> 31)) % parts);
}

// The files the listing reads, as ServiceUnitFiles walks them, each handed to file with its open
// directory: a stat relative to it is a lookup of one name instead of a whole path, which was
// most of the cost on a machine of thousands of units. The names are digested on the way, each
// file adding a digest of its own to a sum, so the order the directories give their entries in
// does not matter and nothing is sorted.
template <typename File>
class stampWalk {
 public:
  explicit stampWalk(File file) : file_(std::move(file)) {}

  // The directories read, last changed before settledBefore, go into record.
  void Record(UnitFileStamp* record, int64_t settledBefore) {
    record_ = record;
    settledBefore_ = settledBefore;
  }
  // The clean directories that last kept are taken from there: not read, and their files handed
  // on with what last kept of them.
  void Keep(const UnitFileStamp* last, const CleanDirectories* clean) {
    last_ = last;
    clean_ = last != nullptr ? clean : nullptr;
  }
  // The directories of known, unchanged and not of part, are not read again.
  void Reuse(const UnitFileStamp* known, std::size_t part) {
    known_ = known;
    part_ = part;
  }

  void Roots(const std::vector<std::string>& roots) {
    std::string path;
    // A root that is the same directory as one before it (/usr/lib/systemd on a merged /usr) is
    // walked once, as the listing walks it.
    std::set<std::pair<dev_t, ino_t>> walked;
    for (const auto& root : roots) {
      struct stat st {};
      if (::lstat(root.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) {
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (root.ends_with(kServiceSuffix)) found(AT_FDCWD, root.c_str(), root, DT_UNKNOWN);
        continue;
      }
      const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      path = root;
      if (dir < 0 || !directory(dir, path)) {
        // A root whose walk an error ended counts as such.
        Digest d;
        d.Text("walk failed");
        d.Text(root);
        names_ += d.Value();
      }
    }
  }

  uint64_t Names() const {
    Digest d;
    d.Number(int64_t(names_));
    d.Number(count_);
    return d.Value();
  }
  std::size_t Count() const { return std::size_t(count_); }

 private:
  // Walks the directory open as dir, at path; false when an error ends the walk of its root.
  bool directory(int dir, std::string& path) {
    Digest pd;
    pd.Text(path);
    const uint64_t dirDigest = pd.Value();
    if (clean_ != nullptr && clean_->Clean(path)) {
      auto kept = last_->directories.find(dirDigest);
      if (kept != last_->directories.end()) {
        const UnitFileStamp::Directory* outer = keptDir_;
        auto* outerFiles = files_;
        keptDir_ = &kept->second;
        files_ = nullptr;  // kept already
        const bool ok = keptEntries(dir, path, kept->second.entries);
        keptDir_ = outer;
        files_ = outerFiles;
        ::close(dir);
        if (ok && record_ != nullptr) record_->directories[dirDigest] = kept->second;
        return ok;
      }
    }
    const UnitFileStamp::Directory* outerKept = keptDir_;
    keptDir_ = nullptr;
    std::vector<UnitFileStamp::Directory::File>* outerFiles = files_;
    std::vector<UnitFileStamp::Directory::File> files;
    files_ = &files;
    struct stat dst {};
    const bool known = ::fstat(dir, &dst) == 0;
    if (known && known_ != nullptr) {
      const std::size_t parts = std::max<std::size_t>(known_->parts.size(), 1);
      auto kept = known_->directories.find(dirDigest);
      if (kept != known_->directories.end() && kept->second.stat == FileStat::Of(dst) &&
          partOf(dirDigest, parts) != part_ % parts) {
        const bool ok = keptEntries(dir, path, kept->second.entries);
        ::close(dir);
        keptDir_ = outerKept;
        files_ = outerFiles;
        return ok;
      }
    }
    std::string entries;
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
      ::close(dir);
      keptDir_ = outerKept;
      files_ = outerFiles;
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
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type != DT_DIR && !name.ends_with(kServiceSuffix)) {
        errno = 0;
        continue;
      }
      if (record_ != nullptr) {
        entries += char(type);
        entries += name;
        entries += '\0';
      }
      if (!entry(::dirfd(d), e->d_name, type, path)) {
        ok = false;
        break;
      }
      errno = 0;
    }
    if (ok && errno != 0) ok = false;
    ::closedir(d);
    path.resize(length);
    keptDir_ = outerKept;
    files_ = outerFiles;
    if (ok && known && record_ != nullptr && Nanos(dst.st_ctim) < settledBefore_) {
      std::sort(files.begin(), files.end(),
                [](const auto& a, const auto& b) { return a.path < b.path; });
      record_->directories[dirDigest] = {FileStat::Of(dst), std::move(entries), std::move(files)};
    }
    return ok;
  }

  // The entries of the directory open as dir, as a stamp kept them.
  bool keptEntries(int dir, std::string& path, std::string_view entries) {
    const std::size_t length = path.size();
    bool ok = true;
    while (ok && !entries.empty()) {
      const unsigned char type = entries.front();
      const std::string name(entries.substr(1, entries.find('\0') - 1));
      entries.remove_prefix(name.size() + 2);
      path.resize(length);
      if (!path.ends_with('/')) path += '/';
      path += name;
      ok = entry(dir, name.c_str(), type, path);
    }
    path.resize(length);
    return ok;
  }

  // A subdirectory, walked, or a unit file; false when an error ends the walk.
  bool entry(int dir, const char* name, unsigned char type, std::string& path) {
    if (type != DT_DIR) {
      found(dir, name, path, type);
      return true;
    }
    const int child = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return child >= 0 && directory(child, path);
  }

  void found(int dir, const char* name, const std::string& path, unsigned char type) {
    Digest d;
    d.Text(path);
    const uint64_t pathDigest = d.Value();
    names_ += pathDigest;
    ++count_;
    const UnitFileStamp::Directory::File* kept = nullptr;
    if (keptDir_ != nullptr) {
      const auto& files = keptDir_->files;
      auto it = std::lower_bound(files.begin(), files.end(), pathDigest,
                                 [](const auto& f, uint64_t p) { return f.path < p; });
      if (it != files.end() && it->path == pathDigest) kept = &*it;
    }
    if (auto f = file_(dir, name, pathDigest, type, kept); f && files_ != nullptr) {
      files_->push_back(*f);
    }
  }

  File file_;
  uint64_t names_ = 0;
  int64_t count_ = 0;
  UnitFileStamp* record_ = nullptr;
  int64_t settledBefore_ = INT64_MIN;
  const UnitFileStamp* known_ = nullptr;
  std::size_t part_ = 0;
  const UnitFileStamp* last_ = nullptr;
  const CleanDirectories* clean_ = nullptr;
  const UnitFileStamp::Directory* keptDir_ = nullptr;  // the kept directory being walked
  std::vector<UnitFileStamp::Directory::File>* files_ =
      nullptr;  // ... or the files of the read one
};

// The digest of a file's stat, bound to its path; a link is read through, so the file it leads
// to counts as well. Whether it is one to stat always, and its newest change time.
struct fileStats {
  uint64_t digest = 0;
  bool always = false;
  int64_t ctime = INT64_MIN;
};

fileStats statOf(int dir, const char* name, uint64_t pathDigest) {
  Digest d;
  d.Number(int64_t(pathDigest));
  fileStats out;
  const auto own = addStat(d, dir, name, false);
  if (own) {
    out.ctime = own->ctime;
    out.always = S_ISLNK(own->mode) || (S_ISREG(own->mode) && own->nlink > 1);
    if (S_ISLNK(own->mode)) {
      if (const auto target = addStat(d, dir, name, true)) {
        out.ctime = std::max(out.ctime, target->ctime);
      }
    }
  }
  out.digest = d.Value();
  return out;
}

}  // namespace

UnitFileStamp StampUnitFiles(const std::vector<std::string>& roots, std::chrono::nanoseconds settle,
                             std::size_t perPart, const UnitFileStamp* last,
                             const CleanDirectories* clean) {
  // The kernel's wall clock, which stamps the files' change times: ages are read against it, never
  // against a clock a test moves.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  UnitFileStamp stamp;
  // The parts are known once the files are counted.
  std::vector<std::pair<uint64_t, uint64_t>> files;  // path digest, stat digest
  int64_t newest = INT64_MIN;
  const int64_t settledBefore = Nanos(now) - int64_t(settle.count());
  stampWalk walk([&](int dir, const char* name, uint64_t pathDigest, unsigned char,
                     const UnitFileStamp::Directory::File* kept)
                     -> std::optional<UnitFileStamp::Directory::File> {
    if (kept != nullptr) {
      newest = std::max(newest, kept->ctime);
      files.emplace_back(pathDigest, kept->stat);
      return *kept;
    }
    const fileStats s = statOf(dir, name, pathDigest);
    newest = std::max(newest, s.ctime);
    if (s.always) {
      stamp.always += s.digest;
      stamp.alwaysPaths.push_back(pathDigest);
      return std::nullopt;
    }
    files.emplace_back(pathDigest, s.digest);
    // One changed just before is stat'ed again next time: its stat may not tell a later change.
    if (s.ctime >= settledBefore) return std::nullopt;
    return UnitFileStamp::Directory::File{pathDigest, s.digest, s.ctime};
  });
  walk.Record(&stamp, settledBefore);
  walk.Keep(last, clean);
  walk.Roots(roots);
  stamp.names = walk.Names();
  const std::size_t bound = std::max<std::size_t>(perPart, 1);
  if (walk.Count() > 0) stamp.parts.assign(walk.Count() / bound + (walk.Count() % bound != 0), 0);
  for (const auto& [path, digest] : files) stamp.parts[partOf(path, stamp.parts.size())] += digest;
  std::sort(stamp.alwaysPaths.begin(), stamp.alwaysPaths.end());
  stamp.settled = newest < settledBefore;
  return stamp;
}

bool UnitFilesAsStamped(const std::vector<std::string>& roots, const UnitFileStamp& stamp,
                        std::size_t part) {
  const std::size_t parts = stamp.parts.size();
  if (parts > 0) part %= parts;
  uint64_t always = 0, ofPart = 0;
  stampWalk walk(
      [&](int dir, const char* name, uint64_t pathDigest, unsigned char type,
          const UnitFileStamp::Directory::File*) -> std::optional<UnitFileStamp::Directory::File> {
        const bool known =
            type == DT_LNK ||
            std::binary_search(stamp.alwaysPaths.begin(), stamp.alwaysPaths.end(), pathDigest);
        if (!known && (parts == 0 || partOf(pathDigest, parts) != part)) return std::nullopt;
        const fileStats s = statOf(dir, name, pathDigest);
        // One that is a link, or of more than one name, only now differs from the stamp either way.
        (known || s.always ? always : ofPart) += s.digest;
        return std::nullopt;
      });
  walk.Reuse(&stamp, part);
  walk.Roots(roots);
  return walk.Names() == stamp.names && always == stamp.always &&
         (parts == 0 || ofPart == stamp.parts[part]);
}

}  // namespace events::service
