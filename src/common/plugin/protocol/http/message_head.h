// The head of an HTTP/1.x message (start line and header block) as the agent's side frames it:
// lines may end in LF alone, a header name may hold a blank, a connection option may be any text,
// and chunked coding overrides a length. The head is put into the strict form the message parser
// takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/plugin/protocol/headers.h"

namespace common::plugin::protocol::http {

// The most a message head may cost: its bytes plus kHeadLineCost for each of its lines, the
// memory a line takes beyond its bytes once it is parsed and stored. So a head of many short
// lines costs no more memory than one long line would.
inline constexpr std::size_t kMaxHeadBytes = std::size_t(1) << 20;
inline constexpr std::size_t kHeadLineCost = 64;

// Finds where a head ends: at its first empty line (LF or CR LF); an empty start line ends it
// too. Scanning resumes where the previous call stopped, so a head that arrives in many pieces
// is looked at once.
class HeadScanner {
 public:
  // The size of the head, through its empty line, once buf holds all of it.
  std::optional<std::size_t> Scan(std::string_view buf);
  // Whether what was scanned so far, ended or not, costs more than kMaxHeadBytes; nothing more
  // needs to be read then.
  bool TooLarge() const { return tooLarge_; }

 private:
  std::size_t cost(std::size_t bytes) const { return bytes + lines_ * kHeadLineCost; }

  std::size_t pos_ = 0;       // start of the line being looked for
  std::size_t searched_ = 0;  // bytes before this hold no line end past pos_
  std::size_t lines_ = 0;
  bool tooLarge_ = false;
};

struct StrictHead {
  std::string wire;  // every line ending in CR LF, ready for the parser
  // Lines the parser would refuse though the agent's side takes them: names holding a blank
  // (kept as sent) and connection options (under their canonical names).
  protocol::Headers aside;
  errors::Error err;  // a head no reader accepts
};

// Rewrites a complete head. Lines the rewrite does not understand are passed on for the parser
// to judge. Transfer-Encoding is ignored below HTTP/1.1; chunked coding drops Content-Length; a
// minor version above 1 reads as HTTP/1.1.
StrictHead MakeStrictHead(std::string_view head);

}  // namespace common::plugin::protocol::http
