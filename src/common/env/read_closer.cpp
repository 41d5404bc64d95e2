#include "common/env/read_closer.h"

#include <algorithm>
#include <cstring>

namespace common::env {
namespace {

class stringReader final : public ReadCloser {
 public:
  explicit stringReader(std::string bytes) : bytes_(std::move(bytes)) {}

  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (offset_ >= bytes_.size()) return {0, errors::ErrEOF()};
    std::size_t n = std::min(size, bytes_.size() - offset_);
    std::memcpy(buf, bytes_.data() + offset_, n);
    offset_ += n;
    return {n, nullptr};
  }
  errors::Error Close() override { return nullptr; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

std::shared_ptr<ReadCloser> NewStringReader(std::string bytes) {
  return std::make_shared<stringReader>(std::move(bytes));
}

}  // namespace common::env
