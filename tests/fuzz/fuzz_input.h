// What the fuzz targets share: a stream that hands out its bytes in pieces whose sizes the
// fuzzer chooses, so that a reader sees its input cut at every possible place, as a socket
// delivers it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/plugin/protocol/stream.h"

namespace fuzz {

// Reads the first byte of data as the piece pattern and gives the rest as the stream. Piece k
// is 1 + (pattern rotated by k) % 64 bytes long, so small and large pieces alternate.
class PiecewiseReader final : public common::plugin::protocol::Reader {
 public:
  PiecewiseReader(const uint8_t* data, std::size_t size) {
    if (size > 0) {
      pattern_ = data[0];
      bytes_ = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
  }

  std::pair<std::size_t, common::errors::Error> Read(char* buf, std::size_t size) override {
    if (offset_ == bytes_.size()) return {0, common::plugin::protocol::EndOfStream()};
    if (size == 0) return {0, nullptr};
    const unsigned rotated = static_cast<uint8_t>((pattern_ << (pieces_ % 8)) | (pattern_ >> (8 - pieces_ % 8)));
    ++pieces_;
    std::size_t n = std::min({size, bytes_.size() - offset_, std::size_t{1} + rotated % 64});
    std::copy_n(bytes_.data() + offset_, n, buf);
    offset_ += n;
    return {n, nullptr};
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  unsigned pattern_ = 0;
  unsigned pieces_ = 0;
};

// A stream that takes everything written to it and keeps nothing.
class DiscardWriter final : public common::plugin::protocol::Writer {
 public:
  common::errors::Error Write(std::string_view) override { return nullptr; }
};

}  // namespace fuzz
