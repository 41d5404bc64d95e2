/*
 * Builds the full text account of one event request from its parsed headers and body. Missing
 * values are spelled out in words, so that a reader can tell them from an omission in the output.
 */
#include "show.h"

#include <nlohmann/json.hpp>
#include <sstream>

namespace agentpeer {
namespace {

// {"a", "b"} gives "a, b"; no values, or only empty ones, give "(none)".
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
  return out.empty() ? "(none)" : out;
}

// Each line comes out with a newline, even a last one that had none.
std::string indent(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) out += prefix + line + "\n";
  return out;
}

}  // namespace

std::string DescribeEvent(const Message& request, int number) {
  std::ostringstream out;
  out << "event #" << number << ": " << request.startLine << "\n";
  auto txn = HeaderValues(request, "X-Request-Id");
  // A header that is missing and one sent without a value are told apart.
  out << "  transaction id: "
      << (txn.empty()           ? "(absent)"
          : txn.front().empty() ? "(empty)"
                                : txn.front())
      << "\n";
  // The wire carries no event type of its own; the broker and resource paths name the
  // configured event.
  out << "  broker path:    " << joined(HeaderValues(request, "Pellamore-Plugin-Broker-Path"))
      << "\n";
  out << "  resource paths: " << joined(HeaderValues(request, "Pellamore-Plugin-Resource-Path"))
      << "\n";
  out << "  persist data:   " << joined(HeaderValues(request, "Pellamore-Plugin-Persist-Data"))
      << "\n";
  auto payload = HeaderValues(request, "Pellamore-Plugin-Task-Body");
  if (payload.empty()) {
    out << "  payload:        (none)\n";
  } else {
    // With exceptions turned off, text that is not JSON gives a discarded value and is shown as it
    // came.
    auto json = nlohmann::json::parse(payload.front(), nullptr, false);
    out << "  payload:\n" << indent(json.is_discarded() ? payload.front() : json.dump(2), "    ");
  }
  if (!request.body.empty()) out << "  body:\n" << indent(request.body, "    ");
  return out.str();
}

}  // namespace agentpeer
