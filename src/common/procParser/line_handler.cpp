/*
 * Each handler gives its separator to SplitTrimmed and returns the pieces as one Line; the
 * handlers keep no state, so one object can serve many lines.
 */
#include "common/procParser/line_handler.h"

#include "common/procParser/split.h"

namespace common::procParser {

Line ModeTabularHandler::HandleLine(std::string_view line, const Config& /*cfg*/) const {
  return Line{SplitTrimmed(line, " ")};
}

Line ModeSeparatorHandler::HandleLine(std::string_view line, const Config& cfg) const {
  return Line{SplitTrimmed(line, cfg.Separator)};
}

Line ModeKeyValueHandler::HandleLine(std::string_view line, const Config& /*cfg*/) const {
  Line out;
  for (const auto& piece : SplitTrimmed(line, ":")) {
    // Both splits feed one flat list, so where a ":" stood is lost.
    for (auto& word : SplitTrimmed(piece, " ")) out.Values.push_back(std::move(word));
  }
  return out;
}

}  // namespace common::procParser
