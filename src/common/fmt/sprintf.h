// Type-safe printf with Go's verbs: %v %+v %s %d %p %q %x %X %t %f %e %g %c %T %%, widths,
// precisions and the flags + - 0 # and space. A mismatched verb prints %!d(string=x), a
// missing argument %!v(MISSING), and unused arguments are listed as %!(EXTRA type=value).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/fmt/value.h"

namespace common::fmt {

namespace detail {

struct Arg {
  const void* value = nullptr;
  void (*print)(std::string& out, const void* value, const Conversion& conv) = nullptr;
  std::string (*typeName)() = nullptr;
  // Integers and text, most of what log lines carry, are also kept here so that the formatter
  // prints them under their usual verbs itself, without the type-erased call; `print` gives the
  // same bytes.
  enum class Kind : unsigned char { Other, Integer, Text } kind = Kind::Other;
  bool negative = false;
  std::uint64_t magnitude = 0;
  std::string_view text;
};

// The types PrintValue prints as integers (char prints as text) and as plain text.
template <class T>
concept PlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;
template <class T>
concept PlainText = TextLike<T> && !HasFormat<T> && !std::is_arithmetic_v<T> && !std::is_enum_v<T>;

template <class T>
Arg makeArg(const T& v) {
  Arg arg;
  arg.value = static_cast<const void*>(std::addressof(v));
  arg.print = [](std::string& out, const void* p, const Conversion& conv) {
    PrintValue(out, *static_cast<const T*>(p), conv, 0);
  };
  arg.typeName = &TypeName<T>;
  if constexpr (PlainInteger<T>) {
    arg.kind = Arg::Kind::Integer;
    arg.magnitude = static_cast<std::uint64_t>(v);
    if constexpr (std::is_signed_v<T>) {
      arg.negative = v < 0;
      if (arg.negative) arg.magnitude = 0 - arg.magnitude;
    }
  } else if constexpr (PlainText<T>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return arg;  // prints as <nil>
    }
    arg.kind = Arg::Kind::Text;
    arg.text = std::string_view(v);
  }
  return arg;
}

std::string format(std::string_view format, std::span<const Arg> args);

}  // namespace detail

// The arguments of one call with their types erased, so that a function that is not a template
// can do the formatting (the logger formats straight into its line). The values are referenced,
// not copied: a pack lives no longer than the call's arguments.
using ArgPack = std::span<const detail::Arg>;

template <class... Args>
std::array<detail::Arg, sizeof...(Args)> MakeArgPack(const Args&... args) {
  return {detail::makeArg(args)...};
}

// Appends what Sprintf would return.
void AppendFormatted(std::string& out, std::string_view format, ArgPack args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const auto list = MakeArgPack(args...);
  return detail::format(format, list);
}

}  // namespace common::fmt
