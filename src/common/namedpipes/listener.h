// A listening Unix-domain stream socket.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/namedpipes/conn.h"
#include "common/namedpipes/descriptor.h"

namespace common::namedpipes {

class Listener {
 public:
  // The socket file a listener made, by its identity.
  struct SocketFile {
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // Takes ownership of a listening socket bound to path; with a file given, Close removes the
  // socket file while path still names that file (abstract names have none). Another instance
  // that took the path over since keeps its own socket.
  Listener(int fd, std::string path, std::optional<SocketFile> file)
      : fd_(fd), path_(std::move(path)), file_(file) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection. After Close (from any thread) it gives an error at once.
  errors::Result<std::shared_ptr<Conn>> Accept();
  // Stops listening, wakes a pending Accept and removes the socket file (see above). Safe from any
  // thread; only the first call has an effect, later ones give an error.
  errors::Error Close();

  const std::string& Path() const { return path_; }

 private:
  Descriptor fd_;
  std::string path_;
  std::optional<SocketFile> file_;
};

}  // namespace common::namedpipes
