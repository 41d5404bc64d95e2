// One detected change, ready to be sent to the agent, and the channel it travels on.
#pragma once

#include <memory>
#include <string>

#include "common/sync/chan.h"

namespace model {

// A producer fills a new record completely, sends it and never touches it again; the receiver
// owns it from then on.
struct EventMetadata {
  std::string EventType;
  std::string EventDataBytes;  // the JSON payload; may be empty
  std::string TxnID;           // may be empty

  bool operator==(const EventMetadata&) const = default;
};

// Unbuffered where it links a watcher to its listener: a send waits until the record is taken or
// the sender's context is cancelled, and a record cut short by cancellation is dropped.
using EventMetadataChan = common::sync::Chan<std::shared_ptr<EventMetadata>>;

}  // namespace model
