// The little of the D-Bus wire format the change monitor needs: it writes method calls whose
// arguments are arrays of strings (tests write the answers), and of what it reads it keeps each
// message's type, member name, reply serial, signature and body; the one body it decodes is the
// service manager's list of units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace events::service::bus {

enum class MessageType : uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

struct Header {
  MessageType type = MessageType::Signal;
  uint32_t serial = 0;
  uint32_t replySerial = 0;  // 0 when the message answers no call
  std::string member;        // empty when not given
  std::string errorName;     // of an error; empty when not given
  std::string signature;     // of the body; empty when it has none
  bool littleEndian = true;  // the byte order of the body
  std::string body;
};

// Writes a body in little-endian byte order, aligned as it would be from the start of the body
// (which a message places at an 8-byte boundary).
class BodyWriter {
 public:
  void Align(std::size_t to);
  void U32(uint32_t v);
  // A string or an object path.
  void String(std::string_view s);
  // An array: its length is filled in by EndArray from the elements written in between.
  struct Array {
    std::size_t lengthAt, firstAt;
  };
  Array BeginArray(std::size_t elementAlignment);
  void EndArray(Array begun);
  void StringArray(const std::vector<std::string>& items);
  const std::string& Bytes() const { return out_; }

 private:
  std::string out_;
};

// The signature of the service manager's unit list: name, description, load, active and sub
// states, followed unit, object path, job id, type and path.
inline constexpr char kUnitListSignature[] = "a(ssssssouso)";

// Unit name -> active state, from the body of the service manager's answer to ListUnits or
// ListUnitsByPatterns (signature a(ssssssouso)); nothing when the body is not of that form.
std::optional<std::map<std::string, std::string>> DecodeUnitStates(const Header& reply);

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
  // About 250 bytes a unit: the unit list of a machine with some 130,000 services fits. Held
  // only while it is read: the buffer is given back once it is taken.
  static constexpr std::size_t kMaxMessage = 32 << 20;
  // Buffer capacity kept once every message in it was read.
  static constexpr std::size_t kKeptCapacity = 64 << 10;

  void Feed(const char* data, std::size_t size);
  // The next complete message, or nothing until more bytes come.
  std::optional<Header> Next();
  bool Failed() const { return failed_; }
  // Bytes held for a message not yet complete (at most kMaxMessage beyond one fed chunk).
  std::size_t Buffered() const { return buffer_.size() - start_; }

 private:
  void release();

  std::string buffer_;
  std::size_t start_ = 0;  // where the next message begins in buffer_
  bool failed_ = false;
};

}  // namespace events::service::bus
