// How a test starts a program of this build (the daemon, the agent peer, any other built helper):
// the one place that knows.
//
// A cross build's tests run under user-mode emulation: ctest starts each test program through the
// emulator (CMAKE_CROSSCOMPILING_EMULATOR), and an emulated process cannot execute another program
// of its target by itself unless the machine registered the emulator for that format system-wide,
// which no test assumes. So every built program is started through the same emulator words, which
// the build passes as TEST_EMULATOR (blank-separated; empty in a native build). Programs of the
// machine (a shell, nsenter, the fake package managers) are started as they are. Shell tests get
// the same words in BUILT_PROGRAM_EMULATOR (tests/support/built_program.sh).
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef TEST_EMULATOR
#define TEST_EMULATOR ""
#endif

namespace support {

// The path of a program of this build, relative to the build tree: "platform-viduvuda-ravadi",
// "tools/agent-peer/agent-peer".
inline std::string BuiltProgram(std::string_view relative) {
  return std::string(TEST_BINARY_DIR) + "/" + std::string(relative);
}

// The emulator's words, empty in a native build.
inline std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
  std::istringstream in{std::string(TEST_EMULATOR)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whether built programs run under user-mode emulation. A test that cannot (a process that
// executes itself again, reads another process's memory, or needs the real processor's figures)
// skips there with SKIP_UNDER_EMULATION.
inline bool Emulated() { return !EmulatorWords().empty(); }

// A program to execute and its argument vector, argument 0 first: what posix_spawn takes.
struct Command {
  std::string program;
  std::vector<std::string> argv;

  // Pointers into argv, ending with a null pointer; valid while argv is unchanged.
  std::vector<char*> Argv() {
    std::vector<char*> out;
    for (auto& word : argv) out.push_back(word.data());
    out.push_back(nullptr);
    return out;
  }
  // The words for another program that executes the rest of its command line (a shell's exec,
  // nsenter): the program, then argv without argument 0.
  std::vector<std::string> Words() const {
    std::vector<std::string> words{program};
    words.insert(words.end(), argv.begin() + 1, argv.end());
    return words;
  }
};

// The command that starts the built program at path with argument 0 argv0 and args. Under the
// emulator, argv0 is passed with its -0 option, so the program sees the same argument 0 as
// natively.
inline Command BuiltCommand(const std::string& path, const std::string& argv0,
                            const std::vector<std::string>& args = {}) {
  std::vector<std::string> emulator = EmulatorWords();
  Command command;
  if (emulator.empty()) {
    command.program = path;
    command.argv.push_back(argv0);
  } else {
    command.program = emulator.front();
    command.argv = emulator;
    command.argv.insert(command.argv.end(), {"-0", argv0, path});
  }
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

// word quoted for a shell line: the shell reads it back as it is, whatever characters it holds.
inline std::string ShellWord(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A path that starts the built program at path with the arguments it is executed with, for a
// program of this build that is given a helper's path and starts the helper itself (the frame
// resolver's path, for one). Natively path itself; under emulation a script beside it,
// "<path>.emulated", that runs it through the emulator.
inline std::string BuiltProgramByPath(const std::string& path) {
  if (!Emulated()) return path;
  const std::string script = path + ".emulated";
  std::string text = "#!/bin/sh\nexec";
  for (const std::string& word : BuiltCommand(path, path).Words()) text += " " + ShellWord(word);
  text += " \"$@\"\n";
  // Written under a name of this process's own and renamed into place, so that test programs
  // running at once never execute a script half written.
  const std::string written = script + "." + std::to_string(::getpid());
  std::ofstream out(written, std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + written);
  if (::chmod(written.c_str(), 0755) != 0 || ::rename(written.c_str(), script.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(written.c_str());
    throw std::runtime_error("cannot put " + script + " in place: " + reason);
  }
  return script;
}

}  // namespace support

// In a test body: skips the test under user-mode emulation, with the reason on one line.
#define SKIP_UNDER_EMULATION(reason)                                                      \
  do {                                                                                    \
    if (::support::Emulated()) GTEST_SKIP() << "under user-mode emulation: " << (reason); \
  } while (false)
