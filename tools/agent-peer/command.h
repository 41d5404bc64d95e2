#pragma once

#include <string>

namespace agentpeer {

struct CommandOptions {
  std::string socket;  // the agent-to-plugin (command) socket
  std::string path;    // request target
  std::string body;
};

// Sends one command request, prints the raw answer on standard output; gives the exit status
// (0 when an answer arrived).
int SendCommand(const CommandOptions& options);

}  // namespace agentpeer
