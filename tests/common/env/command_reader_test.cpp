/*
 * Checks how EnvImpl and ProcessRunner start programs, collect their output and choose an error,
 * and how LookPath and GetFileReader find and open files. Tests write small shell scripts into a
 * temporary directory, run them for real and compare output and error text. Runs that block go to
 * another thread, so that the test can cancel them, move a clock or bound the wait. Some tests
 * change state of the whole process, such as PATH, the working directory or signal handling, and
 * put it back afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "common/env/look_path.h"
#include "common/sync/clock.h"
#include "common/sync/context.h"
#include "support/built_program.h"
#include "support/eventually.h"
#include "support/manual_time.h"
#include "support/temp_dir.h"

namespace common::env {
namespace {

using namespace std::chrono_literals;

// Reads to the first error, which at a normal end is EOF, and drops that error. The bytes are
// appended before the error is looked at, so a read that gives both loses nothing.
std::string readAll(ReadCloser& r) {
  std::string out;
  char buf[4096];
  while (true) {
    auto [n, err] = r.Read(buf, sizeof buf);
    out.append(buf, n);
    if (err) return out;
  }
}

// An executable shell script in dir.
std::string script(const support::TempDir& dir, const std::string& name, const std::string& body) {
  // The first line names the interpreter, which lets the kernel execute the file directly once it
  // has its execute permission.
  std::string path = dir.Write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

using support::Eventually;

TEST(GetCommandReader, ChoosesTheErrorByWhichOutputsHoldText) {
  support::TempDir dir;
  struct Case {
    const char* body;
    std::string out;
    std::string err;  // empty: no error
  };
  // Text on standard output suppresses the error, whatever the status. Without it, text on
  // standard error becomes the error, untrimmed and even at status 0. The exit status or signal is
  // the error only when both outputs are empty.
  const Case cases[] = {
      {"echo line; exit 1", "line\n", ""},
      {"echo out; echo noise >&2; exit 2", "out\n", ""},
      {"exit 0", "", ""},
      {"exit 3", "", "exit status 3"},
      {"printf ' boom \\n' >&2; exit 0", "", " boom \n"},
      {"echo boom >&2; exit 4", "", "boom\n"},
      {"kill -KILL $$", "", "signal: killed"},
  };
  EnvImpl env;
  int n = 0;
  for (const auto& c : cases) {
    auto prog = script(dir, "case" + std::to_string(n++), c.body);
    auto [stream, err] = env.GetCommandReader(sync::Background(), prog, {});
    // The stream is present even beside an error, so a caller may read it in either case.
    ASSERT_NE(stream, nullptr) << c.body;
    EXPECT_EQ(readAll(*stream), c.out) << c.body;
    EXPECT_EQ(err ? err->Error() : "", c.err) << c.body;
  }
}

// Only a run that ended by itself with status 0 is an answer: what a killed or failing program
// printed may be cut anywhere.
TEST(GetCompleteCommandReader, AFailedRunIsAnErrorWhateverItPrinted) {
  support::TempDir dir;
  struct Case {
    const char* body;
    std::string err;  // empty: no error
  };
  // Here output hides no failure: status 2 is reported although both streams hold text. Standard
  // error words the error only for a failed run with empty standard output, and at status 0 its
  // noise is ignored.
  const Case cases[] = {
      {"echo line; exit 1", "exit status 1"},
      {"echo out; echo noise >&2; exit 2", "exit status 2"},
      {"echo partial; kill -KILL $$", "signal: killed"},
      {"echo partial; kill -TERM $$", "signal: terminated"},
      {"echo out; echo noise >&2", ""},
      {"exit 3", "exit status 3"},
      {"echo boom >&2; exit 4", "boom\n"},
      {"exit 0", ""},
  };
  EnvImpl env;
  int n = 0;
  for (const auto& c : cases) {
    auto prog = script(dir, "case" + std::to_string(n++), c.body);
    auto [stream, err] = env.GetCompleteCommandReader(sync::Background(), prog, {});
    ASSERT_NE(stream, nullptr) << c.body;
    EXPECT_EQ(err ? err->Error() : "", c.err) << c.body;
  }
  RunLimits limits;
  // The script prints a line and then hangs, so this also shows that partial output does not hide
  // an expired deadline.
  limits.Deadline = std::chrono::steady_clock::now() + 200ms;
  auto [stream, err] = env.GetCompleteCommandReader(
      sync::Background(), script(dir, "hang", "echo first; exec sleep 60"), {}, limits);
  EXPECT_EQ(err, ErrDeadlineExceeded());
}

// The deadline is a timer on the timers' clock: a clock moved by hand past it ends the run of a
// program that would run for an hour, and not a moment before.
TEST(GetCommandReader, ADeadlineOnAClockMovedByHandEndsTheRunWhenTheClockReachesIt) {
  support::TempDir dir;
  auto time = std::make_shared<support::ManualTime>();
  // The manual timers are set up before DeadlineAfter is called, so the hour is counted on the
  // clock this test moves.
  support::ManualTimers timers(time);
  EnvImpl env;
  RunLimits limits;
  limits.Deadline = sync::DeadlineAfter(1h);
  const auto prog = script(dir, "hang", "echo first; exec sleep 3600");
  // The call blocks until the program ends, so it runs on its own thread while this one moves the
  // clock.
  auto run = std::async(std::launch::async, [&] {
    return env.GetCompleteCommandReader(sync::Background(), prog, {}, limits).err;
  });
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout) << "ended before its deadline";
  time->Advance(59min);
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout) << "ended before its deadline";
  // 59 and 1 minutes make exactly the hour: reaching the deadline is enough, it need not be
  // passed.
  time->Advance(1min);
  ASSERT_EQ(run.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(support::kGenerous)),
            std::future_status::ready);
  EXPECT_EQ(run.get(), ErrDeadlineExceeded());
}

TEST(GetCommandReader, PassesArgumentsUnchangedWithoutAShell) {
  support::TempDir dir;
  // Prints each argument in brackets on its own line, which makes spaces and an empty argument
  // visible.
  auto prog = script(dir, "args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
  EnvImpl env;
  // A shell in between would split the first word, expand the next two and drop the empty one.
  auto [stream, err] = env.GetCommandReader(sync::Background(), prog, {"a b", "$HOME", "*", ""});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(readAll(*stream), "[a b]\n[$HOME]\n[*]\n[]\n");
}

TEST(GetCommandReader, AProgramThatCannotStartGivesTheStartError) {
  SKIP_UNDER_EMULATION("the emulator's child reports a failed exec as exit status 127");
  support::TempDir dir;
  std::string notExecutable = dir.Write("plain", "echo hi\n");
  EnvImpl env;
  // Three ways to fail: a path that does not exist, a file without execute permission and a bare
  // name that the PATH search does not find.
  for (const std::string& prog :
       {dir / "missing", notExecutable, std::string("no-such-program-x")}) {
    auto [stream, err] = env.GetCommandReader(sync::Background(), prog, {});
    ASSERT_NE(stream, nullptr) << prog;
    EXPECT_EQ(readAll(*stream), "") << prog;
    ASSERT_NE(err, nullptr) << prog;
    EXPECT_NE(err->Error().find(prog), std::string::npos) << err->Error();
  }
}

TEST(ExecuteBash, TrimsTheOutputAndChoosesTheErrorLikeTheCommandReader) {
  struct Case {
    const char* command;
    std::string text;
    std::string err;
  };
  // Blanks, tab and line feed around the output go, while the space inside "two words" stays. Only
  // the output is trimmed: the error keeps its line feed in "bad\n".
  const Case cases[] = {
      {"printf '  word \\t\\n'", "word", ""},
      {"echo two words; exit 9", "two words", ""},
      {"exit 1", "", "exit status 1"},
      {"echo bad >&2", "", "bad\n"},
      {"true", "", ""},
  };
  EnvImpl env;
  for (const auto& c : cases) {
    auto [text, err] = env.ExecuteBash(sync::Background(), c.command);
    EXPECT_EQ(text, c.text) << c.command;
    EXPECT_EQ(err ? err->Error() : "", c.err) << c.command;
  }
}

TEST(ProcessRunner, ReadsLargeOutputsOnBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds, standard error first: a reader that drained the outputs one
  // after the other would wait forever.
  auto r = ProcessRunner()->Run(sync::Background(), {}, "bash",
                                {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"});
  EXPECT_EQ(r.Err, nullptr);
  EXPECT_EQ(r.Stderr.size(), 3000000u);
  EXPECT_EQ(r.Stdout.size(), 2000000u);
}

TEST(ProcessRunner, OutputBeyondTheLimitEndsTheRun) {
  RunLimits limits;
  limits.OutputLimit = 100000;
  // The program yes prints without end, so the limit is what stops it.
  auto r = ProcessRunner()->Run(sync::Background(), limits, "yes", {});
  EXPECT_EQ(r.Err, ErrOutputTooLarge());
  // The kept output is cut at exactly 100000 bytes, not at the end of whichever read crossed the
  // limit.
  EXPECT_EQ(r.Stdout.size(), limits.OutputLimit);

  EnvImpl env;
  // The stream holds text here, which would hide a bad exit status, but it must not hide the
  // exceeded limit.
  auto [stream, err] = env.GetCommandReader(sync::Background(), "yes", {}, limits);
  EXPECT_EQ(err, ErrOutputTooLarge());  // not taken for a complete listing
}

// Whether a process with this id still runs (a zombie counts as gone).
bool running(pid_t pid) {
  auto status = support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The kernel removes the entry once a process has been reaped, so an unreadable file means it is
  // gone.
  if (!status) return false;
  // The line reads "12 (sh) S ...", and the name may itself contain a parenthesis, so the last one
  // is taken. The state letter stands two places after it: position 6 leads to 8.
  auto close = status->rfind(')');
  return close != std::string::npos && status->substr(close + 2, 1) != "Z";
}

TEST(ProcessRunner, CancellationKillsTheWholeGroupAndReapsTheChild) {
  support::TempDir dir;
  const std::string pidFile = dir / "grandchild.pid";
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  // The grandchild holds the output pipes too, so the run cannot end on its own.
  auto run = std::async(std::launch::async, [&, ctx = ctx] {
    return ProcessRunner()->Run(ctx, {}, "bash",
                                {"-c", "sleep 1000 & echo $! > " + pidFile + "; wait"});
  });
  pid_t grandchild = 0;
  ASSERT_TRUE(Eventually([&] {
    auto text = support::ReadFile(pidFile);
    // The shell creates the file before echo fills it. Waiting for the line feed keeps an empty
    // file or half a number from being parsed.
    if (!text || text->empty() || text->back() != '\n') return false;
    grandchild = std::stoi(*text);
    return true;
  }));
  // Shows that the grandchild was alive before the cancellation; otherwise its absence afterwards
  // would prove nothing.
  ASSERT_TRUE(running(grandchild));
  cancel();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get().Err, ErrCancelled());
  // The grandchild is not this process's own child and may take a moment to disappear after the
  // kill, hence the repeated check.
  EXPECT_TRUE(Eventually([&] { return !running(grandchild); }));
  // No child of this process is left unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProcessRunner, ADeadlineEndsAHangingRun) {
  RunLimits limits;
  limits.Deadline = std::chrono::steady_clock::now() + 200ms;
  auto r = ProcessRunner()->Run(sync::Background(), limits, "sleep", {"1000"});
  EXPECT_EQ(r.Err, ErrDeadlineExceeded());

  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  // Cancelled before the run is asked for: the result is the cancellation error and no text,
  // though the command itself would succeed at once.
  cancel();
  EnvImpl env;
  auto [text, err] = env.ExecuteBash(ctx, "echo never");
  EXPECT_EQ(text, "");
  EXPECT_EQ(err, ErrCancelled());
}

TEST(ProcessRunner, TheChildGetsDefaultSignalsAndNoInheritedDescriptors) {
  // What a daemon thread typically has: SIGINT blocked, SIGPIPE ignored, a descriptor a library
  // opened without close-on-exec.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  // A blocked signal stays blocked across fork and exec, and so does an ignored one, so the runner
  // has to reset both in the child.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  // A descriptor made by dup2 does not carry close-on-exec, so without action by the runner the
  // child would inherit number 57.
  int leaked = ::dup2(STDIN_FILENO, 57);
  ASSERT_EQ(leaked, 57);

  auto status = ProcessRunner()->Run(sync::Background(), {}, "cat", {"/proc/self/status"});
  auto fds = ProcessRunner()->Run(sync::Background(), {}, "ls", {"/proc/self/fd"});

  ::close(leaked);
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // Checked only after the signal state is restored, because a failed ASSERT leaves the test at
  // once and later tests share this process.
  ASSERT_EQ(status.Err, nullptr);
  // Each mask is a hexadecimal bit set with signal n at bit n-1. A leaked SIGINT (2) would show as
  // 2 in SigBlk, a leaked SIGPIPE (13) as 1000 in SigIgn.
  EXPECT_NE(status.Stdout.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status.Stdout;
  EXPECT_NE(status.Stdout.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status.Stdout;
  ASSERT_EQ(fds.Err, nullptr);
  // 0 to 2, and 3 for the directory ls reads.
  EXPECT_EQ(fds.Stdout, "0\n1\n2\n3\n");
}

TEST(LookPath, SkipsEmptyAndRelativeEntries) {
  support::TempDir dir;
  script(dir, "bin/prog", "echo hi");
  ::mkdir((dir / "dirs").c_str(), 0755);
  ::mkdir((dir / "dirs/prog").c_str(), 0755);  // a directory is not a program
  dir.Write("plain/prog", "echo hi\n");        // nor a file without execute permission
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working directory now holds prog, so a search that followed an empty entry, "." or
  // "../bin" would find it and fail the test.
  ASSERT_EQ(::chdir((dir / "bin").c_str()), 0);
  struct Case {
    std::string path;
    std::string want;  // empty: not found
  };
  // The first five paths must find nothing. The sixth puts the valid directory behind entries to
  // be skipped, so the search has to go on past them; the last shows that a trailing slash is not
  // doubled.
  const Case cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"::.:./:../bin", ""},
      {dir / "dirs" + ":" + dir / "plain", ""},
      {":." + std::string(":") + dir / "dirs:" + dir / "bin", dir / "bin/prog"},
      {dir / "bin/", dir / "bin/prog"},
  };
  for (const auto& c : cases) {
    auto [file, err] = LookPath("prog", c.path);
    EXPECT_EQ(file, c.want) << c.path;
    if (c.want.empty()) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Error(), "exec: \"prog\": executable file not found in $PATH");
    }
  }
  // A name with a slash is taken as it is.
  EXPECT_EQ(LookPath("./prog", "").value, "./prog");
  // The working directory belongs to the whole process, so later tests need the old one back.
  ASSERT_EQ(::chdir(cwd), 0);
}

// Without PATH at all (a daemon started by "env -u PATH") programs are looked for in the usual
// system directories; a PATH set but empty names no directory and finds nothing.
TEST(LookPath, AnUnsetPathMeansTheSystemDirectories) {
  const char* saved = std::getenv("PATH");
  // The text is copied because the pointer from getenv may no longer be valid once the environment
  // changes.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("PATH");
  auto [file, err] = LookPath("sh");
  auto run = ProcessRunner()->Run(sync::Background(), {}, "sh", {"-c", "echo found"});
  ::setenv("PATH", "", 1);
  auto [none, noneErr] = LookPath("sh");
  // PATH is restored before the first assertion, so that a failure cannot leave it empty for later
  // tests.
  if (old) {
    ::setenv("PATH", old->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(file, LookPath("sh", kDefaultSearchPath).value);
  EXPECT_EQ(run.Err, nullptr);
  EXPECT_EQ(run.Stdout, "found\n");
  EXPECT_EQ(none, "");
  EXPECT_NE(noneErr, nullptr);
}

TEST(GetFileReader, ReadsARegularFileOnlyAndNeverWaitsForAFifoWriter) {
  support::TempDir dir;
  EnvImpl env;
  auto [file, err] = env.GetFileReader(dir.Write("unit", "a=b\n"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(readAll(*file), "a=b\n");
  char more[8];
  // Reading again after the end gives no bytes and the same end error.
  auto [n, end] = file->Read(more, sizeof more);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(end, errors::ErrEOF()) << "the end every reader gives, which callers compare against";
  EXPECT_EQ(file->Close(), nullptr);

  errors::Tie(file, err) = env.GetFileReader(dir / "missing");
  EXPECT_EQ(file, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "open " + dir / "missing" + ": no such file or directory");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a fifo to read normally waits for a writer, and none exists here. On another thread
  // such a wait shows up as a timeout below.
  auto done = std::async(std::launch::async, [&] {
    auto [fifo, fifoErr] = env.GetFileReader(dir / "fifo");
    if (fifo) readAll(*fifo);
    return fifoErr;
  });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  auto fifoErr = done.get();
  ASSERT_NE(fifoErr, nullptr);
  EXPECT_EQ(fifoErr->Error(), "open " + dir / "fifo" + ": not a regular file");

  // A link to a device is refused as the device itself; a link to a file is read.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.service").c_str()), 0);
  // Reading this device would never reach an end, so the refusal has to come from the opening.
  errors::Tie(file, err) = env.GetFileReader(dir / "zero.service");
  EXPECT_EQ(file, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "open " + dir / "zero.service" + ": not a regular file");
  // The relative target resolves against the link's own directory, so it names the unit file
  // written above.
  ASSERT_EQ(::symlink("unit", (dir / "link").c_str()), 0);
  errors::Tie(file, err) = env.GetFileReader(dir / "link");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(readAll(*file), "a=b\n");
}

}  // namespace
}  // namespace common::env
