// Comparing two process lists into the processes that started or ended, and the record that
// carries a list to the watcher's listener.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/event_metadata.h"
#include "util/performance_process.h"

namespace util {

// The changes from last to current, by ProcessID (where a list holds an id twice, its later record
// counts): first every process gone since last, as its last record with Status "terminated", in
// the order of last; then, in the order of current, every process new in current and every one
// whose Status text changed, as its current record. A process present in both with the same
// Status is not reported, whatever its other fields say.
std::vector<PerformanceProcess> DiffLastAndCurrentSnapshot(
    const std::vector<PerformanceProcess>& last, const std::vector<PerformanceProcess>& current);

// The record of eventType whose payload is the JSON array of list, TxnID empty (a process list
// goes to the agent without one). A list that cannot be encoded is logged under txn and gets an
// empty payload.
std::shared_ptr<model::EventMetadata> ProcessListRecord(const std::vector<PerformanceProcess>& list,
                                                        std::string_view eventType,
                                                        std::string_view txn);

}  // namespace util
