// The bytes of messages on the wire, written exactly as the agent expects them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/plugin/protocol/model.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol::http {

// Appends one "Name: value" line per value, names in ascending byte order. Values lose their
// line breaks (each CR and LF becomes a blank) and the blanks and tabs at both ends; names that
// are not valid tokens and the names in skip are left out.
void AppendHeaderLines(std::string& out, const protocol::Headers& headers,
                       std::initializer_list<std::string_view> skip);

// Writes response as a complete HTTP/1.1 response: status line, "Connection: close", the
// headers with X-Request-Id set to its TransactionID, a blank line and the body, which runs to
// the end of the stream. The body is read in full first, so a body that cannot be read writes
// nothing.
errors::Error responseSerializeRaw(const protocol::Response& response, Writer& out);

// Writes request as a "POST" to its Path: request line, an empty Host line, User-Agent, the
// body length, the other headers, a blank line and the body. Nothing is written when the Path
// cannot be a request target.
errors::Error CreateHTTPRequest(const protocol::Request& request, Writer& out);

}  // namespace common::plugin::protocol::http
