#include "common/plugin/protocol/http/message_head.h"

#include <algorithm>
#include <vector>

#include "common/plugin/protocol/http/header_names.h"

namespace common::plugin::protocol::http {
namespace {

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One header field: its first line and the folded lines after it.
struct field {
  std::vector<std::string_view> lines;
  std::string_view name;  // empty when the first line has no colon
  bool keep = true;

  // The value with folded lines joined by one blank.
  std::string value() const {
    std::string v(trim(lines.front().substr(name.size() + 1)));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string_view more = trim(lines[i]);
      if (!more.empty()) v += ' ';
      v += more;
    }
    return v;
  }
};

// A name that is a token apart from blanks; such a line is taken as it is, not canonicalised.
bool blankedName(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) return false;
  for (char c : name) {
    if (c != ' ' && !ValidHeaderFieldName(std::string_view(&c, 1))) return false;
  }
  return true;
}

bool validValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Where "HTTP/d.d" stands in the start line: at its start (responses) or its end (requests).
// npos for a line without a version, which is left for the parser to refuse.
std::size_t versionAt(std::string_view startLine) {
  std::size_t at = std::string_view::npos;
  if (startLine.rfind("HTTP/", 0) == 0) {
    at = 0;
  } else if (std::size_t blank = startLine.rfind(' '); blank != std::string_view::npos) {
    at = blank + 1;
  }
  if (at == std::string_view::npos) return at;
  std::string_view version = startLine.substr(at, startLine.find(' ', at) - at);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') {
    return std::string_view::npos;
  }
  return at;
}

// HTTP/1.1 or later. A line without a version is left for the parser to refuse.
bool atLeast11(std::string_view startLine) {
  std::size_t at = versionAt(startLine);
  if (at == std::string_view::npos) return true;
  char major = startLine[at + 5], minor = startLine[at + 7];
  return major > '1' || (major == '1' && minor >= '1');
}

// Any HTTP/1.x message is read: a minor version above 1 is read as 1.1, which the parser
// takes (it knows only 1.0 and 1.1).
void appendStartLine(std::string& wire, std::string_view startLine) {
  std::size_t at = versionAt(startLine);
  if (at == std::string_view::npos || startLine[at + 5] != '1' || startLine[at + 7] < '2' ||
      startLine[at + 7] > '9') {
    wire.append(startLine);
    return;
  }
  wire.append(startLine.substr(0, at)).append("HTTP/1.1").append(startLine.substr(at + 8));
}

}  // namespace

std::optional<std::size_t> HeadScanner::Scan(std::string_view buf) {
  for (;;) {
    std::size_t lf = buf.find('\n', std::max(pos_, searched_));
    if (lf == std::string_view::npos) {
      // A long line arriving in small pieces is searched once, not once per piece.
      searched_ = buf.size();
      tooLarge_ = cost(buf.size()) > kMaxHeadBytes;
      return std::nullopt;
    }
    std::string_view line = buf.substr(pos_, lf - pos_);
    pos_ = lf + 1;
    ++lines_;
    if (cost(pos_) > kMaxHeadBytes) {
      tooLarge_ = true;
      return std::nullopt;
    }
    // An empty start line ends the head too; the parser refuses it.
    if (line.empty() || line == "\r") return pos_;
  }
}

StrictHead MakeStrictHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  StrictHead out;
  if (lines.empty()) return out;
  // The last line is the empty one that ends the head, unless the start line itself was empty.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();

  appendStartLine(out.wire, lines.front());
  out.wire += "\r\n";
  std::vector<field> fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!fields.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      fields.back().lines.push_back(line);
      continue;
    }
    field f;
    f.lines.push_back(line);
    // A first header line that starts with a blank continues nothing; the parser refuses it.
    bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (std::size_t colon = line.find(':'); colon != std::string_view::npos && !folded) {
      f.name = line.substr(0, colon);
    }
    fields.push_back(std::move(f));
  }

  std::vector<field*> lengths, codings;
  for (field& f : fields) {
    if (f.name.empty()) continue;
    bool blanked = blankedName(f.name);
    // The parser would judge connection options as a list; here any value stands.
    if (blanked || EqualFoldASCII(f.name, "Connection") ||
        EqualFoldASCII(f.name, "Proxy-Connection")) {
      std::string value = f.value();
      if (!validValue(value)) {
        out.err = errors::New("malformed MIME header line: " + std::string(f.lines.front()));
        return out;
      }
      std::string name = blanked ? std::string(f.name) : CanonicalHeaderKey(f.name);
      out.aside[name].push_back(std::move(value));
      f.keep = false;
    } else if (EqualFoldASCII(f.name, "Content-Length")) {
      lengths.push_back(&f);
    } else if (EqualFoldASCII(f.name, "Transfer-Encoding")) {
      codings.push_back(&f);
    }
  }

  if (!atLeast11(lines.front())) {
    for (field* f : codings) f->keep = false;
  } else if (codings.size() == 1 && EqualFoldASCII(codings.front()->value(), "chunked") &&
             !lengths.empty()) {
    // Chunked coding wins; lengths that disagree among themselves are still refused.
    std::string first = lengths.front()->value();
    for (field* f : lengths) {
      if (f->value() != first) {
        out.err = errors::New("http: message cannot contain multiple Content-Length headers");
        return out;
      }
      f->keep = false;
    }
  }

  for (const field& f : fields) {
    if (!f.keep) continue;
    for (std::string_view line : f.lines) out.wire.append(line).append("\r\n");
  }
  out.wire += "\r\n";
  return out;
}

}  // namespace common::plugin::protocol::http
