// Watches the unit-file roots for changes the service listing would see: an entry named like a
// unit file, or any directory, created, removed, moved, written or changed in its attributes.
// Every directory under the roots is watched (not following links); one created later is watched
// as it appears, and a root missing now is looked for again at each check.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace events::service {

class UnitFileWatch {
 public:
  // A machine whose roots hold more directories than this is not watched: every poll lists.
  static constexpr std::size_t kMaxWatches = 8192;
  // Checks after a failed set-up before the next try.
  static constexpr int kChecksBeforeRetry = 30;

  explicit UnitFileWatch(std::vector<std::string> roots);
  ~UnitFileWatch();
  UnitFileWatch(const UnitFileWatch&) = delete;
  UnitFileWatch& operator=(const UnitFileWatch&) = delete;

  // Whether something may have changed since the last call: a change seen, the watch set up again
  // (the first call, after a queue overflow, a moved directory or a failure) or unusable. Reads
  // what the kernel queued without waiting.
  bool Changed();

 private:
  // Watches every directory from root down; false when the watch set cannot be complete.
  bool addTree(const std::string& root);
  bool setUp();
  void tearDown();
  void failed();
  // Reads the queued events; false when the watch set must be set up again.
  bool readEvents(bool& changed);

  std::vector<std::string> roots_;
  int fd_ = -1;
  std::map<int, std::string> dirs_;  // watch descriptor -> directory
  std::vector<bool> rootSeen_;       // per root: whether it was there at the last set-up
  int retryIn_ = 0;
};

}  // namespace events::service
