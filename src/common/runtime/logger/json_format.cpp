/*
 * Builds JSON by appending straight to one output string, with no document tree in between. A
 * small writer stands for each object: constructing it opens the brace, its members go out in call
 * order, and Close ends it. To nest, the outer writer writes a key and a second writer then runs
 * over the same string, which must be closed before the outer one goes on. Both record forms share
 * the code for the event head and the resource; they differ in keys, escaping and the place of the
 * event's extra data.
 */
#include "common/runtime/logger/json_format.h"

#include <charconv>
#include <span>
#include <utility>

#include "common/json/escape.h"
#include "common/time/format.h"

namespace common::runtime::logger {

namespace {

// Writes "key":value members of one object, with the commas between them.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, bool html) : out_(out), html_(html) { out_ += '{'; }
  // No destructor does this, so an object whose writer is never closed stays open in the output.
  void Close() { out_ += '}'; }

  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    String(key);
    out_ += ':';
  }
  void String(std::string_view s) {
    if (html_) {
      json::AppendString(out_, s);
    } else {
      json::AppendLogString(out_, s);
    }
  }
  // The emptiness test comes before Key, so a skipped member leaves neither a key nor a stray
  // comma.
  void Text(std::string_view key, std::string_view value) {
    if (value.empty()) return;
    Key(key);
    String(value);
  }
  void Int(std::string_view key, std::int64_t v) {
    if (v == 0) return;
    Key(key);
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room. to_chars adds no terminator; res.ptr marks the end.
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, res.ptr);
  }
  // Unlike Text, this writes the member whatever the value holds, so the caller must pass one
  // complete JSON value.
  void Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_.append(json);
  }
  std::string& Out() { return out_; }
  bool Html() const { return html_; }

 private:
  std::string& out_;
  bool html_;
  // Kept per writer, so the members of a nested object do not disturb the commas of the outer one.
  bool first_ = true;
};

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

using ResourceKey = std::pair<std::string_view, std::string Resource::*>;

// The structured form writes RequestId last; the plain form follows the field order.
constexpr ResourceKey kStructuredResource[] = {
    {"ClientId", &Resource::ClientID},
    {"PartnerId", &Resource::PartnerID},
    {"CorrelationId", &Resource::CorrelationID},
    {"UserId", &Resource::UserID},
    {"CompanyId", &Resource::CompanyID},
    {"SiteId", &Resource::SiteID},
    {"AgentId", &Resource::AgentID},
    {"EndpointId", &Resource::EndpointID},
    {"RequestId", &Resource::RequestID},
};
constexpr ResourceKey kPlainResource[] = {
    {"ClientID", &Resource::ClientID},
    {"PartnerID", &Resource::PartnerID},
    {"CorrelationID", &Resource::CorrelationID},
    {"RequestID", &Resource::RequestID},
    {"UserID", &Resource::UserID},
    {"CompanyID", &Resource::CompanyID},
    {"SiteID", &Resource::SiteID},
    {"AgentID", &Resource::AgentID},
    {"EndpointID", &Resource::EndpointID},
};

// Each table entry pairs a key with a pointer to the field it prints, so table order is output
// order. With all fields empty the result is still "Resource":{}.
void appendResource(ObjectWriter& w, const Resource& r, std::span<const ResourceKey> keys) {
  w.Key("Resource");
  ObjectWriter o(w.Out(), w.Html());
  for (const auto& [key, member] : keys) o.Text(key, r.*member);
  o.Close();
}

// The members both forms share, up to and including Error (whose ID key differs).
void appendEventHead(ObjectWriter& o, const Event& e, const time::Time& date,
                     std::string_view level, std::string_view errorIdKey) {
  o.Key("Date");
  o.String(time::FormatRFC3339Nano(date));
  o.Text("Source", e.Source);
  o.Text("Type", level);
  o.Text("Message", e.Message);
  o.Text("Id", e.ID);
  o.Text("Description", e.Description);
  o.Int("Duration", e.Duration);
  if (e.Error) {
    o.Key("Error");
    ObjectWriter err(o.Out(), o.Html());
    err.Text(errorIdKey, e.Error->ID);
    err.Text("Message", e.Error->Message);
    err.Text("Type", e.Error->Type);
    err.Text("StackTrace", e.Error->StackTrace);
    err.Close();
  }
}

}  // namespace

std::string_view CallerFileName(std::string_view path) {
  const size_t last = path.rfind('/');
  // A slash at index 0 must stop here: last - 1 would wrap round to npos, the second search would
  // find the same slash again, and "/b" would come back as "b".
  if (last == std::string_view::npos || last == 0) return path;
  const size_t before = path.rfind('/', last - 1);
  if (before == std::string_view::npos) return path;
  // For "/x/a/b.cpp" last is 4 and before is 2, so the result is "a/b.cpp", a view into the
  // caller's text.
  return path.substr(before + 1);
}

void AppendJSONRecord(std::string& out, std::string_view caller, const Event& event,
                      const time::Time& date, const Host& host, const Service& service,
                      const Resource& r) {
  ObjectWriter w(out, false);
  if (!caller.empty()) {
    w.Key("Caller");
    w.String(caller);
  }
  w.Key("Event");
  {
    ObjectWriter o(out, false);
    appendEventHead(o, event, date, trimSpaces(event.LogLevel), "ID");
    // Extra members become direct members of Event, after the fixed ones and in key order, since
    // Data is a sorted map.
    for (const auto& [key, value] : event.Data) o.Raw(key, value);
    if (event.Audit) o.Raw("Audit", *event.Audit);
    o.Close();
  }

  w.Key("Host");
  ObjectWriter h(out, false);
  h.Text("HostName", host.Name);
  h.Close();

  w.Key("Service");
  ObjectWriter s(out, false);
  s.Text("Name", service.Name);
  s.Text("Version", service.Version);
  s.Text("Owner", service.Owner);
  s.Text("BuildNumber", service.BuildNumber);
  s.Text("CommitId", service.CommitSHA);
  s.Text("BuildVersion", service.BuildVersion);
  s.Text("Environment", service.Environment);
  s.Close();

  appendResource(w, r, kStructuredResource);
  w.Close();
  out += '\n';
}

std::string PlainJSON(const LogContent& content) {
  std::string out;
  ObjectWriter w(out, true);
  const Event& e = content.Event;
  w.Key("Event");
  {
    ObjectWriter o(out, true);
    appendEventHead(o, e, e.Date, e.LogLevel, "Id");
    // Here the extra members sit in an object of their own, which is left out altogether when
    // there are none.
    if (!e.Data.empty()) {
      o.Key("Data");
      ObjectWriter d(out, true);
      for (const auto& [key, value] : e.Data) d.Raw(key, value);
      d.Close();
    }
    if (e.Audit) o.Raw("Audit", *e.Audit);
    o.Close();
  }
  appendResource(w, content.Resource, kPlainResource);
  w.Close();
  return out;
}

}  // namespace common::runtime::logger
