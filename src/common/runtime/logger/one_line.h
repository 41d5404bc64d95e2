// A value from outside that belongs on one line of the log, for the few call sites that print
// one which may hold a line feed (a process's name or path). The logger escapes every other
// control character itself but keeps line feeds, which multi-line messages need.
#pragma once

#include <string>

#include "common/fmt/sprintf.h"
#include "common/runtime/logger/text_format.h"

namespace common::runtime::logger {

template <class T>
struct OneLine {
  const T& value;

  // As the verb would print the value, with its line feeds escaped as \n.
  std::string Format(char verb, bool plus) const {
    const char format[] = {'%', plus ? '+' : verb, plus ? verb : '\0', '\0'};
    std::string out = fmt::Sprintf(format, value);
    EscapeControls(out, 0, /*lineFeeds=*/true);
    return out;
  }
};

template <class T>
OneLine(const T&) -> OneLine<T>;

}  // namespace common::runtime::logger
