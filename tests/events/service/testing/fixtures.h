// Fixture listings and unit files of the service tests, a runner that answers with them, and
// unit-file roots laid out like a machine's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/env/runner.h"
#include "events/service/inventory.h"
#include "support/temp_dir.h"

namespace events::service::testing {

inline std::string fixturePath(const std::string& name) {
  return std::string(SOURCE_DIR) + "/tests/fixtures/service/" + name;
}

inline std::string fixture(const std::string& name) {
  auto text = support::ReadFile(fixturePath(name));
  if (!text) throw std::runtime_error("missing fixture " + name);
  return *text;
}

// Answers each program with a canned result; a program without one cannot be found.
class FakeRunner final : public common::env::Runner {
 public:
  std::map<std::string, common::env::RunResult> results;

  common::env::RunResult Run(const common::sync::Context&, const common::env::RunLimits&,
                             const std::string& program,
                             const std::vector<std::string>&) const override {
    auto it = results.find(program);
    if (it != results.end()) return it->second;
    common::env::RunResult r;
    r.Err = common::errors::New("exec: \"" + program + "\": executable file not found in $PATH");
    return r;
  }
};

// The unit roots under a temporary directory, named as on a machine.
class UnitRoots {
 public:
  UnitRoots() {
    for (const char* root : {"etc/systemd", "lib/systemd", "usr/lib/systemd", "run/systemd",
                             "var/lib/systemd", "snap"}) {
      roots_.push_back(dir_ / root);
    }
  }
  // Copies the fixture unit file name to root-relative path rel.
  void AddUnit(const std::string& rel, const std::string& name) {
    dir_.Write(rel, fixture("units/" + name));
  }
  void Write(const std::string& rel, const std::string& content) { dir_.Write(rel, content); }
  void Link(const std::string& rel, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / rel).parent_path());
    std::filesystem::create_symlink(target, dir_ / rel);
  }
  std::string Path(const std::string& rel) const { return dir_ / rel; }
  const std::vector<std::string>& Roots() const { return roots_; }

  InventoryPaths Paths() const {
    InventoryPaths p;
    p.SystemdMarker = dir_ / "run/systemd/system";
    p.UpstartMarker = dir_ / "sbin/initctl";
    p.UnitRoots = roots_;
    p.BusSocket = dir_ / "run/systemd/private";  // none: no manager to connect to
    return p;
  }

 private:
  support::TempDir dir_;
  std::vector<std::string> roots_;
};

}  // namespace events::service::testing
