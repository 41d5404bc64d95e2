// A runner that answers every program at once with a fixed text on its standard output (exit
// status 0), so that benchmarks measure what the daemon does with a listing, not the program.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/env/runner.h"

class FixedAnswerRunner final : public common::env::Runner {
 public:
  // The answer of each program by name; other programs print nothing.
  explicit FixedAnswerRunner(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)) {}
  common::env::RunResult Run(const common::sync::Context&, const common::env::RunLimits&,
                             const std::string& program,
                             const std::vector<std::string>&) const override {
    common::env::RunResult r;
    if (auto it = answers_.find(program); it != answers_.end()) r.Stdout = it->second;
    return r;
  }

 private:
  std::map<std::string, std::string> answers_;
};
