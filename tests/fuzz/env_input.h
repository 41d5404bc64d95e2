// Fuzz input as a child's output or a file, delivered in pieces.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/env/env.h"
#include "common/env/read_closer.h"
#include "common/errors/result.h"
#include "fuzz/pieces.h"

namespace fuzz {

class PiecewiseReadCloser final : public common::env::ReadCloser {
 public:
  PiecewiseReadCloser(const uint8_t* data, std::size_t size) : pieces_(data, size) {}

  common::errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (pieces_.AtEnd()) return {0, common::errors::ErrEOF()};
    return {pieces_.Next(buf, size), nullptr};
  }
  common::errors::Error Close() override { return nullptr; }

 private:
  Pieces pieces_;
};

}  // namespace fuzz

namespace fuzz {

// An environment in which every program prints the fuzz input and every file holds it, each read
// delivered in pieces.
class InputEnv final : public common::env::Env {
 public:
  InputEnv(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  common::errors::Result<std::shared_ptr<common::env::ReadCloser>> GetFileReader(
      const std::string&) const override {
    return {std::make_shared<PiecewiseReadCloser>(data_, size_), nullptr};
  }
  common::errors::Result<std::shared_ptr<common::env::ReadCloser>> GetCommandReader(
      const common::sync::Context&, const std::string&, const std::vector<std::string>&,
      const common::env::RunLimits&) const override {
    return {std::make_shared<PiecewiseReadCloser>(data_, size_), nullptr};
  }
  common::errors::Result<std::shared_ptr<common::env::ReadCloser>> GetCompleteCommandReader(
      const common::sync::Context& ctx, const std::string& program,
      const std::vector<std::string>& args, const common::env::RunLimits& limits) const override {
    return GetCommandReader(ctx, program, args, limits);
  }
  common::errors::Result<std::string> ExecuteBash(const common::sync::Context&, const std::string&,
                                                  const common::env::RunLimits&) const override {
    return {std::string(reinterpret_cast<const char*>(data_), size_), nullptr};
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace fuzz
