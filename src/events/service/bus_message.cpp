#include "events/service/bus_message.h"

namespace events::service::bus {
namespace {

constexpr std::size_t kFixedHeader = 16;

// Header field codes.
constexpr uint8_t kPath = 1;
constexpr uint8_t kInterface = 2;
constexpr uint8_t kMember = 3;
constexpr uint8_t kErrorName = 4;
constexpr uint8_t kReplySerial = 5;
constexpr uint8_t kDestination = 6;
constexpr uint8_t kSignature = 8;

// Rounds up to a multiple of to: 13 becomes 16 for 8, and 16 stays 16.
constexpr std::size_t alignUp(std::size_t at, std::size_t to) { return (at + to - 1) / to * to; }

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

void pad(std::string& out, std::size_t to) { out.resize(alignUp(out.size(), to), '\0'); }

// A field starts at a multiple of 8 with its code and a one-letter signature (length 1, the
// letter, a zero), then the value. The length written leaves out the closing zero.
void putStringField(std::string& out, uint8_t code, char type, std::string_view value) {
  pad(out, 8);
  out.push_back(char(code));
  out.push_back(1);
  out.push_back(type);
  out.push_back('\0');
  pad(out, 4);
  putU32(out, uint32_t(value.size()));
  out.append(value);
  out.push_back('\0');
}

// Reads the header fields of the message at p (fields from kFixedHeader to end); false when they
// do not hold together.
class fieldReader {
 public:
  fieldReader(const unsigned char* p, std::size_t end, bool little)
      : p_(p), end_(end), little_(little) {}

  bool Read(Header& h) {
    std::size_t pos = kFixedHeader;
    while (pos < end_) {
      pos = alignUp(pos, 8);
      if (pos >= end_) return pos == end_;
      if (!take(pos, 2)) return false;
      const uint8_t code = p_[pos];
      const std::size_t sigLen = p_[pos + 1];
      pos += 2;
      // A header field holds one basic value: a one-letter signature.
      if (sigLen != 1 || !take(pos, 2) || p_[pos + 1] != 0) return false;
      const char type = char(p_[pos]);
      pos += 2;
      std::string_view text, signature;
      uint32_t number = 0;
      switch (type) {
        case 's':
        case 'o': {
          pos = alignUp(pos, 4);
          if (!take(pos, 4)) return false;
          const uint32_t len = u32(pos);
          pos += 4;
          if (len >= end_ || !take(pos, std::size_t(len) + 1) || p_[pos + len] != 0) return false;
          text = std::string_view(reinterpret_cast<const char*>(p_ + pos), len);
          pos += std::size_t(len) + 1;
          break;
        }
        case 'g': {
          if (!take(pos, 1)) return false;
          const std::size_t len = p_[pos++];
          if (!take(pos, len + 1) || p_[pos + len] != 0) return false;
          signature = std::string_view(reinterpret_cast<const char*>(p_ + pos), len);
          pos += len + 1;
          break;
        }
        case 'y':
          if (!take(pos, 1)) return false;
          pos += 1;
          break;
        case 'n':
        case 'q':
          pos = alignUp(pos, 2);
          if (!take(pos, 2)) return false;
          pos += 2;
          break;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
          pos = alignUp(pos, 4);
          if (!take(pos, 4)) return false;
          number = u32(pos);
          pos += 4;
          break;
        case 'x':
        case 't':
        case 'd':
          pos = alignUp(pos, 8);
          if (!take(pos, 8)) return false;
          pos += 8;
          break;
        default:
          return false;
      }
      if (code == kMember && type == 's') h.member.assign(text);
      if (code == kErrorName && type == 's') h.errorName.assign(text);
      if (code == kReplySerial && type == 'u') h.replySerial = number;
      if (code == kSignature && type == 'g') h.signature.assign(signature);
    }
    return pos == end_;
  }

 private:
  // pos may lie past end_ after an alignment, so that is tested before the subtraction, which
  // would otherwise wrap.
  bool take(std::size_t pos, std::size_t n) const { return pos <= end_ && n <= end_ - pos; }
  uint32_t u32(std::size_t pos) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = p_[pos + (little_ ? i : 3 - i)];
      v |= byte << (8 * i);
    }
    return v;
  }

  const unsigned char* p_;
  std::size_t end_;
  bool little_;
};

uint32_t fixedU32(const unsigned char* p, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[little ? i : 3 - i]) << (8 * i);
  return v;
}

// Reads basic values from a body in order; any read past its end fails this and every later read.
class bodyReader {
 public:
  bodyReader(std::string_view body, bool little) : body_(body), little_(little) {}

  bool Align(std::size_t to) {
    pos_ = alignUp(pos_, to);
    // ok_ never turns true again, and U32 and String both come through here, so one failure stops
    // all later reads. It also keeps pos_ within the body before the callers subtract it.
    return ok_ = ok_ && pos_ <= body_.size();
  }
  bool U32(uint32_t& v) {
    if (!Align(4) || body_.size() - pos_ < 4) return ok_ = false;
    v = fixedU32(reinterpret_cast<const unsigned char*>(body_.data() + pos_), little_);
    pos_ += 4;
    return true;
  }
  // A string or an object path: its length, its bytes and a terminating zero byte.
  bool String(std::string_view& s) {
    uint32_t len = 0;
    // Equality fails too, as the closing zero needs a byte: a length of 5 takes 6 remaining bytes.
    // The view handed out is valid only as long as the body.
    if (!U32(len) || body_.size() - pos_ <= len || body_[pos_ + len] != '\0') return ok_ = false;
    s = body_.substr(pos_, len);
    pos_ += std::size_t(len) + 1;
    return true;
  }
  std::size_t Pos() const { return pos_; }
  std::size_t Size() const { return body_.size(); }

 private:
  std::string_view body_;
  bool little_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

void BodyWriter::Align(std::size_t to) { pad(out_, to); }

void BodyWriter::U32(uint32_t v) {
  Align(4);
  putU32(out_, v);
}

void BodyWriter::String(std::string_view s) {
  U32(uint32_t(s.size()));
  out_.append(s);
  out_.push_back('\0');
}

BodyWriter::Array BodyWriter::BeginArray(std::size_t elementAlignment) {
  U32(0);
  // Taken after writing, since U32 may pad first. From size 5 the length lands at 8, and with
  // 8-byte elements the first one begins at 16.
  const std::size_t lengthAt = out_.size() - 4;
  // The length counts from the first element, after the padding to its alignment.
  Align(elementAlignment);
  return {lengthAt, out_.size()};
}

void BodyWriter::EndArray(Array begun) {
  const uint32_t len = uint32_t(out_.size() - begun.firstAt);
  for (int i = 0; i < 4; ++i) out_[begun.lengthAt + i] = char((len >> (8 * i)) & 0xFF);
}

void BodyWriter::StringArray(const std::vector<std::string>& items) {
  const Array begun = BeginArray(4);
  for (const auto& item : items) String(item);
  EndArray(begun);
}

std::optional<std::map<std::string, std::string>> DecodeUnitStates(const Header& reply) {
  if (reply.signature != kUnitListSignature) return std::nullopt;
  bodyReader r(reply.body, reply.littleEndian);
  uint32_t len = 0;
  if (!r.U32(len) || !r.Align(8) || r.Size() - r.Pos() < len) return std::nullopt;
  const std::size_t end = r.Pos() + len;
  std::map<std::string, std::string> states;
  while (r.Pos() < end) {
    std::string_view name, description, load, active, sub, following, path, jobType, jobPath;
    uint32_t jobId = 0;
    if (!r.Align(8) || !r.String(name) || !r.String(description) || !r.String(load) ||
        !r.String(active) || !r.String(sub) || !r.String(following) || !r.String(path) ||
        !r.U32(jobId) || !r.String(jobType) || !r.String(jobPath)) {
      return std::nullopt;
    }
    states.insert_or_assign(std::string(name), std::string(active));
  }
  if (r.Pos() != end) return std::nullopt;
  return states;
}

std::string Encode(const Outgoing& m) {
  // Little-endian mark, type, no flags, protocol version 1; Next refuses any other version.
  std::string out{'l', char(m.type), 0, 1};
  putU32(out, uint32_t(m.body.size()));
  putU32(out, m.serial);
  putU32(out, 0);  // header fields length, set below
  if (!m.path.empty()) putStringField(out, kPath, 'o', m.path);
  if (!m.interface.empty()) putStringField(out, kInterface, 's', m.interface);
  if (!m.member.empty()) putStringField(out, kMember, 's', m.member);
  if (!m.errorName.empty()) putStringField(out, kErrorName, 's', m.errorName);
  if (m.replySerial != 0) {
    // The four bytes after the padding leave the number at a multiple of 4, so it needs no padding
    // of its own.
    pad(out, 8);
    out += std::string{char(kReplySerial), 1, 'u', 0};
    putU32(out, m.replySerial);
  }
  if (!m.destination.empty()) putStringField(out, kDestination, 's', m.destination);
  if (!m.signature.empty()) {
    pad(out, 8);
    // The length is a single byte, so a signature can have at most 255 bytes.
    out += std::string{char(kSignature), 1, 'g', 0, char(m.signature.size())};
    out += m.signature;
    out.push_back('\0');
  }
  // Measured before the last padding, which the length must not count. Fields of 29 bytes end at
  // 45 and the body starts at 48.
  const uint32_t fields = uint32_t(out.size() - kFixedHeader);
  for (int i = 0; i < 4; ++i) out[12 + i] = char((fields >> (8 * i)) & 0xFF);
  pad(out, 8);
  return out + m.body;
}

void MessageReader::Feed(const char* data, std::size_t size) {
  if (failed_) return;
  // What was consumed goes before the buffer grows.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

void MessageReader::release() {
  buffer_.clear();
  start_ = 0;
  // A big answer (the list of units) does not keep its buffer between polls.
  if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
}

std::optional<Header> MessageReader::Next() {
  while (!failed_) {
    const std::size_t avail = buffer_.size() - start_;
    if (avail == 0) release();
    if (avail < kFixedHeader) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const bool little = p[0] == 'l';
    if ((!little && p[0] != 'B') || p[1] == 0 || p[3] != 1) {
      failed_ = true;
      break;
    }
    const uint32_t bodyLen = fixedU32(p + 4, little);
    const uint32_t fieldsLen = fixedU32(p + 12, little);
    if (bodyLen > kMaxMessage || fieldsLen > kMaxMessage) {
      failed_ = true;
      break;
    }
    const std::size_t total = alignUp(kFixedHeader + fieldsLen, 8) + bodyLen;
    if (total > kMaxMessage) {
      failed_ = true;
      break;
    }
    if (avail < total) {
      // Room for the whole message at once: a unit list of megabytes grown by doubling was
      // copied over and over as it came.
      if (buffer_.capacity() < start_ + total) buffer_.reserve(start_ + total);
      return std::nullopt;
    }
    Header h;
    h.type = MessageType(p[1]);
    h.serial = fixedU32(p + 8, little);
    h.littleEndian = little;
    if (!fieldReader(p, kFixedHeader + fieldsLen, little).Read(h)) {
      failed_ = true;
      break;
    }
    start_ += total;
    // Types this reader does not know are skipped, as the protocol asks.
    if (p[1] > uint8_t(MessageType::Signal)) continue;
    if (start_ == total && start_ == buffer_.size() && bodyLen > kKeptCapacity) {
      // A big message alone in the buffer (the unit list) takes the buffer over: no new pages.
      buffer_.erase(0, total - bodyLen);
      h.body = std::move(buffer_);
      buffer_ = std::string();
      start_ = 0;
      return h;
    }
    h.body.assign(reinterpret_cast<const char*>(p) + total - bodyLen, bodyLen);
    return h;
  }
  release();
  return std::nullopt;
}

}  // namespace events::service::bus
