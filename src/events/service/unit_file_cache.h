// What the listing took from each unit file, kept with the file's stat: a file whose stat is the
// same at the next listing is not opened and read again. On a machine of thousands of units that
// reading was most of a listing's cost beside systemctl's own. A file in a directory the watch
// of the roots found clean is not even stat'ed, unless it is a link or has other names (the
// watch of its directory does not see every change of those).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sync/unique_fd.h"
#include "events/service/clean_directories.h"
#include "events/service/unit_file_stamp.h"
#include "events/service/unit_files.h"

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
  // after it (files gone are forgotten). The files of clean directories (if given, it must stay
  // as it is until End) keep what the last listing read without a stat.
  void Begin(const CleanDirectories* clean = nullptr);
  // Ends a listing: no directory is held open between listings (one kept open could keep a
  // file system, an image under /snap say, from being unmounted).
  void End();
  // The unit files under roots, as ServiceUnitFiles finds them; with clean, the directories
  // clean since the last such walk are not read again, their entries are kept from it.
  std::vector<std::string> Walk(const std::vector<std::string>& roots,
                                const CleanDirectories* clean);
  // The values read from path by read, or the kept ones when its stat is unchanged; nothing when
  // read gave nothing (the file could not be read).
  template <typename Read>
  std::optional<UnitFileValues> Get(const std::string& path, Read read) {
    std::unique_lock lock(mu_);
    entry* kept = find(path);
    if (kept != nullptr && !kept->always && inCleanDirectory(path)) {
      take(*kept);
      return next_.back().values;
    }
    const auto key = stamp(path);
    if (key && kept != nullptr && kept->key == key->stat) {
      kept->always = key->always;
      take(*kept);
      return next_.back().values;
    }
    lock.unlock();
    std::optional<UnitFileValues> values = read();
    if (values && key && key->settled) {
      lock.lock();
      next_.push_back({path, key->stat, *values, key->always});
    }
    return values;
  }

 private:
  struct fileKey {
    FileStat stat;
    bool settled = false;  // last changed long enough before the stat
    bool always = false;   // a link, or a file of more than one name: stat'ed at every listing
  };
  struct entry {
    std::string path;
    FileStat key;
    UnitFileValues values;
    bool always = false;
    bool taken = false;  // moved on to the next listing already
  };
  // The stat of path, relative to its directory kept open from the file before (the walk gives
  // a directory's files one after the other): a lookup of one name instead of a whole path.
  std::optional<fileKey> stamp(const std::string& path);
  // The last listing's entry of path not taken yet, or null. A listing asks for the files in
  // the order the one before did, unless files came or went: the entry after the last one found
  // is tried first, and only a file out of that order is looked up by its path.
  entry* find(const std::string& path);
  // Whether the directory of path is one of the clean ones; asked once per directory.
  bool inCleanDirectory(const std::string& path);
  // Moves kept over to this listing whole: no copy of its path or values.
  void take(entry& kept);

  std::chrono::nanoseconds settle_;
  std::mutex mu_;
  // In the order they were asked for: a lookup by the path of each of tens of thousands of files
  // (compared byte by byte, or hashed) was as dear as their stat.
  std::vector<entry> last_, next_;
  std::size_t cursor_ = 0;  // in last_: the entry to try first
  // Path -> index in last_, made at the first file out of order.
  std::optional<std::unordered_map<std::string_view, std::size_t>> byPath_;
  const CleanDirectories* clean_ = nullptr;
  UnitDirectoryEntries dirEntries_;  // of the last walk with clean directories
  std::string cleanPath_;            // the directory last asked about
  bool cleanDir_ = false;            // ... and whether it is clean
  std::string dirPath_;
  common::sync::UniqueFd dir_;
};

}  // namespace events::service
