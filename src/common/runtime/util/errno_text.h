// Texts of system error numbers as users of this program see them in messages.
#pragma once

#include <string>

namespace common::runtime::util {

// The text of an errno value starting in lower case ("no such file or directory"), so that it
// reads as the tail of a sentence such as "open cfg.json: no such file or directory".
std::string ErrnoText(int err);

}  // namespace common::runtime::util
