// Reading the kernel's per-process files: whole small files with a size cap, the first argument
// of a command line, and link targets. Opens never block (a FIFO in a host tree reads as empty)
// and every descriptor is close-on-exec.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace common::process {

// A reusable read buffer of fixed capacity, so that reading many files allocates once.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t capacity) : data_(new char[capacity]), cap_(capacity) {}
  std::string_view View() const { return {data_.get(), len_}; }

 private:
  friend int ReadFile(const char* path, ReadBuffer& buf);
  friend int ReadFirstArgument(const char* path, ReadBuffer& buf, bool& any);
  std::unique_ptr<char[]> data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

// Status files are about 1.5 KiB, but the Groups line of a process in the kernel's largest number
// of groups (65,536 ids of up to 10 digits) takes about 720 KiB. The reusable buffer holds the
// usual size; a larger file is read once more into a buffer of the largest size, and one beyond
// that is refused rather than cut mid-line.
inline constexpr std::size_t kUsualStatusBytes = 64 * 1024;
inline constexpr std::size_t kMaxStatusBytes = 1024 * 1024;
// Only the first argument of a command line is needed; the kernel takes no argument longer than
// this (its NUL included), and a longer first argument (rewritten by the process) is cut here.
inline constexpr std::size_t kMaxArgumentBytes = 128 * 1024;

// Reads the whole file into buf: 0, an errno value, or EFBIG when it holds more than buf's
// capacity.
int ReadFile(const char* path, ReadBuffer& buf);

// Reads a command-line file up to the end of its first argument (its first NUL byte, or the end
// of the file, or the buffer's capacity); any is false when the file is empty. buf then holds the
// argument without its NUL. Returns 0 or an errno value.
int ReadFirstArgument(const char* path, ReadBuffer& buf, bool& any);

// The target of the symbolic link at path, unchanged; 0 or an errno value.
int ReadLink(const char* path, std::string& target);

// The error of a failed operation on path, as "op path: reason".
errors::Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace common::process
