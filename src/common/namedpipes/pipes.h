// Listening on and connecting to the agent's local sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/namedpipes/conn.h"
#include "common/namedpipes/listener.h"

namespace common::namedpipes {

// Options of a pipe. Only Mode acts on this platform; without it the socket file gets the
// process's default permissions.
struct PipeConfig {
  std::string SecurityDescriptor;
  bool MessageMode = false;
  std::int32_t InputBufferSize = 0;
  std::int32_t OutputBufferSize = 0;
  // When not 0, the permission bits of the socket file, set before the socket listens so that no
  // one else can connect in between (abstract sockets have no file and ignore it).
  std::uint32_t Mode = 0;
};

// Listens on a Unix-domain stream socket at path. A socket file left at the path by an earlier
// run is removed first; any other kind of file there makes the creation fail. A path starting
// with "@" names an abstract socket.
errors::Result<std::shared_ptr<Listener>> CreatePipe(const std::string& path,
                                                     const PipeConfig& config);

// Connects to the socket at path, giving up after timeout. A listener whose backlog is full
// fails the call at once.
errors::Result<std::shared_ptr<Conn>> DialPipe(const std::string& path,
                                               std::chrono::milliseconds timeout);

}  // namespace common::namedpipes
