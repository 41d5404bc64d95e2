// Output streams of the logger: every record is handed over as one Write call.
#pragma once

#include <memory>
#include <string_view>

#include "common/errors/error.h"

namespace common::runtime::logger {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the whole of data (one record) or reports why it could not.
  virtual errors::Error Write(std::string_view data) = 0;
};

class WriteCloser : public Writer {
 public:
  virtual errors::Error Close() = 0;
};

// A WriteCloser over w whose Close does nothing (the standard streams, the discarding stream and
// streams handed to SetWriter are not the logger's to close).
std::shared_ptr<WriteCloser> NopCloser(std::shared_ptr<Writer> w);

// Writes to a descriptor the caller keeps open (standard output, standard error): one write(2)
// per record, continued after short writes and interruptions.
std::shared_ptr<Writer> DescriptorWriter(int fd);

// Accepts and drops everything.
std::shared_ptr<Writer> DiscardWriter();

// Writes all of data to fd with as many write(2) calls as it takes; the error names the cause.
errors::Error WriteAll(int fd, std::string_view data);

}  // namespace common::runtime::logger
