// Byte streams handed from command and file readers to the line parser.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/eof.h"
#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::env {

class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to size bytes into buf: the count read (more than 0 unless an error is given); at the
  // end of the stream the count is 0 and the error is errors::ErrEOF().
  virtual errors::Result<std::size_t> Read(char* buf, std::size_t size) = 0;
  virtual errors::Error Close() = 0;
};

// A stream over bytes held in memory; closing it does nothing.
std::shared_ptr<ReadCloser> NewStringReader(std::string bytes);

}  // namespace common::env
