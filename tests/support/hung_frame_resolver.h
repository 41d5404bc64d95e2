// A frame resolver that never answers, chosen while it lives: for showing that a wait for call
// stack frames ends with its context instead of at the resolution's limit.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "common/exception/symbolize.h"
#include "support/built_program.h"
#include "support/temp_dir.h"

namespace support {

class HungFrameResolver {
 public:
  HungFrameResolver()
      : started_(dir_ / "started"),
        program_(dir_.Write("hung", "#!/bin/sh\necho $$ > " + started_ + "\nexec sleep 3600\n")) {
    ::chmod(program_.c_str(), 0755);
    common::exception::UseFrameResolver(program_);
  }
  // The resolver of the build is chosen again.
  ~HungFrameResolver() {
    common::exception::UseFrameResolver(BuiltProgramByPath(BuiltProgram("frame-resolver")));
  }
  HungFrameResolver(const HungFrameResolver&) = delete;
  HungFrameResolver& operator=(const HungFrameResolver&) = delete;

  // The process id of the last resolver started, once one was.
  std::optional<pid_t> Started() const {
    std::optional<std::string> text = ReadFile(started_);
    if (!text || text->empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(*text));
  }

 private:
  TempDir dir_;
  std::string started_;
  std::string program_;
};

}  // namespace support
