/*
 * Condenses one event request into a few lines: a heading with time, number, broker path and
 * transaction id, then the payload. The kind of payload is recognized by its shape, not by a
 * declared type: a list of processes, services, registry keys or paths each has its own layout,
 * and anything else is shown as shortened text. Helpers read the JSON leniently, so a missing
 * field becomes an empty column.
 */
#include "summary.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace agentpeer {
namespace {

using nlohmann::json;

// Limits the rows of each list; the counts in the headings cover the whole list.
constexpr std::size_t kRowsShown = 5;

// Returns the given placeholder for a missing header and "(empty)" for one without a value; of
// several values the first counts.
std::string first(const Message& request, const char* name, const char* absent) {
  auto values = HeaderValues(request, name);
  if (values.empty()) return absent;
  return values.front().empty() ? "(empty)" : values.front();
}

std::string clock() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The remainder after whole seconds, since the calendar fields carry no milliseconds.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                int(ms.count()));
  return text;
}

// Strings come back without quotes, other values as JSON text, so the number 10 gives "10". A
// missing key or null gives "".
std::string text(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// cut("abcdef", 4) gives "abc~", so the mark counts towards the width. Lengths are in bytes, and
// width must be at least 1.
std::string cut(std::string s, std::size_t width) {
  if (s.size() > width) s = s.substr(0, width - 1) + "~";
  return s;
}

// Only the first element is looked at; it stands for the whole list.
bool isArrayOf(const json& value, const char* key) {
  return value.is_array() && !value.empty() && value.front().is_object() &&
         value.front().contains(key);
}

std::string processes(const json& list) {
  std::size_t terminated = 0;
  // The comparison adds 1 or 0, and runs over all entries rather than just the rows shown.
  for (const auto& p : list) terminated += text(p, "status") == "terminated";
  char line[160];
  std::string out = "  processes: " + std::to_string(list.size());
  if (terminated) out += " (" + std::to_string(terminated) + " terminated)";
  out += "\n";
  std::snprintf(line, sizeof line, "    %-6s %-8s %-20s %-11s %8s %12s\n", "index", "pid", "name",
                "status", "threads", "memory");
  out += line;
  for (std::size_t i = 0; i < list.size() && i < kRowsShown; ++i) {
    const json& p = list[i];
    std::snprintf(line, sizeof line, "    %-6s %-8s %-20s %-11s %8s %12s\n",
                  text(p, "index").c_str(), text(p, "processID").c_str(),
                  cut(text(p, "name"), 20).c_str(), cut(text(p, "status"), 11).c_str(),
                  text(p, "threadCount").c_str(), text(p, "workingSetBytes").c_str());
    out += line;
  }
  // With 12 processes, five rows are followed by "... 7 more".
  if (list.size() > kRowsShown)
    out += "    ... " + std::to_string(list.size() - kRowsShown) + " more\n";
  return out;
}

std::string services(const json& collection) {
  // The list is const, so [] cannot add a missing key; the caller must have checked that
  // "services" exists.
  const json& list = collection["services"];
  std::string out = "  services: " + std::to_string(list.is_array() ? list.size() : 0) + "\n";
  if (!list.is_array()) return out;
  char line[160];
  std::size_t shown = 0;
  for (const auto& s : list) {
    // The old value is compared before it is raised: with six services the sixth pass sees 5,
    // prints "... 1 more" and stops, while exactly five never get here.
    if (shown++ == kRowsShown) {
      out += "    ... " + std::to_string(list.size() - kRowsShown) + " more\n";
      break;
    }
    std::string state = text(s, "serviceStatus");
    // Deletion is tested first and so wins over the new flag, which counts as false when absent.
    std::string change = state == "DELETE"                ? "removed"
                         : s.value("isNewService", false) ? "new"
                                                          : "changed";
    std::snprintf(line, sizeof line, "    %-32s %-10s %s\n",
                  cut(text(s, "serviceName"), 32).c_str(), cut(state, 10).c_str(), change.c_str());
    out += line;
  }
  return out;
}

// The tests run from specific to general. An empty array matches none of the list shapes and ends
// at the last line as "[]".
std::string payloadSummary(const std::string& payload) {
  json value = json::parse(payload, nullptr, false);
  if (value.is_discarded()) return "  payload: " + cut(payload, 120) + "\n";
  if (isArrayOf(value, "processID")) return processes(value);
  if (value.is_object() && value.contains("services")) return services(value);
  if (isArrayOf(value, "root")) {
    std::string out = "  registry keys: " + std::to_string(value.size()) + "\n";
    for (std::size_t i = 0; i < value.size() && i < kRowsShown; ++i) {
      out += "    " + text(value[i], "root") + "\\" + text(value[i], "key") + "\n";
    }
    return out;
  }
  if (value.is_array() && !value.empty() && value.front().is_string()) {
    std::string out = "  paths: " + std::to_string(value.size()) + "\n";
    for (std::size_t i = 0; i < value.size() && i < kRowsShown; ++i) {
      out += "    " + value[i].get<std::string>() + "\n";
    }
    return out;
  }
  return "  payload: " + cut(value.dump(), 120) + "\n";
}

}  // namespace

std::string SummarizeEvent(const Message& request, int number) {
  std::string out = clock() + "  #" + std::to_string(number) + "  " +
                    first(request, "Pellamore-Plugin-Broker-Path", "(no broker path)") + "  txn " +
                    first(request, "X-Request-Id", "(absent)") + "\n";
  std::string resources;
  for (const auto& r : HeaderValues(request, "Pellamore-Plugin-Resource-Path")) {
    resources += (resources.empty() ? "" : ", ") + r;
  }
  if (!resources.empty()) out += "  resource paths: " + resources + "\n";
  auto payload = HeaderValues(request, "Pellamore-Plugin-Task-Body");
  out +=
      payload.empty() ? "  no payload: the inventory changed\n" : payloadSummary(payload.front());
  return out;
}

}  // namespace agentpeer
