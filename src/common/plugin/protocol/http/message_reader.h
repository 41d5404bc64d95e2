// Reads one HTTP/1.x message from a stream: the head at once, the body on demand, through a
// 4096-byte read buffer. Bytes read past the end of the message are dropped with the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/headers.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol::http {

struct MessageHead {
  std::string method;  // requests
  std::string target;  // requests, as sent
  int status = 0;      // responses
  int version = 0;     // 10 for HTTP/1.0, 11 for HTTP/1.1
  // Header lines under the canonical form of their names, values in the order received.
  // Trailer lines of a chunked body are not included.
  protocol::Headers headers;
};

// The most body bytes a message may carry; a longer body fails the read (a declared length at
// once, a chunked or unbounded body when it gets there). Heads are bounded by kMaxHeadBytes.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t(16) << 20;

class MessageReader {
 public:
  static std::shared_ptr<MessageReader> ForRequest(std::shared_ptr<Reader> source);
  static std::shared_ptr<MessageReader> ForResponse(std::shared_ptr<Reader> source);
  virtual ~MessageReader() = default;

  // Reads the start line and the header block. A source that ends before the first byte gives
  // errors::ErrEOF(); one that ends later gives errors::ErrUnexpectedEOF(). A head over
  // kMaxHeadBytes or a declared body over kMaxBodyBytes gives an error, after reading at most a
  // buffer more.
  virtual errors::Error ReadHead() = 0;
  virtual const MessageHead& Head() const = 0;
  // Moves the header lines out of Head(), which then holds none; saves a copy of a large head.
  virtual protocol::Headers TakeHeaders() = 0;
  // Reads body bytes after ReadHead; errors::ErrEOF() once the body is complete. A body that is
  // malformed or cut off gives an error (and keeps giving it).
  virtual errors::Result<std::size_t> ReadBody(char* buf, std::size_t size) = 0;
};

// The body of a message as a stream of its own; it keeps the reader (and its source) alive.
std::shared_ptr<Reader> BodyOf(std::shared_ptr<MessageReader> message);

}  // namespace common::plugin::protocol::http
