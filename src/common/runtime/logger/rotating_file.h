// A log file that rotates by size: the file is moved to a time-stamped backup before a write
// would take it past the size limit, and old backups are pruned and gzip-compressed by one
// background thread owned by the writer. Only regular files of the process's own user are written,
// moved, compressed or pruned, never through a symbolic link at their own name, and new ones are
// created exclusively; anything else at the path (a directory, a device, a FIFO, a link, another
// user's file) makes writes fail. A file removed or replaced while open is noticed within a
// second and opened again at its path.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/logger/shared_write_lock.h"
#include "common/runtime/logger/stream.h"
#include "common/time/time_source.h"

namespace common::runtime::logger {

class RotatingFile final : public WriteCloser {
 public:
  struct Options {
    std::string fileName;
    std::int64_t maxSizeMB = 20;  // below 1: 20
    std::int64_t maxBackups = 0;  // below 1: keep every backup
    std::int64_t maxAgeDays = 0;  // below 1: no age limit
    bool compress = true;
    // Rotation time and backup age from its time of day; nullptr: the logger's (clock.h).
    const time::TimeSource* time = nullptr;
    // How often a write checks that the open file is still the one at fileName (removed, or
    // renamed away, it is opened again at its path); 0 checks at every write.
    std::chrono::nanoseconds pathCheckInterval = std::chrono::seconds(1);
    // false: backups are compressed but none is removed (the start-up log, before the
    // configuration says how many to keep).
    bool prune = true;
  };

  explicit RotatingFile(Options options);
  // Closes the file, abandons pending retention work and joins the background thread.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one record with one write(2). The file is opened (or rotated) first when needed; a
  // record larger than the size limit is refused whole.
  errors::Error Write(std::string_view data) override;
  // Closes the file; a later Write opens it again.
  errors::Error Close() override;

  // The backup name of fileName for a rotation at time t (UTC, millisecond precision):
  // "dir/name-2024-03-05T14-07-09.012.ext".
  static std::string BackupName(const std::string& fileName,
                                std::chrono::system_clock::time_point t);

  std::int64_t MaxBytes() const { return maxBytes_; }

 private:
  errors::Error writeCounted(std::string_view data);
  void checkPath();
  void adopt(int fd, const struct stat& st);
  int closeFile();
  errors::Error openExistingOrNew(std::int64_t writeLen);
  errors::Error openNew(bool moveExisting);
  errors::Error rotate();
  void requestMill();
  void millLoop();
  void millOnce();
  bool compressFile(const std::string& src, const std::string& dst);
  std::chrono::system_clock::time_point now() const;

  const Options options_;
  const std::int64_t maxBytes_;

  // Shared while writing through fd_, exclusive while opening, rotating or closing it. Writers
  // share: the file is opened O_APPEND, so each record's write(2) lands whole at the end, and a
  // writer blocked on the disk does not hold up the others. Each writer reserves its bytes in
  // size_ before writing, so that together they never pass the limit.
  SharedWriteLock fileLock_;
  int fd_ = -1;
  std::atomic<std::int64_t> size_{0};
  // The identity of the open file, to tell whether fileName still names it. Written under the
  // exclusive lock.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // When the next write looks at the path (monotonic nanoseconds); the file found gone from its
  // path until the exclusive lock is taken to open it again.
  std::atomic<std::int64_t> nextPathCheck_{0};
  std::atomic<bool> moved_{false};
  // The open file ends in a record cut short: the next write ends its line first.
  std::atomic<bool> lineOpen_{false};
  // A failed look at the path has been reported on standard error; cleared by one that works.
  std::atomic<bool> checkFailing_{false};

  std::mutex millMu_;
  std::condition_variable millCv_;
  bool millPending_ = false;
  std::atomic<bool> stop_{false};
  std::thread mill_;
};

}  // namespace common::runtime::logger
