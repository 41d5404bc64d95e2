// The status file of a process: its keys, their parse rules and the long-name rule.
#pragma once

#include <string_view>

#include "common/errors/error.h"
#include "common/process/process.h"

namespace common::process {

// Where the long-name rule gets the first command-line argument from.
class FirstArgumentSource {
 public:
  virtual ~FirstArgumentSource() = default;
  // The first argument (valid until the next call), any false when the command line is empty.
  virtual errors::Error Read(std::string_view& arg, bool& any) = 0;
};

// Kernel process names are cut at this many bytes; a name this long may be cut.
inline constexpr std::size_t kCutNameBytes = 15;

// Fills p from content, line by line: a line is split at its first tab into key (trailing colons
// removed) and value; lines without a tab and unknown keys are skipped. The first value that does
// not parse ends the read with its error, the values before it staying filled. No allocation
// beyond p's own name.
errors::Error FillFromStatus(std::string_view content, Process& p, FirstArgumentSource& cmdline);

// The long-name rule: name is kept unless the last path element of arg begins with it.
void ApplyLongName(std::string& name, std::string_view arg);

}  // namespace common::process
