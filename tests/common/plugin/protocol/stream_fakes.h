// In-memory streams for protocol tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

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
  std::pair<std::size_t, errors::Error> Read(char* buf, std::size_t size) override {
    if (offset_ >= bytes_.size()) return {0, endError ? endError : EndOfStream()};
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

}  // namespace common::plugin::protocol::testing
