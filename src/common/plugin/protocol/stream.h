// Byte streams as the message protocol sees them: a connection, a request or response body.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/eof.h"
#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::plugin::protocol {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes into buf. Gives the count read (more than 0 unless an error is given);
  // at the end of the stream the count is 0 and the error is errors::ErrEOF().
  virtual errors::Result<std::size_t> Read(char* buf, std::size_t size) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of bytes, or gives the error that stopped it.
  virtual errors::Error Write(std::string_view bytes) = 0;
};

class ReadWriter : public Reader, public Writer {};

// A reader over bytes held in memory; its remaining length is known in advance.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override;
  std::size_t Len() const { return bytes_.size() - offset_; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

std::shared_ptr<Reader> NewBytesReader(std::string bytes);

// Reads until the end of the stream. On an error, gives what was read so far with the error.
errors::Result<std::string> ReadAll(Reader& reader);

}  // namespace common::plugin::protocol
