// Minimal HTTP/1.1 framing for the agent peer: enough to read what the daemon sends and to
// write simple answers and commands.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace agentpeer {

struct Message {
  std::string raw;        // every byte of the message as received
  std::string startLine;  // request line or status line
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
};

enum class ReadResult { complete, closedBeforeStart, broken };

// Reads one message from fd: the head up to its blank line (no length limit), then a body by
// Content-Length or chunked coding; when toEndOfStream is set and neither is given, the body
// runs until the peer closes.
ReadResult ReadMessage(int fd, Message& out, bool toEndOfStream);

// All values of a header, the name compared without regard to case.
std::vector<std::string> HeaderValues(const Message& m, const std::string& name);

// Writes all of bytes; false when the peer has gone.
bool WriteAll(int fd, const std::string& bytes);

// A connected or listening Unix-domain stream socket at path; -1 with a message on failure.
int ConnectTo(const std::string& path, std::string& error);
int ListenOn(const std::string& path, std::string& error);

}  // namespace agentpeer
