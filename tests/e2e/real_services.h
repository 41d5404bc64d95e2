// What the tests of the service watcher against a real systemd share: a test unit's text and a
// service as the agent receives it.
#pragma once

#include <string>

#include "e2e/agent_link_fixture.h"

namespace e2e {

// A sleeper with the unit file values the reports must carry.
inline constexpr char kSleeper[] =
    "[Service]\nType=exec\nUser=nobody\nExecStart=/bin/sleep infinity\n";

// One service as the agent receives it.
inline std::string serviceJSON(const std::string& unit, const std::string& status,
                               bool isNew = false, const std::string& exec = "/bin/sleep infinity",
                               const std::string& type = "simple", const std::string& user = "") {
  const std::string name = unit.substr(0, unit.size() - 8);
  std::string out = R"({"serviceName":")" + unit + R"(","displayName":")" + name + "\"";
  if (!exec.empty()) out += R"(,"executablePath":")" + exec + "\"";
  out += R"(,"startupType":")" + type + R"(","isNewService":)" + (isNew ? "true" : "false");
  out += R"(,"serviceStatus":")" + status + "\"";
  if (!user.empty()) out += R"(,"logOnAs":")" + user + "\"";
  return out + R"(,"stopEnableAction":false,"delayedAutoStart":false,"win32ExitCode":0,)"
               R"("serviceSpecificExitCode":0,"winServiceType":0})";
}

// The services array of a report.
inline std::string servicesOf(const std::string& request) {
  const std::string body = HeaderOf(request, "Pellamore-Plugin-Task-Body");
  const auto from = body.find(R"("services":[)");
  const auto to = body.find(R"(],"gatewayStatus")");
  if (from == std::string::npos || to == std::string::npos) return "no services in: " + body;
  return body.substr(from + 12, to - from - 12);
}

}  // namespace e2e
