// Digests of the listing's sources, kept between polls instead of what they digest.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace events::service {

// FNV-1a, 64 bits: enough to tell one state of the listing's sources from another, in eight bytes
// kept between polls.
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

// 128 bits of a byte string of megabytes, taken sixteen bytes at a time (the 128-bit variant of
// the Murmur3 construction): two texts that differ by accident have the same one with odds of
// 2^-128, so one stands for the text. It is no defence against texts made to collide.
struct LongDigest {
  uint64_t high = 0, low = 0;

  static LongDigest Of(std::string_view bytes) {
    uint64_t h1 = 0, h2 = 0;
    const char* p = bytes.data();
    const std::size_t blocks = bytes.size() / 16;
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      uint64_t k1, k2;
      std::memcpy(&k1, p, 8);
      std::memcpy(&k2, p + 8, 8);
      h1 ^= mixFirst(k1);
      h1 = rotl(h1, 27) + h2;
      h1 = h1 * 5 + 0x52dce729;
      h2 ^= mixSecond(k2);
      h2 = rotl(h2, 31) + h1;
      h2 = h2 * 5 + 0x38495ab5;
    }
    // The last bytes, zero-padded.
    unsigned char tail[16] = {};
    if (bytes.size() % 16 != 0) std::memcpy(tail, p, bytes.size() % 16);
    uint64_t k1, k2;
    std::memcpy(&k1, tail, 8);
    std::memcpy(&k2, tail + 8, 8);
    h1 ^= mixFirst(k1);
    h2 ^= mixSecond(k2);
    h1 ^= bytes.size();
    h2 ^= bytes.size();
    h1 += h2;
    h2 += h1;
    h1 = finish(h1);
    h2 = finish(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
  }

  bool operator==(const LongDigest&) const = default;

 private:
  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t mixFirst(uint64_t k) {
    return rotl(k * 0x87c37b91114253d5ULL, 31) * 0x4cf5ad432745937fULL;
  }
  static uint64_t mixSecond(uint64_t k) {
    return rotl(k * 0x4cf5ad432745937fULL, 33) * 0x87c37b91114253d5ULL;
  }
  static uint64_t finish(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
  }
};

}  // namespace events::service
