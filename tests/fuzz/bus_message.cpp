// The service manager's bus messages as the change monitor splits them: fed whole and fed in
// pieces (sized by the first byte), the reader must give the same messages and stay within its
// buffer cap; every message's body is also read as a list of units.
#include "events/service/bus_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using events::service::bus::Header;
using events::service::bus::MessageReader;

bool same(const Header& a, const Header& b) {
  return a.type == b.type && a.serial == b.serial && a.replySerial == b.replySerial &&
         a.member == b.member && a.signature == b.signature && a.body == b.body &&
         a.littleEndian == b.littleEndian;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t(data[0] % 64) + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;

  MessageReader whole;
  whole.Feed(bytes, n);
  std::vector<Header> expected;
  while (auto h = whole.Next()) expected.push_back(*h);

  MessageReader pieces;
  std::vector<Header> got;
  for (std::size_t at = 0; at < n; at += piece) {
    pieces.Feed(bytes + at, std::min(piece, n - at));
    while (auto h = pieces.Next()) got.push_back(*h);
    if (pieces.Buffered() > MessageReader::kMaxMessage + piece) std::abort();
  }
  if (got.size() != expected.size() || pieces.Failed() != whole.Failed()) std::abort();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same(got[i], expected[i])) std::abort();
    Header asList = got[i];
    asList.signature = "a(ssssssouso)";
    if (auto states = events::service::bus::DecodeUnitStates(asList)) {
      for (const auto& [name, active] : *states) {
        if (name.size() + active.size() > asList.body.size()) std::abort();
      }
    }
  }
  return 0;
}
