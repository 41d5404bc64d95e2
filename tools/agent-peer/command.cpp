/*
 * Sends one POST over a Unix stream socket and copies the raw answer to standard output; a failed
 * connect, write or read gives a message on standard error and status 1.
 */
#include "command.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "wire.h"

namespace agentpeer {

int SendCommand(const CommandOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  int fd = ConnectTo(options.socket, error);
  if (fd < 0) {
    std::cerr << "agent-peer: " << error << "\n";
    return 1;
  }
  std::string request = "POST " + options.path +
                        " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: agent-peer\r\n"
                        "Content-Length: " +
                        std::to_string(options.body.size()) + "\r\n\r\n" + options.body;
  if (!WriteAll(fd, request)) {
    std::cerr << "agent-peer: the plugin closed the connection before the command was sent\n";
    ::close(fd);
    return 1;
  }
  Message answer;
  // With true, an answer that has neither a length nor chunked coding is read until the plugin
  // closes the connection.
  ReadResult result = ReadMessage(fd, answer, true);
  ::close(fd);
  if (result != ReadResult::complete) {
    std::cerr << "agent-peer: no complete answer\n";
    // Whatever arrived before the break is still printed, though the status is 1.
    if (!answer.raw.empty()) std::cout << answer.raw;
    return 1;
  }
  std::cout << answer.raw << std::flush;
  return 0;
}

}  // namespace agentpeer
