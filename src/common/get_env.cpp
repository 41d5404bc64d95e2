/*
 * Builds paths below a root: GetEnv picks the root from the environment or the default, and leaves
 * joining and cleaning to PathBelow, which also takes a root directly.
 */
#include "common/get_env.h"

#include <cstdlib>

#include "common/runtime/util/filepath.h"

namespace common {

std::string GetEnv(std::string_view key, std::string_view dflt,
                   std::initializer_list<std::string_view> parts) {
  // getenv needs a terminated string, which a string_view does not guarantee.
  const char* value = std::getenv(std::string(key).c_str());
  std::string root = (value != nullptr && *value != '\0') ? std::string(value) : std::string(dflt);
  if (parts.size() == 0) return root;
  return PathBelow(root, parts);
}

std::string PathBelow(std::string_view root, std::initializer_list<std::string_view> parts) {
  std::string joined(root);
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return joined;
  return runtime::util::Clean(joined);
}

}  // namespace common
