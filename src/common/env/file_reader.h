// A file opened for reading as a stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/env/read_closer.h"
#include "common/errors/result.h"

namespace common::env {

// How a file in a directory others may write is opened: its own name only, and only the
// process's own file ("open PATH: a symbolic link", "open PATH: a file of another user").
struct OpenRules {
  bool followFinalLink = true;
  bool ownOnly = false;
};

// Opens path read-only and close-on-exec when it is a regular file (after following links,
// unless rules say otherwise); anything else (a FIFO, a device, a socket, a directory) fails
// without being opened or waited on. The checks are made again on the descriptor opened, so a
// name changed in between is not read. Reading stops with an error after limit bytes.
errors::Result<std::shared_ptr<ReadCloser>> OpenFile(const std::string& path, std::size_t limit,
                                                     OpenRules rules = {});

// The whole content of the file at path, of at most limit bytes. Only a regular file is read:
// anything else (a FIFO, a device, a socket, a directory) fails without blocking or being read,
// with the reason ("open PATH: not a regular file", "read PATH: is a directory", "read PATH: file
// is larger than the limit of N MiB").
errors::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace common::env
