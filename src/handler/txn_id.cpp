/*
 * Wraps the UUID generator so that a std::exception from it ends the process at once, without
 * running destructors or atexit handlers.
 */
#include "handler/txn_id.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/uuid/uuid.h"

namespace handler {

std::string NewEventTxnID() {
  try {
    return common::uuid::NewV4();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

}  // namespace handler
