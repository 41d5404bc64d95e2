#include "events/service/snapshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

#include "common/env/file_reader.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/errno_text.h"
#include "common/runtime/util/filepath.h"
#include "common/uuid/uuid.h"

namespace events::service {
namespace {

using common::errors::Error;
using common::errors::Result;
using common::runtime::util::ErrnoText;

// A snapshot file is a few hundred bytes per service; this is far beyond any real one.
constexpr std::size_t kSnapshotReadLimit = 64u << 20;

Error systemError(const std::string& op, const std::string& path, int err) {
  return common::errors::New(op + " " + path + ": " + ErrnoText(err));
}

Result<std::string> readWhole(const std::string& path) {
  // Only the process's own file, under its own name: a link put there, or a file of another user
  // in a shared directory, would hand the watcher a past it never saw.
  auto [file, err] =
      common::env::OpenFile(path, kSnapshotReadLimit, {.followFinalLink = false, .ownOnly = true});
  if (err) return {std::string(), err};
  std::string content;
  char buf[65536];
  while (true) {
    auto [n, readErr] = file->Read(buf, sizeof buf);
    content.append(buf, n);
    if (readErr == common::errors::ErrEOF()) break;
    if (readErr) return {std::string(), readErr};
  }
  return {content, file->Close()};
}

// Creates a new file of a free name ".<base of path>.XXXXXX" beside path, with mode 0644 less the
// umask, as any new file of the process; the descriptor, or -1 with errno set.
int createTemp(const std::string& path, std::string& temp) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string prefix = common::runtime::util::Join(
      common::runtime::util::Dir(path), "." + common::runtime::util::Base(path) + ".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The transaction ids' source, which falls back to /dev/urandom: the C++ library's, on a
    // processor without RDRAND, ends the process when a seccomp filter refuses getrandom.
    std::uint8_t random[6];
    try {
      common::uuid::RandomBytes(random, sizeof random);
    } catch (const std::system_error& e) {
      errno = e.code().value();
      return -1;
    }
    temp = prefix;
    for (std::uint8_t r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    int fd;
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

FileIdentity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Writes content to a new file beside path and renames it over path. The new file takes the mode
// of the file it replaces, so an owner's chmod stays; only of the process's own file, never of a
// link's target or of a file another user put there (which could make the new file writable by
// that user).
Error replaceFile(const std::string& path, const std::string& content, FileIdentity& written) {
  struct stat old {};
  const bool replacing =
      ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
  std::string temp;
  int fd = createTemp(path, temp);
  if (fd < 0) return systemError("open", temp, errno);
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError(op, temp, err);
  };
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod", errno);
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return systemError("close", temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return systemError("rename", path, err);
  }
  written = identityOf(st);
  return nullptr;
}

std::mutex& writeLock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

// Path -> the file last written there, under writeLock: shared by the watchers that write one
// file, so that none takes another's write for someone else's.
std::map<std::string, FileIdentity>& lastWritten() {
  static auto* written = new std::map<std::string, FileIdentity>();
  return *written;
}

}  // namespace

std::string getFilePath(const std::string& configPath) {
  if (configPath.empty()) return kSnapshotFileName;
  std::string path = configPath;
  // Only the file name is looked at: the name in a directory would send the file elsewhere.
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  auto at = path.find(kDefaultConfigFileName, nameStart);
  if (at != std::string::npos) {
    return path.replace(at, sizeof kDefaultConfigFileName - 1, kSnapshotFileName);
  }
  std::string beside =
      common::runtime::util::Join(common::runtime::util::Dir(configPath), kSnapshotFileName);
  // A configuration file that carries the snapshot file's own name keeps it.
  if (beside == common::runtime::util::Clean(configPath)) return configPath + ".snapshot";
  return beside;
}

namespace {

void logFailedWrite(const std::string& txn, const Error& err) {
  common::runtime::logger::Get().Error(txn, "Unable to dump snapshot into file",
                                       "Dump service Snapshot into Json file failed with %v", err);
}

bool writeSnapshot(const std::string& txn, const std::string& path, Result<std::string> json,
                   FileIdentity* left = nullptr) {
  auto& [content, err] = json;
  if (!err) {
    std::lock_guard lock(writeLock());
    FileIdentity written;
    err = replaceFile(path, content, written);
    if (!err) lastWritten()[path] = written;
    if (!err && left != nullptr) *left = written;
  }
  if (err) logFailedWrite(txn, err);
  return !err;
}

// Whether the file at path is the one the last write there left (under writeLock).
bool stillAsWritten(const std::string& path) {
  auto it = lastWritten().find(path);
  if (it == lastWritten().end()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && identityOf(st) == it->second;
}

}  // namespace

bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const std::optional<ServiceSnapshot>& snapshot) {
  return writeSnapshot(txn, path, common::json::TryMarshal(snapshot));
}

bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const ServiceSnapshot& snapshot) {
  return writeSnapshot(txn, path, common::json::TryMarshal(snapshot));
}

bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const ServiceSnapshot& snapshot, SnapshotText& kept) {
  if (auto err = kept.Update(snapshot)) {
    logFailedWrite(txn, err);
    return false;
  }
  // Bytes equal to those on disk are not written again: the file is the one this text's last
  // write left (no other write of the process there since, nobody removed or replaced it).
  if (!kept.Dirty()) {
    std::lock_guard lock(writeLock());
    auto it = lastWritten().find(path);
    if (it != lastWritten().end() && kept.WrittenAs(path, it->second) && stillAsWritten(path)) {
      return true;
    }
  }
  FileIdentity left;
  if (!writeSnapshot(txn, path, {kept.Text(), nullptr}, &left)) return false;
  kept.Written(path, left);
  return true;
}

bool SnapshotFileIsAsWritten(const std::string& path) {
  std::lock_guard lock(writeLock());
  return stillAsWritten(path);
}

ServiceSnapshot readSnapshotFromFile(const std::string& txn, const std::string& path) {
  auto& log = common::runtime::logger::Get();
  auto [content, err] = readWhole(path);
  if (err) {
    log.Error(txn, "Unable to read snapshot from file",
              "Read service snapshot from Json file failed with %v", err);
  }
  ServiceSnapshot snapshot;
  if (auto parseErr = common::json::Unmarshal(content, snapshot)) {
    log.Error(txn, "Unable to read snapshot from file", "UnMarshaling to Json failed with %v",
              parseErr);
    // What was decoded before the error is a part of the services at best: compared against, it
    // would report the rest as new.
    return ServiceSnapshot();
  }
  return snapshot;
}

}  // namespace events::service
