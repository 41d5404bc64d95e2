#include "common/procParser/split.h"

namespace common::procParser {

std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  // Counted first so that the vector is allocated once: growing it piece by piece was a large
  // part of parsing a listing.
  std::size_t pieces = 0;
  ForEachTrimmedPiece(text, separator, [&](std::string_view) { ++pieces; });
  if (pieces == 0) return out;
  out.reserve(pieces);
  ForEachTrimmedPiece(text, separator, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

}  // namespace common::procParser
