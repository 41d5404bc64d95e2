// The production Runner over posix_spawn, with a poll loop that reads both outputs without
// deadlock and notices cancellation, the deadline and the output limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/env/child_environment.h"
#include "common/env/look_path.h"
#include "common/env/runner.h"
#include "common/runtime/util/errno_text.h"
#include "common/sync/clock.h"
#include "common/sync/timer.h"
#include "common/sync/unique_fd.h"

namespace common::env {
namespace {

using common::runtime::util::ErrnoText;

class spawnSetup {
 public:
  spawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;
  ~spawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// A started child that is always reaped: when the run is left before it ended, its whole process
// group is killed first.
class child {
 public:
  explicit child(pid_t pid) : pid_(pid) {}
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() {
    if (!reaped_) killAndReap();
  }
  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  int status() const { return status_; }

  // Reaps the child if it has ended; never waits.
  bool tryReap() {
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      status_ = st;
    }
    return reaped_;
  }

  void killAndReap() {
    // The group id is the child's pid, which stays taken until the child is reaped below. The
    // child itself is killed too: one that has not yet made its group (an emulated spawn that
    // stalls before it) would otherwise be waited for without end.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    reaped_ = true;
    status_ = st;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

// sigfillset leaves out the two signals the C library keeps for its threads (32 and 33), and the
// spawn would then hand them to the child ignored; they are set here bit by bit, as sigaddset
// refuses them.
void addLibrarySignals(sigset_t& set) {
  static_assert(sizeof(set.__val[0]) * 8 >= 33);
  for (int sig = 32; sig <= 33 && sig < SIGRTMIN; ++sig) {
    set.__val[0] |= 1UL << (sig - 1);
  }
}

errors::Error statusError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? nullptr : errors::New("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* descr = ::sigdescr_np(sig);
    std::string text = descr != nullptr ? descr : "signal " + std::to_string(sig);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    if (WCOREDUMP(status)) text += " (core dumped)";
    return errors::New("signal: " + text);
  }
  return errors::New("unknown wait status " + std::to_string(status));
}

// One output of the child being collected.
struct output {
  common::sync::UniqueFd fd;
  std::string* into;
};

class run {
 public:
  // expired is set (and wakeFd written) once the run's deadline has come.
  run(const sync::Context& ctx, const RunLimits& limits, child& c, int wakeFd,
      const std::atomic<bool>& expired)
      : ctx_(ctx), limits_(limits), child_(c), wakeFd_(wakeFd), expired_(expired) {}

  // Reads both outputs to their end, then waits for the child; returns the error that cut the
  // run short, if any.
  errors::Error collect(output& out, output& err) {
    while (out.fd.get() >= 0 || err.fd.get() >= 0) {
      pollfd fds[3];
      nfds_t n = 0;
      fds[n++] = {wakeFd_, POLLIN, 0};
      output* order[2] = {nullptr, nullptr};
      for (output* o : {&out, &err}) {
        if (o->fd.get() < 0) continue;
        order[n - 1] = o;
        fds[n++] = {o->fd.get(), POLLIN, 0};
      }
      if (auto e = waitReady(fds, n)) return e;
      for (nfds_t i = 1; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (auto e = drain(*order[i - 1])) return e;
      }
    }
    return awaitExit();
  }

 private:
  errors::Error waitReady(pollfd* fds, nfds_t n, int cap = -1) {
    while (true) {
      if (ctx_.Cancelled()) return ErrCancelled();
      if (expired_.load(std::memory_order_acquire)) return ErrDeadlineExceeded();
      int r = ::poll(fds, n, cap);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errors::New("poll: " + ErrnoText(errno));
      if (ctx_.Cancelled()) return ErrCancelled();
      if (expired_.load(std::memory_order_acquire)) return ErrDeadlineExceeded();
      if (r > 0 || cap >= 0) return nullptr;
    }
  }

  // Reads what one output has ready; closes it at its end.
  errors::Error drain(output& o) {
    char buf[65536];
    ssize_t r;
    do r = ::read(o.fd.get(), buf, sizeof buf);
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
      o.fd.reset();  // end of the output, or a read error that ends it just the same
      return nullptr;
    }
    std::size_t room = limits_.OutputLimit - std::min(limits_.OutputLimit, o.into->size());
    o.into->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
    if (static_cast<std::size_t>(r) > room) return ErrOutputTooLarge();
    return nullptr;
  }

  errors::Error awaitExit() {
    common::sync::UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child_.pid(), 0)));
    while (!child_.tryReap()) {
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {pidFd.get(), POLLIN, 0}};
      // Without a process descriptor (an old kernel) the exit is looked for every 20 ms.
      if (auto e = waitReady(fds, pidFd.get() >= 0 ? 2 : 1, pidFd.get() >= 0 ? -1 : 20)) return e;
    }
    return nullptr;
  }

  const sync::Context& ctx_;
  const RunLimits& limits_;
  child& child_;
  int wakeFd_;
  const std::atomic<bool>& expired_;
};

class processRunner final : public Runner {
 public:
  RunResult Run(const sync::Context& ctx, const RunLimits& limits, const std::string& program,
                const std::vector<std::string>& args) const override {
    RunResult result;
    auto [file, lookErr] = LookPath(program);
    if (lookErr) {
      result.Err = lookErr;
      return result;
    }
    if (ctx.Cancelled()) {
      result.Err = ErrCancelled();
      return result;
    }
    auto startError = [&](const std::string& what, int err) {
      result.Err = errors::New(what + ": " + ErrnoText(err));
      return result;
    };

    common::sync::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0) return startError("open /dev/null", errno);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return startError("pipe", errno);
    output out{common::sync::UniqueFd(outPipe[0]), &result.Stdout};
    common::sync::UniqueFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return startError("pipe", errno);
    output err{common::sync::UniqueFd(errPipe[0]), &result.Stderr};
    common::sync::UniqueFd errWrite(errPipe[1]);
    common::sync::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) return startError("eventfd", errno);

    spawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, devNull.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), STDERR_FILENO);
    // Descriptors of other libraries may lack close-on-exec; none of them reaches the child.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    addLibrarySignals(all);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::vector<std::string> childEnv = ChildEnvironment();
    std::vector<char*> envp;
    envp.reserve(childEnv.size() + 1);
    for (const auto& e : childEnv) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc =
        ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    outWrite.reset();
    errWrite.reset();
    devNull.reset();
    if (rc != 0) return startError("fork/exec " + file, rc);

    child c(pid);
    errors::Error cutShort;
    {
      int wakeFd = wake.get();
      auto wakeRun = [wakeFd] {
        uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
      };
      sync::Registration onCancel = ctx.OnCancel(wakeRun);
      std::atomic<bool> expired{false};
      sync::Timer deadline;
      if (limits.Deadline != std::chrono::steady_clock::time_point::max()) {
        deadline = sync::AfterFunc(limits.Deadline - sync::Now(), [&expired, wakeRun] {
          expired.store(true, std::memory_order_release);
          wakeRun();
        });
      }
      cutShort = run(ctx, limits, c, wakeFd, expired).collect(out, err);
    }
    if (cutShort) {
      c.killAndReap();
      result.Err = cutShort;
      return result;
    }
    result.Err = statusError(c.status());
    return result;
  }
};

}  // namespace

const errors::Error& ErrCancelled() {
  static const errors::Error e = errors::New("context canceled");
  return e;
}

const errors::Error& ErrDeadlineExceeded() {
  static const errors::Error e = errors::New("context deadline exceeded");
  return e;
}

const errors::Error& ErrOutputTooLarge() {
  static const errors::Error e = errors::New("command output exceeds the size limit");
  return e;
}

bool IsCutShort(const errors::Error& err) {
  return err != nullptr &&
         (err == ErrCancelled() || err == ErrDeadlineExceeded() || err == ErrOutputTooLarge());
}

std::shared_ptr<const Runner> ProcessRunner() {
  static const std::shared_ptr<const Runner> runner = std::make_shared<processRunner>();
  return runner;
}

}  // namespace common::env
