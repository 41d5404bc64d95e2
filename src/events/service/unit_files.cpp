// The walk of the unit-file roots.
#include "events/service/unit_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "events/service/inventory.h"

namespace events::service {
namespace {

// An entry of a directory: its name, and whether it is a directory, when readdir says so.
struct entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_UNKNOWN, ...
};

// The entries of dir, sorted byte-wise by name; nothing when it cannot be read completely.
std::optional<std::vector<entry>> sortedEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<entry> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type});
    errno = 0;
  }
  bool failed = errno != 0;
  ::closedir(d);
  if (failed) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const entry& a, const entry& b) { return a.name < b.name; });
  return entries;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Visits path and, for a directory, its entries in name order without following links; collects
// unit files. False when an error ends the walk of this root. The entry type comes from the
// directory listing where the file system gives it (an lstat per file was a fifth of an
// inventory's system calls), else from lstat.
bool walk(const std::string& path, bool isDir, std::vector<std::string>& files) {
  if (!isDir) {
    if (std::string_view(path).ends_with(kServiceSuffix)) files.push_back(path);
    return true;
  }
  auto entries = sortedEntries(path);
  if (!entries) return false;
  for (const auto& e : *entries) {
    std::string child = join(path, e.name);
    bool childIsDir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      struct stat childSt {};
      if (::lstat(child.c_str(), &childSt) != 0) return false;
      childIsDir = S_ISDIR(childSt.st_mode);
    }
    if (!walk(child, childIsDir, files)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> walked;
  for (const auto& root : roots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) continue;
    walk(root, S_ISDIR(st.st_mode), files);
  }
  return files;
}

std::vector<std::string> Inventory::getSystemDServiceFiles() const {
  return ServiceUnitFiles(paths_.UnitRoots);
}

}  // namespace events::service
