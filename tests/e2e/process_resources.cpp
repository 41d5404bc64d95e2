#include "e2e/process_resources.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {
namespace {

std::size_t entriesOf(const std::string& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace

std::optional<ProcessResources> ResourcesOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  if (!status) return std::nullopt;
  ProcessResources r;
  for (std::string line; std::getline(status, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "Threads:") words >> r.threads;
    if (key == "VmRSS:") words >> r.residentKiB;
  }
  r.descriptors = entriesOf(proc + "/fd");
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) ++r.mappings;
  return r;
}

std::optional<ProcessResources> SettledResourcesOf(pid_t pid, std::chrono::milliseconds bound) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  constexpr int kSameSamples = 10;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto last = ResourcesOf(pid);
  for (int same = 0; last && same < kSameSamples;) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kStep);
    auto now = ResourcesOf(pid);
    if (!now) return std::nullopt;
    same = now->threads == last->threads && now->descriptors == last->descriptors ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  // /proc/PID/task/TID/children needs a kernel option; the parent field of every stat does not.
  std::vector<pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses, so read after the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(it->path().filename()));
  }
  return children;
}

std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
  return out << r.threads << " threads, " << r.descriptors << " descriptors, " << r.mappings
             << " mappings, " << r.residentKiB << " KiB resident";
}

}  // namespace e2e
