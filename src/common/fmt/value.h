// How each kind of C++ value prints under a conversion: the rules of the default %v form
// (records in braces, lists in brackets, maps sorted, absent values as <nil>).
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/fmt/conversion.h"
#include "common/json/field.h"
#include "common/time/format.h"
#include "common/time/time.h"

namespace common::fmt {

// Declared ahead of the detail helpers because they call it for their elements, while its
// definition below calls them in turn.
template <class T>
void PrintValue(std::string& out, const T& v, const Conversion& conv, int depth);

namespace detail {

template <class T>
concept HasFormat = requires(const T& v, char verb, bool plus) {
  { v.Format(verb, plus) } -> std::convertible_to<std::string>;
};

template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// nullptr_t converts to const char* and would otherwise count as text.
template <class T>
concept TextLike =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

// Gives raw, shared and unique pointers one face, with element as the pointee. A const char*
// matches too, so code that wants it as text must test for text before PointerLike.
template <class T>
struct pointerTraits {
  static constexpr bool value = false;
};
template <class T>
struct pointerTraits<T*> {
  static constexpr bool value = true;
  using element = T;
};
template <class T>
struct pointerTraits<std::shared_ptr<T>> {
  static constexpr bool value = true;
  using element = T;
};
template <class T, class D>
struct pointerTraits<std::unique_ptr<T, D>> {
  static constexpr bool value = true;
  using element = T;
};

template <class T>
concept PointerLike = pointerTraits<T>::value;

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};

template <class T>
struct isDuration : std::false_type {};
template <class R, class P>
struct isDuration<std::chrono::duration<R, P>> : std::true_type {};

// A set has no mapped_type, so it fails here and counts as a list.
template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
};

// Strings and maps have begin and end as well; excluding them keeps a string from printing as a
// list of characters.
template <class T>
concept ListLike = !TextLike<T> && !MapLike<T> && requires(const T& c) {
  std::begin(c);
  std::end(c);
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

template <class T>
concept Bytes = std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::vector<char>>;

// Go-like type names for the %!verb(type=value) form.
template <class T>
std::string TypeName() {
  // bool and char are tested before is_integral, which accepts both and would name them by width.
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, char>) {
    return "char";
  } else if constexpr (std::is_integral_v<T>) {
    // A uint16_t has sizeof 2, so 2 * 8 gives "uint16".
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float" + std::to_string(sizeof(T) == 4 ? 32 : 64);
  } else if constexpr (TextLike<T> || std::is_same_v<T, std::filesystem::path>) {
    // A path is named explicitly because it does not convert to string_view in one step. As a list
    // it would never end, since the elements of a path are paths themselves.
    return "string";
  } else if constexpr (PointerLike<T>) {
    // Dropping const from the pointee makes const int* and int* share one name.
    return "*" + TypeName<std::remove_cv_t<typename pointerTraits<T>::element>>();
  } else if constexpr (isOptional<T>::value) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (MapLike<T>) {
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  } else if constexpr (ListLike<T>) {
    return "[]" + TypeName<std::remove_cvref_t<decltype(*std::begin(std::declval<const T&>()))>>();
  } else {
    return Demangle(typeid(T).name());
  }
}

// TypeName computed once per type: integers and floats pass it on every print.
template <class T>
const std::string& CachedTypeName() {
  // A function-local static is initialised once even with several threads, and the returned
  // reference stays valid between calls.
  static const std::string name = TypeName<T>();
  return name;
}

template <class T>
concept Dereferencable = requires {
  sizeof(T);
};

// At the top level a reference to a record, list or map prints as &value.
template <class E>
constexpr bool printsThroughReference() {
  using U = std::remove_cv_t<E>;
  if constexpr (std::is_void_v<U> || std::is_function_v<U>) {
    return false;
  } else {
    // A pointer to std::string gives false, since text is no list, and so prints as an address.
    return json::Record<U> || MapLike<U> || (ListLike<U> && !TextLike<U>);
  }
}

template <class T>
void printPointer(std::string& out, const T& p, const Conversion& conv, int depth) {
  using E = typename pointerTraits<T>::element;
  const void* addr = static_cast<const void*>(std::to_address(p));
  if constexpr (!std::is_void_v<E> && !std::is_function_v<E>) {
    if constexpr (HasFormat<E>) {
      // %p skips Format so that the address can still be shown.
      if (conv.verb != 'p') {
        // Null has to be caught before p->Format dereferences it.
        if (p == nullptr) return AppendNil(out, conv);
        return AppendPadded(out, p->Format(conv.verb, conv.verb == 'v' ? conv.plusV : conv.plus),
                            conv);
      }
    } else if constexpr (printsThroughReference<E>()) {
      // Following pointers at depth 0 alone also ends the recursion for records that point back at
      // themselves: a pointer field inside a record prints as an address.
      if (p != nullptr && depth == 0 && conv.verb != 'p') {
        out += '&';
        return PrintValue(out, *p, conv, depth + 1);
      }
    }
  }
  // Null under a verb other than v goes on to AppendAddress with a null address.
  if (p == nullptr && conv.verb == 'v') return AppendNil(out, conv);
  AppendAddress(out, addr, conv);
}

// Fields are separated by one space: two fields A=1 and B=2 give {1 2}, or {A:1 B:2} with plusV.
// The braces are written directly, so a width in conv pads each field and not the record as a
// whole.
template <class T>
void printRecord(std::string& out, const T& v, const Conversion& conv, int depth) {
  out += '{';
  bool first = true;
  json::ForEachField<T>([&](const auto& f) {
    if (!first) out += ' ';
    first = false;
    if (conv.plusV) {
      out += f.name;
      out += ':';
    }
    PrintValue(out, v.*(f.member), conv, depth + 1);
  });
  out += '}';
}

// As in printRecord, conv applies to each element. An empty list gives "[]".
template <class T>
void printList(std::string& out, const T& v, const Conversion& conv, int depth) {
  out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ' ';
    first = false;
    PrintValue(out, e, conv, depth + 1);
  }
  out += ']';
}

template <class T>
void printMap(std::string& out, const T& m, const Conversion& conv, int depth) {
  // Sorting pointers avoids copying the entries and leaves the map untouched; they are valid
  // because m does not change during the call.
  std::vector<const typename T::value_type*> entries;
  for (const auto& e : m) entries.push_back(&e);
  // Sorting by key makes the output of a hash map independent of its iteration order. Keys without
  // < stay in iteration order.
  if constexpr (requires(const typename T::key_type& k) { k < k; }) {
    // Equal keys, as in a multimap, keep the order in which the map yields them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](auto* a, auto* b) { return a->first < b->first; });
  }
  out += "map[";
  bool first = true;
  for (const auto* e : entries) {
    if (!first) out += ' ';
    first = false;
    PrintValue(out, e->first, conv, depth + 1);
    out += ':';
    PrintValue(out, e->second, conv, depth + 1);
  }
  out += ']';
}

}  // namespace detail

// Prints v under conv; depth is 0 for an argument itself and grows inside records and lists.
template <class T>
void PrintValue(std::string& out, const T& v, const Conversion& conv, int depth) {
  using namespace detail;
  // The first matching branch wins, so the order of the tests is part of the behaviour: a type's
  // own Format beats the rest, and its result is padded here.
  if constexpr (HasFormat<T>) {
    // AppendFormatted moves the + of %+v from plus to plusV, so the flag is read from plusV for v
    // and from plus for other verbs.
    AppendPadded(out, v.Format(conv.verb, conv.verb == 'v' ? conv.plusV : conv.plus), conv);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    AppendNil(out, conv);
  } else if constexpr (std::is_same_v<T, bool>) {
    AppendBool(out, v, conv);
  } else if constexpr (std::is_same_v<T, char>) {
    if (conv.verb == 'v' || conv.verb == 's' || conv.verb == 'q' || conv.verb == 'c') {
      // conv is const and shared with the caller, so the change from c to s is made on a copy.
      Conversion text = conv;
      if (text.verb == 'c') text.verb = 's';
      AppendText(out, std::string_view(&v, 1), text);
    } else {
      // Going through unsigned char keeps bytes above 0x7F positive where char is signed: 0xE9
      // gives 233, not -23.
      AppendInt(out, static_cast<unsigned char>(v), false, "char", conv);
    }
  } else if constexpr (std::is_integral_v<T>) {
    bool negative = false;
    uint64_t magnitude = static_cast<uint64_t>(v);
    if constexpr (std::is_signed_v<T>) {
      negative = v < 0;
      // Negating in unsigned arithmetic also works for the lowest value, where -v would overflow:
      // INT64_MIN becomes 2^63, and 0 - 2^63 is again 2^63. For -5 the cast gives 2^64 - 5, and
      // the subtraction gives 5.
      if (negative) magnitude = 0 - magnitude;
    }
    AppendInt(out, magnitude, negative, CachedTypeName<T>(), conv);
  } else if constexpr (std::is_enum_v<T> && !HasString<T>) {
    // The underlying type picks the branch, so an enum over char prints as text under %v.
    PrintValue(out, static_cast<std::underlying_type_t<T>>(v), conv, depth);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, static_cast<double>(v), CachedTypeName<T>(), conv);
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    // Building a string_view from a null pointer is undefined, so null is handled first.
    if (v == nullptr) return AppendNil(out, conv);
    AppendText(out, std::string_view(v), conv);
  } else if constexpr (TextLike<T>) {
    AppendText(out, std::string_view(v), conv);
  } else if constexpr (std::is_same_v<T, time::Time>) {
    AppendText(out, time::String(v), conv);
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    AppendText(out, time::String(time::Time::FromSys(v)), conv);
  } else if constexpr (isDuration<T>::value) {
    AppendText(out, time::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v)),
               conv);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    // This has to come before the list branch, which a path would also match and where its path
    // elements would recurse without end.
    AppendText(out, v.native(), conv);
  } else if constexpr (HasString<T>) {
    // Placed ahead of the record branch, so a record with its own String() prints through that
    // instead of field by field.
    AppendText(out, v.String(), conv);
  } else if constexpr (std::is_same_v<T, std::error_code>) {
    AppendText(out, v.message(), conv);
  } else if constexpr (json::Record<T>) {
    printRecord(out, v, conv, depth);
  } else if constexpr (isOptional<T>::value) {
    if (!v.has_value()) return AppendNil(out, conv);
    // depth is passed on unchanged, so an optional pointer to a record at the top level still
    // prints as &{...}.
    PrintValue(out, *v, conv, depth);
  } else if constexpr (PointerLike<T>) {
    printPointer(out, v, conv, depth);
  } else if constexpr (Bytes<T>) {
    // The bytes 104 and 105 in a vector of uint8_t give "hi" under %s but "[104 105]" under %v.
    if (conv.verb == 's' || conv.verb == 'q' || conv.verb == 'x' || conv.verb == 'X') {
      AppendText(out, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), conv);
    } else {
      printList(out, v, conv, depth);
    }
  } else if constexpr (MapLike<T>) {
    printMap(out, v, conv, depth);
  } else if constexpr (ListLike<T>) {
    printList(out, v, conv, depth);
  } else if constexpr (Streamable<T>) {
    // Tried late because numbers, strings and pointers can be streamed too and must take their own
    // branches.
    std::ostringstream os;
    os << v;
    AppendText(out, os.str(), conv);
  } else {
    // Opaque objects (channels, mutexes, ...) print as their address.
    AppendAddress(out, static_cast<const void*>(std::addressof(v)), conv);
  }
}

// The %v form of v.
template <class T>
std::string Sprint(const T& v) {
  std::string out;
  PrintValue(out, v, Conversion{}, 0);
  return out;
}

}  // namespace common::fmt
