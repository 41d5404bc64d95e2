#include "events/software/agent_packages.h"

#include <optional>

#include "common/json/reader.h"
#include "common/json/scanner.h"
#include "common/unicase/case.h"

namespace events::software {
namespace {

namespace jd = common::json::detail;

// Walks one object member by member, checking each value on its own, so that a fault late in
// the text does not undo what came before it.
class MemberWalker {
 public:
  explicit MemberWalker(std::string_view s) : s_(s) {}

  // Steps into the top-level object; false for anything else.
  bool Enter() {
    pos_ = jd::SkipSpace(s_, 0);
    if (pos_ >= s_.size() || s_[pos_] != '{') return false;
    pos_ = jd::SkipSpace(s_, pos_ + 1);
    if (pos_ < s_.size() && s_[pos_] == '}') done_ = true;
    return true;
  }

  // The next member's name and value text; nothing after the object's end or a malformed part.
  bool Next(std::string& name, std::string_view& value) {
    if (done_) return false;
    auto key = scan();
    if (!key || key->front() != '"') return false;
    name = jd::Reader(*key).ReadString();
    pos_ = jd::SkipSpace(s_, pos_);
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    auto v = scan();
    if (!v) return false;
    value = *v;
    pos_ = jd::SkipSpace(s_, pos_);
    if (pos_ < s_.size() && s_[pos_] == ',') {
      pos_ = jd::SkipSpace(s_, pos_ + 1);
    } else {
      // The closing brace, or a fault that ends the walk after this member.
      done_ = true;
    }
    return true;
  }

 private:
  // One well-formed value starting at pos_ (after white space), pos_ moved past it.
  std::optional<std::string_view> scan() {
    jd::ScanResult r = jd::ScanValue(s_, pos_);
    if (r.err) return std::nullopt;
    pos_ = r.end;
    return s_.substr(r.begin, r.end - r.begin);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

}  // namespace

common::errors::Error unmarshalJSONForBrimvalettaCfg(std::string_view bytes, BrimvalettaCfg& into) {
  MemberWalker walker(bytes);
  if (!walker.Enter()) return nullptr;
  std::string name;
  std::string_view value;
  while (walker.Next(name, value)) {
    if (value.front() == '"' && common::unicase::EqualFold(name, "version")) {
      into.Version = jd::Reader(value).ReadString();
    }
  }
  return nullptr;
}

}  // namespace events::software
