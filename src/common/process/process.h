// The process table reader: process ids, names and executables from the kernel's process file
// system under a root the caller gives (/proc, or a host's table mounted elsewhere).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::process {

inline constexpr char kProcRoot[] = "/proc";

// The ids of a "Uid" or "Gid" line. The kernel writes four (real, effective, saved, file
// system); further ones are checked like the others but not kept.
struct IdList {
  std::array<uint32_t, 4> ids{};
  std::size_t count = 0;

  bool operator==(const IdList&) const = default;
};

// One process of the table under root: its id and the values of its status file read so far.
class Process {
 public:
  Process() = default;
  explicit Process(int32_t pid, std::string root = kProcRoot) : Pid(pid), root_(std::move(root)) {}

  // Reads the status file, then gives the name: the status "Name", or for a name of 15 bytes or
  // more the last path element of the first command-line argument when that begins with it (the
  // kernel cuts names at 15 bytes). Any value of the file that does not parse fails the read.
  errors::Result<std::string> Name();
  // The target of the "exe" link, unchanged (a deleted file keeps the kernel's suffix).
  errors::Result<std::string> Exe() const;

  int32_t Pid = 0;
  // Filled from the status file by Name().
  std::string name;
  char state = 0;
  int32_t ppid = 0;
  IdList uids, gids;
  uint64_t rssBytes = 0, vmsBytes = 0, swapBytes = 0;
  int32_t numThreads = 0;
  int64_t voluntaryCtxSwitches = 0, involuntaryCtxSwitches = 0;

 private:
  std::string root_ = kProcRoot;
};

// The decimal entries of root, in directory order; "self", "sys" and the like are
// skipped.
errors::Result<std::vector<int32_t>> Pids(const std::string& root);

// A record holding pid alone when the process's directory can be opened.
errors::Result<Process> NewProcess(const std::string& root, int32_t pid);

// Every running process; those that end between the listing and the opening are left out.
errors::Result<std::vector<Process>> GetRunningProcesses(const std::string& root);

}  // namespace common::process
