// The walk of the unit-file roots.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "events/service/inventory.h"

namespace events::service {
namespace {

// The names in dir, sorted byte-wise; nothing when it cannot be read completely.
std::optional<std::vector<std::string>> sortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  bool failed = errno != 0;
  ::closedir(d);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Visits path (already lstat'ed) and, for a directory, its entries in name order without following
// links; collects unit files. False when an error ends the walk of this root.
bool walk(const std::string& path, const struct stat& st, std::vector<std::string>& files) {
  if (!S_ISDIR(st.st_mode)) {
    if (std::string_view(path).ends_with(kServiceSuffix)) files.push_back(path);
    return true;
  }
  auto names = sortedNames(path);
  if (!names) return false;
  for (const auto& name : *names) {
    std::string child = join(path, name);
    struct stat childSt {};
    if (::lstat(child.c_str(), &childSt) != 0) return false;
    if (!walk(child, childSt, files)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Inventory::getSystemDServiceFiles() const {
  std::vector<std::string> files;
  for (const auto& root : paths_.UnitRoots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) continue;
    walk(root, st, files);
  }
  return files;
}

}  // namespace events::service
