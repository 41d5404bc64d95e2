// What the unit files the listing reads look like to stat, in a few numbers: a file added, removed,
// written, replaced or given another target changes them. The change monitor's safety net compares
// them with the ones taken before the last listing, instead of reading every file again.
//
// A stamp keeps its files in parts of at most a bound each (by a digest of their path), so that a
// check may stat one part only; the names of all are looked at every time, as are the files the
// watch cannot follow alone (links, and files of more than one name).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "events/service/clean_directories.h"

namespace events::service {

// A file time, or the clock, in nanoseconds.
inline int64_t Nanos(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What stat says of a file that tells one version of it from another: which file it is, its type
// and mode, its names, its size and times. The kernel sets the change time at every change (a
// written content, a new mode or name, new times), and nobody can set it otherwise.
struct FileStat {
  int64_t dev = 0, ino = 0, mode = 0, nlink = 0, size = 0, mtime = 0, ctime = 0;

  static FileStat Of(const struct stat& st) {
    return {int64_t(st.st_dev),  int64_t(st.st_ino), int64_t(st.st_mode), int64_t(st.st_nlink),
            int64_t(st.st_size), Nanos(st.st_mtim),  Nanos(st.st_ctim)};
  }
  bool operator==(const FileStat&) const = default;
};

struct UnitFileStamp {
  // A directory as the stamp read it: its stat, and its entries that matter (each a type byte,
  // the name and a zero byte), the subdirectories and the unit files.
  struct Directory {
    FileStat stat;
    std::string entries;
    // Its unit files but the links and the files of more than one name, by path digest: the
    // digest of their stat and their change time.
    struct File {
      uint64_t path = 0, stat = 0;
      int64_t ctime = 0;
    };
    std::vector<File> files;
  };

  uint64_t names = 0;                 // the files found, by path, and the roots whose walk failed
  std::vector<uint64_t> parts;        // per part: its files' stats (none for a stamp of no files)
  uint64_t always = 0;                // the links and the files of more than one name: their stats
  std::vector<uint64_t> alwaysPaths;  // ... by the digest of their path, sorted
  // Whether every file's change time was older than the stamp by a margin: a file changed again
  // within the same tick of the file system's clock keeps its times, so a stamp with a file
  // changed just before it cannot tell later changes apart.
  bool settled = false;
  // By the digest of their path, the directories last changed before the margin: a check that
  // finds one with the same stat takes its entries from here instead of reading it again, but
  // for the directories of its part (so that each is read at least once in as many checks as
  // there are parts, whatever the file system does with a directory's times).
  std::map<uint64_t, Directory> directories;

  // The same files as the same stats; what was kept of the directories to read them does not
  // count.
  bool operator==(const UnitFileStamp& o) const {
    return names == o.names && parts == o.parts && always == o.always &&
           alwaysPaths == o.alwaysPaths && settled == o.settled;
  }
};

// The unit files under roots (as the listing finds them), every one stat'ed, in parts of at most
// perPart files. settle is the margin every file's change time must keep from the moment of the
// stamp for it to be settled. With last and clean, a clean directory that last kept is taken
// from there, its names not read and its files not stat'ed, but for the links and the files of
// more than one name.
UnitFileStamp StampUnitFiles(const std::vector<std::string>& roots,
                             std::chrono::nanoseconds settle = std::chrono::seconds(2),
                             std::size_t perPart = SIZE_MAX, const UnitFileStamp* last = nullptr,
                             const CleanDirectories* clean = nullptr);

// Whether the unit files under roots are still as in stamp, of their names, of the files of part
// (taken modulo the parts) and of those stat'ed always: one part's files stat'ed, not all, and of
// the directories unchanged since the stamp only those of part read.
bool UnitFilesAsStamped(const std::vector<std::string>& roots, const UnitFileStamp& stamp,
                        std::size_t part);

}  // namespace events::service
