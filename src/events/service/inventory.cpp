#include "events/service/inventory.h"

#include <sys/stat.h>

#include "common/procParser/proc_reader.h"

namespace events::service {
namespace {

using common::errors::Error;
using common::procParser::Config;
using common::procParser::Data;

Config separatorConfig(const char* separator) {
  Config cfg;
  cfg.ParserMode = common::procParser::ModeSeparator;
  cfg.Separator = separator;
  cfg.KeyField = 0;
  cfg.IgnoreNewLine = false;
  return cfg;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool hasNonAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c > 0x7F) return true;
  }
  return false;
}

std::string systemdState(const std::string& listed) {
  if (listed == "active") return "running";
  if (listed == "inactive") return "stopped";
  return listed;
}

std::string upstartState(const std::string& listed) {
  std::string_view s(listed);
  if (s.starts_with("start/") || s.starts_with("process")) return "running";
  if (s.starts_with("stop/")) return "stopped";
  return listed;
}

std::string withoutServiceSuffix(const std::string& name) {
  return name.substr(0, name.size() - (sizeof kServiceSuffix - 1));
}

bool endsWithServiceSuffix(const std::string& name) {
  return std::string_view(name).ends_with(kServiceSuffix);
}

const Error& noCommandData() {
  static const Error e = common::errors::New("Could not get data from command");
  return e;
}

}  // namespace

Inventory::Inventory(InventoryPaths paths, std::shared_ptr<const common::env::Env> env)
    : paths_(std::move(paths)), env_(std::move(env)) {}

std::pair<ServiceSnapshot, Error> Inventory::getServiceSnapshot(
    const common::sync::Context& ctx) const {
  if (exists(paths_.SystemdMarker)) return SystemDServices(ctx);
  if (exists(paths_.UpstartMarker)) return UpstartServices(ctx);
  return {ServiceSnapshot(), common::errors::New("Unsupported service manager")};
}

std::pair<std::optional<Data>, Error> Inventory::getCommandData(
    const common::sync::Context& ctx, const common::procParser::Parser& parser, const Config& cfg,
    const std::string& program, const std::vector<std::string>& args) const {
  auto [stream, err] = env_->GetCommandReader(ctx, program, args);
  if (err) {
    if (stream) stream->Close();
    return {std::nullopt, err};
  }
  auto parsed = parser.Parse(cfg, stream);
  stream->Close();
  return parsed;
}

std::pair<std::optional<Data>, Error> Inventory::getFileData(
    const common::procParser::Parser& parser, const Config& cfg, const std::string& path) const {
  auto [stream, err] = env_->GetFileReader(path);
  if (err) return {std::nullopt, err};
  auto parsed = parser.Parse(cfg, stream);
  stream->Close();
  return parsed;
}

std::pair<std::vector<common::procParser::Line>, Error> Inventory::listingLines(
    const common::sync::Context& ctx, const std::string& program,
    const std::vector<std::string>& args) const {
  auto [data, err] = getCommandData(ctx, parser_, separatorConfig(" "), program, args);
  if (err) return {{}, err};
  if (!data || data->Lines.empty()) return {{}, noCommandData()};
  return {std::move(data->Lines), nullptr};
}

std::pair<std::map<std::string, std::string>, Error> Inventory::getSystemDList(
    const common::sync::Context& ctx) const {
  std::map<std::string, std::string> units;
  auto [lines, err] = listingLines(ctx, "systemctl", {"--all"});
  if (err) return {units, err};
  for (const auto& line : lines) {
    const auto& v = line.Values;
    if (v.size() < 4) continue;
    if (hasNonAscii(v[0])) {
      if (v[0] == kFailedUnitMarker) units[v[1]] = v[3];
      continue;
    }
    units[v[0]] = v[2];
  }
  return {units, nullptr};
}

std::pair<ServiceSnapshot, Error> Inventory::getSystemDServicesFromCommand(
    const common::sync::Context& ctx) const {
  ServiceSnapshot services;
  auto [units, err] = getSystemDList(ctx);
  if (err) return {services, err};
  for (const auto& [unit, state] : units) {
    if (!endsWithServiceSuffix(unit)) continue;
    Service s;
    s.Name = unit;
    s.DisplayName = withoutServiceSuffix(unit);
    s.ServiceStatus = systemdState(state);
    services[unit] = s;
  }
  return {services, nullptr};
}

std::pair<std::map<std::string, std::string>, Error> Inventory::GetSystemDServiceFileMap(
    const std::string& path) const {
  std::map<std::string, std::string> values;
  auto [data, err] = getFileData(parser_, separatorConfig("="), path);
  if (err) return {values, err};
  if (!data || data->Lines.empty()) {
    return {values, common::errors::New("Could not read service file")};
  }
  for (const auto& line : data->Lines) {
    // A value that itself holds "=" splits into three or more and is not taken.
    if (line.Values.size() == 2) values[line.Values[0]] = line.Values[1];
  }
  return {values, nullptr};
}

std::pair<ServiceSnapshot, Error> Inventory::SystemDServices(
    const common::sync::Context& ctx) const {
  auto [services, err] = getSystemDServicesFromCommand(ctx);
  if (err) return {ServiceSnapshot(), err};
  for (const auto& file : getSystemDServiceFiles()) {
    auto [values, fileErr] = GetSystemDServiceFileMap(file);
    if (fileErr) continue;
    std::string base = file.substr(file.rfind('/') + 1);
    auto listed = services.find(base);
    if (listed == services.end()) continue;
    Service s;
    s.Name = base;
    s.DisplayName = withoutServiceSuffix(base);
    s.ServiceStatus = listed->second.ServiceStatus;
    auto value = [&](const char* key) {
      auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    };
    s.ExecutablePath = value("ExecStart");
    s.LogOnAs = value("User");
    s.StartupType = values.count("Type") != 0 ? value("Type") : "simple";
    s.DelayedAutoStart = s.StartupType == "idle";
    listed->second = s;
  }
  return {services, nullptr};
}

std::pair<std::map<std::string, std::string>, Error> Inventory::getInitctlListMap(
    const common::sync::Context& ctx) const {
  std::map<std::string, std::string> jobs;
  auto [lines, err] = listingLines(ctx, "initctl", {"list"});
  if (err) return {jobs, err};
  for (const auto& line : lines) {
    const auto& v = line.Values;
    const std::size_t n = v.size();
    if (n < 2) continue;
    bool hasProcess = false;
    for (const auto& value : v) hasProcess = hasProcess || value == "process";
    if (hasProcess) {
      if (n < 3) continue;
      std::string state = v[n - 3];
      while (!state.empty() && state.back() == ',') state.pop_back();
      jobs[v[0]] = state;
      continue;
    }
    std::string key = v[0];
    for (std::size_t i = 1; i + 1 < n; ++i) key += " " + v[i];
    jobs[key] = v[n - 1];
  }
  return {jobs, nullptr};
}

std::pair<ServiceSnapshot, Error> Inventory::UpstartServices(
    const common::sync::Context& ctx) const {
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
