#include "model/fso_diff.h"

namespace model {

common::errors::Error FSODiff::ColdStart(std::string_view /*path*/) { return nullptr; }

common::errors::Result<bool> FSODiff::IsChangedByAttrs(std::string_view /*path*/,
                                                       const std::vector<std::string>& /*attrs*/) {
  return {true, nullptr};
}

void FSODiff::ReInitEntryByMap() {}

void FSODiff::RemoveEntryByPath(std::string_view /*path*/) {}

FSODiffer& FSODiffInstance() {
  // Never destroyed: the hourly re-initialisation may still run while the process exits.
  static FSODiffer* const instance = new FSODiff();
  return *instance;
}

}  // namespace model
