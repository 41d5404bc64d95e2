/*
 * Treats paths as text: Clean splits at the slashes and rebuilds the shortest form, and Dir, Join
 * and Abs pass what they build through it. Base and Ext only cut the string they are given. The
 * system is asked only by Abs, and only for a path without a leading slash, which it joins to the
 * working directory.
 */
#include "common/runtime/util/filepath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/runtime/util/errno_text.h"

namespace common::runtime::util {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it; with none left it is dropped under a root and kept
      // otherwise. So "/a/../../b" gives "/b", while "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Elements that cancel out entirely, as in "a/..", leave nothing, which stands for the current
  // directory.
  return out.empty() ? "." : out;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves one slash of "///"; cutting after it below would return an empty name.
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in the part handed to Clean, so "/agent" gives "/" and not ".".
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return Clean(dir);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Joining an empty a with a slash would turn the relative "b" into "/b".
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

namespace {

bool sameFile(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The working directory as the shell names it: $PWD when it is absolute and denotes the same
// directory (it keeps symbolic links the user went through), else the physical path.
errors::Result<std::string> workingDirectory() {
  const char* pwd = std::getenv("PWD");
  // PWD is only an environment variable and may be stale or unset, so it counts only if it leads
  // to the same device and inode as ".".
  if (pwd != nullptr && pwd[0] == '/' && sameFile(pwd, ".")) return {pwd, nullptr};
  std::string buf(4096, '\0');
  // ERANGE means the buffer is too small for the path: it doubles until the path fits, and other
  // errors end the search.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {"", errors::New("getwd: " + ErrnoText(errno))};
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return {buf, nullptr};
}

}  // namespace

errors::Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return {Clean(path), nullptr};
  auto [wd, err] = workingDirectory();
  if (err) return {"", err};
  return {Join(wd, path), nullptr};
}

}  // namespace common::runtime::util
