// Real systemd, dpkg and rpm for tests, through tests/support/real/real-parts: a private namespace
// (systemd as its PID 1 over test units, a private dpkg database) that ends with the object, and
// test packages. Where the machine cannot give them, Unavailable() says what is missing in one
// line, for GTEST_SKIP.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/started_spawn.h"
#include "support/temp_dir.h"

namespace support::real {

inline std::string Script() { return std::string(SOURCE_DIR) + "/tests/support/real/real-parts"; }

// Exit status of the script when the machine lacks what it needs.
inline constexpr int kUnavailable = 77;

struct Outcome {
  int status = -1;     // exit status; 128 + signal when killed
  std::string output;  // standard output and standard error together
};

// Runs argv to its end, its output captured. The programs run here end by themselves (the script
// bounds its own waits); one still running after bound is killed with its process group, its
// status then -1, so that a test fails with what it printed instead of waiting without end.
inline Outcome RunProgram(const std::vector<std::string>& argv,
                          std::chrono::seconds bound = std::chrono::seconds(120)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = StartedSpawn(&pid, [&](pid_t* child) {
    return ::posix_spawnp(child, args[0], &actions, &attr, args.data(), environ);
  });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  Outcome out;
  if (rc != 0) {
    ::close(fds[0]);
    out.output = "cannot start " + argv[0];
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool killed = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
      out.output += "\n[" + argv[0] + " killed: still running after " +
                    std::to_string(bound.count()) + " s]\n";
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0)
      out.output.append(buf, std::size_t(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(fds[0]);
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  out.status = killed ? -1 : WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return out;
}

// The last line of a program's output, without its line end.
inline std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);
}

// The one line of the script that names what is missing.
inline std::string UnavailableLine(const std::string& output) {
  const std::string mark = "unavailable: ";
  auto at = output.rfind(mark);
  if (at == std::string::npos) return output;
  at += mark.size();
  return output.substr(at, output.find('\n', at) - at);
}

struct NamespaceOptions {
  std::string units = "";   // unit directory: systemd runs over it
  std::string target = "";  // the unit systemd starts
  std::string dpkg = "";    // "", "empty", "overlay" or "broken"
};

// A private namespace, started at construction and ended (every process in it, its cgroups) at
// destruction; its state lives in a temporary directory of its own.
class Namespace {
 public:
  explicit Namespace(const NamespaceOptions& options) {
    // Ended with this process too, should it be killed before its destructors run.
    std::vector<std::string> argv{Script(), "start", dir_.Path(), "--owner",
                                  std::to_string(::getpid())};
    if (!options.units.empty())
      argv.insert(argv.end(), {"--units", options.units, "--target", options.target});
    if (!options.dpkg.empty()) argv.insert(argv.end(), {"--dpkg", options.dpkg});
    Outcome started = RunProgram(argv);
    if (started.status == kUnavailable) {
      unavailable_ = UnavailableLine(started.output);
      return;
    }
    if (started.status != 0) throw std::runtime_error("real-parts start failed: " + started.output);
    pid_ = std::stoi(LastLine(started.output));
    running_ = true;
  }
  ~Namespace() {
    if (running_) RunProgram({Script(), "stop", dir_.Path()});
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  // Set when the machine could not give the namespace: what is missing.
  const std::optional<std::string>& Unavailable() const { return unavailable_; }
  // The host PID of the namespace's first process (systemd, when it runs).
  int Pid() const { return pid_; }
  // The words that run a program inside: Enter() + {"systemctl", "stop", "x.service"}.
  std::vector<std::string> Enter() const { return {Script(), "run", dir_.Path()}; }
  Outcome Run(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = Enter();
    argv.insert(argv.end(), command.begin(), command.end());
    return RunProgram(argv);
  }
  // The cgroup directory made for systemd ("" without one).
  std::string CgroupDir() const { return LastLine(ReadFile(dir_ / "cgroup").value_or("")); }
  // What systemd wrote to its console.
  std::string Console() const { return ReadFile(dir_ / "console").value_or(""); }

 private:
  TempDir dir_;
  std::optional<std::string> unavailable_;
  int pid_ = -1;
  bool running_ = false;
};

// A package without files for dpkg (architecture all), built into dir; gives its path.
inline std::string BuildDeb(const TempDir& dir, const std::string& name,
                            const std::string& version) {
  const std::string file = dir / (name + "_" + version + "_all.deb");
  Outcome built = RunProgram({Script(), "deb", name, version, file});
  if (built.status != 0) throw std::runtime_error("building " + file + " failed: " + built.output);
  return file;
}

// A noarch package without files for rpm, built into dir; gives its path, or nullopt (with the
// reason in why) when rpmbuild is missing.
inline std::optional<std::string> BuildRpm(const TempDir& dir, const std::string& name,
                                           const std::string& version, std::string& why) {
  Outcome built = RunProgram({Script(), "rpm", name, version, dir.Path()});
  if (built.status == kUnavailable) {
    why = UnavailableLine(built.output);
    return std::nullopt;
  }
  if (built.status != 0) throw std::runtime_error("building " + name + " failed: " + built.output);
  return LastLine(built.output);
}

}  // namespace support::real
