/*
 * Supplies the two non-template helpers of the encoder: quoted RFC 3339 times and the error that
 * wraps a failed custom marshaler.
 */
#include "common/json/encode.h"

#include "common/time/format.h"

namespace common::json::detail {

errors::Error AppendTime(std::string& out, const time::Time& t) {
  out += '"';
  if (!time::AppendRFC3339NanoChecked(out, t)) {
    // Drops one character, which is the opening quote provided the failed call appended nothing.
    out.pop_back();
    return errors::New("json: cannot encode time " + time::String(t) +
                       ": year outside of range [0,9999]");
  }
  out += '"';
  return nullptr;
}

errors::Error MarshalerError(const std::string& type, const errors::Error& err) {
  return errors::New("json: error calling MarshalJSON for type " + type + ": " + err->Error());
}

}  // namespace common::json::detail
