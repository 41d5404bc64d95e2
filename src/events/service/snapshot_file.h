// The file that keeps the last seen services across restarts, so that a restart compares against
// them instead of reporting every service again.
#pragma once

#include <optional>
#include <string>

#include "events/service/service.h"
#include "events/service/snapshot_text.h"

namespace events::service {

inline constexpr char kSnapshotFileName[] = "service_snapshot.json";
inline constexpr char kDefaultConfigFileName[] = "vexmoors_agent_plugin_cfg.json";

// The snapshot file for the configuration file at configPath: the first occurrence of the default
// configuration name in its file name replaced by the snapshot name (the directory part is kept
// as it is); "service_snapshot.json" in the configuration file's directory when the file name
// holds no such name (never the configuration file itself); in
// the working directory when configPath is empty. A configuration file that is itself named
// "service_snapshot.json" gets "<its path>.snapshot".
std::string getFilePath(const std::string& configPath);

// Replaces the file at path with the services, members sorted by name, or null when no snapshot
// could be taken. The content goes to a temporary file beside it first and is renamed into place,
// so a crash or a full disk leaves the old file whole; writers in this process take turns. A new
// file gets mode 0644 less the umask, a replaced one keeps its mode. A failure is logged and
// otherwise ignored but for the result: whether the file now holds the snapshot.
bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const std::optional<ServiceSnapshot>& snapshot);
// The same for a snapshot taken (not copied into an optional: it may hold tens of thousands of
// services).
bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const ServiceSnapshot& snapshot);

// The same from the text kept of the last write (kept is brought up to snapshot): only the
// services that changed are encoded, and the file is not written at all when its bytes would be
// those the last write of kept left there and the file is still that one.
bool dumpSnapshotIntoFile(const std::string& txn, const std::string& path,
                          const ServiceSnapshot& snapshot, SnapshotText& kept);

// Whether the file at path is still the one this process wrote there last (device, inode, size
// and modification time): not once someone removed, replaced or changed it, nor before a first
// write.
bool SnapshotFileIsAsWritten(const std::string& path);

// The services in the file at path; none when the file is missing, not a regular file or fails
// to decode (logged), so that the caller takes a fresh listing instead.
ServiceSnapshot readSnapshotFromFile(const std::string& txn, const std::string& path);

}  // namespace events::service
