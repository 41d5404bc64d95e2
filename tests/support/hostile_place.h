// A hostile place for the daemon, as a test can make one as root: an unprivileged user (nobody)
// who plants files in a directory every user may write, and a private mount namespace where a
// program is hidden or a small file system stands in for a full disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/real_parts.h"

namespace support {

// What the machine lacks for these tests (root, a private mount namespace, runuser and the user
// nobody), or empty.
inline std::string HostilePlaceMissing() {
  if (::geteuid() != 0) return "not root";
  if (real::RunProgram({"unshare", "--mount", "--propagation", "private", "true"}).status != 0)
    return "no private mount namespace (unshare --mount)";
  if (real::RunProgram({"runuser", "-u", "nobody", "--", "true"}).status != 0)
    return "cannot run as nobody (runuser -u nobody)";
  return "";
}

// The ids of the user nobody (from the program it runs: no user database lookups here).
inline uid_t NobodyUid() {
  const auto out = real::RunProgram({"runuser", "-u", "nobody", "--", "id", "-u"});
  return static_cast<uid_t>(std::stoul(real::LastLine(out.output)));
}

// Runs script with /bin/sh as nobody, to its end.
inline real::Outcome AsNobody(const std::string& script) {
  return real::RunProgram({"runuser", "-u", "nobody", "--", "/bin/sh", "-c", script});
}

// A directory every user may add files to, like /tmp (sticky, 01777), at dir/name; dir is made
// searchable for every user so that nobody reaches it.
inline std::string SharedDirectory(const std::string& dir, const std::string& name) {
  ::chmod(dir.c_str(), 0711);
  const std::string shared = (std::filesystem::path(dir) / name).string();
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  return shared;
}

// Launcher words (see e2e::AgentLink::Launcher) that run a program in a private mount namespace,
// after setup (shell commands; the program's words are "$@"): the mounts end with it.
inline std::vector<std::string> InPrivateMounts(const std::string& setup) {
  return {"/usr/bin/unshare", "--mount", "--propagation",           "private",
          "/bin/sh",          "-c",      setup + " && exec \"$@\"", "sh"};
}

}  // namespace support
