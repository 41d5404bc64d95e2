// What a running process holds, read from /proc/PID: threads, descriptors, mappings, memory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace support {

struct ProcFigures {
  long threads = 0;
  long descriptors = 0;
  long mappings = 0;   // lines of /proc/PID/maps
  long vmSizeKiB = 0;  // address space
  long vmRSSKiB = 0;   // resident now
  long vmHWMKiB = 0;   // resident at the peak (since start or ResetPeak)

  std::string Describe() const {
    std::ostringstream out;
    out << "threads " << threads << ", descriptors " << descriptors << ", mappings " << mappings
        << ", VmSize " << vmSizeKiB << " KiB, VmRSS " << vmRSSKiB << " KiB, VmHWM " << vmHWMKiB
        << " KiB";
    return out.str();
  }
};

inline ProcFigures ReadProcFigures(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcFigures f;
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "Threads:") f.threads = value;
    if (key == "VmSize:") f.vmSizeKiB = value;
    if (key == "VmRSS:") f.vmRSSKiB = value;
    if (key == "VmHWM:") f.vmHWMKiB = value;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    f.descriptors++;
  }
  std::ifstream maps(dir + "/maps");
  for (std::string line; std::getline(maps, line);) f.mappings++;
  return f;
}

// Sets the peak (VmHWM) back to what is resident now, so the next reading shows the peak of
// what happens in between.
inline bool ResetPeak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

}  // namespace support
