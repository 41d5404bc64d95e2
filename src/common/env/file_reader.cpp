#include "common/env/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "common/runtime/util/errno_text.h"
#include "common/sync/scope_exit.h"

namespace common::env {
namespace {

using common::runtime::util::ErrnoText;

class fileReader final : public ReadCloser {
 public:
  fileReader(int fd, std::string path, std::size_t limit)
      : fd_(fd), path_(std::move(path)), left_(limit) {}
  fileReader(const fileReader&) = delete;
  fileReader& operator=(const fileReader&) = delete;
  ~fileReader() override { Close(); }

  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (fd_ < 0) return {0, errors::New("read " + path_ + ": file already closed")};
    if (size == 0) return {0, nullptr};
    if (left_ == 0) return {0, errors::New("read " + path_ + ": file exceeds the size limit")};
    ssize_t r;
    do r = ::read(fd_, buf, std::min(size, left_));
    while (r < 0 && errno == EINTR);
    if (r < 0) return {0, errors::New("read " + path_ + ": " + ErrnoText(errno))};
    if (r == 0) return {0, errors::ErrEOF()};
    left_ -= static_cast<std::size_t>(r);
    return {static_cast<std::size_t>(r), nullptr};
  }

  errors::Error Close() override {
    if (fd_ < 0) return nullptr;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errors::New("close " + path_ + ": " + ErrnoText(errno));
    return nullptr;
  }

 private:
  int fd_;
  std::string path_;
  std::size_t left_;
};

errors::Error fileError(std::string_view op, const std::string& path, int err) {
  return errors::New(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// Why the file at path (with status st) is not read, or null for a regular file. A directory
// fails like reading one would.
errors::Error notRegular(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return fileError("read", path, EISDIR);
  return errors::New("open " + path + ": not a regular file");
}

errors::Error tooLarge(const std::string& path, std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return errors::New("read " + path + ": file is larger than the limit of " + size);
}

}  // namespace

errors::Result<std::shared_ptr<ReadCloser>> OpenFile(const std::string& path, std::size_t limit,
                                                     OpenRules rules) {
  // Only a regular file is opened at all: a FIFO would read as empty (or wait for a writer) and
  // opening a device can have effects of its own. The checks are repeated on the descriptor, in
  // case something else took the name meanwhile.
  auto refused = [&](const struct stat& st) -> errors::Error {
    if (S_ISLNK(st.st_mode)) return errors::New("open " + path + ": a symbolic link");
    if (auto err = notRegular(path, st)) return err;
    if (rules.ownOnly && st.st_uid != ::geteuid())
      return errors::New("open " + path + ": a file of another user");
    return nullptr;
  };
  struct stat st {};
  const int looked = rules.followFinalLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0) return {nullptr, errors::New("open " + path + ": " + ErrnoText(errno))};
  if (auto err = refused(st)) return {nullptr, err};
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.followFinalLink ? 0 : O_NOFOLLOW);
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP && !rules.followFinalLink)
    return {nullptr, errors::New("open " + path + ": a symbolic link")};
  if (fd < 0) return {nullptr, errors::New("open " + path + ": " + ErrnoText(errno))};
  auto reader = std::make_shared<fileReader>(fd, path, limit);
  if (::fstat(fd, &st) != 0)
    return {nullptr, errors::New("read " + path + ": " + ErrnoText(errno))};
  if (auto err = refused(st)) return {nullptr, err};
  return {reader, nullptr};
}

errors::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // Only a regular file is opened at all: opening a FIFO nobody writes would block the reader, and
  // opening a device can have effects of its own. The check is repeated on the descriptor, which
  // is opened non-blocking in case something else took the name meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {"", fileError("open", path, errno)};
  if (auto err = notRegular(path, st)) return {"", err};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {"", fileError("open", path, errno)};
  common::sync::ScopeExit closeFd([fd] { ::close(fd); });
  if (::fstat(fd, &st) != 0) return {"", fileError("read", path, errno)};
  if (auto err = notRegular(path, st)) return {"", err};
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > limit)
    return {"", tooLarge(path, limit)};

  // Files of the kernel's own trees report size 0 whatever they hold, so the limit is also
  // enforced while reading.
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (content.size() + static_cast<std::size_t>(n) > limit) return {"", tooLarge(path, limit)};
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return {"", fileError("read", path, errno)};
    }
  }
  return {std::move(content), nullptr};
}

}  // namespace common::env
