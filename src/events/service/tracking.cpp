#include "events/service/tracking.h"

#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "common/fmt/utf8.h"
#include "common/json/field.h"
#include "common/runtime/logger/logger.h"
#include "common/unicase/case.h"

namespace events::service {
namespace {

// Truncates to whole seconds: 29.9 s counts as 29 and does not yet meet a threshold of 30.
int64_t wholeSecondsSince(TimePoint then, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// The service as the snapshot file gives it back: texts from unit files may hold bytes that are
// not UTF-8, which the file keeps as U+FFFD. Every text field of the field list, which covers
// every member (service.h), so a new text is compared this way too.
Service asStored(const Service& s) {
  Service stored = s;
  common::json::ForEachField<Service>([&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, std::string>) {
      std::string& text = stored.*field.member;
      text = common::fmt::ToValidUTF8(text);
    }
  });
  return stored;
}

// The keys of a snapshot by the stored form of their names, made at the first name that is not a
// key as it is: the snapshot file gives back a name that is not UTF-8 (an upstart job's file name)
// in its stored form, which must still be found from the name as the system gives it.
class storedNames {
 public:
  explicit storedNames(const ServiceSnapshot& snapshot) : snapshot_(snapshot) {}

  // The key whose name stores as name does, or none.
  std::optional<std::string> Find(const std::string& name) {
    if (snapshot_.count(name) != 0) return name;
    if (!byStored_) {
      byStored_.emplace();
      for (const auto& [key, svc] : snapshot_) {
        byStored_->emplace(common::fmt::ToValidUTF8(svc.Name), key);
      }
    }
    auto it = byStored_->find(common::fmt::ToValidUTF8(name));
    if (it == byStored_->end()) return std::nullopt;
    return it->second;
  }

 private:
  const ServiceSnapshot& snapshot_;
  std::optional<std::map<std::string, std::string>> byStored_;
};

// Whether last and current list the same names in the same order, each record under its own name
// (as listings give them): then the diff is one walk of both side by side, without a lookup.
bool sameNames(const ServiceSnapshot& last, const ServiceSnapshot& current) {
  if (last.size() != current.size()) return false;
  for (auto a = last.begin(), b = current.begin(); a != last.end(); ++a, ++b) {
    if (a->first != b->first || a->second.Name != a->first || b->second.Name != b->first) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The records themselves keep their bytes, so what is sent and logged stays as it was.
bool sameService(const Service& a, const Service& b) {
  // The plain comparison comes first, so the copies are made only for records that differ. A byte
  // 0xFF in a unit file comes back from the snapshot as U+FFFD; without the second comparison that
  // service would look changed after a restart.
  return a == b || asStored(a) == asStored(b);
}

void NewServiceSet::Add(const std::string& name) {
  std::lock_guard lock(mu_);
  names_.insert(name);
}

void NewServiceSet::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  names_.erase(name);
}

bool NewServiceSet::Contains(const std::string& name) const {
  std::lock_guard lock(mu_);
  return names_.count(name) != 0;
}

std::size_t NewServiceSet::Size() const {
  std::lock_guard lock(mu_);
  return names_.size();
}

std::vector<std::string> NewServiceSet::Names() const {
  std::lock_guard lock(mu_);
  // A copy, so callers can loop over it and call Remove without holding the lock or invalidating
  // their iterator.
  return {names_.begin(), names_.end()};
}

NewServiceSet& newServiceMap() {
  // Never destroyed: a watcher may still use it while the process ends.
  static NewServiceSet* set = new NewServiceSet();
  return *set;
}

DiscardSet makeDiscardSet(const std::vector<std::string>& names) {
  DiscardSet set;
  for (const auto& n : names) set.insert(common::unicase::ToUpper(n));
  return set;
}

std::vector<Service> diffServiceSnapShot(const std::string& txn, ServiceSnapshot& last,
                                         const ServiceSnapshot& current, NewServiceSet& newServices,
                                         KnownStates* before) {
  auto& log = common::runtime::logger::Get();
  std::vector<Service> result;
  if (sameNames(last, current)) {
    auto it = last.begin();
    for (const auto& [key, svc] : current) {
      if (!sameService(it->second, svc)) {
        result.push_back(svc);
        if (before != nullptr) before->try_emplace(svc.Name, it->second);
        it->second = svc;
      }
      ++it;
    }
    return result;
  }
  storedNames lastNames(last);
  for (const auto& [key, svc] : current) {
    auto it = last.find(svc.Name);
    if (it == last.end()) {
      // Read back from the snapshot file under its stored name: from now on under the name as
      // the system gives it, as the record sent for it is.
      auto stored = lastNames.Find(svc.Name);
      if (stored && last.count(*stored) != 0 && current.count(*stored) == 0) {
        auto entry = last.extract(*stored);
        entry.key() = svc.Name;
        it = last.insert(std::move(entry)).position;
      }
    }
    if (it != last.end()) {
      if (sameService(it->second, svc)) continue;
      result.push_back(svc);
      if (before != nullptr) before->try_emplace(svc.Name, it->second);
      it->second = svc;
      continue;
    }
    newServices.Add(svc.Name);
    log.Info(txn, "New Service added : %v", svc);
    result.push_back(svc);
    if (before != nullptr) before->try_emplace(svc.Name, std::nullopt);
    last[svc.Name] = svc;
  }
  std::vector<std::string> removed;
  storedNames currentNames(current);
  for (const auto& [key, svc] : last) {
    if (currentNames.Find(svc.Name)) continue;
    Service gone = svc;
    gone.ServiceStatus = "DELETE";
    result.push_back(gone);
    if (before != nullptr) before->try_emplace(svc.Name, svc);
    removed.push_back(key);
  }
  for (const auto& key : removed) last.erase(key);
  return result;
}

void PendingChanges::Seen(const KnownStates& before) {
  // A service already pending keeps what the agent knew before its first unreported change.
  for (const auto& [name, known] : before) known_.try_emplace(name, known);
}

bool PendingChanges::Settled(const TrackingMap& tracking) {
  bool any = false;
  for (auto it = known_.begin(); it != known_.end();) {
    auto entry = tracking.find(it->first);
    if (entry != tracking.end() && entry->second.firstTimeReport) {
      ++it;
      continue;
    }
    it = known_.erase(it);
    any = true;
  }
  return any;
}

ServiceSnapshot PendingChanges::ForFile(const ServiceSnapshot& current) const {
  ServiceSnapshot out = current;
  for (const auto& [name, known] : known_) {
    if (known) {
      out[name] = *known;
    } else {
      out.erase(name);
    }
  }
  return out;
}

void updateServiceAssetData(TrackingMap& tracking, const std::vector<Service>& changed,
                            TimePoint now) {
  for (const auto& svc : changed) {
    // An existing entry is kept with its lastServiceData, which later tells whether anything
    // really changed.
    auto [it, created] = tracking.try_emplace(svc.Name);
    serviceMap& entry = it->second;
    entry.currServiceData = svc;
    entry.currTimeReport = now;
    // The first time stays put while changes keep coming; only the latest time moves.
    if (created || !entry.firstTimeReport) entry.firstTimeReport = now;
  }
}

void removeDiscardServicesFromNewServiceMap(const DiscardSet& discard, const std::string& txn,
                                            NewServiceSet& newServices) {
  auto& log = common::runtime::logger::Get();
  for (const auto& name : newServices.Names()) {
    if (discard.count(common::unicase::ToUpper(name)) == 0) continue;
    log.Trace(txn, "Removing discarded service from newMapService, svc.DisplayName=%s", name);
    newServices.Remove(name);
  }
}

AssetCollection createServiceAssetData(TrackingMap& tracking, int64_t threshold, int64_t multiple,
                                       const DiscardSet& discard, const std::string& txn,
                                       int64_t serviceLimit, const NewServiceSet& newServices,
                                       TimePoint now) {
  auto& log = common::runtime::logger::Get();
  AssetCollection collection;
  collection.CreatedBy = kCreatedBy;
  for (auto& [name, entry] : tracking) {
    if (!entry.firstTimeReport) continue;
    const int64_t sinceLatest = wholeSecondsSince(*entry.currTimeReport, now);
    const int64_t sinceFirst = wholeSecondsSince(*entry.firstTimeReport, now);
    const int64_t pendingNew = static_cast<int64_t>(newServices.Size());
    const bool settled = sinceLatest >= threshold;
    const bool pendingTooLong = sinceFirst >= threshold * multiple;
    const bool manyNew = serviceLimit >= 1 && pendingNew >= serviceLimit &&
                         entry.currTimeReport == entry.firstTimeReport;
    if (!settled && !pendingTooLong && !manyNew) continue;
    log.Trace(txn, "NewServiceMap length: %d, ServiceLimit: %d", pendingNew, serviceLimit);
    if (entry.currServiceData == entry.lastServiceData) {
      log.Trace(txn, "Asset Service data is same, hence not considering %+v",
                entry.currServiceData);
    } else {
      if (discard.count(common::unicase::ToUpper(entry.currServiceData.Name)) == 0) {
        collection.Services.push_back(entry.currServiceData);
      }
      log.Trace(txn, "Asset Service data is different, hence considering %+v",
                entry.currServiceData);
      entry.lastServiceData = entry.currServiceData;
    }
    entry.firstTimeReport.reset();
    entry.currTimeReport.reset();
  }
  return collection;
}

}  // namespace events::service
