/*
 * Compares two process lists by ProcessID and packs a list into an event record. The comparison
 * indexes both lists by id, then walks the lists themselves, so its result follows list order and
 * not hash order. The record takes its payload from MarshalProcessList, and an encoding error is
 * logged, not returned.
 */
#include "util/process_util.h"

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "common/runtime/logger/logger.h"
#include "util/process_list_json.h"

namespace util {
namespace {

// Each ProcessID's position in list: that of its later record when it occurs twice.
std::unordered_map<int32_t, std::size_t> positionsByID(
    const std::vector<PerformanceProcess>& list) {
  std::unordered_map<int32_t, std::size_t> positions;
  positions.reserve(list.size());
  // Assignment overwrites an earlier position where emplace would keep it: ids 7, 9, 7 give 7 at 2
  // and 9 at 1.
  for (std::size_t i = 0; i < list.size(); ++i) positions[list[i].ProcessID] = i;
  return positions;
}

}  // namespace

std::vector<PerformanceProcess> DiffLastAndCurrentSnapshot(
    const std::vector<PerformanceProcess>& last, const std::vector<PerformanceProcess>& current) {
  const auto lastPositions = positionsByID(last);
  const auto currentPositions = positionsByID(current);
  std::vector<PerformanceProcess> changes;
  // With ids 1 and 2 running in last, and 2 stopped and 3 running in current, this loop adds 1 and
  // the next adds 2 and 3.
  for (std::size_t i = 0; i < last.size(); ++i) {
    const auto& record = last[i];
    if (lastPositions.at(record.ProcessID) != i) continue;  // a later record of the id counts
    if (currentPositions.contains(record.ProcessID)) continue;
    changes.push_back(record);
    changes.back().Status = kProcessTerminated;
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto& record = current[i];
    if (currentPositions.at(record.ProcessID) != i) continue;
    auto before = lastPositions.find(record.ProcessID);
    // The end test must come first, since a new id has no position in last to read.
    if (before == lastPositions.end() || last[before->second].Status != record.Status) {
      changes.push_back(record);
    }
  }
  return changes;
}

std::shared_ptr<model::EventMetadata> ProcessListRecord(const std::vector<PerformanceProcess>& list,
                                                        std::string_view eventType,
                                                        std::string_view txn) {
  auto record = std::make_shared<model::EventMetadata>();
  auto [payload, err] = MarshalProcessList(list);
  if (err) {
    common::runtime::logger::Get().Error(txn, "Process error", "Marshaling to Json failed with %v",
                                         err);
  }
  record->EventType = eventType;
  record->EventDataBytes = std::move(payload);
  return record;
}

}  // namespace util
