// The configuration records, decoded straight from the JSON configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "common/runtime/logger/level.h"

namespace model {

// Request paths of the commands the plugin serves on its command socket.
struct PluginPath {
  // The command server routes by exact comparison of a request's path with these configured paths,
  // so a changed value here moves the command to another path.
  std::string Shutdown;
  std::string WMI;
  std::string ReloadConfig;

  // Each entry ties a member's name and its key in the file to a pointer to that member. A new
  // member needs an entry here too, or nothing connects it to the file.
  static constexpr auto Fields() {
    return std::make_tuple(
        common::json::Field{"Shutdown", "shutdown", &PluginPath::Shutdown},
        common::json::Field{"WMI", "wmi", &PluginPath::WMI},
        common::json::Field{"ReloadConfig", "reloadConfig", &PluginPath::ReloadConfig});
  }
  bool operator==(const PluginPath&) const = default;
};

// Request path of the messages the plugin posts to the agent.
struct AgentPath {
  // Also serves as the broker path of the registry cold-start event that each generation builds.
  std::string Data;

  static constexpr auto Fields() {
    return std::make_tuple(common::json::Field{"Data", "data", &AgentPath::Data});
  }
  bool operator==(const AgentPath&) const = default;
};

// WMI-style settings of an event; kept for the file format, never acted on here.
struct WMI {
  std::string EventType;
  std::string Class;
  std::string TargetInstance;
  std::string Condition;
  int32_t PollingIntervalInSec = 0;
  std::string Namespace;

  static constexpr auto Fields() {
    return std::make_tuple(
        common::json::Field{"EventType", "eventType", &WMI::EventType},
        common::json::Field{"Class", "class", &WMI::Class},
        common::json::Field{"TargetInstance", "targetInstance", &WMI::TargetInstance},
        common::json::Field{"Condition", "condition", &WMI::Condition},
        common::json::Field{"PollingIntervalInSec", "pollingIntervalInSec",
                            &WMI::PollingIntervalInSec},
        common::json::Field{"Namespace", "namespace", &WMI::Namespace});
  }
  // Takes part in the comparison of the enclosing Event, so two events that differ only in these
  // settings are unequal.
  bool operator==(const WMI&) const = default;
};

// Watcher settings of an event.
struct API {
  // For a "registry" event, start() splits this into a root and a key, which together identify the
  // entry in the cold-start message.
  std::string Path;
  // Copied next to root and key into the cold-start message when a "registry" event asks for a
  // start-up snapshot.
  std::vector<std::string> ValueNames;
  std::string NotificationType;
  int32_t WatchForChild = 0;
  int32_t PollingIntervalInSec = 0;
  int32_t SendFullSnapshotInSeconds = 0;
  // Config has a member of the same name at the top level. The two are separate values with
  // separate keys, and neither is filled from the other here.
  int32_t ThresholdServiceInSec = 0;
  int32_t ThresholdDelayedServiceInSec = 0;
  int32_t ThresholdFreqServiceInMultiples = 0;
  std::vector<std::string> DiscardServices;
  std::vector<std::string> AlertServices;
  std::vector<std::string> DelayedServices;

  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(
        Field{"Path", "path", &API::Path}, Field{"ValueNames", "valueNames", &API::ValueNames},
        Field{"NotificationType", "notificationType", &API::NotificationType},
        Field{"WatchForChild", "watchForChild", &API::WatchForChild},
        Field{"PollingIntervalInSec", "pollingIntervalInSec", &API::PollingIntervalInSec},
        Field{"SendFullSnapshotInSeconds", "sendFullSnapshotInSeconds",
              &API::SendFullSnapshotInSeconds},
        Field{"ThresholdServiceInSec", "thresholdServiceInSec", &API::ThresholdServiceInSec},
        Field{"ThresholdDelayedServiceInSec", "thresholdDelayedServiceInSec",
              &API::ThresholdDelayedServiceInSec},
        Field{"ThresholdFreqServiceInMultiples", "thresholdFreqServiceInMultiples",
              &API::ThresholdFreqServiceInMultiples},
        Field{"DiscardServices", "discardServices", &API::DiscardServices},
        Field{"AlertServices", "alertServices", &API::AlertServices},
        Field{"DelayedServices", "delayedServices", &API::DelayedServices});
  }
  // Lists compare element by element in order: DiscardServices of a, b and of b, a make two
  // otherwise equal values unequal.
  bool operator==(const API&) const = default;
};

// One event subscription; each runs one watcher.
struct Event {
  std::string Name;
  // Passed as the resource paths of every record that this event's listener sends to the agent.
  std::vector<std::string> PluginPaths;
  // The listener takes the broker path from here, not from the record, so all records of one event
  // share it.
  std::string BrokerPath;
  // Matched exactly and with case: "registry" gets a watcher and a listener, "filesystem" is left
  // to startFSO, and "Registry" would be skipped without a log line.
  std::string Type;
  // The type is qualified because the member has the same name and hides it inside the struct. The
  // same holds for API below and for the path members of Config.
  model::WMI WMI;
  model::API API;
  // start() looks at this for "registry" events only. When false, the event is still watched but
  // adds no entry to the cold-start message.
  bool SendSnapShotOnStartUp = false;
  int32_t DelayInSecToSendEvent = 0;

  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(
        Field{"Name", "name", &Event::Name},
        Field{"PluginPaths", "pluginPaths", &Event::PluginPaths},
        Field{"BrokerPath", "brokerPath", &Event::BrokerPath}, Field{"Type", "type", &Event::Type},
        Field{"WMI", "wmi", &Event::WMI}, Field{"API", "api", &Event::API},
        Field{"SendSnapShotOnStartUp", "sendSnapShotOnStartUp", &Event::SendSnapShotOnStartUp},
        Field{"DelayInSecToSendEvent", "delayInSecToSendEvent", &Event::DelayInSecToSendEvent});
  }
  bool operator==(const Event&) const = default;
};

// The whole configuration file. A Config handed to the holder is never changed afterwards.
struct Config {
  model::PluginPath PluginPath;
  model::AgentPath AgentPath;
  common::runtime::logger::LogLevel LogLevel;
  int64_t MaxLogFileSizeInMB = 0;
  int32_t OldLogFileToKeep = 0;
  int32_t ThresholdServiceInSec = 0;
  int32_t ThresholdFreqServiceInMultiples = 0;
  std::string ShutdownTimeout;
  // Walked in file order when a generation starts. Entries are not merged: two identical ones of a
  // watched type get two watchers and two listeners, each pair with its own transaction
  // identifier.
  std::vector<Event> Events;
  int32_t FilesystemColdstartDelaySec = 0;
  // Whole seconds between setting up the watchers and sending the cold-start message: 30 delays it
  // by half a minute, while 0 arms the timer with no delay and the message still goes out. No
  // timer is armed when no "registry" event asks for a snapshot.
  int32_t RegistryColdstartDelaySec = 0;
  // Read at two moments: when a generation starts, for its cold-start event, and again when the
  // cold-start timer fires. A reload between the two therefore sends the waiting message to the
  // new path, though its payload was built from the old configuration.
  std::string RegistryPluginAPIpath;
  int32_t MissedKeysPollIntervalMilSec = 0;
  int32_t ColdStartPartLen = 0;
  std::string FilesystemPluginAPIpath;
  int32_t FilesystemPollingIntervalMilSec = 0;
  std::vector<std::string> Includes;
  // The key of this member begins with a capital letter, unlike the others in Fields(). Making it
  // uniform would change the file format.
  bool EnableSecDescOnNamedPipe = false;
  int32_t ServiceLimit = 0;
  int32_t SnapshotDiffThreshold = 0;
  int32_t MaxRetryAttempt = 0;
  // Goes out as the text "true" or "false" in a header of the command handlers' answers.
  bool EnablePluginDataPersist = false;
  bool PerformPluginSync = false;
  int32_t AssetSnapshotMaxAgeSec = 0;

  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(
        Field{"PluginPath", "pluginPath", &Config::PluginPath},
        Field{"AgentPath", "agentPath", &Config::AgentPath},
        Field{"LogLevel", "logLevel", &Config::LogLevel},
        Field{"MaxLogFileSizeInMB", "maxLogFileSizeInMB", &Config::MaxLogFileSizeInMB},
        Field{"OldLogFileToKeep", "oldLogFileToKeep", &Config::OldLogFileToKeep},
        Field{"ThresholdServiceInSec", "thresholdServiceInSec", &Config::ThresholdServiceInSec},
        Field{"ThresholdFreqServiceInMultiples", "thresholdFreqServiceInMultiples",
              &Config::ThresholdFreqServiceInMultiples},
        Field{"ShutdownTimeout", "shutdownTimeout", &Config::ShutdownTimeout},
        Field{"Events", "events", &Config::Events},
        Field{"FilesystemColdstartDelaySec", "filesystemColdstartDelaySec",
              &Config::FilesystemColdstartDelaySec},
        Field{"RegistryColdstartDelaySec", "registryColdstartDelaySec",
              &Config::RegistryColdstartDelaySec},
        Field{"RegistryPluginAPIpath", "registryPluginAPIpath", &Config::RegistryPluginAPIpath},
        Field{"MissedKeysPollIntervalMilSec", "missedKeysPollIntervalMilSec",
              &Config::MissedKeysPollIntervalMilSec},
        Field{"ColdStartPartLen", "coldStartPartLen", &Config::ColdStartPartLen},
        Field{"FilesystemPluginAPIpath", "filesystemPluginAPIpath",
              &Config::FilesystemPluginAPIpath},
        Field{"FilesystemPollingIntervalMilSec", "filesystemPollingIntervalMilSec",
              &Config::FilesystemPollingIntervalMilSec},
        Field{"Includes", "includes", &Config::Includes},
        Field{"EnableSecDescOnNamedPipe", "EnableSecDescOnNamedPipe",
              &Config::EnableSecDescOnNamedPipe},
        Field{"ServiceLimit", "serviceLimit", &Config::ServiceLimit},
        Field{"SnapshotDiffThreshold", "snapshotDiffThreshold", &Config::SnapshotDiffThreshold},
        Field{"MaxRetryAttempt", "maxRetryAttempt", &Config::MaxRetryAttempt},
        Field{"EnablePluginDataPersist", "enablePluginDataPersist",
              &Config::EnablePluginDataPersist},
        Field{"PerformPluginSync", "performPluginSync", &Config::PerformPluginSync},
        Field{"AssetSnapshotMaxAgeSec", "assetSnapshotMaxAgeSec", &Config::AssetSnapshotMaxAgeSec});
  }
  // Covers the nested records and the order of Events, so moving an event within the file makes
  // two configurations unequal.
  bool operator==(const Config&) const = default;
};

}  // namespace model
