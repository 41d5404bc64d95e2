#include "util/process_list_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "common/json/json.h"
#include "common/time/format.h"

namespace util {
namespace {

// The keys in the order the writer below writes them; a change to the record's field list that
// this writer does not follow stops the build here.
constexpr std::array<std::string_view, 18> kKeys = {
    "createTimeUTC",  "createdBy",    "index",           "name",
    "processID",      "type",         "percentCPUUsage", "handleCount",
    "threadCount",    "privateBytes", "userName",        "diskReadBytes",
    "diskWriteBytes", "netSendBytes", "netReceiveBytes", "workingSetBytes",
    "status",         "modulePath"};

constexpr bool keysMatchTheFieldList() {
  return std::apply(
      [](const auto&... field) {
        if (sizeof...(field) != kKeys.size()) return false;
        std::size_t i = 0;
        bool same = true;
        ((same = same && field.key == kKeys[i] && (field.flags & common::json::OmitEmpty) == 0,
          ++i),
         ...);
        return same;
      },
      PerformanceProcess::Fields());
}
static_assert(keysMatchTheFieldList(),
              "the process list writer must follow PerformanceProcess::Fields()");

void appendInteger(std::string& out, int64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// Bytes of one record apart from its strings: keys, punctuation, the time and the numbers at
// their longest. Escaping may still need more.
constexpr std::size_t kRecordBound = 576;

std::size_t sizeBound(const std::vector<PerformanceProcess>& list) {
  std::size_t n = 2;
  for (const auto& p : list) {
    n += kRecordBound + p.CreatedBy.size() + p.Name.size() + p.Type.size() + p.UserName.size() +
         p.Status.size() + p.ModulePath.size();
  }
  return n;
}

// Keys are plain ASCII: each goes out with its quotes and colon as one piece. Gives false where
// the generic encoder fails (a time outside years 0..9999, a NaN or an infinity).
bool appendRecord(std::string& out, const PerformanceProcess& p) {
  using common::json::AppendString;
  out += R"({"createTimeUTC":")";
  if (!common::time::AppendRFC3339NanoChecked(out, p.CreateTimeUTC)) return false;
  out += R"(","createdBy":)";
  AppendString(out, p.CreatedBy);
  out += R"(,"index":)";
  appendInteger(out, p.Index);
  out += R"(,"name":)";
  AppendString(out, p.Name);
  out += R"(,"processID":)";
  appendInteger(out, p.ProcessID);
  out += R"(,"type":)";
  AppendString(out, p.Type);
  out += R"(,"percentCPUUsage":)";
  // Zero is the usual value; negative zero prints as "-0", so it takes the general path.
  if (p.PercentCPUUsage == 0 && !std::signbit(p.PercentCPUUsage)) {
    out += '0';
  } else if (common::json::detail::AppendFloat(out, p.PercentCPUUsage)) {
    return false;
  }
  out += R"(,"handleCount":)";
  appendInteger(out, p.HandleCount);
  out += R"(,"threadCount":)";
  appendInteger(out, p.ThreadCount);
  out += R"(,"privateBytes":)";
  appendInteger(out, p.PrivateBytes);
  out += R"(,"userName":)";
  AppendString(out, p.UserName);
  out += R"(,"diskReadBytes":)";
  appendInteger(out, p.DiskReadBytes);
  out += R"(,"diskWriteBytes":)";
  appendInteger(out, p.DiskWriteBytes);
  out += R"(,"netSendBytes":)";
  appendInteger(out, p.NetSendBytes);
  out += R"(,"netReceiveBytes":)";
  appendInteger(out, p.NetReceiveBytes);
  out += R"(,"workingSetBytes":)";
  appendInteger(out, p.WorkingSetBytes);
  out += R"(,"status":)";
  AppendString(out, p.Status);
  out += R"(,"modulePath":)";
  AppendString(out, p.ModulePath);
  out += '}';
  return true;
}

}  // namespace

common::errors::Result<std::string> MarshalProcessList(
    const std::vector<PerformanceProcess>& list) {
  std::string out;
  out.reserve(sizeBound(list));
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    // The generic encoder words the error; failures are rare enough to encode twice.
    if (!appendRecord(out, list[i])) return common::json::TryMarshal(list);
  }
  out += ']';
  return {std::move(out), nullptr};
}

}  // namespace util
