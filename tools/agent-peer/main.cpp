// agent-peer: plays the monitoring agent's side of the plugin's sockets.
//
//   agent-peer serve --events PATH [--logger PATH] [--record DIR] [--status CODE]
//                    [--mode answer|silent|close|garbage|partial|slow] [--quiet] [--summary]
//   agent-peer command shutdown|reload|wmi --socket PATH [--path TARGET] [--body TEXT]
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "serve.h"

namespace {

int usage() {
  std::cerr << "usage:\n"
               "  agent-peer serve --events PATH [--logger PATH] [--record DIR] [--status CODE]\n"
               "                   [--mode answer|silent|close|garbage|partial|slow] [--quiet] [--summary]\n"
               "  agent-peer command shutdown|reload|wmi --socket PATH [--path TARGET] "
               "[--body TEXT]\n";
  return 2;
}

// Options as "--name value" pairs (a flag without a value maps to ""); false on a stray word.
bool parseOptions(const std::vector<std::string>& args, std::map<std::string, std::string>& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0) return false;
    std::string name = args[i].substr(2);
    if (name == "quiet" || name == "summary") {
      out[name] = "";
    } else if (i + 1 < args.size()) {
      out[name] = args[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::map<std::string, std::string> opts;

  if (args[0] == "serve") {
    if (!parseOptions({args.begin() + 1, args.end()}, opts) || !opts.count("events")) {
      return usage();
    }
    agentpeer::ServeOptions o;
    o.eventsSocket = opts["events"];
    o.loggerSocket = opts["logger"];
    o.recordDir = opts["record"];
    if (opts.count("status")) o.status = std::atoi(opts["status"].c_str());
    if (opts.count("mode")) o.mode = opts["mode"];
    o.quiet = opts.count("quiet") > 0;
    o.summary = opts.count("summary") > 0;
    static const std::set<std::string> modes = {"answer", "silent", "close", "garbage", "partial", "slow"};
    if (!modes.count(o.mode)) return usage();
    return agentpeer::Serve(o);
  }

  if (args[0] == "command" && args.size() >= 2) {
    static const std::map<std::string, std::string> defaultPaths = {
        {"shutdown", "/vexmoors/shutdown"},
        {"reload", "/vexmoors/config/refresh"},
        {"wmi", "/vexmoors/wmi"},
    };
    auto known = defaultPaths.find(args[1]);
    if (known == defaultPaths.end() || !parseOptions({args.begin() + 2, args.end()}, opts) ||
        !opts.count("socket")) {
      return usage();
    }
    agentpeer::CommandOptions o;
    o.socket = opts["socket"];
    o.path = opts.count("path") ? opts["path"] : known->second;
    o.body = opts["body"];
    return agentpeer::SendCommand(o);
  }
  return usage();
}
