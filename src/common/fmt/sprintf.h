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

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<detail::Arg, sizeof...(Args)> list{detail::makeArg(args)...};
  return detail::format(format, list);
}

}  // namespace common::fmt
