// Configuration files for tests that run the daemon: the usual command routes and agent path,
// DEBUG logging, and the events and settings a test names.
#pragma once

#include <string>
#include <vector>

namespace support {

// One event object of the configuration's "events" list. Empty texts and lists are left out, so a
// test names only what it means.
struct EventSpec {
  std::string name = "";
  std::string type = "";
  std::string brokerPath = "";
  std::vector<std::string> pluginPaths = {};
  bool sendSnapShotOnStartUp = false;
  std::string api = "";  // the "api" object as JSON text, e.g. R"({"pollingIntervalInSec":1})"
};

inline std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string EventJSON(const EventSpec& e) {
  std::string out = "{";
  auto member = [&out](const std::string& key, const std::string& json) {
    if (out.size() > 1) out += ',';
    out += "\"" + key + "\":" + json;
  };
  if (!e.name.empty()) member("name", jsonText(e.name));
  if (!e.type.empty()) member("type", jsonText(e.type));
  if (!e.brokerPath.empty()) member("brokerPath", jsonText(e.brokerPath));
  if (!e.pluginPaths.empty()) {
    std::string list = "[";
    for (const auto& p : e.pluginPaths) list += (list.size() > 1 ? "," : "") + jsonText(p);
    member("pluginPaths", list + "]");
  }
  if (e.sendSnapShotOnStartUp) member("sendSnapShotOnStartUp", "true");
  if (!e.api.empty()) member("api", e.api);
  return out + "}";
}

// A disk event polled every interval seconds at a steady rate.
inline std::string DiskEvent(const std::string& brokerPath, int interval = 1,
                             std::vector<std::string> pluginPaths = {"/p/one", "/p/two"}) {
  return EventJSON({.name = "disks",
                    .type = "disk",
                    .brokerPath = brokerPath,
                    .pluginPaths = std::move(pluginPaths),
                    .api = R"({"pollingIntervalInSec":)" + std::to_string(interval) +
                           R"(,"thresholdFreqServiceInMultiples":1})"});
}

// An installed-software event polled every interval seconds, each change sent at the next poll.
inline std::string SoftwareEvent(const std::string& brokerPath = "/asset/software",
                                 int interval = 1) {
  return EventJSON({.name = "software",
                    .type = "linuxInstalledSoftware",
                    .brokerPath = brokerPath,
                    .pluginPaths = {"/p/software"},
                    .api = R"({"pollingIntervalInSec":)" + std::to_string(interval) +
                           R"(,"thresholdFreqServiceInMultiples":1})"});
}

// Cold-start events of both kinds; with the delays of ColdStartsAtOnce they are sent at every
// start and reload.
inline std::vector<std::string> ColdStartEvents(const std::string& registryPath = R"(HKLM\\K)",
                                                const std::string& fsPath = "/f") {
  return {EventJSON({.type = "registry",
                     .sendSnapShotOnStartUp = true,
                     .api = R"({"path":")" + registryPath + R"("})"}),
          EventJSON({.type = "filesystem",
                     .sendSnapShotOnStartUp = true,
                     .api = R"({"path":")" + fsPath + R"("})"})};
}
inline constexpr char ColdStartsAtOnce[] =
    R"("registryColdstartDelaySec":0,"filesystemColdstartDelaySec":0)";

// The whole configuration: routes /vexmoors/shutdown, /vexmoors/wmi, /vexmoors/config/refresh,
// agent path /vexmoors/data, logLevel DEBUG, the events, then extra top-level members (JSON text
// without the surrounding braces, e.g. R"("enablePluginDataPersist":true)").
inline std::string DaemonConfig(const std::vector<std::string>& events = {},
                                const std::string& extra = "") {
  std::string out =
      R"({"pluginPath":{"shutdown":"/vexmoors/shutdown","wmi":"/vexmoors/wmi",)"
      R"("reloadConfig":"/vexmoors/config/refresh"},"agentPath":{"data":"/vexmoors/data"},)"
      R"("logLevel":"DEBUG","events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  out += "]";
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

}  // namespace support
