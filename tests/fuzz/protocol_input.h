// Fuzz input as the plugin protocol's streams: a connection delivering it in pieces, and a
// connection that swallows the answer.
#pragma once

#include <string_view>
#include <utility>

#include "common/errors/result.h"
#include "common/plugin/protocol/stream.h"
#include "fuzz/pieces.h"

namespace fuzz {

class PiecewiseReader final : public common::plugin::protocol::Reader {
 public:
  PiecewiseReader(const uint8_t* data, std::size_t size) : pieces_(data, size) {}

  common::errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (pieces_.AtEnd()) return {0, common::errors::ErrEOF()};
    return {pieces_.Next(buf, size), nullptr};
  }

 private:
  Pieces pieces_;
};

class DiscardWriter final : public common::plugin::protocol::Writer {
 public:
  common::errors::Error Write(std::string_view) override { return nullptr; }
};

}  // namespace fuzz
