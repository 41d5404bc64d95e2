// One snapshot of the machine's services: the service manager is detected, its listing command
// run and, for systemd, every unit file read.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/env/env.h"
#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/procParser/parser.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"
#include "events/polling/deps.h"
#include "events/service/service.h"
#include "events/service/unit_file_cache.h"

namespace events::service {

// Where the service managers are looked for; tests point them at fixture trees.
using InventoryPaths = polling::ServiceRoots;

inline constexpr char kServiceSuffix[] = ".service";
// The marker systemctl puts before a failed unit: U+25CF BLACK CIRCLE.
inline constexpr char kFailedUnitMarker[] = "\xE2\x97\x8F";
// ... and in its place where the locale is not UTF-8 (LANG=C set explicitly, for one).
inline constexpr char kFailedUnitMarkerAscii[] = "*";

// Whether a listed unit is a service, by its name.
bool IsServiceUnit(std::string_view unit);
// A service's status from the active state systemd lists for it.
std::string SystemdServiceStatus(std::string_view activeState);

class Inventory {
 public:
  // listingLimit bounds each run of systemctl or initctl, from its start until it has exited and
  // its output has closed.
  explicit Inventory(
      InventoryPaths paths = {},
      std::shared_ptr<const common::env::Env> env = std::make_shared<common::env::EnvImpl>(),
      std::chrono::nanoseconds listingLimit = common::sync::Limits().ServiceListing);

  // The snapshot of whichever manager runs here, or "Unsupported service manager". Cancelling
  // ctx ends a listing command that hangs.
  common::errors::Result<ServiceSnapshot> getServiceSnapshot(
      const common::sync::Context& ctx) const;

  common::errors::Result<ServiceSnapshot> SystemDServices(const common::sync::Context& ctx) const;
  common::errors::Result<ServiceSnapshot> UpstartServices(const common::sync::Context& ctx) const;

  // Unit name -> listed state, from "systemctl --all".
  common::errors::Result<std::map<std::string, std::string>> getSystemDList(
      const common::sync::Context& ctx) const;
  // The listed units ending in ".service", states mapped, without unit-file details.
  common::errors::Result<ServiceSnapshot> getSystemDServicesFromCommand(
      const common::sync::Context& ctx) const;
  // Every non-directory entry ending in ".service" under the unit roots, in walk order.
  std::vector<std::string> getSystemDServiceFiles() const;
  // Key -> value of a unit file's lines of the form key=value, continued lines joined.
  common::errors::Result<std::map<std::string, std::string>> GetSystemDServiceFileMap(
      const std::string& path) const;
  // Job -> state, from "initctl list".
  common::errors::Result<std::map<std::string, std::string>> getInitctlListMap(
      const common::sync::Context& ctx) const;

  // The parsed output of a program or a file; the stream is closed on every path.
  common::errors::Result<std::optional<common::procParser::Data>> getCommandData(
      const common::sync::Context& ctx, const common::procParser::Parser& parser,
      const common::procParser::Config& cfg, const std::string& program,
      const std::vector<std::string>& args) const;
  common::errors::Result<std::optional<common::procParser::Data>> getFileData(
      const common::procParser::Parser& parser, const common::procParser::Config& cfg,
      const std::string& path) const;

 private:
  // Calls each with the values of every line of a listing command split at blanks (views valid
  // for the call only); "Could not get data from command" when it printed no line. A listing
  // that ended by a signal, with a non-zero status or at the time limit fails whatever it
  // printed, before any line is handed on: a cut listing would read as removed services. With
  // firstValues, each gets only the first so many values of a line (the rest is not split).
  common::errors::Error forEachListingLine(
      const common::sync::Context& ctx, const std::string& program,
      const std::vector<std::string>& args,
      const std::function<void(const std::vector<std::string_view>& values)>& each,
      std::size_t firstValues = std::string_view::npos) const;
  // Calls each with the name and the listed state of every unit "systemctl --all" lists.
  common::errors::Error forEachListedUnit(
      const common::sync::Context& ctx,
      const std::function<void(std::string_view unit, std::string_view state)>& each) const;
  // Calls each with the key and value of every line of the unit file at path of the form
  // key=value, in order, after joining continued lines and dropping comment lines; "Could not
  // read service file" when it holds no line.
  common::errors::Error forEachUnitFileValue(
      const std::string& path,
      const std::function<void(std::string_view key, std::string_view value)>& each) const;

  InventoryPaths paths_;
  std::shared_ptr<const common::env::Env> env_;
  std::chrono::nanoseconds listingLimit_;
  common::procParser::simpleParser parser_;
  // What the last listing read of each unit file (shared by copies; it locks itself).
  std::shared_ptr<UnitFileCache> fileCache_;
};

}  // namespace events::service
