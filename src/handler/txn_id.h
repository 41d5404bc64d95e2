// Transaction identifiers of the events of a generation.
#pragma once

#include <string>

namespace handler {

// A new version 4 UUID in canonical lower-case form. A failing random source ends the process
// with status 2, the error on standard error.
std::string NewEventTxnID();

}  // namespace handler
