/*
 * Reads small files and link targets through plain system calls and reports failure as errno
 * values, which PathError turns into error text. Both readers empty the caller's ReadBuffer first,
 * then append chunks from readSome until the end, a full buffer or, for a first argument, a NUL.
 * The descriptor is owned by a UniqueFd, so every return path closes it.
 */
#include "common/process/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/runtime/util/errno_text.h"
#include "common/sync/unique_fd.h"

namespace common::process {
namespace {

int openForReading(const char* path) {
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// One read, retried on interruption; a FIFO without data reads as its end.
ssize_t readSome(int fd, char* into, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, into, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

}  // namespace

int ReadFile(const char* path, ReadBuffer& buf) {
  buf.len_ = 0;
  common::sync::UniqueFd fd(openForReading(path));
  if (fd.get() < 0) return errno;
  for (;;) {
    if (buf.len_ == buf.cap_) {
      // A full buffer does not show whether the file ended there. One more byte decides: a file of
      // exactly cap_ bytes gives 0, a longer one EFBIG.
      char probe;
      ssize_t more = readSome(fd.get(), &probe, 1);
      if (more < 0) return errno;
      return more == 0 ? 0 : EFBIG;
    }
    ssize_t got = readSome(fd.get(), buf.data_.get() + buf.len_, buf.cap_ - buf.len_);
    if (got < 0) return errno;
    if (got == 0) return 0;
    buf.len_ += static_cast<std::size_t>(got);
  }
}

int ReadFirstArgument(const char* path, ReadBuffer& buf, bool& any) {
  buf.len_ = 0;
  any = false;
  common::sync::UniqueFd fd(openForReading(path));
  if (fd.get() < 0) return errno;
  while (buf.len_ < buf.cap_) {
    ssize_t got = readSome(fd.get(), buf.data_.get() + buf.len_, buf.cap_ - buf.len_);
    if (got < 0) return errno;
    if (got == 0) break;
    // Set by any byte at all, so a file that starts with NUL gives an empty argument with any
    // true.
    any = true;
    const char* start = buf.data_.get() + buf.len_;
    // Only the new chunk is searched, since the earlier ones held no NUL.
    const void* nul = std::memchr(start, '\0', static_cast<std::size_t>(got));
    if (nul != nullptr) {
      buf.len_ += static_cast<std::size_t>(static_cast<const char*>(nul) - start);
      return 0;
    }
    buf.len_ += static_cast<std::size_t>(got);
  }
  return 0;
}

int ReadLink(const char* path, std::string& target) {
  std::size_t size = 256;
  for (;;) {
    target.resize(size);
    ssize_t n = ::readlink(path, target.data(), size);
    if (n < 0) return errno;
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again with four times the room, from 256 up to 65,536 bytes.
    if (static_cast<std::size_t>(n) < size) {
      target.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (size >= 64 * 1024) return ENAMETOOLONG;
    size *= 4;
  }
}

errors::Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += runtime::util::ErrnoText(err);
  return errors::New(std::move(text));
}

}  // namespace common::process
