#include "e2e/process_resources.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

std::optional<support::ProcFigures> SettledFigures(pid_t pid, std::chrono::milliseconds bound) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  constexpr int kSameSamples = 10;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto last = support::ReadProcFigures(pid);
  for (int same = 0; same < kSameSamples;) {
    if (last.threads == 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kStep);
    auto now = support::ReadProcFigures(pid);
    same = now.threads == last.threads && now.descriptors == last.descriptors ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  // /proc/PID/task/TID/children needs a kernel option; the parent field of every stat does not.
  std::vector<pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses, so read after the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid)
      children.push_back(std::stoi(it->path().filename()));
  }
  return children;
}

}  // namespace e2e
