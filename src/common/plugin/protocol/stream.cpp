#include "common/plugin/protocol/stream.h"

#include <algorithm>
#include <cstring>

namespace common::plugin::protocol {

errors::Result<std::size_t> BytesReader::Read(char* buf, std::size_t size) {
  if (offset_ >= bytes_.size()) return {0, errors::ErrEOF()};
  std::size_t n = std::min(size, bytes_.size() - offset_);
  std::memcpy(buf, bytes_.data() + offset_, n);
  offset_ += n;
  return {n, nullptr};
}

std::shared_ptr<Reader> NewBytesReader(std::string bytes) {
  return std::make_shared<BytesReader>(std::move(bytes));
}

errors::Result<std::string> ReadAll(Reader& reader) {
  // The capacity doubles from 4 KiB, so a body of 2^k bytes fits a buffer of that size: peak
  // memory stays within twice the length read, and pages not yet filled are never touched.
  std::string out;
  char buf[4096];
  for (;;) {
    auto [n, err] = reader.Read(buf, sizeof buf);
    if (out.size() + n > out.capacity()) out.reserve(std::max(sizeof buf, out.capacity() * 2));
    out.append(buf, n);
    if (err == errors::ErrEOF()) return {std::move(out), nullptr};
    if (err) return {std::move(out), err};
  }
}

}  // namespace common::plugin::protocol
