// Command output and files as byte streams for the line parser: running a program or opening a
// file and handing back what it produced.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/env/read_closer.h"
#include "common/env/runner.h"
#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/sync/context.h"

namespace common::env {

class Env {
 public:
  virtual ~Env() = default;

  // Opens path read-only: the file as a stream, or the open error.
  virtual errors::Result<std::shared_ptr<ReadCloser>> GetFileReader(
      const std::string& path) const = 0;

  // Runs program with args (through PATH, no shell) and returns a stream over its standard output
  // (closing it does nothing), always, with the error:
  //   both outputs empty: the run error (none after exit status 0);
  //   standard output not empty: none, whatever the exit status and standard error;
  //   else: the standard error text, unaltered.
  // A run cut short by ctx, limits.Deadline or the output limit always gives its error (see
  // IsCutShort), whatever it printed.
  virtual errors::Result<std::shared_ptr<ReadCloser>> GetCommandReader(
      const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
      const RunLimits& limits = {}) const = 0;

  // Like GetCommandReader, but only a run that ended by itself with exit status 0 is an answer: a
  // program ended by a signal or with another status gives the run error ("signal: killed",
  // "exit status 1") even when it printed something, since its output may be cut anywhere.
  virtual errors::Result<std::shared_ptr<ReadCloser>> GetCompleteCommandReader(
      const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
      const RunLimits& limits = {}) const = 0;

  // Runs "bash -c commandLine":
  //   both outputs empty: empty text and the run error;
  //   standard output empty, standard error not: empty text and the standard error text;
  //   standard output not empty: that output without surrounding white space, no error.
  // A run cut short gives empty text and its error.
  virtual errors::Result<std::string> ExecuteBash(const sync::Context& ctx,
                                                  const std::string& commandLine,
                                                  const RunLimits& limits = {}) const = 0;
};

// Files are read up to this many bytes; a longer one ends with an error, like a failed read.
inline constexpr std::size_t kFileReadLimit = 64u << 20;

class EnvImpl final : public Env {
 public:
  // runner starts the programs; the platform's process launcher by default.
  explicit EnvImpl(std::shared_ptr<const Runner> runner = ProcessRunner());

  errors::Result<std::shared_ptr<ReadCloser>> GetFileReader(const std::string& path) const override;
  errors::Result<std::shared_ptr<ReadCloser>> GetCommandReader(
      const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
      const RunLimits& limits = {}) const override;
  errors::Result<std::shared_ptr<ReadCloser>> GetCompleteCommandReader(
      const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
      const RunLimits& limits = {}) const override;
  errors::Result<std::string> ExecuteBash(const sync::Context& ctx, const std::string& commandLine,
                                          const RunLimits& limits = {}) const override;

 private:
  std::shared_ptr<const Runner> runner_;
};

}  // namespace common::env
