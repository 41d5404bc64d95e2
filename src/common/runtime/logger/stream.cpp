/*
 * Wraps a writer, a file descriptor or nothing at all behind the logger's stream interfaces;
 * descriptor output goes through WriteAll, which repeats write(2) until the data is used up or an
 * error ends it.
 */
#include "common/runtime/logger/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace common::runtime::logger {

namespace {

class nopCloser final : public WriteCloser {
 public:
  explicit nopCloser(std::shared_ptr<Writer> w) : w_(std::move(w)) {}
  // A null writer drops the data and reports success.
  errors::Error Write(std::string_view data) override { return w_ ? w_->Write(data) : nullptr; }
  errors::Error Close() override { return nullptr; }

 private:
  std::shared_ptr<Writer> w_;
};

class descriptorWriter final : public Writer {
 public:
  // The descriptor is borrowed: nothing here closes it, so it must stay open while this writer is
  // used.
  explicit descriptorWriter(int fd) : fd_(fd) {}
  errors::Error Write(std::string_view data) override { return WriteAll(fd_, data); }

 private:
  int fd_;
};

class discardWriter final : public Writer {
 public:
  errors::Error Write(std::string_view) override { return nullptr; }
};

}  // namespace

std::shared_ptr<WriteCloser> NopCloser(std::shared_ptr<Writer> w) {
  return std::make_shared<nopCloser>(std::move(w));
}

std::shared_ptr<Writer> DescriptorWriter(int fd) { return std::make_shared<descriptorWriter>(fd); }

std::shared_ptr<Writer> DiscardWriter() { return std::make_shared<discardWriter>(); }

errors::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::New(std::string("write: ") + std::strerror(errno));
    }
    // Retrying here could loop forever, as data would not shrink.
    if (n == 0) return errors::New("write: short write");
    // After 60 of 100 bytes, the next call sends the remaining 40; another writer's output may
    // land between them.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

}  // namespace common::runtime::logger
