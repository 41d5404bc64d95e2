#include "events/software/snapshot_diff.h"

namespace events::software {

std::vector<InstalledSoftware> diffInstalledSoftwareSnapShot(SoftwareSnapShot& last,
                                                             const SoftwareSnapShot& current) {
  std::vector<InstalledSoftware> changes;
  for (const auto& [name, record] : current) {
    auto it = last.find(name);
    if (it != last.end() && it->second == record) continue;
    changes.push_back(record);
    last.insert_or_assign(name, record);
  }
  for (auto it = last.begin(); it != last.end();) {
    if (current.contains(it->first)) {
      ++it;
      continue;
    }
    InstalledSoftware removed = it->second;
    removed.UserName = kRemovedMarker;
    changes.push_back(std::move(removed));
    it = last.erase(it);
  }
  return changes;
}

}  // namespace events::software
