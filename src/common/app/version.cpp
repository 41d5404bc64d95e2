/*
 * Flattens the process's Metadata into a Version record and writes it as JSON, passing up the
 * first error, so nothing reaches the stream unless metadata and encoding both succeeded.
 */
#include "common/app/version.h"

#include "common/app/metadata.h"

namespace common::app {

Version VersionOf(const Metadata& metadata) {
  Version version;
  version.Name = metadata.StringFileInfo.Filename;
  version.FileVersion = metadata.FixedFileInfo.FileVersion.String();
  version.ProductVersion = metadata.StringFileInfo.ProductVersion;
  version.BuildSHA = metadata.BuildSHA;
  version.CompiledOn = metadata.CompiledOn;
  version.RunningSince = metadata.RunningSince;
  return version;
}

errors::Result<Version> CreateVersion() {
  auto [metadata, err] = GetMetadata();
  if (err) return {Version{}, err};
  return {VersionOf(metadata), nullptr};
}

errors::Error WriteVersion(std::ostream& out) {
  auto [version, err] = CreateVersion();
  if (err) return err;
  auto [bytes, encodeErr] = json::TryMarshal(version);
  if (encodeErr) return encodeErr;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  // Tested after the flush, since buffered output may fail only there.
  if (!out) return errors::New("write of the version failed");
  return nullptr;
}

}  // namespace common::app
