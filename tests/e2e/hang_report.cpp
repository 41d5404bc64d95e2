// A test of this program still running after kReportAfter is reported on standard error with
// what its process and every process below it are doing (state, kernel wait, command line), once:
// the suite's time limit then kills the program without a word, and a hang that shows only on
// another machine would leave nothing to go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Below the suite's per-test limit (300 s), above any test's normal time.
constexpr auto kReportAfter = 240s;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct procInfo {
  pid_t parent = 0;
  std::string line;  // state, kernel wait, command line
};

// Every process of the machine by pid, with its parent and a line about it.
std::map<pid_t, procInfo> processes() {
  std::map<pid_t, procInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t parent = 0;
    rest >> state >> parent;
    std::string cmdline = readFile(entry.path() / "cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    std::string threads;
    for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", ec)) {
      const std::string taskStat = readFile(task.path() / "stat");
      const auto at = taskStat.rfind(')');
      const char taskState =
          at != std::string::npos && at + 2 < taskStat.size() ? taskStat[at + 2] : '?';
      threads += " " + task.path().filename().string() + ":" + taskState + "/" +
                 readFile(task.path() / "wchan");
    }
    out[std::stoi(name)] = {parent, std::string(1, state) + " threads" + threads + " | " + cmdline};
  }
  return out;
}

void report(const std::string& test) {
  std::fprintf(stderr, "\n==== %s still running after %lld s; its processes:\n", test.c_str(),
               static_cast<long long>(kReportAfter.count()));
  const auto all = processes();
  std::vector<std::pair<pid_t, int>> todo{{::getpid(), 0}};
  while (!todo.empty()) {
    const auto [pid, depth] = todo.back();
    todo.pop_back();
    const auto it = all.find(pid);
    if (it == all.end()) continue;
    std::fprintf(stderr, "%*s%d %s\n", depth * 2, "", static_cast<int>(pid),
                 it->second.line.c_str());
    for (const auto& [child, info] : all) {
      if (info.parent == pid) todo.push_back({child, depth + 1});
    }
  }
  std::fflush(stderr);
}

class hangReporter : public ::testing::EmptyTestEventListener {
 public:
  hangReporter()
      : watcher_([this] {
          std::unique_lock<std::mutex> hold(lock_);
          while (!ending_) {
            if (running_.empty()) {
              changed_.wait(hold);
              continue;
            }
            const std::string test = running_;
            const auto began = began_;
            if (changed_.wait_until(hold, began + kReportAfter) == std::cv_status::timeout &&
                running_ == test && began_ == began) {
              report(test);
              running_.clear();
            }
          }
        }) {}
  ~hangReporter() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    began_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> hold(lock_);
    running_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::string running_;
  std::chrono::steady_clock::time_point began_;
  bool ending_ = false;
  std::thread watcher_;  // last: started once the members it reads exist
};

// Appended before the test program's main runs the tests; the listener list owns it.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new hangReporter);
  return true;
}();

}  // namespace
