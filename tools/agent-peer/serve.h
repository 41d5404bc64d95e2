#pragma once

#include <string>

namespace agentpeer {

struct ServeOptions {
  std::string eventsSocket;  // the plugin-to-agent socket
  std::string loggerSocket;  // optional
  std::string recordDir;     // optional: one file per request received
  int status = 200;          // status of the answers
  // answer; silent (never answer); close (close unanswered); garbage (bytes that are no HTTP,
  // then close); partial (half an answer, then close); slow (the answer a byte at a time)
  std::string mode = "answer";
  bool quiet = false;
  bool summary = false;  // one short block per event instead of the full account
};

// Plays the agent until SIGINT or SIGTERM; gives the exit status.
int Serve(const ServeOptions& options);

}  // namespace agentpeer
