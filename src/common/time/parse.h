// Reading points in time from text.
#pragma once

#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/time/time.h"

namespace common::time {

// "Mon, 02 Jan 2006 15:04:05 -0700": day and month names in any letter case, a two-digit day,
// four-digit year, one- or two-digit hour, an optional fraction after the seconds and a numeric
// zone. The weekday name is read but not checked against the date.
errors::Result<Time> ParseRFC1123Z(std::string_view text);

// "2006-01-02T15:04:05.999999999Z07:00" (fraction optional, "Z" or +hh:mm), the JSON form.
errors::Result<Time> ParseRFC3339(std::string_view text);

}  // namespace common::time
