// A connected Unix-domain stream socket.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/namedpipes/descriptor.h"
#include "common/plugin/protocol/stream.h"

namespace common::namedpipes {

class Conn final : public plugin::protocol::ReadWriter {
 public:
  // Takes ownership of a connected socket; address names its ends in error texts
  // ("local->remote", an unnamed end as "@").
  Conn(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

  // Waits for bytes (at most the idle limit, when one is set); interrupted system calls are
  // retried. The end of the stream gives errors::ErrEOF().
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override;
  // From now on a Read that finds no byte waits at most limit for one, then fails with an i/o
  // timeout. Not for use while another thread reads.
  void SetReadIdleLimit(std::chrono::milliseconds limit) {
    idleLimitMs_ = static_cast<int>(limit.count());
  }
  // Writes every byte; short writes and interrupted calls are continued, and a peer that has
  // gone gives an error instead of SIGPIPE.
  errors::Error Write(std::string_view bytes) override;

  // Wakes any thread blocked in Read or Write on this connection (they then see the end of the
  // stream or an error). Safe from any thread, any number of times.
  void Shutdown() { fd_.Shutdown(); }
  // Closes the connection, waking blocked threads first. Safe from any thread; only the first
  // call has an effect, later ones give an error.
  errors::Error Close();

  // Process, user and group of the peer as they were when it connected (SO_PEERCRED).
  errors::Result<ucred> PeerCredentials();
  // Reads and drops up to limit bytes that have already arrived, without waiting for more; gives
  // the count dropped. Leaves no unread bytes behind a close, which the peer would see as a reset.
  std::size_t DiscardAvailable(std::size_t limit);

  const std::string& Address() const { return address_; }
  // Bytes taken from the connection so far by Read and DiscardAvailable. Not for use while
  // another thread reads.
  std::size_t Received() const { return received_; }

 private:
  Descriptor fd_;
  std::string address_;
  std::size_t received_ = 0;
  int idleLimitMs_ = -1;  // none
};

}  // namespace common::namedpipes
