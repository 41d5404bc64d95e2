// Children running a copy of sleep under a name of the test's own (the copy's file name, so the
// process's name and executable path), killed and reaped at the end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/started_spawn.h"
#include "support/temp_dir.h"

extern char** environ;

namespace support {

class Sleepers {
 public:
  explicit Sleepers(const TempDir& dir) : dir_(dir) {}
  ~Sleepers() {
    while (!children_.empty()) Stop(children_.begin()->first);
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

  pid_t Start(const std::string& name) {
    const std::string path = dir_ / name;
    if (!std::filesystem::exists(path)) std::filesystem::copy_file("/bin/sleep", path);
    std::string arg0 = path, arg1 = "1000";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(StartedSpawn(&pid,
                           [&](pid_t* child) {
                             return ::posix_spawn(child, path.c_str(), nullptr, nullptr, argv,
                                                  environ);
                           }),
              0);
    children_[pid] = name;
    return pid;
  }

  void Stop(pid_t pid) {
    if (!children_.erase(pid)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

 private:
  const TempDir& dir_;
  std::map<pid_t, std::string> children_;
};

}  // namespace support
