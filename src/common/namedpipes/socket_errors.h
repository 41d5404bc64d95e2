// Error texts of socket operations, in the form "op unix ADDRESS: call: reason".
#pragma once

#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace common::namedpipes {

errors::Error SocketError(std::string_view op, std::string_view address, std::string_view call,
                          int err);

// The error of an operation on a connection or listener that has been closed already.
errors::Error ClosedError(std::string_view op, std::string_view address);

}  // namespace common::namedpipes
