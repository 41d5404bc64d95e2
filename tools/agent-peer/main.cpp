// agent-peer: plays the monitoring agent's side of the plugin's sockets.
//
//   agent-peer serve --events PATH [--logger PATH] [--record DIR] [--status CODE]
//                    [--mode answer|silent|close|garbage|partial|slow] [--quiet] [--summary]
//   agent-peer command shutdown|reload|wmi --socket PATH [--path TARGET] [--body TEXT]
#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "serve.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  agent-peer serve --events PATH [--logger PATH] [--record DIR] [--status CODE]\n"
    "                   [--mode answer|silent|close|garbage|partial|slow] [--quiet] [--summary]\n"
    "  agent-peer command shutdown|reload|wmi --socket PATH [--path TARGET] [--body TEXT]\n"
    "  agent-peer --help\n";

// A diagnostic tool says what was wrong before it shows how it is used.
int usageError(const std::string& reason) {
  std::cerr << "agent-peer: " << reason << "\n" << kUsage;
  // Status 2 marks wrong usage, apart from the 1 that a failed command or a failed start of serve
  // gives.
  return 2;
}

// Options as "--name value" pairs (a flag without a value maps to ""); the reason on a stray word,
// an unknown option or a missing value.
std::optional<std::string> parseOptions(const std::vector<std::string>& args,
                                        const std::set<std::string>& valued,
                                        const std::set<std::string>& flags,
                                        std::map<std::string, std::string>& out) {
  // For example, {"--mode", "slow", "--quiet"} gives mode = "slow" and quiet = "". A repeated
  // option overwrites the earlier value, so the last one wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (args[i].rfind("--", 0) != 0) return "unexpected argument '" + args[i] + "'";
    std::string name = args[i].substr(2);
    if (flags.count(name)) {
      out[name] = "";
    } else if (!valued.count(name)) {
      return "unknown option '" + args[i] + "'";
    } else if (i + 1 < args.size()) {
      // Steps over the value, so it is not looked at as an option itself, even when it begins with
      // "--".
      out[name] = args[++i];
    } else {
      return "option '" + args[i] + "' needs a value";
    }
  }
  return std::nullopt;
}

// An HTTP status code: three digits, 100 to 999; nothing else is taken as a number.
std::optional<int> parseStatus(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The conversion stops at the first character that is no digit, so "200x" is caught by the end
  // check and not by the error code. "20" converts but fails the range, and an empty text sets the
  // error code.
  if (ec != std::errc() || end != text.data() + text.size() || value < 100 || value > 999) {
    return std::nullopt;
  }
  return value;
}

// Turns the options into ServeOptions and checks them all before any socket is opened.
int serve(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opts;
  if (auto err = parseOptions(args, {"events", "logger", "record", "status", "mode"},
                              {"quiet", "summary"}, opts)) {
    return usageError(*err);
  }
  if (!opts.count("events")) return usageError("serve needs --events PATH");
  agentpeer::ServeOptions o;
  // Reading a missing key through [] gives "" and also inserts it, so a later count() on that key
  // would find it. Serve takes an empty logger path as no logger socket and an empty record
  // directory as no recording. Status and mode must keep their defaults when absent, so they are
  // tested with count() first.
  o.eventsSocket = opts["events"];
  o.loggerSocket = opts["logger"];
  o.recordDir = opts["record"];
  if (opts.count("status")) {
    auto status = parseStatus(opts["status"]);
    if (!status)
      return usageError("--status takes an HTTP status code (100 to 999), not '" + opts["status"] +
                        "'");
    o.status = *status;
  }
  if (opts.count("mode")) o.mode = opts["mode"];
  o.quiet = opts.count("quiet") > 0;
  o.summary = opts.count("summary") > 0;
  static const std::set<std::string> modes = {"answer",  "silent",  "close",
                                              "garbage", "partial", "slow"};
  // Runs after the default has been settled, so the mode that reaches Serve is one of this set.
  if (!modes.count(o.mode)) return usageError("unknown --mode '" + o.mode + "'");
  return agentpeer::Serve(o);
}

int command(const std::vector<std::string>& args) {
  // Request target for each command when --path is not given; the keys also serve as the list of
  // known commands.
  static const std::map<std::string, std::string> defaultPaths = {
      {"shutdown", "/vexmoors/shutdown"},
      {"reload", "/vexmoors/config/refresh"},
      {"wmi", "/vexmoors/wmi"},
  };
  if (args.empty()) return usageError("command needs one of shutdown, reload, wmi");
  auto known = defaultPaths.find(args[0]);
  if (known == defaultPaths.end()) return usageError("unknown command '" + args[0] + "'");
  std::map<std::string, std::string> opts;
  // The first argument is the command name and is known to exist here, so the options start one
  // place later. No plain flags are accepted in this mode.
  if (auto err =
          parseOptions({args.begin() + 1, args.end()}, {"socket", "path", "body"}, {}, opts)) {
    return usageError(*err);
  }
  if (!opts.count("socket")) return usageError("command needs --socket PATH");
  agentpeer::CommandOptions o;
  o.socket = opts["socket"];
  // The presence of --path decides, not its content.
  o.path = opts.count("path") ? opts["path"] : known->second;
  o.body = opts["body"];
  return agentpeer::SendCommand(o);
}

}  // namespace

// The first argument picks the mode and the rest goes to it unchanged; the value the mode returns
// becomes the exit status.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("a mode is needed: serve or command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "serve") return serve({args.begin() + 1, args.end()});
  if (args[0] == "command") return command({args.begin() + 1, args.end()});
  return usageError("unknown mode '" + args[0] + "'");
}
