#pragma once

#include <string>

namespace agentpeer {

struct ServeOptions {
  std::string eventsSocket;     // the plugin-to-agent socket
  std::string loggerSocket;     // optional
  std::string recordDir;        // optional: one file per request received
  int status = 200;             // status of the answers
  std::string mode = "answer";  // answer, silent (never answer) or close (close unanswered)
  bool quiet = false;
  bool summary = false;         // one short block per event instead of the full account
};

// Plays the agent until SIGINT or SIGTERM; gives the exit status.
int Serve(const ServeOptions& options);

}  // namespace agentpeer
