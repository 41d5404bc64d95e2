/*
 * Wraps the macros of build_info_values.h in plain functions, so callers work with string views
 * and need not include that header.
 */
#include "common/app/build_info.h"

#include "build_info_values.h"

namespace common::app {

std::string_view BuildVersionInfo() { return DAEMON_VERSION_INFO; }
std::string_view BuildCompileTime() { return DAEMON_COMPILE_TIME; }
std::string_view BuildCommitSHA() { return DAEMON_BUILD_COMMIT_SHA; }

}  // namespace common::app
