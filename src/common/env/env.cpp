/*
 * Runs programs through the given Runner and turns each result into a stream or text with an
 * error, while files go to OpenFile under a fixed size limit. Both command readers share
 * commandError and differ only in its flag; ExecuteBash makes the same checks in the same order
 * itself.
 */
#include "common/env/env.h"

#include "common/env/file_reader.h"
#include "common/env/trim_space.h"

namespace common::env {

EnvImpl::EnvImpl(std::shared_ptr<const Runner> runner) : runner_(std::move(runner)) {}

errors::Result<std::shared_ptr<ReadCloser>> EnvImpl::GetFileReader(const std::string& path) const {
  return OpenFile(path, kFileReadLimit);
}

namespace {

// The error of a finished run under GetCommandReader's rules; with complete, a failed run also
// when it printed something.
errors::Error commandError(const RunResult& r, bool complete) {
  // Comes first because a run cut short may have printed part of its output, which the last line
  // could pass as an answer.
  if (IsCutShort(r.Err)) return r.Err;
  if (r.Stdout.empty() && r.Stderr.empty()) return r.Err;
  // Applies after exit status 0 too: a run that printed only a warning returns that warning as its
  // error.
  if (r.Stdout.empty()) return errors::New(r.Stderr);
  return complete ? r.Err : nullptr;
}

}  // namespace

errors::Result<std::shared_ptr<ReadCloser>> EnvImpl::GetCommandReader(
    const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
    const RunLimits& limits) const {
  RunResult r = runner_->Run(ctx, limits, program, args);
  // Taken before Stdout is moved into the stream, since the rules test whether it is empty.
  errors::Error err = commandError(r, false);
  return {NewStringReader(std::move(r.Stdout)), err};
}

errors::Result<std::shared_ptr<ReadCloser>> EnvImpl::GetCompleteCommandReader(
    const sync::Context& ctx, const std::string& program, const std::vector<std::string>& args,
    const RunLimits& limits) const {
  RunResult r = runner_->Run(ctx, limits, program, args);
  errors::Error err = commandError(r, true);
  return {NewStringReader(std::move(r.Stdout)), err};
}

errors::Result<std::string> EnvImpl::ExecuteBash(const sync::Context& ctx,
                                                 const std::string& commandLine,
                                                 const RunLimits& limits) const {
  RunResult r = runner_->Run(ctx, limits, "bash", {"-c", commandLine});
  if (IsCutShort(r.Err)) return {std::string(), r.Err};
  if (r.Stdout.empty() && r.Stderr.empty()) return {std::string(), r.Err};
  if (r.Stdout.empty()) return {std::string(), errors::New(r.Stderr)};
  // Emptiness was tested before trimming, so output of only a line feed gives empty text and no
  // error.
  return {std::string(TrimSpace(r.Stdout)), nullptr};
}

}  // namespace common::env
