// Reading a stream line by line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/env/read_closer.h"
#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::procParser {

// The error ReadLine gives at the end of the stream, after a read error and after a line that is
// too long; compare texts, as callers of the parser do.
inline constexpr char kEndOfFile[] = "End of File";

class procReader {
 public:
  virtual ~procReader() = default;
  // The next line without its line end, or an error.
  virtual errors::Result<std::string> ReadLine() = 0;
  // Closes the underlying stream and returns its error.
  virtual errors::Error Close() = 0;
};

// Lines end at a line feed; a carriage return right before it is dropped; a last line without a
// line feed still counts. A line with its line end may take kMaxLine bytes; a longer one stops
// the reader, as do the end of the stream and a read error: from then on ReadLine gives
// "End of File".
class procReaderScanner final : public procReader {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit procReaderScanner(std::shared_ptr<env::ReadCloser> stream);
  errors::Result<std::string> ReadLine() override;
  errors::Error Close() override;

 private:
  // Reads more bytes into buf_; false at the end of the stream or a read error.
  bool fill();
  // Doubles buf_ (the first time: allocates it), up to kMaxLine.
  void grow();

  std::shared_ptr<env::ReadCloser> stream_;
  // Grown as lines need it and never zero-filled: most streams are a few hundred bytes, and
  // clearing (and freeing) 64 KiB per stream was most of the cost of reading many small files.
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  bool filledLast_ = false;  // the last read filled all the room offered
  std::size_t start_ = 0;    // where the unread part of buf_ begins
  std::size_t end_ = 0;      // where the bytes read so far end
  bool atEnd_ = false;       // no more bytes will come
  bool stopped_ = false;
};

}  // namespace common::procParser
