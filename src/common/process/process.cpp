/*
 * Reads process ids, names and executables from the tree under a given root. GetRunningProcesses
 * lists ids with Pids and passes each to NewProcess, whose records hold only id and root; Name
 * later fills the other fields from the status file, while Exe reads a link and stores nothing.
 * Each call goes back to the file system, so a process may end between any two of them.
 */
#include "common/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/get_env.h"
#include "common/process/parse_int.h"
#include "common/process/proc_file.h"
#include "common/process/status.h"

namespace common::process {
namespace {

// The command line of one process, read on demand by the long-name rule.
class CmdlineFile final : public FirstArgumentSource {
 public:
  // Keeps a reference to root, so the string must outlive this object; Name uses it only within
  // its own call.
  CmdlineFile(const std::string& root, int32_t pid) : root_(root), pid_(pid) {}
  errors::Error Read(std::string_view& arg, bool& any) override {
    // Shared by all objects on the thread, so the next Read there overwrites the bytes arg points
    // to.
    thread_local ReadBuffer buf(kMaxArgumentBytes);
    const std::string path = PathBelow(root_, {std::to_string(pid_), "cmdline"});
    if (int err = ReadFirstArgument(path.c_str(), buf, any)) return PathError("open", path, err);
    arg = buf.View();
    return nullptr;
  }

 private:
  const std::string& root_;
  int32_t pid_;
};

// The status buffer of the calling thread, so that reading many processes allocates once.
ReadBuffer& statusBuffer() {
  thread_local ReadBuffer buf(kUsualStatusBytes);
  return buf;
}

}  // namespace

errors::Result<std::string> Process::Name() {
  const std::string path = PathBelow(root_, {std::to_string(Pid), "status"});
  ReadBuffer& usual = statusBuffer();
  std::optional<ReadBuffer> large;
  int err = ReadFile(path.c_str(), usual);
  // Only EFBIG leads to a second read, with 1 MiB in place of 64 KiB; large is then engaged and is
  // the buffer parsed below.
  if (err == EFBIG) err = ReadFile(path.c_str(), large.emplace(kMaxStatusBytes));
  if (err) return {std::string(), PathError("open", path, err)};
  const ReadBuffer& buf = large ? *large : usual;
  CmdlineFile cmdline(root_, Pid);
  if (auto fillErr = FillFromStatus(buf.View(), *this, cmdline)) return {std::string(), fillErr};
  return {name, nullptr};
}

errors::Result<std::string> Process::Exe() const {
  const std::string path = PathBelow(root_, {std::to_string(Pid), "exe"});
  std::string target;
  if (int err = ReadLink(path.c_str(), target)) {
    return {std::string(), PathError("readlink", path, err)};
  }
  return {std::move(target), nullptr};
}

errors::Result<std::vector<int32_t>> Pids(const std::string& root) {
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return {{}, PathError("open", root, errno)};
  std::vector<int32_t> pids;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, cleared beforehand, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (auto pid = ParseInt(entry->d_name, 32)) pids.push_back(static_cast<int32_t>(*pid));
  }
  // Saved first because closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return {{}, PathError("readdirent", root, err)};
  return {std::move(pids), nullptr};
}

errors::Result<Process> NewProcess(const std::string& root, int32_t pid) {
  const std::string path = PathBelow(root, {std::to_string(pid)});
  // The open only tests that the entry can be opened; the descriptor is not kept.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {Process(pid, root), PathError("open", path, errno)};
  ::close(fd);
  return {Process(pid, root), nullptr};
}

errors::Result<std::vector<Process>> GetRunningProcesses(const std::string& root) {
  auto [pids, err] = Pids(root);
  if (err) return {{}, err};
  std::vector<Process> processes;
  processes.reserve(pids.size());
  for (int32_t pid : pids) {
    auto [process, openErr] = NewProcess(root, pid);
    // Any open error drops the entry without failing the listing.
    if (!openErr) processes.push_back(std::move(process));
  }
  return {std::move(processes), nullptr};
}

}  // namespace common::process
