#include "common/runtime/util/os_args.h"

#include <memory>
#include <mutex>

#include "common/runtime/util/filepath.h"

namespace common::runtime::util {

namespace {

struct Invocation {
  std::vector<std::string> args;
  std::string name;
  std::string dir;
};

std::mutex& invocationMutex() {
  static auto* mu = new std::mutex;  // never destroyed: used until the very end of the process
  return *mu;
}

std::shared_ptr<const Invocation>& current() {
  static auto* inv = new std::shared_ptr<const Invocation>(std::make_shared<Invocation>());
  return *inv;
}

std::shared_ptr<const Invocation> snapshot() {
  std::lock_guard lock(invocationMutex());
  return current();
}

void install(std::vector<std::string> args) {
  auto inv = std::make_shared<Invocation>();
  inv->args = std::move(args);
  const std::string arg0 = inv->args.empty() ? "" : inv->args.front();
  inv->name = Base(arg0);
  auto [abs, err] = Abs(Dir(arg0));
  inv->dir = err ? Dir(arg0) : abs;
  std::lock_guard lock(invocationMutex());
  current() = std::move(inv);
}

// glibc hands argc/argv to initialisers in .init_array, which lets the argument list be known
// even to code that runs before main (the logger registry is one such user).
void captureArgs(int argc, char** argv, char**) {
  if (argv != nullptr) SetupOsArgs(argc, argv);
}

[[gnu::section(".init_array"), gnu::used]] void (*const captureArgsEntry)(int, char**,
                                                                          char**) = captureArgs;

}  // namespace

void SetupOsArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  install(std::move(args));
}

void SetupOsArgs(std::vector<std::string> args) { install(std::move(args)); }

std::vector<std::string> OsArgs() { return snapshot()->args; }

std::string ProcessName() { return snapshot()->name; }

std::string InvocationPath() { return snapshot()->dir; }

}  // namespace common::runtime::util
