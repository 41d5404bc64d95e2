// Standard error of the test process sent into a temporary file while a capture lives: for tests
// of what the code (or a child started meanwhile, which inherits it) reports there.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace support {

class StderrCapture {
 public:
  StderrCapture() {
    path_ = (std::filesystem::temp_directory_path() / "daemon-test-stderr-XXXXXX").string();
    const int fd = ::mkostemp(path_.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0) throw std::runtime_error(std::string("mkostemp: ") + std::strerror(errno));
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error so far.
  std::string Text() const { return ReadFile(path_).value_or(""); }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace support
