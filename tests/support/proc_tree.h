// A throw-away process table in a temporary directory, laid out like the kernel's /proc, for
// readers given its root.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace support {

// A status file as the kernel writes it, with name and uid filled in; extra lines are appended.
inline std::string StatusText(const std::string& name,
                              const std::string& uid = "1000\t1000\t1000\t1000",
                              const std::string& extra = "") {
  return "Name:\t" + name +
         "\n"
         "Umask:\t0022\n"
         "State:\tS (sleeping)\n"
         "Tgid:\t4242\n"
         "Ngid:\t0\n"
         "Pid:\t4242\n"
         "PPid:\t1\n"
         "TracerPid:\t0\n"
         "Uid:\t" +
         uid +
         "\n"
         "Gid:\t1000\t1000\t1000\t1000\n"
         "FDSize:\t64\n"
         "Groups:\t4 24 27 1000 \n"
         "NStgid:\t4242\n"
         "VmPeak:\t  238620 kB\n"
         "VmSize:\t  238616 kB\n"
         "VmRSS:\t    9472 kB\n"
         "VmSwap:\t       0 kB\n"
         "Threads:\t3\n"
         "SigQ:\t0/63379\n"
         "Cpus_allowed_list:\t0-1\n"
         "voluntary_ctxt_switches:\t152\n"
         "nonvoluntary_ctxt_switches:\t7\n" +
         extra;
}

class ProcTree {
 public:
  ProcTree() = default;

  const std::string& Root() const { return dir_.Path(); }

  // Adds root/<pid>/ with a status file, a command line (arguments NUL-terminated as the kernel
  // writes them; raw text when cmdlineRaw is set) and an exe link ("" for none, as for a kernel
  // thread).
  // The short name ("comm") is the status file's Name, as the kernel writes both.
  void Add(const std::string& pid, const std::string& status, const std::string& cmdlineRaw,
           const std::string& exe) const {
    dir_.Write(pid + "/status", status);
    if (status.starts_with("Name:\t")) {
      const std::size_t end = status.find('\n');
      SetComm(pid, status.substr(6, end == std::string::npos ? std::string::npos : end - 6));
    }
    dir_.Write(pid + "/cmdline", cmdlineRaw);
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir_ / (pid + "/exe"));
  }

  // Adds a process of the given name whose command line is exe alone.
  void AddSimple(const std::string& pid, const std::string& name, const std::string& exe) const {
    Add(pid, StatusText(name), exe + std::string(1, '\0'), exe);
  }

  // Replaces the short name of pid, kept apart from its status file.
  void SetComm(const std::string& pid, const std::string& name) const {
    dir_.Write(pid + "/comm", name + "\n");
  }

  // Files and directories that are not processes.
  void AddOther(const std::string& name, bool directory) const {
    if (directory) {
      std::filesystem::create_directories(dir_ / name);
    } else {
      dir_.Write(name, "x");
    }
  }

  void Remove(const std::string& pid) const { std::filesystem::remove_all(dir_ / pid); }

 private:
  TempDir dir_;
};

}  // namespace support
