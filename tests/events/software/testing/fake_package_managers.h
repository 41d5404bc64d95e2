// Stand-ins for the package managers, for tests that run the real collection: a directory to put
// first (or alone) on PATH, holding a fake dpkg-query and/or rpm that print a listing the test
// controls, in the exact shape the real programs give for the watcher's format arguments.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace events::software::testing {

// One package as the listing file holds it.
struct ListedPackage {
  std::string name, version, publisher;
};

class FakePackageManagers {
 public:
  // bash, grep and sleep are linked in, so that the directory can make up all of PATH (the agent
  // product check runs through bash) while the machine's own package managers stay out.
  FakePackageManagers() {
    std::filesystem::create_directories(Bin());
    for (const char* tool : {"bash", "grep", "sleep"}) {
      for (const char* dir : {"/usr/bin", "/bin"}) {
        std::filesystem::path real = std::filesystem::path(dir) / tool;
        if (std::filesystem::exists(real)) {
          std::filesystem::create_symlink(real, std::filesystem::path(Bin()) / tool);
          if (std::string(tool) == "grep") realGrep_ = real;
          break;
        }
      }
    }
  }

  // How a program misbehaves, set per program until set again.
  enum class Fault {
    None,
    // dpkg-query or rpm: prints the first entry of its listing, then is killed (SIGKILL);
    // "bash", the product check: its shell is killed before anything is printed.
    Killed,
    // dpkg-query or rpm: prints the first entry of its listing, then exits with status 2;
    // "bash", the product check: grep prints what it found, then exits with status 2.
    FailsAfterOutput,
  };
  void SetFault(const std::string& program, Fault fault) {
    const char* word = fault == Fault::Killed             ? "killed"
                       : fault == Fault::FailsAfterOutput ? "fails"
                                                          : "";
    dir_.Write("bin/fault." + program, word);
    if (program != "bash") return;
    // The product check's status is grep's, the last of its pipeline.
    std::filesystem::remove(dir_ / "bin/grep");
    if (fault == Fault::FailsAfterOutput) {
      writeProgram("grep", "#!/bin/bash\n'" + realGrep_.string() + "' \"$@\"\nexit 2\n");
    } else {
      std::filesystem::create_symlink(realGrep_, dir_ / "bin/grep");
    }
  }

  // The directory to put on PATH.
  std::string Bin() const { return dir_ / "bin"; }

  // Installs a fake dpkg-query. It answers the watcher's exact arguments with one quoted entry per
  // package, and "-W" alone (the agent product check) with name and version lines; any other
  // arguments are refused on standard error.
  void AddDpkgQuery() {
    writeProgram("dpkg-query", R"SH(#!/bin/bash
listing="${0%/*}/listing"
echo "dpkg-query $*" >> "${0%/*}/runs"
# Builtins only: PATH may hold nothing but this directory.
fault= bashFault=
[ -f "${0%/*}/fault.dpkg-query" ] && read -r fault < "${0%/*}/fault.dpkg-query"
[ -f "${0%/*}/fault.bash" ] && read -r bashFault < "${0%/*}/fault.bash"
if [ "$#" -eq 2 ] && [ "$1" = "-W" ] && [ "$2" = $'-f=\'${Package}\t${Version}\t${Maintainer}\n\'' ]; then
  while IFS=$'\t' read -r name version publisher; do
    printf "'%s\t%s\t%s\n'" "$name" "$version" "$publisher"
    if [ "$fault" = killed ]; then kill -KILL $$; fi
    if [ "$fault" = fails ]; then exit 2; fi
  done < "$listing"
  exit 0
fi
if [ "$#" -eq 1 ] && [ "$1" = "-W" ]; then
  if [ "$bashFault" = killed ]; then kill -KILL $PPID; exit 0; fi
  while IFS=$'\t' read -r name version publisher; do printf '%s\t%s\n' "$name" "$version"; done < "$listing"
  exit 0
fi
echo "dpkg-query: unexpected arguments: $*" >&2
exit 2
)SH");
  }

  // Installs a fake rpm answering the watcher's exact arguments the same way.
  void AddRpm() {
    writeProgram("rpm", R"(#!/bin/bash
listing="${0%/*}/listing"
echo "rpm $*" >> "${0%/*}/runs"
fault=
[ -f "${0%/*}/fault.rpm" ] && read -r fault < "${0%/*}/fault.rpm"
if [ "$#" -eq 3 ] && [ "$1" = "-qa" ] && [ "$2" = "--queryformat" ] && [ "$3" = $'\'%{NAME}\t%{VERSION}\t%{DISTRIBUTION}\n\'' ]; then
  while IFS=$'\t' read -r name version publisher; do
    printf "'%s\t%s\t%s\n'" "$name" "$version" "$publisher"
    if [ "$fault" = killed ]; then kill -KILL $$; fi
    if [ "$fault" = fails ]; then exit 2; fi
  done < "$listing"
  exit 0
fi
echo "rpm: unexpected arguments: $*" >&2
exit 1
)");
  }

  // Installs a program under name that writes its pid to "<name>.pid" beside itself and then
  // waits for a child of its own that sleeps far longer than any test (and holds the output
  // pipes too): a package manager that hangs.
  void AddHanging(const std::string& name) {
    writeProgram(name, "#!/bin/bash\necho $$ > \"${0%/*}/" + name + ".pid\"\nsleep 3600\n");
  }

  // Replaces what the fake package managers list.
  void SetListing(const std::vector<ListedPackage>& packages) const {
    std::string text;
    for (const auto& p : packages) text += p.name + "\t" + p.version + "\t" + p.publisher + "\n";
    dir_.Write("bin/listing.new", text);
    std::filesystem::rename(dir_ / "bin/listing.new", dir_ / "bin/listing");
  }

  // Rewrites what they list in the same file (same inode), as an editor saving in place would.
  void SetListingInPlace(const std::vector<ListedPackage>& packages) const {
    std::string text;
    for (const auto& p : packages) text += p.name + "\t" + p.version + "\t" + p.publisher + "\n";
    std::ofstream(ListingPath(), std::ios::binary | std::ios::in | std::ios::out) << text;
  }

  // The file the fake package managers read, their "database".
  std::string ListingPath() const { return dir_ / "bin/listing"; }

  // How many times a fake dpkg-query or rpm has run (the product check's dpkg-query included).
  std::size_t Runs() const {
    auto text = support::ReadFile(dir_ / "bin/runs");
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
  }

  // The pid a hanging program wrote, or -1 before it has.
  int HangingPid(const std::string& name) const {
    auto text = support::ReadFile(dir_ / ("bin/" + name + ".pid"));
    return text && !text->empty() ? std::atoi(text->c_str()) : -1;
  }

 private:
  void writeProgram(const std::string& name, const std::string& script) {
    std::string path = dir_.Write("bin/" + name, script);
    ::chmod(path.c_str(), 0755);
  }

  support::TempDir dir_;
  std::filesystem::path realGrep_;
};

// The ways a listing's program can fail after it started, for tests that check each of them.
struct ProgramFault {
  const char* what;
  bool rpm;             // rpm is the package manager (no dpkg-query)
  const char* program;  // the one that misbehaves
  FakePackageManagers::Fault fault;
  const char* how;  // the program and how it ended, as the failure names them
};
inline std::vector<ProgramFault> ProgramFaults() {
  using Fault = FakePackageManagers::Fault;
  return {
      {"dpkg-query killed mid-listing", false, "dpkg-query", Fault::Killed,
       "dpkg-query: signal: killed"},
      {"dpkg-query exiting 2 after part of its listing", false, "dpkg-query",
       Fault::FailsAfterOutput, "dpkg-query: exit status 2"},
      {"rpm killed mid-listing", true, "rpm", Fault::Killed, "rpm: signal: killed"},
      {"rpm exiting 2 after part of its listing", true, "rpm", Fault::FailsAfterOutput,
       "rpm: exit status 2"},
      {"the product check killed", false, "bash", Fault::Killed, "bash: signal: killed"},
      {"the product check exiting 2 after it printed", false, "bash", Fault::FailsAfterOutput,
       "bash: exit status 2"},
  };
}

}  // namespace events::software::testing
