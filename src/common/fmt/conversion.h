// One parsed conversion ("%-6s", "%+v", "%02d") and the non-template pieces that print
// primitive values under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::fmt {

struct Conversion {
  char verb = 'v';
  bool plus = false;   // '+' on a number verb: always print the sign
  bool plusV = false;  // %+v: print the field names of records
  bool sharp = false;
  bool minus = false;  // pad on the right
  bool zero = false;   // pad with zeros
  bool space = false;
  int width = -1;
  int prec = -1;
};

namespace detail {

// Appends text padded to the conversion's width (counted in UTF-8 characters).
void AppendPadded(std::string& out, std::string_view text, const Conversion& conv);
// %!verb(type=value)
void AppendBadVerb(std::string& out, const Conversion& conv, std::string_view type,
                   std::string_view value);

void AppendBool(std::string& out, bool v, const Conversion& conv);
// An integer under %d or %v without precision: sign, zero padding and width.
void AppendDecimal(std::string& out, uint64_t magnitude, bool negative, const Conversion& conv);
// The same written at p, which has room for kDecimalRoom bytes (more than it keeps: padding is
// filled in fixed-size blocks); only for widths up to kMaxPlacedWidth. Returns the end of what was
// written.
inline constexpr int kMaxPlacedWidth = 64;
inline constexpr size_t kDecimalRoom = 2 * kMaxPlacedWidth + 24;
char* PutDecimal(char* p, uint64_t magnitude, bool negative, const Conversion& conv);
void AppendInt(std::string& out, uint64_t magnitude, bool negative, std::string_view type,
               const Conversion& conv);
void AppendFloat(std::string& out, double v, std::string_view type, const Conversion& conv);
// Text under v, s, q, x, X.
void AppendText(std::string& out, std::string_view v, const Conversion& conv);
// An address as 0x..., or under d/x as a number; nil as 0x0 (%p) or <nil> (%v).
void AppendAddress(std::string& out, const void* p, const Conversion& conv);
void AppendNil(std::string& out, const Conversion& conv);

// The readable name of a C++ type (demangled typeid name).
std::string Demangle(const char* mangled);

}  // namespace detail

// Go-style double-quoted text: \a \b \f \n \r \t \v \\ \" escapes, other control and invalid
// bytes as \xNN, non-printing characters as \uNNNN; with asciiOnly every non-ASCII character
// is escaped as well.
std::string Quote(std::string_view s, bool asciiOnly = false);

// Appends the escape Quote writes for the character r: \a \b \f \n \r \t \v, \xNN for the other
// characters below 0x20 and DEL, \uNNNN or \UNNNNNNNN for the rest.
void AppendRuneEscape(std::string& out, char32_t r);

}  // namespace common::fmt
