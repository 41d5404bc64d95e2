// The line parser in each of its modes over command output or a file, delivered in pieces. The
// first byte chooses the parser settings, the rest is the input (see pieces.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/procParser/parser.h"
#include "fuzz/env_input.h"

namespace procParser = common::procParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const procParser::Mode kModes[] = {procParser::ModeKeyValue, procParser::ModeTabular,
                                            procParser::ModeSeparator};
  static const char* const kSeparators[] = {"\t", ":", "=", "::", ""};
  const uint8_t settings = data[0];
  procParser::Config cfg;
  cfg.ParserMode = kModes[settings % 3];
  cfg.IgnoreNewLine = (settings & 0x04) != 0;
  cfg.KeyField = (settings >> 3) % 4 - 1;  // -1 .. 2: a key field out of range is an input too
  cfg.Separator = kSeparators[(settings >> 5) % 5];
  // Any value or error is an answer here; only a crash or a hang is a fault.
  common::errors::Drop(procParser::simpleParser().Parse(
      cfg, std::make_shared<fuzz::PiecewiseReadCloser>(data + 1, size - 1)));
  return 0;
}
