// The two JSON forms of log content: the structured record the JSON format writes (one line
// per record) and the plain serialisation used for LogEvent in the text format.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/logger/entity.h"

namespace common::runtime::logger {

// The last two elements of the path ("/a/b" -> "a/b"), or the whole path when it has fewer.
std::string_view CallerFileName(std::string_view path);

// {"Caller":...,"Event":{...},"Host":{...},"Service":{...},"Resource":{...}} and a line feed.
// The Event's Date is replaced by date; its level text is written trimmed of spaces. An empty
// caller leaves the member out.
void AppendJSONRecord(std::string& out, std::string_view caller, const Event& event,
                      const time::Time& date, const Host& host, const Service& service,
                      const Resource& resource);

// {"Event":{...},"Resource":{...}} with the plain keys, empty texts left out.
std::string PlainJSON(const LogContent& content);

}  // namespace common::runtime::logger
