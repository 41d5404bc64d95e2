// A file opened for reading as a stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/env/read_closer.h"

namespace common::env {

// Opens path read-only and close-on-exec when it is a regular file (after following links);
// anything else (a FIFO, a device, a socket, a directory) fails without being opened or waited
// on. Reading stops with an error after limit bytes.
std::pair<std::shared_ptr<ReadCloser>, errors::Error> OpenFile(const std::string& path,
                                                               std::size_t limit);

}  // namespace common::env
