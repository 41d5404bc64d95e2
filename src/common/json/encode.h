// Encoding C++ values as compact JSON with Go's rules: members in declaration order, omitempty,
// absent optionals and pointers as null, maps with sorted keys, RFC 3339 times.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/errors/error.h"
#include "common/fmt/value.h"
#include "common/json/decode.h"
#include "common/json/escape.h"
#include "common/json/field.h"
#include "common/time/time.h"

namespace common::json::detail {

// Needs a MarshalJSON callable on a const value; a type with only a non-const one does not match
// and falls through to the later branches of EncodeValue.
template <class T>
concept HasMarshalJSON = requires(const T& v, std::string& out) {
  { v.MarshalJSON(out) } -> std::convertible_to<errors::Error>;
};

errors::Error AppendTime(std::string& out, const time::Time& t);

template <std::integral T>
void AppendInteger(std::string& out, T v) {
  // 24 characters hold any 64-bit integer (the longest, -9223372036854775808, takes 20), which is
  // why the error code of to_chars is not looked at.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}
errors::Error MarshalerError(const std::string& type, const errors::Error& err);

// Picks out unordered maps with std::string keys; their iteration order is unspecified, so
// encodeMap has to sort them.
template <class T>
struct isUnorderedStringMap : std::false_type {};
template <class V, class H, class E, class A>
struct isUnorderedStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// The values omitempty leaves out: "", false, 0, empty lists and maps, absent values.
template <class T>
bool isEmptyValue(const T& v) {
  // Covers bool and floating point too: -0.0 equals 0 and counts as empty, a NaN does not.
  if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string> || isVector<T>::value ||
                       isStringMap<T>::value || isUnorderedStringMap<T>::value) {
    return v.empty();
  } else if constexpr (fmt::detail::isOptional<T>::value) {
    // An optional list or map stands for a list that may be absent: empty counts as empty too.
    if constexpr (isVector<typename T::value_type>::value ||
                  isStringMap<typename T::value_type>::value) {
      return !v || v->empty();
    } else {
      // Only absence counts here: an optional holding 0, false or "" is still written.
      return !v;
    }
  } else if constexpr (isOwningPointer<T>::value) {
    return !v;
  } else if constexpr (requires { v.bytes.empty(); }) {
    return v.bytes.empty();  // raw JSON holders
  } else {
    return false;  // records and times are never left out
  }
}

// Declared ahead because encodeMap and EncodeValue call each other for nested values.
template <class T>
void EncodeValue(std::string& out, const T& v, errors::Error& err);

template <class M>
void encodeMap(std::string& out, const M& m, errors::Error& err) {
  // Sorts pointers instead of copying entries; they stay valid because m is not changed while
  // encoding.
  std::vector<const typename M::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  if constexpr (isUnorderedStringMap<M>::value) {
    // Compares keys as bytes, without regard to locale: "b", "a", "B" come out as "B", "a", "b".
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  }
  out += '{';
  bool first = true;
  for (const auto* e : entries) {
    if (!first) out += ',';
    first = false;
    AppendString(out, e->first);
    out += ':';
    EncodeValue(out, e->second, err);
  }
  out += '}';
}

// Picks one branch per type at compile time, and the first match wins, so a record with its own
// MarshalJSON is written by that and not by its fields. The first error stays in err. By then out
// may hold half-written text, so the caller must discard it on error, as TryMarshal does.
template <class T>
void EncodeValue(std::string& out, const T& v, errors::Error& err) {
  // Turns the rest of the recursion into no-ops after an error; enclosing containers still append
  // their punctuation. It also guarantees err is null below, so the branches may assign to it
  // directly.
  if (err) return;
  if constexpr (HasMarshalJSON<T>) {
    // Custom output goes to its own buffer first, because it must be checked and compacted before
    // it joins out.
    std::string raw;
    if (auto e = v.MarshalJSON(raw)) {
      err = MarshalerError(TypeName<T>(), e);
      return;
    }
    // AppendCompact validates before it writes, so invalid custom output adds nothing to out.
    if (auto e = AppendCompact(out, raw)) err = MarshalerError(TypeName<T>(), e);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the integral branch, since bool is an integral type as well.
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    AppendInteger(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    err = AppendFloat(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, time::Time>) {
    err = AppendTime(out, v);
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    err = AppendTime(out, time::Time::FromSys(v));
  } else if constexpr (fmt::detail::isOptional<T>::value || isOwningPointer<T>::value) {
    if (!v) {
      out += "null";
    } else {
      EncodeValue(out, *v, err);
    }
  } else if constexpr (isStringMap<T>::value || isUnorderedStringMap<T>::value) {
    encodeMap(out, v, err);
  } else if constexpr (isVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      EncodeValue(out, e, err);
    }
    out += ']';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& f) {
      // Skipped fields return before first is touched, so a left-out leading member causes no
      // stray comma: with the first of two fields omitted, the result is {"b":1} and not {,"b":1}.
      if (!f.InJSON() || (f.Omittable() && isEmptyValue(v.*(f.member)))) return;
      if (!first) out += ',';
      first = false;
      AppendString(out, f.key);
      out += ':';
      EncodeValue(out, v.*(f.member), err);
    });
    out += '}';
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated for an
    // unsupported type, not whenever the header is included.
    static_assert(sizeof(T) == 0, "type cannot be encoded as JSON");
  }
}

}  // namespace common::json::detail
