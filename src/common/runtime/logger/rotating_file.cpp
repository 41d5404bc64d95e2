#include "common/runtime/logger/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/runtime/logger/clock.h"
#include "common/runtime/util/filepath.h"

namespace common::runtime::logger {

namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kDefaultMaxSizeMB = 20;
constexpr std::string_view kCompressSuffix = ".gz";
constexpr const char kBackupTimeLayout[] = "%04d-%02d-%02dT%02d-%02d-%02d.%03d";

std::string sysError(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

std::int64_t maxBytesOf(std::int64_t maxSizeMB) {
  if (maxSizeMB < 1) maxSizeMB = kDefaultMaxSizeMB;
  if (maxSizeMB > std::numeric_limits<std::int64_t>::max() / kMegabyte)
    return std::numeric_limits<std::int64_t>::max();
  return maxSizeMB * kMegabyte;
}

// mkdir -p with mode 0755 for every created directory. A directory this makes must be the
// process's own afterwards: one that another user made at the same moment (or put in its place)
// under a world-writable parent is refused, with EPERM.
bool makeDirectories(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const std::string parent = util::Dir(dir);
  if (parent != dir && !makeDirectories(parent)) return false;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Whether the process's own user owns st: only such a log file, backup or compressed backup is
// written, compressed or pruned. Another user's file of the same name in a shared directory is
// left alone.
bool ownFile(const struct stat& st) { return st.st_uid == geteuid(); }

// Only a regular file is ever appended to, moved aside, compressed or pruned: anything else at
// the path (a directory holding a user's files, a device, a FIFO) is not the writer's to touch.
errors::Error notRegular(const std::string& path) {
  return errors::New("log file " + path + " is not a regular file");
}

errors::Error notOwn(const std::string& path) {
  return errors::New("log file " + path + " belongs to another user");
}

// Opens path for appending without ever blocking (a FIFO without a reader would block the
// open) or following a symbolic link at the path itself, and makes sure it is a regular file of
// the process's own user, whose status it leaves in st; -1 with the error otherwise.
std::pair<int, errors::Error> openForAppend(const std::string& path, int flags, mode_t mode,
                                            struct stat& st) {
  // Read access too where the file allows it, to see whether its last line was ended.
  constexpr int kFlags = O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags | O_RDWR | kFlags, mode);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), flags | O_WRONLY | kFlags, mode);
  if (fd < 0) {
    const int cause = errno;
    auto err = cause == ELOOP ? errors::New("log file " + path + " is a symbolic link")
                              : errors::New(sysError("open", path));
    errno = cause;  // for the caller's look at why, which building the text may have changed
    return {-1, std::move(err)};
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {-1, notRegular(path)};
  }
  if (!ownFile(st)) {
    ::close(fd);
    return {-1, notOwn(path)};
  }
  return {fd, nullptr};
}

// Creates path as a new file, or joins the file another writer of the same path (the instance
// being replaced by an update, with records still in flight) created a moment before.
std::pair<int, errors::Error> createOrJoin(const std::string& path, mode_t mode, struct stat& st) {
  auto created = openForAppend(path, O_CREAT | O_EXCL, mode, st);
  if (created.first >= 0 || errno != EEXIST) return created;
  return openForAppend(path, 0, 0, st);
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A clock read on every write: the coarse monotonic clock costs no system call and its few
// milliseconds of resolution are plenty for a check once a second.
std::int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t unixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Parses the fixed-width backup time; false for anything else.
bool parseBackupTime(std::string_view text, std::int64_t& millis) {
  if (text.size() != 23) return false;
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2), ms = num(20, 3);
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  millis = static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
  return true;
}

struct Backup {
  std::int64_t millis;
  std::string name;
};

// The log files this process has written, by device and inode, each with whether its last line
// was left open (a record cut short). Only a file the process has not written yet is looked at
// for a line cut by an earlier run: while another writer of the process appends to it (the old
// settings' logger during a reload), its size can be seen in the middle of a record (the kernel
// grows it page by page), which would look like a cut line.
class KnownFiles {
 public:
  // Whether the file's last line is open: what its last writer here left, or, for a file new to
  // the process, what looking at it tells.
  template <typename Look>
  bool LineOpen(dev_t dev, ino_t ino, Look look) {
    std::lock_guard lock(mu_);
    auto [it, added] = lineOpen_.try_emplace({dev, ino}, false);
    if (added) it->second = look();
    return std::exchange(it->second, false);
  }
  // A writer lets go of the file: what it leaves for the next, or nothing when the file is no
  // longer at its path (rotated away or removed), so the table holds only files in use.
  void Leave(dev_t dev, ino_t ino, bool lineOpen, bool gone) {
    std::lock_guard lock(mu_);
    if (gone) {
      lineOpen_.erase({dev, ino});
    } else {
      lineOpen_[{dev, ino}] = lineOpen;
    }
  }

 private:
  std::mutex mu_;
  std::map<std::pair<dev_t, ino_t>, bool> lineOpen_;
};

KnownFiles& knownFiles() {
  static KnownFiles files;
  return files;
}

}  // namespace

RotatingFile::RotatingFile(Options options)
    : options_(std::move(options)), maxBytes_(maxBytesOf(options_.maxSizeMB)) {}

RotatingFile::~RotatingFile() {
  {
    std::lock_guard lock(millMu_);
    stop_ = true;
  }
  millCv_.notify_all();
  if (mill_.joinable()) mill_.join();
  closeFile();
}

std::chrono::system_clock::time_point RotatingFile::now() const {
  return options_.time ? options_.time->SystemTime() : Now();
}

std::string RotatingFile::BackupName(const std::string& fileName,
                                     std::chrono::system_clock::time_point t) {
  const std::string dir = util::Dir(fileName);
  const std::string base = util::Base(fileName);
  const std::string ext = util::Ext(base);
  const std::string prefix = base.substr(0, base.size() - ext.size());
  std::int64_t ms = unixMillis(t);
  std::int64_t secs = ms / 1000;
  int frac = static_cast<int>(ms % 1000);
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, kBackupTimeLayout, tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return util::Join(dir, prefix + "-" + stamp + ext);
}

errors::Error RotatingFile::Write(std::string_view data) {
  const auto writeLen = static_cast<std::int64_t>(data.size());
  if (writeLen > maxBytes_) {
    return errors::New("write length " + std::to_string(writeLen) + " exceeds maximum file size " +
                       std::to_string(maxBytes_));
  }
  {
    std::shared_lock shared(fileLock_);
    if (fd_ >= 0) {
      checkPath();
      if (!moved_.load(std::memory_order_relaxed)) {
        if (size_.fetch_add(writeLen, std::memory_order_relaxed) + writeLen <= maxBytes_)
          return writeCounted(data);
        size_.fetch_sub(writeLen, std::memory_order_relaxed);  // the file must be rotated first
      }
    }
  }
  std::unique_lock exclusive(fileLock_);
  if (fd_ >= 0 && moved_.load(std::memory_order_relaxed)) {
    // Records written to a file nobody can find any more are lost: start again at the path.
    closeFile();
  }
  moved_.store(false, std::memory_order_relaxed);
  if (fd_ < 0) {
    if (auto err = openExistingOrNew(writeLen)) return err;
  }
  if (size_.load(std::memory_order_relaxed) + writeLen > maxBytes_) {
    if (auto err = rotate()) return err;
  }
  size_.fetch_add(writeLen, std::memory_order_relaxed);
  return writeCounted(data);
}

// Marks the open file as moved when fileName no longer names it (removed, or renamed away by
// hand or by another writer's rotation); at most once per interval, by one writer at a time. The
// lock is held shared or exclusive, with fd_ open.
void RotatingFile::checkPath() {
  const std::int64_t now = monotonicNanos();
  std::int64_t due = nextPathCheck_.load(std::memory_order_relaxed);
  if (now < due) return;
  const std::int64_t next = now + static_cast<std::int64_t>(options_.pathCheckInterval.count());
  if (!nextPathCheck_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  struct stat st {};
  if (::lstat(options_.fileName.c_str(), &st) != 0) {
    const int cause = errno;
    if (cause == ENOENT || cause == ENOTDIR) {
      moved_.store(true, std::memory_order_relaxed);
      return;
    }
    // The path cannot be looked at (no search permission on a directory any more, an I/O
    // error): nothing says the file is gone, so the records go on into the open one.
    if (!checkFailing_.exchange(true, std::memory_order_relaxed)) {
      WriteAll(STDERR_FILENO, "cannot look at log file " + options_.fileName + ": " +
                                  std::strerror(cause) +
                                  " (writing on to the open file; further failures are not "
                                  "reported until a look succeeds)\n");
    }
    return;
  }
  checkFailing_.store(false, std::memory_order_relaxed);
  if (st.st_dev != dev_ || st.st_ino != ino_) moved_.store(true, std::memory_order_relaxed);
}

void RotatingFile::adopt(int fd, const struct stat& st) {
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_.store(st.st_size, std::memory_order_relaxed);
  // A file whose last record was cut (a full disk, a crash) gets its line ended first; one that
  // cannot be read is taken as ended.
  const bool open = knownFiles().LineOpen(dev_, ino_, [&] {
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    return last != '\n';
  });
  lineOpen_.store(open, std::memory_order_relaxed);
}

// Closes fd_ (when open) and lets go of its file; the close(2) status.
int RotatingFile::closeFile() {
  if (fd_ < 0) return 0;
  struct stat st {};
  const bool gone =
      ::lstat(options_.fileName.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_;
  knownFiles().Leave(dev_, ino_, lineOpen_.exchange(false, std::memory_order_relaxed), gone);
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

// Writes data, already counted in size_, to fd_ (the lock held shared or exclusive); what could
// not be written is taken off the count again. A record only partly written (the disk full in
// its middle) leaves the line open: the next record that gets written starts with a line end,
// in the same write(2), so that every record in the file starts on a line of its own.
errors::Error RotatingFile::writeCounted(std::string_view data) {
  std::string joined;
  const bool endLine = lineOpen_.exchange(false, std::memory_order_relaxed);
  if (endLine) {
    joined.reserve(data.size() + 1);
    joined += '\n';
    joined += data;
    data = joined;
    size_.fetch_add(1, std::memory_order_relaxed);
  }
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int cause = errno;
      size_.fetch_sub(static_cast<std::int64_t>(data.size() - written), std::memory_order_relaxed);
      if (written > 0 ? data[written - 1] != '\n' : endLine)
        lineOpen_.store(true, std::memory_order_relaxed);
      if (n == 0) return errors::New("write " + options_.fileName + ": short write");
      errno = cause;
      return errors::New(sysError("write", options_.fileName));
    }
    written += static_cast<std::size_t>(n);
  }
  return nullptr;
}

errors::Error RotatingFile::Close() {
  std::unique_lock exclusive(fileLock_);
  if (fd_ < 0) return nullptr;
  if (closeFile() != 0) return errors::New(sysError("close", options_.fileName));
  return nullptr;
}

errors::Error RotatingFile::openExistingOrNew(std::int64_t writeLen) {
  requestMill();
  struct stat st {};
  if (lstat(options_.fileName.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew(/*moveExisting=*/false);
    return errors::New("error getting log file info: " + sysError("stat", options_.fileName));
  }
  if (S_ISLNK(st.st_mode))
    return errors::New("log file " + options_.fileName + " is a symbolic link");
  if (!S_ISREG(st.st_mode)) return notRegular(options_.fileName);
  if (!ownFile(st)) return notOwn(options_.fileName);
  if (static_cast<std::int64_t>(st.st_size) + writeLen >= maxBytes_) return rotate();
  struct stat opened {};
  auto [fd, err] = openForAppend(options_.fileName, 0, 0, opened);
  if (fd < 0) return openNew(/*moveExisting=*/true);  // cannot append: move it aside, start afresh
  adopt(fd, opened);
  return nullptr;
}

namespace {

// The backup name of the first millisecond from t on that no file takes, as a backup or as its
// compressed form: a second rotation within the millisecond of the first would rename over the
// first one's backup, or leave a backup whose compressed file exists already.
std::string freeBackupName(const std::string& fileName, std::chrono::system_clock::time_point t) {
  constexpr int kTries = 10'000;
  std::string backup = RotatingFile::BackupName(fileName, t);
  for (int i = 1; i < kTries; i++) {
    struct stat st {};
    if (lstat(backup.c_str(), &st) != 0 && errno == ENOENT &&
        lstat((backup + std::string(kCompressSuffix)).c_str(), &st) != 0 && errno == ENOENT) {
      break;
    }
    backup = RotatingFile::BackupName(fileName, t + std::chrono::milliseconds(i));
  }
  return backup;
}

}  // namespace

errors::Error RotatingFile::openNew(bool moveExisting) {
  const std::string& name = options_.fileName;
  if (!makeDirectories(util::Dir(name))) {
    return errors::New("can't make directories for new logfile: " +
                       sysError("mkdir", util::Dir(name)));
  }
  mode_t mode = 0600;
  struct stat st {};
  // A file that appeared after it was found missing belongs to another writer of the same path
  // (an instance being replaced): it is joined, not moved aside.
  const bool existed = moveExisting && lstat(name.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return notRegular(name);
  if (existed && !ownFile(st)) return notOwn(name);
  if (existed) {
    mode = st.st_mode & 07777;
    const std::string backup = freeBackupName(name, now());
    if (::rename(name.c_str(), backup.c_str()) != 0) {
      return errors::New("can't rename log file: " + sysError("rename", name));
    }
    knownFiles().Leave(st.st_dev, st.st_ino, false, /*gone=*/true);
  }
  struct stat opened {};
  auto [fd, err] = createOrJoin(name, mode, opened);
  if (fd < 0) return errors::New("can't open new logfile: " + err->Error());
  if (existed && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Keeping the owner needs privileges the process may lack; the file is usable regardless.
  }
  adopt(fd, opened);
  return nullptr;
}

errors::Error RotatingFile::rotate() {
  closeFile();
  if (auto err = openNew(/*moveExisting=*/true)) return err;
  requestMill();
  return nullptr;
}

void RotatingFile::requestMill() {
  std::lock_guard lock(millMu_);
  if (stop_) return;
  millPending_ = true;
  if (!mill_.joinable()) {
    try {
      mill_ = std::thread([this] { millLoop(); });
    } catch (const std::system_error&) {
      // Out of threads: logging goes on, and the backups are seen to at the next request.
      return;
    }
  }
  millCv_.notify_one();
}

void RotatingFile::millLoop() {
  std::unique_lock lock(millMu_);
  for (;;) {
    millCv_.wait(lock, [this] { return stop_ || millPending_; });
    if (stop_) return;
    millPending_ = false;
    lock.unlock();
    millOnce();
    lock.lock();
  }
}

void RotatingFile::millOnce() {
  const std::string dir = util::Dir(options_.fileName);
  const std::string base = util::Base(options_.fileName);
  const std::string ext = util::Ext(base);
  const std::string prefix = base.substr(0, base.size() - ext.size()) + "-";
  const std::string gzExt = ext + std::string(kCompressSuffix);

  std::vector<Backup> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      struct stat st {};
      if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          !ownFile(st)) {
        continue;
      }
      for (const std::string* suffix : {&ext, &gzExt}) {
        if (!hasSuffix(name, *suffix) || name.size() < prefix.size() + suffix->size()) continue;
        std::int64_t millis = 0;
        const std::string_view stamp = std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - suffix->size());
        if (parseBackupTime(stamp, millis)) {
          files.push_back({millis, name});
          break;
        }
      }
    }
    closedir(d);
  } else {
    return;
  }
  std::stable_sort(files.begin(), files.end(), [](const Backup& a, const Backup& b) {
    return a.millis != b.millis ? a.millis > b.millis : a.name < b.name;
  });

  std::vector<Backup> remove;
  // Without prune only compressing: the count to keep is not known yet.
  if (options_.prune && options_.maxBackups > 0 &&
      static_cast<std::int64_t>(files.size()) > options_.maxBackups) {
    std::set<std::string> preserved;  // a backup and its compressed form count as one
    std::vector<Backup> remaining;
    for (auto& f : files) {
      std::string plain = f.name;
      if (hasSuffix(plain, kCompressSuffix)) plain.resize(plain.size() - kCompressSuffix.size());
      preserved.insert(plain);
      (static_cast<std::int64_t>(preserved.size()) > options_.maxBackups ? remove : remaining)
          .push_back(f);
    }
    files = std::move(remaining);
  }
  if (options_.prune && options_.maxAgeDays > 0) {
    constexpr std::int64_t kMillisPerDay = 86400LL * 1000;
    const std::int64_t ageLimit =
        std::min<std::int64_t>(options_.maxAgeDays, 100'000'000) * kMillisPerDay;
    const std::int64_t cutoff = unixMillis(now()) - ageLimit;
    std::vector<Backup> remaining;
    for (auto& f : files) (f.millis < cutoff ? remove : remaining).push_back(f);
    files = std::move(remaining);
  }
  for (const auto& f : remove) ::unlink(util::Join(dir, f.name).c_str());
  if (!options_.compress) return;
  for (const auto& f : files) {
    if (stop_) return;
    if (hasSuffix(f.name, kCompressSuffix)) continue;
    const std::string src = util::Join(dir, f.name);
    compressFile(src, src + std::string(kCompressSuffix));  // failures leave the backup as it is
  }
}

bool RotatingFile::compressFile(const std::string& src, const std::string& dst) {
  // Whatever took either name since the listing, only regular files are read or written.
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || !ownFile(st)) {
    ::close(in);
    return false;
  }
  // Created here, never an existing file: a name planted beside the backup would otherwise
  // receive its contents. Only a compressed file of this process's own left by an interrupted
  // run is replaced.
  constexpr int kCreate =
      O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
  int out = ::open(dst.c_str(), kCreate, st.st_mode & 07777);
  struct stat left {};
  if (out < 0 && errno == EEXIST && lstat(dst.c_str(), &left) == 0 && S_ISREG(left.st_mode) &&
      ownFile(left) && ::unlink(dst.c_str()) == 0) {
    out = ::open(dst.c_str(), kCreate, st.st_mode & 07777);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  struct stat outSt {};
  if (fstat(out, &outSt) != 0 || !S_ISREG(outSt.st_mode)) {
    ::close(out);
    ::close(in);
    return false;
  }
  if (fchown(out, st.st_uid, st.st_gid) != 0) {
    // Keeping the owner needs privileges the process may lack; the backup is usable regardless.
  }
  gzFile gz = gzdopen(out, "wb");
  if (gz == nullptr) {
    ::close(out);
    ::close(in);
    ::unlink(dst.c_str());
    return false;
  }
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (stop_) {
      ok = false;
      break;
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  if (gzclose(gz) != Z_OK) ok = false;
  ::close(in);
  if (!ok) {
    ::unlink(dst.c_str());
    return false;
  }
  ::unlink(src.c_str());
  return true;
}

}  // namespace common::runtime::logger
