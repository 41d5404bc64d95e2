#include "common/env/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/runtime/util/errno_text.h"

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

  std::pair<std::size_t, errors::Error> Read(char* buf, std::size_t size) override {
    if (fd_ < 0) return {0, errors::New("read " + path_ + ": file already closed")};
    if (size == 0) return {0, nullptr};
    if (left_ == 0) return {0, errors::New("read " + path_ + ": file exceeds the size limit")};
    ssize_t r;
    do r = ::read(fd_, buf, std::min(size, left_));
    while (r < 0 && errno == EINTR);
    if (r < 0) return {0, errors::New("read " + path_ + ": " + ErrnoText(errno))};
    if (r == 0) return {0, ErrEOF()};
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

// Why the entry with status st is not read, or null for a regular file. A directory fails as
// reading one does.
errors::Error notRegular(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return errors::New("read " + path + ": " + ErrnoText(EISDIR));
  return errors::New("open " + path + ": not a regular file");
}

}  // namespace

std::pair<std::shared_ptr<ReadCloser>, errors::Error> OpenFile(const std::string& path,
                                                               std::size_t limit) {
  // Only a regular file is opened at all: a FIFO would read as empty (or wait for a writer) and
  // opening a device can have effects of its own. The check is repeated on the descriptor, in
  // case something else took the name meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return {nullptr, errors::New("open " + path + ": " + ErrnoText(errno))};
  }
  if (auto err = notRegular(path, st)) return {nullptr, err};
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errors::New("open " + path + ": " + ErrnoText(errno))};
  auto reader = std::make_shared<fileReader>(fd, path, limit);
  if (::fstat(fd, &st) != 0) return {nullptr, errors::New("read " + path + ": " + ErrnoText(errno))};
  if (auto err = notRegular(path, st)) return {nullptr, err};
  return {reader, nullptr};
}

}  // namespace common::env
