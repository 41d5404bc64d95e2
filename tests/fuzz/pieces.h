// Input cut into pieces whose sizes the fuzzer chooses, so that a reader sees its input split at
// every possible place, as a socket or a pipe delivers it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

// Takes the first byte of data as the piece pattern and the rest as the bytes to hand out. Piece
// k is 1 + (pattern rotated by k) % 64 bytes long, so small and large pieces alternate.
class Pieces {
 public:
  Pieces(const uint8_t* data, std::size_t size) {
    if (size > 0) {
      pattern_ = data[0];
      bytes_ = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
  }

  bool AtEnd() const { return offset_ == bytes_.size(); }

  // Copies the next piece (at most size bytes) into buf; 0 at the end or for a size of 0.
  std::size_t Next(char* buf, std::size_t size) {
    if (AtEnd() || size == 0) return 0;
    const unsigned shift = pieces_++ % 8;
    const unsigned rotated = static_cast<uint8_t>((pattern_ << shift) | (pattern_ >> (8 - shift)));
    const std::size_t n = std::min({size, bytes_.size() - offset_, std::size_t{1} + rotated % 64});
    std::copy_n(bytes_.data() + offset_, n, buf);
    offset_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  unsigned pattern_ = 0;
  unsigned pieces_ = 0;
};

}  // namespace fuzz
