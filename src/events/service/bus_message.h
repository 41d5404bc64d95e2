// The little of the D-Bus wire format the change monitor needs: it writes method calls without
// arguments (tests write the answers), and of what it reads it keeps only each message's type,
// member name and reply serial (bodies are skipped unread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace events::service::bus {

enum class MessageType : uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

struct Header {
  MessageType type = MessageType::Signal;
  uint32_t serial = 0;
  uint32_t replySerial = 0;  // 0 when the message answers no call
  std::string member;        // empty when not given
};

// A message to write: the header fields that are not empty (or zero), and a body already encoded
// in little-endian byte order that matches signature.
struct Outgoing {
  MessageType type = MessageType::MethodCall;
  uint32_t serial = 1;
  std::string path, interface, member, errorName, destination, signature;
  uint32_t replySerial = 0;
  std::string body;
};

// The message in little-endian byte order.
std::string Encode(const Outgoing& m);

// Splits a byte stream into messages. Bytes are fed as they arrive; a message longer than the cap
// or malformed in its fixed header or header fields fails the stream, as the framing after it
// cannot be trusted.
class MessageReader {
 public:
  static constexpr std::size_t kMaxMessage = 1 << 20;

  void Feed(const char* data, std::size_t size);
  // The next complete message, or nothing until more bytes come.
  std::optional<Header> Next();
  bool Failed() const { return failed_; }
  // Bytes held for a message not yet complete (at most kMaxMessage beyond one fed chunk).
  std::size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next message begins in buffer_
  bool failed_ = false;
};

}  // namespace events::service::bus
