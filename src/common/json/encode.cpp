#include "common/json/encode.h"

#include "common/time/format.h"

namespace common::json::detail {

errors::Error AppendTime(std::string& out, const time::Time& t) {
  if (!time::HasRFC3339Year(t)) {
    return errors::New("json: cannot encode time " + time::String(t) +
                       ": year outside of range [0,9999]");
  }
  out += '"';
  out += time::FormatRFC3339Nano(t);
  out += '"';
  return nullptr;
}

errors::Error MarshalerError(const std::string& type, const errors::Error& err) {
  return errors::New("json: error calling MarshalJSON for type " + type + ": " + err->Error());
}

}  // namespace common::json::detail
