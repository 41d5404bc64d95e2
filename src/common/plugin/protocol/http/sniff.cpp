/*
 * Guesses a media type from the leading bytes by trying tests in a fixed order: HTML tags, a
 * signature list, the MP4 box, a second signature list, then a scan for binary control bytes. The
 * first hit wins, so the order of the tests is part of the result. Leading whitespace is skipped
 * for the HTML, XML and text tests; the others look from offset zero.
 */
#include "common/plugin/protocol/http/sniff.h"

#include <array>
#include <cstdint>

namespace common::plugin::protocol::http {
namespace {

using namespace std::string_view_literals;

bool isWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A tag counts only when one of these follows it, so "<br/>" does not pass as a tag.
bool isTT(unsigned char b) { return b == ' ' || b == '>'; }

// One signature; an empty mask means the pattern must match exactly at the start.
struct signature {
  // Each data byte is ANDed with its mask byte and compared with pat, so a mask must cover the
  // whole of pat, and pat must hold zero wherever the mask is zero. skipWS is read only when a
  // mask is set.
  std::string_view mask, pat;
  bool skipWS;
  std::string_view type;
};

constexpr signature exact(std::string_view pat, std::string_view type) {
  return {{}, pat, false, type};
}

constexpr std::array htmlTags = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

constexpr std::string_view riffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;
// Only the last two bytes count: "LP" at offsets 34 and 35, so input shorter than 36 bytes cannot
// match.
constexpr std::string_view fontObjectMask =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;
constexpr std::string_view fontObjectPattern =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv;

// Tried in order after the HTML tags; the MP4 box check sits between the two lists.
constexpr std::array beforeMP4 = {
    signature{"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"sv},
    exact("%PDF-"sv, "application/pdf"sv),
    exact("%!PS-Adobe-"sv, "application/postscript"sv),
    signature{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"sv},
    signature{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"sv},
    signature{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"sv},
    exact("\x00\x00\x01\x00"sv, "image/x-icon"sv),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"sv),
    exact("BM"sv, "image/bmp"sv),
    exact("GIF87a"sv, "image/gif"sv),
    exact("GIF89a"sv, "image/gif"sv),
    signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"sv},
    exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv),
    exact("\xFF\xD8\xFF"sv, "image/jpeg"sv),
    signature{riffMask,
              "FORM\x00\x00\x00\x00"
              "AIFF"sv,
              false, "audio/aiff"sv},
    signature{"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"sv},
    signature{"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"sv},
    signature{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false,
              "audio/midi"sv},
    signature{riffMask,
              "RIFF\x00\x00\x00\x00"
              "AVI "sv,
              false, "video/avi"sv},
    signature{riffMask,
              "RIFF\x00\x00\x00\x00"
              "WAVE"sv,
              false, "audio/wave"sv},
};

constexpr std::array afterMP4 = {
    exact("\x1A\x45\xDF\xA3"sv, "video/webm"sv),
    signature{fontObjectMask, fontObjectPattern, false, "application/vnd.ms-fontobject"sv},
    exact("\x00\x01\x00\x00"sv, "font/ttf"sv),
    exact("OTTO"sv, "font/otf"sv),
    exact("ttcf"sv, "font/collection"sv),
    exact("wOFF"sv, "font/woff"sv),
    exact("wOF2"sv, "font/woff2"sv),
    exact("\x1F\x8B\x08"sv, "application/x-gzip"sv),
    exact("PK\x03\x04"sv, "application/zip"sv),
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv),
    exact("\x00\x61\x73\x6D"sv, "application/wasm"sv),
};

bool matches(const signature& sig, std::string_view data, std::size_t firstNonWS) {
  if (sig.mask.empty()) return data.starts_with(sig.pat);
  if (sig.skipWS) data.remove_prefix(firstNonWS);
  if (data.size() < sig.pat.size()) return false;
  for (std::size_t i = 0; i < sig.pat.size(); ++i) {
    if ((data[i] & sig.mask[i]) != sig.pat[i]) return false;
  }
  return true;
}

// An empty result means that no entry fitted, so each entry needs a non-empty type.
template <typename List>
std::string_view firstMatch(const List& list, std::string_view data, std::size_t firstNonWS) {
  for (const signature& sig : list) {
    if (matches(sig, data, firstNonWS)) return sig.type;
  }
  return {};
}

bool isHTML(std::string_view tag, std::string_view data) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = tag[i];
    unsigned char d = data[i];
    // Clearing bit 0x20 folds a lower-case letter to upper case: "h" (0x68) becomes "H" (0x48).
    // Other tag characters, such as "<", "!" and "1", must match exactly.
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  return isTT(data[tag.size()]);
}

bool isMP4(std::string_view data) {
  if (data.size() < 12) return false;
  // The size is big-endian; going through uint8_t keeps bytes of 0x80 and above from being
  // sign-extended into the higher bits.
  std::uint32_t boxSize = std::uint32_t(std::uint8_t(data[0])) << 24 |
                          std::uint32_t(std::uint8_t(data[1])) << 16 |
                          std::uint32_t(std::uint8_t(data[2])) << 8 | std::uint8_t(data[3]);
  // The whole box must lie within data, which DetectContentType cuts to 512 bytes, so a larger box
  // is not recognised. This also keeps the brand reads below in range.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands take four bytes each. A box size of 24 checks offsets 8, 16 and 20, and "mp42" fits by
  // its first three bytes. A size of 8 or less, zero included, checks none.
  for (std::size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the version of the major brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool isText(std::string_view data) {
  for (unsigned char b : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do all bytes from 0x20
    // up, so UTF-8 text is accepted.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(data[firstNonWS])) ++firstNonWS;

  for (std::string_view tag : htmlTags) {
    if (isHTML(tag, data.substr(firstNonWS))) return "text/html; charset=utf-8";
  }
  if (auto type = firstMatch(beforeMP4, data, firstNonWS); !type.empty()) return std::string(type);
  if (isMP4(data)) return "video/mp4";
  if (auto type = firstMatch(afterMP4, data, firstNonWS); !type.empty()) return std::string(type);
  // Empty or all-whitespace input ends here as text, since nothing is left to scan.
  if (isText(data.substr(firstNonWS))) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace common::plugin::protocol::http
