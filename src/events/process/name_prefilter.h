// A cheap first look at a process for the alert filter: the kernel's short name from the "comm"
// file, which costs far less to read than the status file the full read parses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace events::process {

class NamePrefilter {
 public:
  // names must not hold "": only the status file tells which processes have no readable name.
  // root is the process table's.
  NamePrefilter(const std::string& root, const std::vector<std::string>& names);

  enum class Verdict {
    Unwatched,  // the full read cannot give a name among names
    Maybe,      // the full read decides
    Gone,       // the process's directory cannot be opened: the full read leaves it out
  };
  // Unwatched only when the short name is readable, holds no byte the status file writes
  // differently, and neither equals a name nor, when cut at 15 bytes, begins one (the long-name
  // rule only ever lengthens a cut name).
  Verdict Look(int32_t pid);

 private:
  const std::vector<std::string>& names_;
  std::string root_;  // the process table's root, with a trailing "/"
  std::string path_;  // reused from process to process
};

}  // namespace events::process
