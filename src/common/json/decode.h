// Decoding into existing C++ values with Go's rules: keys matched exactly first, then without
// regard to case; unknown keys skipped; null leaves values unchanged (lists, maps, optionals and
// pointers become absent); strict integers; type errors skip the value and decoding goes on,
// the first one being returned at the end.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors/error.h"
#include "common/fmt/value.h"
#include "common/json/field.h"
#include "common/json/reader.h"
#include "common/time/time.h"

namespace common::json::detail {

template <class T>
concept HasUnmarshalJSON = requires(T& v, std::string_view raw) {
  { v.UnmarshalJSON(raw) } -> std::convertible_to<errors::Error>;
};

class DecodeState {
 public:
  // Records "cannot unmarshal <what> into ..." unless an earlier error is kept.
  void TypeError(std::string_view what, const std::string& type);
  void Save(errors::Error err) {
    if (!first_ && err) first_ = std::move(err);
  }
  errors::Error First() const { return first_; }

  void PushKey(std::string_view key) { path_.push_back(key); }
  void PopKey() { path_.pop_back(); }
  std::string_view EnterRecord(std::string_view name) {
    std::string_view outer = record_;
    record_ = name;
    return outer;
  }
  void LeaveRecord(std::string_view outer) { record_ = outer; }

 private:
  errors::Error first_;
  std::vector<std::string_view> path_;
  std::string_view record_;
};

// Index of the field whose key is name (exact match first, then case-insensitive), or -1.
int FindField(const std::vector<std::string_view>& keys, std::string_view name);
// The unqualified form of a demangled type name.
std::string ShortTypeName(std::string name);
errors::Error DecodeTime(std::string_view raw, time::Time& into);

template <class T>
std::string TypeName() {
  return fmt::detail::TypeName<T>();
}

template <class T>
void DecodeValue(Reader& r, T& v, DecodeState& st);

template <class I>
void decodeInteger(Reader& r, I& v, DecodeState& st) {
  char c = r.Peek();
  if (c == 'n') {
    r.SkipValue();
    return;
  }
  if (c != '-' && (c < '0' || c > '9')) {
    st.TypeError(KindOf(c), TypeName<I>());
    r.SkipValue();
    return;
  }
  std::string_view tok = r.ReadToken();
  I parsed{};
  auto res = std::from_chars(tok.data(), tok.data() + tok.size(), parsed);
  if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) {
    st.TypeError("number " + std::string(tok), TypeName<I>());
    return;
  }
  v = parsed;
}

void decodeDouble(Reader& r, double& v, DecodeState& st, const std::string& type);
void decodeString(Reader& r, std::string& v, DecodeState& st);
void decodeBool(Reader& r, bool& v, DecodeState& st);

// Opens the container that must start with open ('{' or '['); on null or another kind it skips
// the value (recording a type error for other kinds) and returns false. wasNull tells the two
// apart.
bool openContainer(Reader& r, char open, DecodeState& st, const std::string& type, bool& wasNull);

template <class T>
void decodeRecord(Reader& r, T& v, DecodeState& st) {
  bool wasNull = false;
  if (!openContainer(r, '{', st, TypeName<T>(), wasNull)) return;
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    ForEachField<T>([&](const auto& f) { k.push_back(f.InJSON() ? f.key : std::string_view()); });
    return k;
  }();
  static const std::string name = ShortTypeName(TypeName<T>());
  std::string_view outer = st.EnterRecord(name);
  std::string key;
  while (r.NextKey(key)) {
    int index = FindField(keys, key);
    if (index < 0) {
      r.SkipValue();
      continue;
    }
    int k = 0;
    ForEachField<T>([&](const auto& f) {
      if (k++ != index) return;
      st.PushKey(f.key);
      DecodeValue(r, v.*(f.member), st);
      st.PopKey();
    });
  }
  st.LeaveRecord(outer);
}

template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct isStringMap : std::false_type {};
template <class V, class C, class A>
struct isStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct isOwningPointer : std::false_type {};
template <class T>
struct isOwningPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct isOwningPointer<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
void DecodeValue(Reader& r, T& v, DecodeState& st) {
  if constexpr (HasUnmarshalJSON<T>) {
    st.Save(v.UnmarshalJSON(r.SkipValue()));
  } else if constexpr (std::is_same_v<T, std::string>) {
    decodeString(r, v, st);
  } else if constexpr (std::is_same_v<T, bool>) {
    decodeBool(r, v, st);
  } else if constexpr (std::is_integral_v<T>) {
    decodeInteger(r, v, st);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = v;
    decodeDouble(r, d, st, TypeName<T>());
    v = static_cast<T>(d);
  } else if constexpr (std::is_same_v<T, time::Time>) {
    st.Save(DecodeTime(r.SkipValue(), v));
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    time::Time t = time::Time::FromSys(v);
    st.Save(DecodeTime(r.SkipValue(), t));
    v = t.Sys();
  } else if constexpr (fmt::detail::isOptional<T>::value || isOwningPointer<T>::value) {
    if (r.Peek() == 'n') {
      r.SkipValue();
      v = T();
      return;
    }
    if (!v) {
      if constexpr (fmt::detail::isOptional<T>::value) {
        v.emplace();
      } else {
        v = T(new typename T::element_type());
      }
    }
    DecodeValue(r, *v, st);
  } else if constexpr (isStringMap<T>::value) {
    bool wasNull = false;
    if (!openContainer(r, '{', st, TypeName<T>(), wasNull)) {
      if (wasNull) v.clear();
      return;
    }
    std::string key;
    while (r.NextKey(key)) {
      typename T::mapped_type element{};
      DecodeValue(r, element, st);
      v.insert_or_assign(key, std::move(element));
    }
  } else if constexpr (isVector<T>::value) {
    bool wasNull = false;
    if (!openContainer(r, '[', st, TypeName<T>(), wasNull)) {
      if (wasNull) v.clear();
      return;
    }
    size_t i = 0;
    while (r.NextElement()) {
      if (i >= v.size()) v.emplace_back();
      DecodeValue(r, v[i], st);
      ++i;
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  } else if constexpr (Record<T>) {
    decodeRecord(r, v, st);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from JSON");
  }
}

}  // namespace common::json::detail
