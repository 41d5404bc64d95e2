// Turning one line of text into values, one handler per parser mode.
#pragma once

#include <memory>
#include <string_view>

#include "common/procParser/data.h"

namespace common::procParser {

class modeHandler {
 public:
  virtual ~modeHandler() = default;
  virtual Line HandleLine(std::string_view line, const Config& cfg) const = 0;
};

// Splits at " ".
class ModeTabularHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view line, const Config& cfg) const override;
};

// Splits at cfg.Separator.
class ModeSeparatorHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view line, const Config& cfg) const override;
};

// Splits at ":", then every piece at " ": "Key: two words" gives the key and both words.
class ModeKeyValueHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view line, const Config& cfg) const override;
};

}  // namespace common::procParser
