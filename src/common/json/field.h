// The one field list of a record, from which JSON encoding and decoding and the %v/%+v print
// forms are derived:
//
//   struct Api {
//     std::string Path;
//     int32_t Interval = 0;
//     static constexpr auto Fields() {
//       return std::make_tuple(common::json::Field{"Path", "path", &Api::Path},
//                              common::json::Field{"Interval", "interval", &Api::Interval,
//                                                  common::json::OmitEmpty});
//     }
//     bool operator==(const Api&) const = default;
//   };
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace common::json {

enum FieldFlag : unsigned {
  // Leave the member out of encoded JSON when it is "", false, 0, empty or absent.
  OmitEmpty = 1u << 0,
};

template <class Rec, class Member>
struct Field {
  using record_type = Rec;
  using member_type = Member;

  std::string_view name;  // printed by %+v
  std::string_view key;   // JSON member name; "-" keeps the field out of JSON
  Member Rec::*member;
  unsigned flags = 0;

  bool InJSON() const { return key != "-"; }
  bool Omittable() const { return (flags & OmitEmpty) != 0; }
};

template <class Rec, class Member>
Field(const char*, const char*, Member Rec::*, unsigned = 0) -> Field<Rec, Member>;
template <class Rec, class Member>
Field(std::string_view, std::string_view, Member Rec::*, unsigned = 0) -> Field<Rec, Member>;

// A type that declares its fields with a static Fields() returning a tuple of Field.
template <class T>
concept Record = requires {
  T::Fields();
};

// Calls fn(field) for every declared field, in declaration order.
template <Record T, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, T::Fields());
}

namespace detail {

// Converts to any member's type: an aggregate's members are counted by how many of these its
// braced initialiser takes.
struct AnyMember {
  template <class M>
  operator M() const;
};

template <class T, class... Taken>
constexpr std::size_t memberCount() {
  if constexpr (requires { T{Taken{}..., AnyMember{}}; }) {
    return memberCount<T, Taken..., AnyMember>();
  } else {
    return sizeof...(Taken);
  }
}

}  // namespace detail

// Whether T's field list has one field per member of T, for an aggregate T whose members are
// neither arrays nor constructible from anything: asserted beside the record, a member added
// without its field fails the build.
template <Record T>
constexpr bool FieldsCoverEveryMember() {
  return detail::memberCount<T>() == std::tuple_size_v<decltype(T::Fields())>;
}

}  // namespace common::json
