// What the listing took from each unit file, kept with the file's stat: a file whose stat is the
// same at the next listing is not opened and read again. On a machine of thousands of units that
// reading was most of a listing's cost beside systemctl's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/sync/unique_fd.h"
#include "events/service/unit_file_stamp.h"

namespace events::service {

// The values of a unit file the service records carry; the last line of a key counts.
struct UnitFileValues {
  std::string execStart, user, type;
  bool hasType = false;
};

class UnitFileCache {
 public:
  // settle: how old a file's last change must be for what was read of it to be kept. A file
  // written again within the same tick of the file system's clock keeps its times.
  explicit UnitFileCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
      : settle_(settle) {}

  // Begins a listing: what the last one kept is looked up, and only what this one uses is kept
  // after it (files gone are forgotten).
  void Begin();
  // Ends a listing: no directory is held open between listings (one kept open could keep a
  // file system, an image under /snap say, from being unmounted).
  void End();
  // The values read from path by read, or the kept ones when its stat is unchanged; nothing when
  // read gave nothing (the file could not be read).
  template <typename Read>
  std::optional<UnitFileValues> Get(const std::string& path, Read read) {
    std::unique_lock lock(mu_);
    const auto key = stamp(path);
    if (key) {
      if (auto it = last_.find(path); it != last_.end() && it->second.key == key->stat) {
        // The entry moves over whole: no new node, no copy of its path.
        return next_.insert(last_.extract(it)).position->second.values;
      }
    }
    lock.unlock();
    std::optional<UnitFileValues> values = read();
    if (values && key && key->settled) {
      lock.lock();
      next_[path] = {key->stat, *values};
    }
    return values;
  }

 private:
  struct fileKey {
    FileStat stat;
    bool settled = false;  // last changed long enough before the stat
  };
  struct entry {
    FileStat key;
    UnitFileValues values;
  };
  // The stat of path, relative to its directory kept open from the file before (the walk gives
  // a directory's files one after the other): a lookup of one name instead of a whole path.
  std::optional<fileKey> stamp(const std::string& path);

  std::chrono::nanoseconds settle_;
  std::mutex mu_;
  // By path; hashed, as ordered lookups compared long paths of one prefix byte by byte.
  std::unordered_map<std::string, entry> last_, next_;
  std::string dirPath_;
  common::sync::UniqueFd dir_;
};

}  // namespace events::service
