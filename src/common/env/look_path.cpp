#include "common/env/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace common::env {
namespace {

bool isExecutableFile(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0 && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

errors::Result<std::string> LookPath(std::string_view program, std::string_view path) {
  const std::string name(program);
  if (name.empty()) return {std::string(), errors::New("exec: no command")};
  if (name.find('/') != std::string::npos) return {name, nullptr};
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string file(dir);
    if (file.back() != '/') file += '/';
    file += name;
    if (isExecutableFile(file)) return {file, nullptr};
  }
  return {std::string(), errors::New("exec: \"" + name + "\": executable file not found in $PATH")};
}

std::string SearchPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return kDefaultSearchPath;
  std::string fixed;
  std::string_view rest(path);
  while (true) {
    const std::size_t end = rest.find(':');
    const std::string_view dir = rest.substr(0, end);
    if (!dir.empty() && dir.front() == '/') {
      if (!fixed.empty()) fixed += ':';
      fixed += dir;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return fixed;
}

errors::Result<std::string> LookPath(std::string_view program) {
  return LookPath(program, SearchPath());
}

}  // namespace common::env
