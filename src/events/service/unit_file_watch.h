// Watches the unit-file roots for changes the service listing would see: an entry named like a
// unit file, or any directory, created, removed, moved, written or changed in its attributes.
// Every directory under the roots is watched (not following links); one created later is watched
// as it appears, and a root missing now is looked for again at each check. A root that is the
// same directory as an earlier one (/lib and /usr/lib on a merged /usr) is watched once.
//
// What the listing reads from outside those directories is covered too: a unit file that is a
// link to a file elsewhere, or a file with other names (hard links), is watched itself and
// compared with stat at every check. And a change of the mounts at, under or above the roots (a
// directory mounted over one of them) is doubt: the watch is set up again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "events/service/clean_directories.h"
#include "events/service/unit_file_stamp.h"

namespace events::service {

class UnitFileWatch {
 public:
  // At most this many watches, and at most a tenth of the user's inotify budget
  // (/proc/sys/fs/inotify/max_user_watches): a machine that needs more is not watched, every poll
  // lists.
  static constexpr std::size_t kMaxWatches = 1024;
  // Checks after a failed set-up before the next try.
  static constexpr int kChecksBeforeRetry = 30;
  // The most of /proc/self/mountinfo that is compared; a longer one is doubt at every change.
  static constexpr std::size_t kMountInfoLimit = 4u << 20;

  // The share of the inotify budget this watch takes.
  static std::size_t DefaultWatchLimit();

  explicit UnitFileWatch(std::vector<std::string> roots,
                         std::size_t maxWatches = DefaultWatchLimit());
  ~UnitFileWatch();
  UnitFileWatch(const UnitFileWatch&) = delete;
  UnitFileWatch& operator=(const UnitFileWatch&) = delete;

  // Whether something may have changed since the last call: a change seen, the watch set up again
  // (the first call, after a queue overflow, a moved directory, a mount change or a failure) or
  // unusable. Reads what the kernel queued without waiting.
  bool Changed();

  // The watched directories with no event since the last Listed(): every event marks the
  // directory it came from, and any doubt (a lost event, the watch set up again, events left
  // unread) all of them. None while the watch is not usable.
  const CleanDirectories& Clean() const { return clean_; }
  // A listing succeeded that read the directories as the events read so far left them.
  void Listed();
  // Something changed that the events did not tell of (the safety net found it): no directory
  // is clean until the next Listed().
  void Doubt() { clean_.MarkAll(); }

 private:
  using FileId = std::pair<dev_t, ino_t>;
  // What stat says of a file reached from outside the watched directories; none when missing.
  using Signature = std::optional<FileStat>;
  // A unit file read from outside the watched directories.
  struct OutsideFile {
    Signature sig;  // what stat said through it
    int wd = -1;    // the watch of the file it leads to
  };

  // Watches every directory from root down; false when the watch set cannot be complete.
  bool addTree(const std::string& root);
  // Looks at a unit file under the roots: one read from outside the watched directories is
  // watched itself and remembered with its signature. False when the watch set cannot be complete.
  bool considerFile(const std::string& path);
  // Watches the file a unit file leads to now (none when it is not a regular file), instead of
  // the one it led to before.
  bool watchFile(const std::string& path, OutsideFile& file);
  void release(int wd);
  void forget(const std::string& path);
  static Signature signatureOf(const std::string& path);
  bool addWatch(const std::string& path, uint32_t mask, int& wd);
  bool setUp();
  void tearDown();
  void failed();
  // Reads the queued events; false when the watch set must be set up again.
  bool readEvents(bool& changed);
  // Compares every file reached from outside with its signature: a difference is a change, and
  // the file is watched again as it is now. False when the watch set cannot be complete.
  bool refreshOutside(bool& changed);
  // Whether the mounts that matter changed since the set-up.
  bool mountsChanged();
  std::optional<std::vector<std::string>> readMounts() const;

  std::vector<std::string> roots_;
  std::size_t maxWatches_;
  int fd_ = -1;
  std::size_t watches_ = 0;
  std::map<int, std::string> dirs_;  // watch descriptor -> directory
  std::set<FileId> dirIds_;          // the watched directories
  std::map<int, FileId> dirIdOf_;    // watch descriptor -> its directory's id in dirIds_
  std::map<std::string, OutsideFile> outside_;
  std::map<int, int> fileWds_;  // watch of a file reached from outside -> unit files leading there
  std::vector<bool> rootSeen_;  // per root: whether it was there at the last set-up
  std::vector<std::string> canonicalRoots_;
  int mountsFd_ = -1;
  std::optional<std::vector<std::string>> mounts_;  // the lines that matter, at the set-up
  int retryIn_ = 0;
  CleanDirectories clean_;
};

}  // namespace events::service
