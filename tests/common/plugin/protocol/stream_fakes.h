// In-memory streams for protocol tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common/errors/result.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol::testing {

// Collects everything written to it.
class StringWriter final : public Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    if (fail) return errors::New("write refused");
    text.append(bytes);
    return nullptr;
  }
  std::string text;
  bool fail = false;
};

// Hands out its bytes a few at a time, then ends with endError (the end of the stream unless
// set otherwise), so parsers meet every boundary a socket could produce.
class PiecewiseReader final : public Reader {
 public:
  explicit PiecewiseReader(std::string bytes, std::size_t piece = 7)
      : bytes_(std::move(bytes)), piece_(piece) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (offset_ >= bytes_.size()) return {0, endError ? endError : errors::ErrEOF()};
    std::size_t n = std::min({size, piece_, bytes_.size() - offset_});
    std::memcpy(buf, bytes_.data() + offset_, n);
    offset_ += n;
    return {n, nullptr};
  }
  errors::Error endError;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

// A long stream made on the fly: prefix, then unit repeated over fillerLength bytes, then
// suffix; counts what was taken from it, so a test sees how far a reader went.
class GeneratedReader final : public Reader {
 public:
  GeneratedReader(std::string prefix, std::string unit, std::size_t fillerLength,
                  std::string suffix = "")
      : prefix_(std::move(prefix)),
        unit_(std::move(unit)),
        suffix_(std::move(suffix)),
        length_(prefix_.size() + fillerLength) {
    while (block_.size() < 65536) block_ += unit_;
    block_ += block_;
  }
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    const std::size_t total = length_ + suffix_.size();
    if (taken_ >= total) return {0, errors::ErrEOF()};
    std::string_view from;
    if (taken_ < prefix_.size()) {
      from = std::string_view(prefix_).substr(taken_);
    } else if (taken_ < length_) {
      // The block holds whole units, so any offset into the filler maps into its first half.
      from = std::string_view(block_).substr((taken_ - prefix_.size()) % (block_.size() / 2),
                                             length_ - taken_);
    } else {
      from = std::string_view(suffix_).substr(taken_ - length_);
    }
    std::size_t n = std::min(size, from.size());
    std::memcpy(buf, from.data(), n);
    taken_ += n;
    return {n, nullptr};
  }
  std::size_t Taken() const { return taken_; }

 private:
  std::string prefix_, unit_, suffix_, block_;
  std::size_t length_;
  std::size_t taken_ = 0;
};

}  // namespace common::plugin::protocol::testing
