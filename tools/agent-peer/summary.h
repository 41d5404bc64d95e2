#pragma once

#include <string>

#include "wire.h"

namespace agentpeer {

// One short block per event request for a person watching: arrival time, broker path (which names
// the configured event), transaction id and a summary of the payload; long payloads are cut to a
// count and a few rows.
std::string SummarizeEvent(const Message& request, int number);

}  // namespace agentpeer
