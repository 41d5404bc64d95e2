/*
 * Holds the parts of JSON decoding that need no template. The scalar decoders peek at the first
 * character of a value, then read or skip it, so the reader ends up past the value even after a
 * mismatch. Mismatches go to DecodeState, which keeps the first error while decoding goes on.
 */
#include "common/json/decode.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/time/parse.h"
#include "common/unicase/case.h"

namespace common::json::detail {

void DecodeState::TypeError(std::string_view what, const std::string& type) {
  if (first_) return;
  std::string text = "json: cannot unmarshal " + std::string(what) + " into ";
  if (path_.empty()) {
    text += "value";
  } else {
    text += "field ";
    // record_ is the innermost record but path_ runs from the root: field b of an Inner reached
    // through key a reads "Inner.a.b".
    text += record_;
    for (auto key : path_) {
      text += '.';
      text += key;
    }
  }
  first_ = errors::New(text + " of type " + type);
}

int FindField(const std::vector<std::string_view>& keys, std::string_view name) {
  for (size_t i = 0; i < keys.size(); ++i) {
    // decodeRecord puts an empty key for fields outside JSON; the test stops a "" key in the input
    // from matching them.
    if (!keys[i].empty() && keys[i] == name) return static_cast<int>(i);
  }
  // A separate pass lets a later exact match win: with keys "ID" and "id", the name "id" gives 1.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].empty() && unicase::EqualFold(keys[i], name)) return static_cast<int>(i);
  }
  return -1;
}

std::string ShortTypeName(std::string name) {
  // Cutting a::Box<b::C> at its last "::" would leave "C>".
  if (name.find('<') != std::string::npos) return name;
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

errors::Error DecodeTime(std::string_view raw, time::Time& into) {
  if (raw == "null") return nullptr;
  // A lone quote is both front and back; the size test keeps size - 2 from wrapping.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
    return errors::New("json: cannot unmarshal " + std::string(KindOf(raw.front())) +
                       " into a time: not a JSON string");
  }
  auto [t, err] = time::ParseRFC3339(raw.substr(1, raw.size() - 2));
  if (err) return err;
  into = t;
  return nullptr;
}

void decodeDouble(Reader& r, double& v, DecodeState& st, const std::string& type) {
  char c = r.Peek();
  if (c == 'n') {
    r.SkipValue();
    return;
  }
  if (c != '-' && (c < '0' || c > '9')) {
    st.TypeError(KindOf(c), type);
    r.SkipValue();
    return;
  }
  std::string tok(r.ReadToken());
  // strtod_l with the C locale: the process locale must not change the decimal point.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l does not clear errno on success, so an old ERANGE could remain.
  errno = 0;
  double d = strtod_l(tok.c_str(), nullptr, cLocale);
  // Underflow reads as zero like the reference parser; overflow is an error.
  if (errno == ERANGE && std::isinf(d)) {
    st.TypeError("number " + tok, type);
    return;
  }
  v = d;
}

void decodeString(Reader& r, std::string& v, DecodeState& st) {
  char c = r.Peek();
  if (c == '"') {
    v = r.ReadString();
  } else {
    if (c != 'n') st.TypeError(KindOf(c), "string");
    r.SkipValue();
  }
}

void decodeBool(Reader& r, bool& v, DecodeState& st) {
  char c = r.Peek();
  if (c == 't' || c == 'f') {
    v = c == 't';
  } else if (c != 'n') {
    st.TypeError(KindOf(c), "bool");
  }
  r.SkipValue();
}

bool openContainer(Reader& r, char open, DecodeState& st, const std::string& type, bool& wasNull) {
  char c = r.Peek();
  wasNull = c == 'n';
  if (c != open) {
    if (!wasNull) st.TypeError(KindOf(c), type);
    r.SkipValue();
    return false;
  }
  if (open == '{') {
    r.EnterObject();
  } else {
    r.EnterArray();
  }
  return true;
}

}  // namespace common::json::detail
