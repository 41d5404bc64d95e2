#pragma once

#include <string>

#include "wire.h"

namespace agentpeer {

// A readable account of one event request: target, transaction, broker and resource paths,
// persistence flag and the payload (pretty-printed when it is JSON).
std::string DescribeEvent(const Message& request, int number);

}  // namespace agentpeer
