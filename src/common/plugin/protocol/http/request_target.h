// Request targets: the path text a received request is known by, and the target written for an
// outgoing request.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::plugin::protocol::http {

// The target of a received request in its escaped form: path and query, with bytes a path may
// not carry as %XX (valid %XX sequences kept as sent when the whole path is validly escaped).
// An absolute-form target gives its path and query, "*" stays "*". A relative target, a bad
// escape or a control byte is an error.
errors::Result<std::string> ReceivedTarget(std::string_view target, std::string_view method);

// The origin-form target written for a request whose Path is path. An empty path, or one with
// a space or a control byte, is refused.
errors::Result<std::string> OutgoingTarget(std::string_view path);

}  // namespace common::plugin::protocol::http
