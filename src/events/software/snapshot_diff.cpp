/*
 * Merges two snapshots in a single pass to list what changed, then makes the newer one the
 * baseline for the next call. It needs names sorted and unique in both.
 */
#include "events/software/snapshot_diff.h"

namespace events::software {

std::vector<InstalledSoftware> diffInstalledSoftwareSnapShot(SoftwareSnapShot& last,
                                                             SoftwareSnapShot current) {
  // Both are in name order: one walk side by side finds the changed, new and removed.
  std::vector<InstalledSoftware> changes;
  std::vector<InstalledSoftware> removed;
  std::size_t i = 0, j = 0;
  while (i < last.size() || j < current.size()) {
    // With a, b in last and b, c in current, a is removed, b compared and c new. The end checks
    // come first, so neither index reads past its snapshot.
    if (j == current.size() || (i < last.size() && last[i].Name < current[j].Name)) {
      InstalledSoftware gone = last[i++].Record();
      gone.UserName = kRemovedMarker;
      removed.push_back(std::move(gone));
    } else if (i == last.size() || current[j].Name < last[i].Name) {
      changes.push_back(current[j++].Record());
    } else {
      if (last[i] != current[j]) changes.push_back(current[j].Record());
      ++i;
      ++j;
    }
  }
  changes.insert(changes.end(), std::make_move_iterator(removed.begin()),
                 std::make_move_iterator(removed.end()));
  last = std::move(current);
  return changes;
}

}  // namespace events::software
