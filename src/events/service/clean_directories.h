// The directories under the unit roots in which nothing changed since the last listing that
// succeeded, as the watch of them tells: a listing need not stat the files of these again. A
// directory is clean only once a listing has read it while it was watched; one found later, one
// not watched, and all of them after any doubt (a lost event, the watch set up again, a mount
// change) are not.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace events::service {

class CleanDirectories {
 public:
  // Whether the entries of dir (a path as the walk of the roots makes it, a trailing slash or
  // not) changed in nothing since the last Reset.
  bool Clean(std::string_view dir) const { return clean_.contains(Key(dir)); }
  bool Empty() const { return clean_.empty(); }

  // Something happened in dir.
  void Mark(std::string_view dir) { clean_.erase(Key(dir)); }
  // Anything may have happened anywhere.
  void MarkAll() { clean_.clear(); }
  // A listing reads all of them now: each is clean until its next event.
  template <typename Dirs>
  void Reset(const Dirs& dirs) {
    clean_.clear();
    for (const auto& dir : dirs) clean_.insert(Key(dir));
  }

 private:
  static std::string Key(std::string_view dir) {
    while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
    return std::string(dir);
  }

  std::unordered_set<std::string> clean_;
};

}  // namespace events::service
