#include "handler/txn_id.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "events/disk/txn_id.h"

namespace handler {

std::string NewEventTxnID() {
  try {
    return events::disk::newTxnID();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

}  // namespace handler
