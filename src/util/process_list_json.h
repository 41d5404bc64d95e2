// The JSON payload of a process list, written by hand: a full snapshot of 1,000 processes is the
// largest payload the daemon sends, and the generic field walk spends most of its time on what
// is the same in every record (keys, punctuation).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "util/performance_process.h"

namespace util {

// Exactly what common::json::TryMarshal(list) gives, bytes and errors alike.
common::errors::Result<std::string> MarshalProcessList(const std::vector<PerformanceProcess>& list);

}  // namespace util
