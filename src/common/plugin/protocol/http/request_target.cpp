#include "common/plugin/protocol/http/request_target.h"

#include <cstring>
#include <optional>

namespace common::plugin::protocol::http {
namespace {

enum class part { path, host, userinfo };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// Needs a byte that isHex accepted. Setting bit 0x20 folds letters to lower case, so 'F' gives 102
// - 97 + 10 = 15.
int unhex(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool shouldEscape(unsigned char c, part where) {
  if (isAlnum(c)) return false;
  // strchr also matches the zero that ends its list, so a zero byte has to be ruled out first.
  if (where == part::host && c != 0 && std::strchr("!$&'()*+,;=:[]<>\"", c) != nullptr) {
    return false;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // A bare '?' in a path would start the query, so it alone of this group is escaped there.
      if (where == part::path) return c == '?';
      if (where == part::userinfo) return c == '@' || c == '/' || c == '?' || c == ':';
      return true;
    default:
      return true;
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct badTarget {
  std::string reason;
};

// Decodes %XX sequences; a broken sequence (or, in a host, a byte a host may not carry) is an
// error naming the offending text.
std::optional<std::string> unescape(std::string_view s, part where, badTarget& bad) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" has size 2 and i + 2 is 2, so it is refused before
      // s[2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        bad.reason = "invalid URL escape " + quote(s.substr(i, 3));
        return std::nullopt;
      }
      out += char(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (where == part::host && c < 0x80 && shouldEscape(c, where)) {
      bad.reason = "invalid character " + quote(s.substr(i, 1)) + " in host name";
      return std::nullopt;
    }
    out += char(c);
    ++i;
  }
  return out;
}

// Takes decoded text, where a '%' is a literal one and becomes "%25"; text still holding escapes
// would be encoded twice.
std::string escapePath(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (shouldEscape(c, part::path)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// True when s is already a valid escaped path, so it may be written back exactly as sent.
bool validEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    // '%' passes without a look at its digits, because requestURI has already run unescape over
    // the same text.
    if (c != 0 && std::strchr("!$&'()*+,;=:@[]%", c) != nullptr) continue;
    if (shouldEscape(c, part::path)) return false;
  }
  return true;
}

// Expects the colon along with the digits: an empty string, ":" and ":80" pass, while "80" fails.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (unsigned char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    // A zero byte would match the end of this list; requestURI has refused control bytes before it
    // gets here.
    if (!isAlnum(c) && std::strchr("-._:~!$&'()*+,;=%@", c) == nullptr) return false;
  }
  return true;
}

// Only validates: the decoded host and userinfo are discarded. The last '@' divides them, so
// "a@b@h" has userinfo "a@b" and host "h".
bool parseAuthority(std::string_view authority, badTarget& bad) {
  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view colonPort;
  // An address in brackets holds colons of its own, so the port is sought after the ']'. In
  // "[::1]" the last colon would give ":1]", which is no port.
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      bad.reason = "missing ']' in host";
      return false;
    }
    colonPort = host.substr(close + 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    colonPort = host.substr(colon);
  }
  if (!validOptionalPort(colonPort)) {
    bad.reason = "invalid port " + quote(colonPort) + " after host";
    return false;
  }
  // host still includes its port here, which passes because a host may carry ':' and digits.
  if (!unescape(host, part::host, bad)) return false;
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) {
    bad.reason = "invalid userinfo";
    return false;
  }
  return unescape(userinfo, part::userinfo, bad).has_value();
}

bool hasControlByte(std::string_view s) {
  // unsigned char keeps bytes from 0x80 up from turning negative and counting as control bytes.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Parses a URL reference the way a request target (viaRequest) or a client-side path is
// understood, and gives it back as path-and-query text.
bool requestURI(std::string_view raw, bool viaRequest, std::string& out, badTarget& bad) {
  if (hasControlByte(raw)) {
    bad.reason = "invalid control character in URL";
    return false;
  }
  if (raw.empty() && viaRequest) {
    bad.reason = "empty url";
    return false;
  }
  if (raw == "*") {
    out = "*";
    return true;
  }
  std::string scheme;
  std::string_view rest = raw;
  // Looks for a scheme: a letter, then letters, digits, '+', '-' or '.', up to a colon. Another
  // byte first, as the '/' in "/a:b", means there is none and rest stays the whole text.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        bad.reason = "missing protocol scheme";
        return false;
      }
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  bool forceQuery = false;
  std::string_view query;
  std::size_t q = rest.find('?');
  // A lone '?' at the end leaves an empty query, so the flag is what lets "/a?" come back as "/a?"
  // and not "/a".
  if (q != std::string_view::npos && q == rest.size() - 1) {
    forceQuery = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string result;
  bool opaque = false;
  if (rest.empty() || rest[0] != '/') {
    if (!scheme.empty()) {
      // "scheme:opaque" has no path of its own; the opaque text is the target.
      result = std::string(rest);
      opaque = !result.empty();
    } else if (viaRequest) {
      bad.reason = "invalid URI for request";
      return false;
    } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      bad.reason = "first path segment in URL cannot contain colon";
      return false;
    }
  }
  if (!opaque) {
    bool authorityFollows =
        (!scheme.empty() || (!viaRequest && rest.rfind("///", 0) != 0)) && rest.rfind("//", 0) == 0;
    if (authorityFollows) {
      std::string_view authority = rest.substr(2);
      std::size_t slash = authority.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
      if (slash != std::string_view::npos) authority = authority.substr(0, slash);
      if (!parseAuthority(authority, bad)) return false;
    }
    auto decoded = unescape(rest, part::path, bad);
    if (!decoded) return false;
    // Valid text is kept as sent because decoding loses detail: "/a%2Fb" would come back as
    // "/a/b". Otherwise the decoded form is escaped anew, so "/a b" becomes "/a%20b".
    result = validEncodedPath(rest) ? std::string(rest) : escapePath(*decoded);
    if (result.empty()) result = "/";
  }
  if (forceQuery || !query.empty()) {
    result += '?';
    result += query;
  }
  out = std::move(result);
  return true;
}

}  // namespace

errors::Result<std::string> ReceivedTarget(std::string_view target, std::string_view method) {
  std::string raw(target);
  // A CONNECT target names only a host and port.
  if (method == "CONNECT" && raw.rfind('/', 0) != 0) raw = "http://" + raw;
  std::string out;
  badTarget bad;
  if (!requestURI(raw, true, out, bad)) {
    return {"", errors::New("parse " + quote(target) + ": " + bad.reason)};
  }
  return {std::move(out), nullptr};
}

errors::Result<std::string> OutgoingTarget(std::string_view path) {
  if (path.empty() || path.find(' ') != std::string_view::npos || hasControlByte(path)) {
    return {"", errors::New("invalid request target " + quote(path))};
  }
  // A fragment names a part of the resource and is never sent.
  std::string_view withoutFragment = path.substr(0, path.find('#'));
  std::string out;
  badTarget bad;
  if (!requestURI(withoutFragment, false, out, bad)) {
    return {"", errors::New("parse " + quote(path) + ": " + bad.reason)};
  }
  return {std::move(out), nullptr};
}

}  // namespace common::plugin::protocol::http
