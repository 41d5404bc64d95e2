#include "events/service/inventory.h"

#include <sys/stat.h>

#include <iterator>

#include "common/env/trim_space.h"
#include "common/procParser/proc_reader.h"
#include "common/procParser/split.h"
#include "common/sync/clock.h"
#include "common/time/format.h"

namespace events::service {
namespace {

using common::errors::Error;
using common::errors::Result;
using common::procParser::Config;
using common::procParser::Data;

// Whether any entry is at path: a dangling symbolic link counts, as it does for the service
// managers' own tests of these paths.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool hasNonAscii(std::string_view s) {
  // The bytes are taken as unsigned char because plain char may be signed, and a byte such as 0xE2
  // would then be negative and never exceed 0x7F.
  for (unsigned char c : s) {
    if (c > 0x7F) return true;
  }
  return false;
}

// Maps by prefix, so "start/running" gives "running" and "stop/waiting" gives "stopped"; a state
// with none of these prefixes is returned as listed.
std::string upstartState(const std::string& listed) {
  std::string_view s(listed);
  if (s.starts_with("start/") || s.starts_with("process")) return "running";
  if (s.starts_with("stop/")) return "stopped";
  return listed;
}

// The name must end in the suffix, as callers ensure with IsServiceUnit. The sizeof counts the
// terminating NUL, hence the 1 taken off: "ssh.service" has 11 characters, less 8 leaves "ssh".
std::string withoutServiceSuffix(const std::string& name) {
  return name.substr(0, name.size() - (sizeof kServiceSuffix - 1));
}

std::string_view withoutLeadingBlanks(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  // A line of blanks only has no start, and substr at npos would throw, so it gives an empty view.
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// Looks at the first character only, so leading blanks have to be removed before the call.
bool isComment(std::string_view text) {
  return !text.empty() && (text.front() == '#' || text.front() == ';');
}

// Whether line ends in a backslash that is not itself escaped by one before it.
bool endsInContinuation(std::string_view line) {
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  // An odd count leaves one backslash unescaped: one or three at the end continue the line, two do
  // not.
  return backslashes % 2 == 1;
}

// The first max pieces ForEachTrimmedPiece gives of line split at blanks, without splitting the
// rest (a unit's description, of any length). Trimming the whole line first changes none of
// them: each piece is trimmed, and blanks never occur inside another white space character.
void firstTrimmedPieces(std::string_view line, std::size_t max,
                        std::vector<std::string_view>& values) {
  std::size_t begin = 0;
  while (values.size() < max) {
    const std::size_t at = line.find(' ', begin);
    const std::string_view piece =
        common::env::TrimSpace(line.substr(begin, at == std::string_view::npos ? at : at - begin));
    if (!piece.empty()) values.push_back(piece);
    if (at == std::string_view::npos) return;
    begin = at + 1;
  }
}

const Error& noCommandData() {
  static const Error e = common::errors::New("Could not get data from command");
  return e;
}

Error listingTimeout(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::nanoseconds limit) {
  std::string command = program;
  for (const auto& a : args) command += " " + a;
  return common::errors::New("service listing timeout: " + command + " did not finish within " +
                             common::time::FormatDuration(limit));
}

}  // namespace

bool IsServiceUnit(std::string_view unit) { return unit.ends_with(kServiceSuffix); }

// States other than these two, such as "failed", pass through unchanged. ChangeMonitor applies
// this same mapping to the states it gets over the bus, so both sides must keep using it or their
// digests would differ without any change.
std::string SystemdServiceStatus(std::string_view activeState) {
  if (activeState == "active") return "running";
  if (activeState == "inactive") return "stopped";
  return std::string(activeState);
}

Inventory::Inventory(InventoryPaths paths, std::shared_ptr<const common::env::Env> env,
                     std::chrono::nanoseconds listingLimit)
    : paths_(std::move(paths)),
      env_(std::move(env)),
      listingLimit_(listingLimit),
      fileCache_(std::make_shared<UnitFileCache>()) {}

Result<ServiceSnapshot> Inventory::getServiceSnapshot(const common::sync::Context& ctx,
                                                      const CleanDirectories* clean) const {
  if (exists(paths_.SystemdMarker)) return SystemDServices(ctx, clean);
  if (exists(paths_.UpstartMarker)) return UpstartServices(ctx);
  return {ServiceSnapshot(), common::errors::New("Unsupported service manager")};
}

Result<std::optional<Data>> Inventory::getCommandData(const common::sync::Context& ctx,
                                                      const common::procParser::Parser& parser,
                                                      const Config& cfg, const std::string& program,
                                                      const std::vector<std::string>& args) const {
  auto [stream, err] = env_->GetCommandReader(ctx, program, args);
  if (err) {
    if (stream) stream->Close();
    return {std::nullopt, err};
  }
  auto parsed = parser.Parse(cfg, stream);
  stream->Close();
  return parsed;
}

Result<std::optional<Data>> Inventory::getFileData(const common::procParser::Parser& parser,
                                                   const Config& cfg,
                                                   const std::string& path) const {
  auto [stream, err] = env_->GetFileReader(path);
  if (err) return {std::nullopt, err};
  auto parsed = parser.Parse(cfg, stream);
  stream->Close();
  return parsed;
}

// Listings and unit files are read in place with the line parser's rules (lines, trimming,
// dropped empty pieces): a machine has hundreds of units, and keeping every line's values as
// strings only to look at a few of them was most of an inventory's cost.
Error Inventory::forEachListingLine(
    const common::sync::Context& ctx, const std::string& program,
    const std::vector<std::string>& args,
    const std::function<void(const std::vector<std::string_view>& values)>& each,
    std::size_t firstValues) const {
  common::env::RunLimits limits;
  limits.Deadline = common::sync::DeadlineAfter(listingLimit_);
  auto [stream, err] = env_->GetCompleteCommandReader(ctx, program, args, limits);
  if (err) {
    if (stream) stream->Close();
    if (err == common::env::ErrDeadlineExceeded())
      return listingTimeout(program, args, listingLimit_);
    return err;
  }
  common::procParser::procReaderScanner reader(stream);
  bool anyLine = false;
  std::vector<std::string_view> values;
  while (true) {
    auto [line, end] = reader.ReadLine();
    if (end) break;
    anyLine = true;
    values.clear();
    if (firstValues == std::string_view::npos) {
      common::procParser::ForEachTrimmedPiece(
          line, " ", [&](std::string_view piece) { values.push_back(piece); });
    } else {
      firstTrimmedPieces(line, firstValues, values);
    }
    each(values);
  }
  stream->Close();
  return anyLine ? nullptr : noCommandData();
}

Error Inventory::forEachUnitFileValue(
    const std::string& path,
    const std::function<void(std::string_view key, std::string_view value)>& each) const {
  auto [stream, err] = env_->GetFileReader(path);
  if (err) return err;
  // A value that itself holds "=" splits into three or more and is not taken.
  auto split = [&](std::string_view line) {
    std::string_view pieces[2];
    std::size_t n = 0;
    common::procParser::ForEachTrimmedPiece(line, "=", [&](std::string_view piece) {
      // Pieces beyond the second are counted but not stored: "Type=idle" gives two and is handed
      // on, "Environment=A=1" gives three and is not, and "User=" gives one because empty pieces
      // are dropped.
      if (n < 2) pieces[n] = piece;
      ++n;
    });
    if (n == 2) each(pieces[0], pieces[1]);
  };
  common::procParser::procReaderScanner reader(stream);
  bool anyLine = false;
  // Lines are joined as the service manager joins them: a line ending in a backslash goes on in
  // the next one, the backslash replaced by a space and the next line's leading blanks dropped;
  // comment lines are skipped, also inside a continued line.
  std::string continued;
  // While true, continued holds the joined text so far and ends in the space that replaced its
  // last backslash.
  bool continuing = false;
  while (true) {
    auto [line, end] = reader.ReadLine();
    if (end) break;
    anyLine = true;
    const std::string_view text = withoutLeadingBlanks(line);
    // Leaves continuing untouched, so a value interrupted by a comment goes on with the line after
    // it.
    if (isComment(text)) continue;
    if (!continuing) {
      // A line that stands alone, the usual case, is split in place without being copied.
      if (!endsInContinuation(line)) {
        split(line);
        continue;
      }
      continued.assign(line);
    } else {
      continued += text;
      // A blank line adds nothing, so continued still ends in its space and the value is complete
      // here.
      if (!endsInContinuation(continued)) {
        continuing = false;
        split(continued);
        continue;
      }
    }
    // There is at least one character, since both ways to this point found a trailing backslash.
    // "ExecStart=/bin/a \" followed by "  --b" becomes "ExecStart=/bin/a  --b", one space from the
    // line itself and one from the backslash.
    continued.back() = ' ';
    continuing = true;
  }
  // A file that ends inside a continued line still gives that line.
  if (continuing) split(continued);
  stream->Close();
  return anyLine ? nullptr : common::errors::New("Could not read service file");
}

Error Inventory::forEachListedUnit(
    const common::sync::Context& ctx,
    const std::function<void(std::string_view unit, std::string_view state)>& each) const {
  return forEachListingLine(
      ctx, "systemctl", {"--all"},
      [&](const auto& v) {
        if (v.size() < 4) return;
        if (v[0] == kFailedUnitMarker || v[0] == kFailedUnitMarkerAscii) {
          each(v[1], v[3]);
          return;
        }
        if (hasNonAscii(v[0])) return;
        each(v[0], v[2]);
      },
      4);
}

Result<std::map<std::string, std::string>> Inventory::getSystemDList(
    const common::sync::Context& ctx) const {
  std::map<std::string, std::string> units;
  auto err = forEachListedUnit(ctx, [&](std::string_view unit, std::string_view state) {
    units.insert_or_assign(std::string(unit), std::string(state));
  });
  if (err) return {std::map<std::string, std::string>(), err};
  return {units, nullptr};
}

Result<ServiceSnapshot> Inventory::getSystemDServicesFromCommand(
    const common::sync::Context& ctx) const {
  ServiceSnapshot services;
  // The records are made from the lines as they come (no table of every unit first); of a unit
  // listed twice the last line counts.
  auto err = forEachListedUnit(ctx, [&](std::string_view unit, std::string_view state) {
    if (!IsServiceUnit(unit)) return;
    // In name order as systemctl lists them: each goes at the end.
    auto it = services.try_emplace(services.end(), std::string(unit));
    Service& s = it->second;
    if (s.Name.empty()) {
      s.Name = it->first;
      s.DisplayName = withoutServiceSuffix(it->first);
    }
    s.ServiceStatus = SystemdServiceStatus(state);
  });
  if (err) return {ServiceSnapshot(), err};
  return {std::move(services), nullptr};
}

Result<std::map<std::string, std::string>> Inventory::GetSystemDServiceFileMap(
    const std::string& path) const {
  std::map<std::string, std::string> values;
  auto err = forEachUnitFileValue(path, [&](std::string_view key, std::string_view value) {
    values.insert_or_assign(std::string(key), std::string(value));
  });
  return {values, err};
}

Result<ServiceSnapshot> Inventory::SystemDServices(const common::sync::Context& ctx,
                                                   const CleanDirectories* clean) const {
  auto [services, err] = getSystemDServicesFromCommand(ctx);
  if (err) return {ServiceSnapshot(), err};
  fileCache_->Begin(clean);
  // The walk gives a directory's files in name order, the order of the snapshot too: the unit
  // after the last one found is tried first.
  auto next = services.end();
  for (const auto& file : fileCache_->Walk(paths_.UnitRoots, clean)) {
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    auto listed =
        next != services.end() && next->first == name ? next : services.find(std::string(name));
    // A unit that is not listed is not read: its file could change nothing.
    if (listed == services.end()) continue;
    next = std::next(listed);
    auto values = fileCache_->Get(file, [&]() -> std::optional<UnitFileValues> {
      // Of keys given more than once, the last line counts.
      UnitFileValues v;
      auto fileErr = forEachUnitFileValue(file, [&](std::string_view key, std::string_view value) {
        if (key == "ExecStart") {
          v.execStart = value;
        } else if (key == "User") {
          v.user = value;
        } else if (key == "Type") {
          v.type = value;
          v.hasType = true;
        }
      });
      if (fileErr) return std::nullopt;
      return v;
    });
    if (!values) continue;
    // Every value a unit file gives is set, so that of a name walked twice the last file counts.
    Service& s = listed->second;
    s.ExecutablePath = std::move(values->execStart);
    s.LogOnAs = std::move(values->user);
    s.StartupType = values->hasType ? std::move(values->type) : "simple";
    s.DelayedAutoStart = s.StartupType == "idle";
  }
  fileCache_->End();
  return {std::move(services), nullptr};
}

Result<std::map<std::string, std::string>> Inventory::getInitctlListMap(
    const common::sync::Context& ctx) const {
  std::map<std::string, std::string> jobs;
  auto err = forEachListingLine(ctx, "initctl", {"list"}, [&](const auto& v) {
    const std::size_t n = v.size();
    if (n < 2) return;
    bool hasProcess = false;
    for (const auto& value : v) hasProcess = hasProcess || value == "process";
    if (hasProcess) {
      if (n < 3) return;
      std::string_view state = v[n - 3];
      while (!state.empty() && state.back() == ',') state.remove_suffix(1);
      jobs.insert_or_assign(std::string(v[0]), std::string(state));
      return;
    }
    std::string key(v[0]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      key += ' ';
      key += v[i];
    }
    jobs.insert_or_assign(std::move(key), std::string(v[n - 1]));
  });
  if (err) return {std::map<std::string, std::string>(), err};
  return {jobs, nullptr};
}
Result<ServiceSnapshot> Inventory::UpstartServices(const common::sync::Context& ctx) const {
  ServiceSnapshot services;
  auto [jobs, err] = getInitctlListMap(ctx);
  if (err) return {services, err};
  for (const auto& [job, state] : jobs) {
    Service s;
    s.Name = job;
    s.DisplayName = job;
    s.ServiceStatus = upstartState(state);
    services[job] = s;
  }
  return {services, nullptr};
}

}  // namespace events::service
