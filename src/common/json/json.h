// JSON for records that declare Fields() (see field.h) and for strings, bools, integers,
// doubles, times, std::vector, std::map<std::string, T>, std::optional, smart pointers,
// RawMessage and types with UnmarshalJSON / MarshalJSON members:
//
//   errors::Error UnmarshalJSON(std::string_view rawToken);  // the value's text, quotes included
//   errors::Error MarshalJSON(std::string& out) const;       // appends the value's JSON text
//
// std::vector and std::map cannot be absent: null decodes to empty and they encode as [] / {};
// wrap them in std::optional where absent (null) and empty must differ.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/eof.h"
#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/json/decode.h"
#include "common/json/encode.h"
#include "common/json/escape.h"
#include "common/json/field.h"
#include "common/json/raw_message.h"
#include "common/json/reader.h"
#include "common/json/scanner.h"

namespace common::json {

// Compact JSON of v, or the error that stopped encoding (a NaN, a year outside 0..9999, a
// failing MarshalJSON).
template <class T>
errors::Result<std::string> TryMarshal(const T& v) {
  std::string out;
  errors::Error err;
  detail::EncodeValue(out, v, err);
  if (err) return {std::string(), err};
  return {std::move(out), nullptr};
}

// Compact JSON of v; empty when encoding fails (TryMarshal tells why).
template <class T>
std::string Marshal(const T& v) {
  return TryMarshal(v).value;
}

// Decodes text, which must hold exactly one value with only white space around it, into the
// existing value of into. Malformed text changes nothing; a value of the wrong type for a
// member is skipped, the rest decoded, and the first such error returned.
template <class T>
errors::Error Unmarshal(std::string_view text, T& into) {
  if (auto err = detail::ValidateWhole(text)) return err;
  detail::Reader reader(text);
  detail::DecodeState state;
  detail::DecodeValue(reader, into, state);
  return state.First();
}

// Decodes the first value of text into into and ignores whatever follows it. Empty or
// white-space-only text gives errors::ErrEOF(), text that ends inside the value
// errors::ErrUnexpectedEOF().
template <class T>
errors::Error DecodeFirst(std::string_view text, T& into) {
  if (detail::SkipSpace(text, 0) == text.size()) return errors::ErrEOF();
  detail::ScanResult scan = detail::ScanValue(text, 0);
  if (scan.truncated) return errors::ErrUnexpectedEOF();
  if (scan.err) return scan.err;
  detail::Reader reader(text.substr(scan.begin, scan.end - scan.begin));
  detail::DecodeState state;
  detail::DecodeValue(reader, into, state);
  return state.First();
}

}  // namespace common::json
