// Runs the built daemon as a child process for end-to-end tests: chosen argument 0, arguments and
// working directory, standard output captured, waits bounded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/built_program.h"
#include "support/temp_dir.h"

namespace e2e {

using support::ReadFile;
using support::TempDir;

// The daemon built beside the tests.
std::string DaemonBinary();

class DaemonProcess {
 public:
  // Starts the daemon with argv = {argv0, args...} in cwd (through the emulator in a cross build).
  DaemonProcess(const std::string& argv0, const std::vector<std::string>& args,
                const std::string& cwd);
  // Starts command as it is in cwd: a program of the machine, or a command made by
  // support::BuiltCommand.
  DaemonProcess(support::Command command, const std::string& cwd);
  // Kills the child if it still runs.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // The exit status once the child has ended within bound; nullopt if it is still running. A
  // child ended by a signal gives 128 + the signal number.
  std::optional<int> WaitExit(std::chrono::milliseconds bound);
  void Signal(int sig);
  pid_t Pid() const { return pid_; }
  // Everything the child wrote to standard output; complete once WaitExit gave a status.
  std::string Stdout();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int outFd_ = -1;
  std::string out_;
  std::thread reader_;
  std::atomic<bool> readerDone_{false};
  std::atomic<bool> readerGiveUp_{false};
  // Joins the reader once the daemon has ended, giving up on a pipe held open by another process.
  void joinReader();
};

// A listening Unix-domain socket standing in for one of the agent's sockets.
class UnixListener {
 public:
  explicit UnixListener(const std::string& path);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Accepts one connection within bound and keeps it open; false when none came.
  bool AcceptWithin(std::chrono::milliseconds bound);
  // Whether the accepted connection has been closed by the peer, waiting up to bound.
  bool PeerClosedWithin(std::chrono::milliseconds bound);

 private:
  int fd_ = -1;
  std::vector<int> accepted_;
};

// Waits until the file at path holds text (the daemon writes its log in the background of the
// test), up to bound; gives the last content read.
std::optional<std::string> WaitForFileContaining(const std::string& path, const std::string& text,
                                                 std::chrono::milliseconds bound);

}  // namespace e2e
