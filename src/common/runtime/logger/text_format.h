// The text log line: time, host, service, transaction, source location, level, message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace common::runtime::logger {

// "2024/03/05 14:07:09.012345" in UTC.
void AppendTextTime(std::string& out, std::chrono::system_clock::time_point t);

// The path cut after the second '/' from the end, a '/' at the very first position not
// counting: "a/b/c/d" -> "c/d", "dir/file" and "/a/b" stay whole.
std::string_view ShortFileName(std::string_view path);

// " <host> <service> ": the part of the line prefix that only the settings change.
std::string TextHostService(std::string_view host, std::string_view service);

// The line up to the message: "<time> <host> <service> <txn> <file>:<line>: <level> ".
void AppendTextPrefix(std::string& out, std::chrono::system_clock::time_point t,
                      std::string_view hostService, std::string_view txn, std::string_view file,
                      std::uint_least32_t line, std::string_view level);
void AppendTextPrefix(std::string& out, std::chrono::system_clock::time_point t,
                      std::string_view host, std::string_view service, std::string_view txn,
                      std::string_view file, std::uint_least32_t line, std::string_view level);

// Escapes, from out[from] on, the control characters a terminal would act on, so that text from
// outside (unit names and values, package names, paths, the agent's answers) cannot move the
// cursor, overwrite the line's prefix or retitle the window for a reader of the log: CR, ESC, BEL
// and the other C0 controls, DEL and the C1 controls U+0080 to U+009F. They are written as in a
// quoted Go string: \a \b \f \r \v, \x1b for the other single bytes, \u009b for C1. Tab is kept,
// and so are line feeds unless lineFeeds is set: messages span lines by design (call stacks).
void EscapeControls(std::string& out, size_t from, bool lineFeeds = false);

// Ends a line whose message starts at out[messageStart]: a line feed unless the message already
// ends with one.
void EndTextLine(std::string& out, size_t messageStart);

// One whole line; a line feed is added unless the message already ends with one.
void AppendTextLine(std::string& out, std::chrono::system_clock::time_point t,
                    std::string_view host, std::string_view service, std::string_view txn,
                    std::string_view file, std::uint_least32_t line, std::string_view level,
                    std::string_view message);

}  // namespace common::runtime::logger
