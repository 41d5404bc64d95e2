// A listening Unix-domain stream socket.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/namedpipes/conn.h"
#include "common/namedpipes/descriptor.h"

namespace common::namedpipes {

class Listener {
 public:
  // Takes ownership of a listening socket bound to path; unlinkOnClose removes the socket file
  // when the listener is closed (not for abstract names, which have no file).
  Listener(int fd, std::string path, bool unlinkOnClose)
      : fd_(fd), path_(std::move(path)), unlinkOnClose_(unlinkOnClose) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection. After Close (from any thread) it gives an error at once.
  std::pair<std::shared_ptr<Conn>, errors::Error> Accept();
  // Stops listening, wakes a pending Accept and removes the socket file. Safe from any thread;
  // only the first call has an effect, later ones give an error.
  errors::Error Close();

  const std::string& Path() const { return path_; }

 private:
  Descriptor fd_;
  std::string path_;
  bool unlinkOnClose_;
};

}  // namespace common::namedpipes
