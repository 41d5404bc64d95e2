// The walk of the unit-file roots.
#include "events/service/unit_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "events/service/inventory.h"

namespace events::service {
namespace {

// An entry of a directory: its name (in the names' buffer of its directory), and whether it is a
// directory, when readdir says so.
struct entry {
  std::size_t offset, size;
  unsigned char type;  // DT_DIR, DT_UNKNOWN, ...
};

// The entries of dir, sorted byte-wise by name, their names laid end to end in names; false when
// it cannot be read completely. No string per entry: a directory may hold tens of thousands.
bool sortedEntries(const std::string& dir, std::string& names, std::vector<entry>& entries) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") {
      entries.push_back({names.size(), name.size(), e->d_type});
      names += name;
    }
    errno = 0;
  }
  bool failed = errno != 0;
  ::closedir(d);
  if (failed) return false;
  auto nameOf = [&](const entry& e) { return std::string_view(names).substr(e.offset, e.size); };
  std::sort(entries.begin(), entries.end(),
            [&](const entry& a, const entry& b) { return nameOf(a) < nameOf(b); });
  return true;
}

// What a walk keeps of the directories it read, and may take instead of reading them.
struct memo {
  const UnitDirectoryEntries* last = nullptr;
  const CleanDirectories* clean = nullptr;
  UnitDirectoryEntries* next = nullptr;
};

bool walk(std::string path, bool isDir, std::vector<std::string>& files, const memo& m);

// The entries of a directory as kept: a type byte, the name and a zero byte each.
bool walkKept(std::string& path, std::string_view entries, std::vector<std::string>& files,
              const memo& m) {
  while (!entries.empty()) {
    const bool childIsDir = entries.front() == DT_DIR;
    const std::string_view name = entries.substr(1, entries.find('\0') - 1);
    entries.remove_prefix(name.size() + 2);
    if (!walk(path + std::string(name), childIsDir, files, m)) return false;
  }
  return true;
}

// Visits path and, for a directory, its entries in name order without following links; collects
// unit files. False when an error ends the walk of this root. The entry type comes from the
// directory listing where the file system gives it (an lstat per file was a fifth of an
// inventory's system calls), else from lstat.
bool walk(std::string path, bool isDir, std::vector<std::string>& files, const memo& m) {
  if (!isDir) {
    if (std::string_view(path).ends_with(kServiceSuffix)) files.push_back(std::move(path));
    return true;
  }
  if (m.last != nullptr && m.clean->Clean(path)) {
    if (auto kept = m.last->find(path); kept != m.last->end()) {
      std::string entries = kept->second;
      std::string dir = path.ends_with('/') ? path : path + '/';
      if (!walkKept(dir, entries, files, m)) return false;
      (*m.next)[std::move(path)] = std::move(entries);
      return true;
    }
  }
  std::string names;
  std::vector<entry> entries;
  if (!sortedEntries(path, names, entries)) return false;
  std::string keptEntries;
  const std::string dirPath = path;
  if (!path.ends_with('/')) path += '/';
  for (const auto& e : entries) {
    const std::string_view name = std::string_view(names).substr(e.offset, e.size);
    bool childIsDir = e.type == DT_DIR;
    // Neither a directory nor a unit file: nothing to make a path for.
    if (e.type != DT_DIR && e.type != DT_UNKNOWN && !name.ends_with(kServiceSuffix)) continue;
    std::string child;
    child.reserve(path.size() + name.size());
    child += path;
    child += name;
    if (e.type == DT_UNKNOWN) {
      struct stat childSt {};
      if (::lstat(child.c_str(), &childSt) != 0) return false;
      childIsDir = S_ISDIR(childSt.st_mode);
    }
    if (m.next != nullptr && (childIsDir || name.ends_with(kServiceSuffix))) {
      keptEntries += char(childIsDir ? DT_DIR : DT_REG);
      keptEntries += name;
      keptEntries += '\0';
    }
    if (!walk(std::move(child), childIsDir, files, m)) return false;
  }
  if (m.next != nullptr) (*m.next)[dirPath] = std::move(keptEntries);
  return true;
}

std::vector<std::string> walkRoots(const std::vector<std::string>& roots, const memo& m) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> walked;
  for (const auto& root : roots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) continue;
    walk(root, S_ISDIR(st.st_mode), files, m);
  }
  return files;
}

}  // namespace

std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots) {
  return walkRoots(roots, {});
}

std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots,
                                          UnitDirectoryEntries& kept,
                                          const CleanDirectories& clean) {
  UnitDirectoryEntries next;
  auto files = walkRoots(roots, {&kept, &clean, &next});
  kept = std::move(next);
  return files;
}

std::vector<std::string> Inventory::getSystemDServiceFiles() const {
  return ServiceUnitFiles(paths_.UnitRoots);
}

}  // namespace events::service
