#include "common/plugin/protocol/http/raw.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/plugin/protocol/http/header_names.h"
#include "common/plugin/protocol/http/request_target.h"
#include "common/plugin/protocol/http/sniff.h"
#include "common/plugin/protocol/http/status_text.h"

namespace common::plugin::protocol::http {
namespace {

bool blankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends value as a header value: each CR and LF as a blank, without the blanks and tabs at
// either end (line breaks there included, as they turn into blanks).
void appendCleanValue(std::string& out, std::string_view value) {
  std::size_t begin = 0, end = value.size();
  while (begin < end && blankOrBreak(value[begin])) ++begin;
  while (end > begin && blankOrBreak(value[end - 1])) --end;
  value = value.substr(begin, end - begin);
  const std::size_t at = out.size();
  out.append(value);
  // Values are large (a whole event payload) and line breaks rare: memchr finds them fastest.
  if (std::memchr(value.data(), '\r', value.size()) ||
      std::memchr(value.data(), '\n', value.size())) {
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
  }
}

// At least the bytes AppendHeaderLines writes for headers, so that a message is built in one
// allocation.
std::size_t headerLinesBound(const protocol::Headers& headers) {
  std::size_t n = 0;
  for (const auto& [name, values] : headers) {
    for (const std::string& value : values) n += name.size() + value.size() + 4;
  }
  return n;
}

// True when the comma-separated list holds token, compared without regard to case.
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    std::size_t b = item.find_first_not_of(" \t");
    std::size_t e = item.find_last_not_of(" \t");
    if (b != std::string_view::npos && EqualFoldASCII(item.substr(b, e - b + 1), token))
      return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

void AppendHeaderLines(std::string& out, const protocol::Headers& headers,
                       std::initializer_list<std::string_view> skip) {
  for (const auto& [name, values] : headers) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    if (!ValidHeaderFieldName(name)) continue;
    for (const std::string& value : values) {
      out += name;
      out += ": ";
      appendCleanValue(out, value);
      out += "\r\n";
    }
  }
}

errors::Error responseSerializeRaw(const protocol::Response& response, Writer& out) {
  protocol::Headers headers = response.Headers;
  headers.SetKeyValue(RequestIDHeader, response.TransactionID);
  int status = response.Status;
  if (status != 200 && (status < 100 || status > 999)) {
    return errors::New("invalid response status code " + std::to_string(status));
  }
  std::string body;
  if (response.Body) {
    auto [bytes, err] = ReadAll(*response.Body);
    if (err) return err;
    body = std::move(bytes);
  }
  // A successful answer with content but no declared type gets one sniffed from the content;
  // an error status is fixed before the body, so it never does.
  if (status == 200 && !body.empty() && headers.find(ContentTypeHeader) == headers.end() &&
      headers.GetKeyValue("Transfer-Encoding").empty()) {
    headers.SetKeyValue(ContentTypeHeader, DetectContentType(body));
  }

  char code[8];
  std::snprintf(code, sizeof code, "%03d", status);
  std::string wire;
  wire.reserve(96 + headerLinesBound(headers) + body.size());
  wire += "HTTP/1.1 ";
  wire += code;
  wire += ' ';
  wire += StatusText(status);
  wire += "\r\n";
  // The body runs to the end of the stream, so the connection must close after it.
  if (!hasToken(headers.GetKeyValue("Connection"), "close")) wire += "Connection: close\r\n";
  AppendHeaderLines(wire, headers, {"Content-Length", "Transfer-Encoding", "Trailer"});
  wire += "\r\n";
  wire += body;
  return out.Write(wire);
}

errors::Error CreateHTTPRequest(const protocol::Request& request, Writer& out) {
  auto [target, targetErr] = OutgoingTarget(request.Path);
  if (targetErr) return targetErr;

  std::string wire = "POST " + target + " HTTP/1.1\r\nHost: \r\n";
  if (auto agent = request.Headers.find(UserAgentHeader); agent != request.Headers.end()) {
    std::string value;
    if (!agent->second.empty()) appendCleanValue(value, agent->second.front());
    if (!value.empty()) wire += "User-Agent: " + value + "\r\n";
  }

  // The body's length is known when it is held in memory; a body of unknown length is probed
  // for a first piece, and sent chunked if there is one.
  std::string known;
  std::string piece;
  errors::Error pieceErr;
  bool chunked = false;
  if (request.Body) {
    if (dynamic_cast<BytesReader*>(request.Body.get()) != nullptr) {
      auto [bytes, err] = ReadAll(*request.Body);
      if (err) return err;
      known = std::move(bytes);
    } else {
      char buf[4096];
      auto [n, err] = request.Body->Read(buf, sizeof buf);
      if (err && err != errors::ErrEOF()) return err;
      piece.assign(buf, n);
      pieceErr = err;
      chunked = n > 0;
    }
  }
  wire.reserve(wire.size() + 48 + headerLinesBound(request.Headers) + known.size());
  wire += chunked ? "Transfer-Encoding: chunked\r\n"
                  : "Content-Length: " + std::to_string(known.size()) + "\r\n";
  AppendHeaderLines(wire, request.Headers,
                    {"Host", "User-Agent", "Content-Length", "Transfer-Encoding", "Trailer"});
  wire += "\r\n";
  if (!chunked) {
    wire += known;
    return out.Write(wire);
  }

  if (auto err = out.Write(wire)) return err;
  char buf[4096];
  for (;;) {
    if (!piece.empty()) {
      if (auto err = out.Write(hex(piece.size()) + "\r\n" + piece + "\r\n")) return err;
    }
    if (pieceErr == errors::ErrEOF()) break;
    if (pieceErr) return pieceErr;
    auto [n, err] = request.Body->Read(buf, sizeof buf);
    piece.assign(buf, n);
    pieceErr = err;
  }
  return out.Write("0\r\n\r\n");
}

}  // namespace common::plugin::protocol::http
