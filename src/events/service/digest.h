// FNV-1a, 64 bits: enough to tell one state of the listing's sources from another, in eight bytes
// kept between polls.
#pragma once

#include <cstdint>
#include <string_view>

namespace events::service {

class Digest {
 public:
  void Bytes(std::string_view bytes) {
    for (unsigned char c : bytes) {
      value_ ^= c;
      value_ *= 0x100000001b3ULL;
    }
  }
  void Number(int64_t n) { Bytes(std::string_view(reinterpret_cast<const char*>(&n), sizeof n)); }
  // A text with its length first, so that two texts never read as one.
  void Text(std::string_view s) {
    Number(int64_t(s.size()));
    Bytes(s);
  }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace events::service
