// Following changed services until their change has settled, and choosing the ones to report.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "events/service/asset_collection.h"
#include "events/service/service.h"

namespace events::service {

// A reading of the monotonic clock of the settling rules (TimeSource::MonotonicTime).
using TimePoint = std::chrono::steady_clock::time_point;

// Names of services that appeared and are not yet reported. One set serves the whole process and
// outlives watcher generations; a lock of its own lets two watchers share it.
class NewServiceSet {
 public:
  void Add(const std::string& name);
  void Remove(const std::string& name);
  bool Contains(const std::string& name) const;
  std::size_t Size() const;
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> names_;
};
NewServiceSet& newServiceMap();

// What is known of one service that changed while the watcher ran.
struct serviceMap {
  Service lastServiceData;                   // last reported; all zero before the first report
  Service currServiceData;                   // latest changed version seen
  std::optional<TimePoint> firstTimeReport;  // first unreported change; none when nothing pends
  std::optional<TimePoint> currTimeReport;   // latest unreported change
};
using TrackingMap = std::map<std::string, serviceMap>;

// Upper-case forms of the services never to report.
using DiscardSet = std::set<std::string>;
DiscardSet makeDiscardSet(const std::vector<std::string>& names);

// Whether two records of a service say the same, one of them perhaps read back from the snapshot
// file: every text is compared as the file keeps it (a byte that is not UTF-8 as U+FFFD).
bool sameService(const Service& a, const Service& b);

// What the agent last knew of services: a record, or none for a service it has not been told of.
using KnownStates = std::map<std::string, std::optional<Service>>;

// Compares current against last: changed and new services (new names also go into newServices),
// then removed ones as copies with ServiceStatus "DELETE". last is brought up to date; before,
// when given, receives each changed service's record in last as it was (none for a new one).
// Texts are compared as the snapshot file keeps them (a byte that is not UTF-8 as U+FFFD), so a
// record read back from the file equals the fresh one it was written from; names too, so a name
// read back is the service of the name it was written from (neither new nor removed), and is kept
// in last under that name from then on.
std::vector<Service> diffServiceSnapShot(const std::string& txn, ServiceSnapshot& last,
                                         const ServiceSnapshot& current, NewServiceSet& newServices,
                                         KnownStates* before = nullptr);

// The changes seen but not yet reported, kept so that the snapshot file holds each such service
// as the agent last knew it: a restart or reload before the change is reported compares against
// that, sees the change again and reports it once it has settled; once reported, the file holds
// the new state and nothing is reported twice.
class PendingChanges {
 public:
  // After a diff: the services it changed whose change was not pending yet, with what they were.
  void Seen(const KnownStates& before);
  // After createServiceAssetData: forgets the services whose change is no longer pending there
  // (reported, back at their reported state, or discarded). Whether any was forgotten.
  bool Settled(const TrackingMap& tracking);
  // What the snapshot file holds: current, each service with a pending change as last known.
  ServiceSnapshot ForFile(const ServiceSnapshot& current) const;
  bool Empty() const { return known_.empty(); }

 private:
  KnownStates known_;
};

// Records every changed service at now.
void updateServiceAssetData(TrackingMap& tracking, const std::vector<Service>& changed,
                            TimePoint now);

// Drops the discarded names from newServices.
void removeDiscardServicesFromNewServiceMap(const DiscardSet& discard, const std::string& txn,
                                            NewServiceSet& newServices);

// The services whose change became due at now: settled for threshold seconds, pending for
// threshold * multiple seconds, or a single change while serviceLimit or more new services pend.
// A service back at its last reported state and a discarded one are not included. The
// collection's time is the sender's to stamp.
AssetCollection createServiceAssetData(TrackingMap& tracking, int64_t threshold, int64_t multiple,
                                       const DiscardSet& discard, const std::string& txn,
                                       int64_t serviceLimit, const NewServiceSet& newServices,
                                       TimePoint now);

}  // namespace events::service
