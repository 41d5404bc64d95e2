// Paths below a root that an environment variable may move (a host tree mounted elsewhere, or a
// fixture tree in tests).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// The value of the environment variable key when it is set and not empty, else dflt; read anew
// at every call. With parts, the root and the non-empty parts are joined with "/" and cleaned
// ("/host/proc/" + "42" + "status" -> "/host/proc/42/status"); without, the root is returned
// exactly as given.
std::string GetEnv(std::string_view key, std::string_view dflt,
                   std::initializer_list<std::string_view> parts = {});

// root and the non-empty parts joined with "/" and cleaned ("/host/proc/" + "42" + "status" ->
// "/host/proc/42/status"); empty when all are.
std::string PathBelow(std::string_view root, std::initializer_list<std::string_view> parts);

}  // namespace common
