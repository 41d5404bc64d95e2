// Type-safe printf with Go's verbs: %v %+v %s %d %p %q %x %X %t %f %e %g %c %T %%, widths,
// precisions and the flags + - 0 # and space. A mismatched verb prints %!d(string=x), a
// missing argument %!v(MISSING), and unused arguments are listed as %!(EXTRA type=value).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/fmt/value.h"

namespace common::fmt {

namespace detail {

struct Arg {
  const void* value;
  void (*print)(std::string& out, const void* value, const Conversion& conv);
  std::string (*typeName)();
};

template <class T>
Arg makeArg(const T& v) {
  return Arg{
      static_cast<const void*>(std::addressof(v)),
      [](std::string& out, const void* p, const Conversion& conv) {
        PrintValue(out, *static_cast<const T*>(p), conv, 0);
      },
      &TypeName<T>,
  };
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
