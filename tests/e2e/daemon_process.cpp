#include "e2e/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/eventually.h"
#include "support/started_spawn.h"

extern char** environ;

namespace e2e {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string DaemonBinary() { return support::BuiltProgram("platform-viduvuda-ravadi"); }

DaemonProcess::DaemonProcess(const std::string& argv0, const std::vector<std::string>& args,
                             const std::string& cwd)
    : DaemonProcess(support::BuiltCommand(DaemonBinary(), argv0, args), cwd) {}

DaemonProcess::DaemonProcess(support::Command command, const std::string& cwd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe2");
  outFd_ = pipeFds[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = command.Argv();
  int rc = support::StartedSpawn(&pid_, [&](pid_t* pid) {
    return posix_spawn(pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (rc != 0) {
    errno = rc;
    fail("posix_spawn " + command.program);
  }
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      // Polled, so that once the daemon has ended the reader gives up on a pipe that a process
      // the daemon left behind still holds open, instead of holding up the test's end.
      pollfd p{outFd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready == 0) {
        if (readerGiveUp_.load()) {
          std::fprintf(stderr, "daemon %d ended but its standard output is still held open\n",
                       static_cast<int>(pid_));
          break;
        }
        continue;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      ssize_t n = ::read(outFd_, buffer, sizeof buffer);
      if (n > 0) {
        out_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    readerDone_ = true;
  });
}

namespace {

// Kills the children the daemon has now, read from /proc: a child stalled before it could run its
// program (seen under user-mode emulation) would keep the test's output pipes open after the
// daemon is gone.
void killChildrenOf(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) ::kill(child, SIGKILL);
  }
}

}  // namespace

DaemonProcess::~DaemonProcess() {
  if (!status_ && pid_ > 0) {
    killChildrenOf(pid_);
    ::kill(pid_, SIGKILL);
    int ws;
    ::waitpid(pid_, &ws, 0);
  }
  joinReader();
  if (outFd_ >= 0) ::close(outFd_);
}

std::optional<int> DaemonProcess::WaitExit(std::chrono::milliseconds bound) {
  bool ended = support::Eventually(
      [&] {
        if (status_) return true;
        int ws = 0;
        if (::waitpid(pid_, &ws, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return true;
      },
      bound);
  if (!ended) return std::nullopt;
  // Standard output may still be held by nothing else; the reader ends at its end.
  joinReader();
  return status_;
}

void DaemonProcess::joinReader() {
  if (!reader_.joinable()) return;
  // What the daemon wrote before it ended is in the pipe already: a short grace to drain it.
  support::Eventually([&] { return readerDone_.load(); }, std::chrono::seconds(5));
  readerGiveUp_ = true;
  reader_.join();
}

void DaemonProcess::Signal(int sig) {
  // Once the child is reaped, the kernel may give its pid to another process.
  if (!status_) ::kill(pid_, sig);
}

// Complete once WaitExit has returned a status, because that joins the reader.
std::string DaemonProcess::Stdout() { return out_; }

UnixListener::UnixListener(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind " + path);
  if (::listen(fd_, 8) != 0) fail("listen");
}

UnixListener::~UnixListener() {
  for (int fd : accepted_) ::close(fd);
  ::close(fd_);
}

bool UnixListener::AcceptWithin(std::chrono::milliseconds bound) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  accepted_.push_back(fd);
  return true;
}

bool UnixListener::PeerClosedWithin(std::chrono::milliseconds bound) {
  if (accepted_.empty()) return false;
  pollfd p{accepted_.back(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  char c;
  // Poll also wakes for data or a reset; only an orderly end reads as 0. A waiting data byte is
  // consumed and gives false.
  return ::recv(accepted_.back(), &c, 1, MSG_DONTWAIT) == 0;
}

// Returns the last content read even when the text never appeared, so callers must still check for
// it.
std::optional<std::string> WaitForFileContaining(const std::string& path, const std::string& text,
                                                 std::chrono::milliseconds bound) {
  std::optional<std::string> content;
  support::Eventually(
      [&] {
        content = ReadFile(path);
        return content && content->find(text) != std::string::npos;
      },
      bound);
  return content;
}

}  // namespace e2e
