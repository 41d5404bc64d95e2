// A system service as the agent's asset model describes it, and a snapshot of all of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "common/json/json.h"

namespace events::service {

struct Service {
  std::string Name;            // systemd: the unit name with ".service"; upstart: the job
  std::string DisplayName;     // systemd: the unit name without ".service"
  std::string ExecutablePath;  // ExecStart of the unit file
  std::string StartupType;     // Type of the unit file, "simple" when it has none
  bool IsNewService = false;   // set only on the way to the agent
  std::string ServiceStatus;   // "running", "stopped", another listed state, or "DELETE"
  std::string LogOnAs;         // User of the unit file
  bool StopEnableAction = false;
  bool DelayedAutoStart = false;  // StartupType "idle"
  uint32_t Win32ExitCode = 0;
  uint32_t ServiceSpecificExitCode = 0;
  uint64_t WinServiceType = 0;

  static constexpr auto Fields() {
    using common::json::Field;
    using common::json::OmitEmpty;
    return std::make_tuple(
        Field{"Name", "serviceName", &Service::Name, OmitEmpty},
        Field{"DisplayName", "displayName", &Service::DisplayName, OmitEmpty},
        Field{"ExecutablePath", "executablePath", &Service::ExecutablePath, OmitEmpty},
        Field{"StartupType", "startupType", &Service::StartupType, OmitEmpty},
        Field{"IsNewService", "isNewService", &Service::IsNewService},
        Field{"ServiceStatus", "serviceStatus", &Service::ServiceStatus, OmitEmpty},
        Field{"LogOnAs", "logOnAs", &Service::LogOnAs, OmitEmpty},
        Field{"StopEnableAction", "stopEnableAction", &Service::StopEnableAction},
        Field{"DelayedAutoStart", "delayedAutoStart", &Service::DelayedAutoStart},
        Field{"Win32ExitCode", "win32ExitCode", &Service::Win32ExitCode},
        Field{"ServiceSpecificExitCode", "serviceSpecificExitCode",
              &Service::ServiceSpecificExitCode},
        Field{"WinServiceType", "winServiceType", &Service::WinServiceType});
  }
  bool operator==(const Service&) const = default;
};
// Its field list is what the snapshot file keeps and what comparing in stored form walks.
static_assert(common::json::FieldsCoverEveryMember<Service>(), "a member of Service has no field");

// Services by Name.
using ServiceSnapshot = std::map<std::string, Service>;

}  // namespace events::service
