#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "common/exception/stack.h"
#include "common/exception/symbolize.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"
#include "support/built_program.h"
#include "support/eventually.h"
#include "support/real_parts.h"
#include "support/temp_dir.h"

namespace common::exception {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kResolver = support::BuiltProgramByPath(support::BuiltProgram("frame-resolver"));
const std::string kPackage = PACKAGE_NAME;

// The resolver every test of this program uses unless it says otherwise.
const bool resolverChosen = (UseFrameResolver(kResolver), true);

// Another resolver for one test.
class resolverFor {
 public:
  explicit resolverFor(std::string path) { UseFrameResolver(std::move(path)); }
  ~resolverFor() { UseFrameResolver(kResolver); }
  resolverFor(const resolverFor&) = delete;
  resolverFor& operator=(const resolverFor&) = delete;
};

std::string ownFile() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::string run(const std::vector<std::string>& argv) {
  support::real::Outcome out = support::real::RunProgram(argv);
  EXPECT_EQ(out.status, 0) << argv.front() << ": " << out.output;
  return out.output;
}

// Runs a program of this build (a copy of the stack printer) with args.
std::string runBuilt(const std::string& program, const std::vector<std::string>& args = {}) {
  return run(support::BuiltCommand(program, program, args).Words());
}

std::string buildIdOf(const std::string& file) {
  std::string notes = run({"readelf", "-n", file});
  const std::string label = "Build ID: ";
  const std::size_t at = notes.find(label);
  if (at == std::string::npos) return "";
  return notes.substr(at + label.size(), notes.find('\n', at) - at - label.size());
}

// The module offset and build id printed after an unresolved function: "0x1f3a", "2d46...".
std::pair<std::string, std::string> whereFrom(const std::string& functionLine) {
  const std::size_t plus = functionLine.find("+0x");
  const std::size_t comma = functionLine.find(", build id ");
  if (plus == std::string::npos || comma == std::string::npos) return {};
  return {functionLine.substr(plus + 1, comma - plus - 1),
          functionLine.substr(comma + 11, functionLine.find(')', comma) - comma - 11)};
}

[[gnu::noinline]] std::string framesTestStackHere() {
  std::string s = CurrentStack();
  return s;
}

// Without a resolver every frame still says where its code is, enough to resolve it offline
// against the program or its debug file.
TEST(Frames, UnresolvedFramePrintsModuleOffsetAndBuildId) {
  std::string s;
  {
    resolverFor none("/nonexistent/frame-resolver");
    s = framesTestStackHere();
  }
  const std::string name = ownFile().substr(ownFile().rfind('/') + 1);
  const std::string first = s.substr(0, s.find('\n'));
  EXPECT_THAT(first,
              MatchesRegex("\t\tunknown \\(" + name + "\\+0x[0-9a-f]+, build id [0-9a-f]{40}\\)"));
  EXPECT_THAT(s.substr(first.size()), StartsWith("\n\tunknown:0\n\t\tunknown ("));
  auto [offset, id] = whereFrom(first);
  EXPECT_EQ(id, buildIdOf(ownFile()));
  EXPECT_THAT(run({TARGET_TOOL_PREFIX "addr2line", "-f", "-C", "-e", ownFile(), offset}),
              StartsWith("common::exception::(anonymous namespace)::framesTestStackHere()\n"));
}

// The resolver runs once per address: the same stack again is answered from what it gave, a new
// address runs it for that address alone, and a run that failed is not kept.
TEST(Frames, ResolvedFramesAreKeptByAddress) {
  support::TempDir dir;
  const std::string runs = dir / "runs";
  const std::string counting = dir.Write(
      "counting", "#!/bin/sh\necho \"$#\" >> " + runs + "\nexec " + kResolver + " \"$@\"\n");
  const std::string failing = dir.Write("failing", "#!/bin/sh\necho 0 >> " + runs + "\nexit 1\n");
  ASSERT_EQ(::chmod(counting.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);
  const auto lines = [&] { return support::ReadFile(runs).value_or(""); };

  {
    resolverFor once(counting);
    std::string twice[2];
    for (std::string& s : twice) s = framesTestStackHere();
    EXPECT_THAT(twice[0], StartsWith("\t\tcommon::exception::(anonymous namespace)::"
                                     "framesTestStackHere()\n\t"));
    EXPECT_EQ(twice[1], twice[0]);
    const std::string calls = lines();
    EXPECT_EQ(calls.find('\n'), calls.size() - 1) << "the same addresses ran the resolver again";
    std::vector<const void*> pcs = {reinterpret_cast<const void*>(&framesTestStackHere)};
    Symbolize(pcs);
    Symbolize(pcs);
    // One more run, with the pid and the one new address.
    EXPECT_EQ(lines(), calls + "2\n");
  }
  ::unlink(runs.c_str());
  {
    resolverFor broken(failing);
    std::string twice[2];
    for (std::string& s : twice) s = framesTestStackHere();
    EXPECT_THAT(twice[0], StartsWith("\t\tunknown ("));
    EXPECT_EQ(twice[1], twice[0]);
    EXPECT_EQ(lines(), "0\n0\n");
  }
}

// A resolver that does not answer holds up nobody who gives up: a caller's wait for the run of
// another and for its own run ends when its context is cancelled, well before the limit, with its
// frames unresolved; one waiting for its turn takes it when the run before it ends, and the child
// of a cancelled run is gone.
TEST(Frames, AResolutionEndsWhenItsContextIsCancelled) {
  support::TempDir dir;
  const std::string started = dir / "started";
  const std::string hung =
      dir.Write("hung", "#!/bin/sh\necho $$ >> " + started + "\nexec sleep 3600\n");
  ASSERT_EQ(::chmod(hung.c_str(), 0755), 0);
  const auto runs = [&] {
    std::vector<pid_t> pids;
    std::istringstream in(support::ReadFile(started).value_or(""));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  };
  const auto pc = [](int i) {
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&framesTestStackHere) +
                                         1 + i);
  };
  const auto wellBeforeTheLimit = sync::Limits().StackResolution / 2;
  const auto ready = [&](const std::future<std::vector<Frame>>& f) {
    return f.wait_for(wellBeforeTheLimit) == std::future_status::ready;
  };
  const auto unresolved = [](std::vector<Frame> frames) {
    return frames.size() == 1 && frames[0].File == "unknown" &&
           frames[0].Function.starts_with("unknown (");
  };

  resolverFor stuck(hung);
  auto [first, cancelFirst] = sync::WithCancel(sync::Background());
  auto [second, cancelSecond] = sync::WithCancel(sync::Background());
  auto [third, cancelThird] = sync::WithCancel(sync::Background());
  auto running = std::async(std::launch::async, [&] { return Symbolize(first, {pc(0)}); });
  ASSERT_TRUE(support::Eventually([&] { return runs().size() == 1; }));
  auto givesUp = std::async(std::launch::async, [&] { return Symbolize(second, {pc(1)}); });
  auto waits = std::async(std::launch::async, [&] { return Symbolize(third, {pc(2)}); });

  cancelSecond();
  ASSERT_TRUE(ready(givesUp)) << "a cancelled caller waited for another's run";
  EXPECT_TRUE(unresolved(givesUp.get()));
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  cancelFirst();
  ASSERT_TRUE(ready(running)) << "a cancelled run waited for its child";
  EXPECT_TRUE(unresolved(running.get()));
  EXPECT_TRUE(support::ProcessGone(runs().at(0)));
  ASSERT_TRUE(support::Eventually([&] { return runs().size() == 2; }))
      << "the caller waiting for its turn did not take it";

  cancelThird();
  ASSERT_TRUE(ready(waits));
  EXPECT_TRUE(unresolved(waits.get()));
  EXPECT_TRUE(support::ProcessGone(runs().at(1)));
}

// A stripped program names its functions from the compressed symbol table it carries, and prints
// where each frame is, since file and line are not known; without the table the frames print only
// where they are, and the offsets resolve against the unstripped program.
TEST(Frames, StrippedProgramsNameTheirFunctionsFromTheirCompressedSymbols) {
  support::TempDir dir;
  run({STRIP_COPIES, STACK_PRINTER, dir.Path(), TARGET_TOOL_PREFIX});
  const std::string id = support::ReadFile(dir / "id").value_or("?");
  ASSERT_THAT(id, MatchesRegex("[0-9a-f]{40}\n"));
  const std::string location = "\\+0x[0-9a-f]+, build id " + id.substr(0, 40) + "\\)\n";

  const std::string mini = runBuilt(dir / "mini", {kResolver});
  EXPECT_THAT(mini, StartsWith("\t\tstackPrinterInner() (mini+0x"));
  EXPECT_THAT(mini.substr(0, mini.find("\t\tmain")),
              MatchesRegex("\t\tstackPrinterInner\\(\\) \\(mini" + location +
                           "\tunknown:0\n\t\tstackPrinterOuter\\(\\) \\(mini" + location +
                           "\tunknown:0\n"));

  const std::string bare = runBuilt(dir / "bare", {kResolver});
  const std::string first = bare.substr(0, bare.find('\n') + 1);
  EXPECT_THAT(first, MatchesRegex("\t\tunknown \\(bare" + location));
  EXPECT_THAT(run({TARGET_TOOL_PREFIX "addr2line", "-f", "-C", "-e", STACK_PRINTER,
                   whereFrom(first).first}),
              StartsWith("stackPrinterInner()\n"));
}

// With the debug package installed, a stripped program's frames are whole again: the separate
// debug file is found by the program's build id.
TEST(Frames, AStrippedProgramsDebugFileIsFoundByBuildId) {
  support::TempDir dir;
  run({STRIP_COPIES, STACK_PRINTER, dir.Path(), TARGET_TOOL_PREFIX});
  const std::string id = support::ReadFile(dir / "id").value_or("").substr(0, 40);
  ASSERT_EQ(id.size(), 40u);
  const std::string debugFile =
      dir / ("debug-root/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug");
  std::filesystem::create_directories(std::filesystem::path(debugFile).parent_path());
  std::filesystem::copy_file(dir / "debug", debugFile);
  const std::string resolver =
      dir.Write("resolver", "#!/bin/sh\nexec " + kResolver + " --debug-root " + dir / "debug-root" +
                                " \"$@\"\n");
  ASSERT_EQ(::chmod(resolver.c_str(), 0755), 0);

  EXPECT_THAT(runBuilt(dir / "bare", {resolver}),
              MatchesRegex("\t\tstackPrinterInner\\(\\)\n\t[^\n]*stack_printer.cpp:[0-9]+\n"
                           "\t\tstackPrinterOuter\\(\\)\n\t[^\n]*stack_printer.cpp:[0-9]+\n.*"));
  std::filesystem::remove(debugFile);
  EXPECT_THAT(runBuilt(dir / "bare", {resolver}), StartsWith("\t\tunknown (bare+0x"));
}

// Installed, the resolver is found beside the program or in ../libexec/<package>/ from it.
TEST(Frames, TheInstalledResolverIsFound) {
  SKIP_UNDER_EMULATION("the program starts the resolver it finds itself, not through the emulator");
  support::TempDir dir;
  const std::string beside = dir / "beside";
  const std::string usr = dir / "usr";
  for (const std::string& d : {beside, usr + "/bin", usr + "/libexec/" + kPackage})
    std::filesystem::create_directories(d);
  for (const auto& [program, resolver] :
       {std::pair{beside + "/printer", beside + "/frame-resolver"},
        std::pair{usr + "/bin/printer", usr + "/libexec/" + kPackage + "/frame-resolver"}}) {
    std::filesystem::copy_file(STACK_PRINTER, program);
    std::filesystem::copy_file(kResolver, resolver);
    EXPECT_THAT(run({program}), StartsWith("\t\tstackPrinterInner()\n\t")) << program;
    std::filesystem::remove(resolver);
    EXPECT_THAT(run({program}), StartsWith("\t\tunknown (printer+0x")) << program;
  }
}

}  // namespace
}  // namespace common::exception
