// A value returned next to an error. Both are always there: a call that fails may still hand back
// what it got before the failure (bytes read before the end of a stream, a partly decoded record),
// and a caller reads the value only as far as the call's own contract says. Null err means success.
//
//   auto [n, err] = reader.Read(buf, sizeof buf);
//
// Dropping a result unread is a compile warning. Where the error truly does not matter, the call
// goes through Drop, with a comment at the site that says why.
#pragma once

#include <utility>

#include "common/errors/error.h"

namespace common::errors {

template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

// Assigns a result to variables that exist already, as a structured binding does to new ones:
//
//   errors::Tie(values, err) = inventory.Read(path);
template <class T>
struct Tied {
  T& value;
  Error& err;
  template <class U>
  void operator=(Result<U>&& result) && {
    value = std::move(result.value);
    err = std::move(result.err);
  }
};

template <class T>
Tied<T> Tie(T& value, Error& err) {
  return {value, err};
}

// Reads nothing of result: for a call made for its effect alone, whose failure changes nothing for
// the caller.
template <class T>
constexpr void Drop(const Result<T>& /*result*/) noexcept {}

}  // namespace common::errors
