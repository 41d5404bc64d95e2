/*
 * Cuts a stream into lines through one growing buffer, whose unread bytes lie between start_ and
 * end_. ReadLine searches them for a line feed and calls fill only when there is none; fill
 * compacts, grows if needed and reads once. A read error is not passed on: it sets atEnd_, and the
 * bytes left over become the last line.
 */
#include "common/procParser/proc_reader.h"

#include <algorithm>
#include <cstring>

namespace common::procParser {
namespace {

const errors::Error& endOfFile() {
  static const errors::Error e = errors::New(kEndOfFile);
  return e;
}

std::string dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

procReaderScanner::procReaderScanner(std::shared_ptr<env::ReadCloser> stream)
    : stream_(std::move(stream)) {}

bool procReaderScanner::fill() {
  // Moving the unread bytes to the front frees room even at full capacity; the ranges may overlap,
  // hence memmove.
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // A line that does not fit needs more room; a stream that filled all the room it was offered is
  // long, and is read in fewer, larger pieces.
  if (cap_ < kMaxLine && (end_ == cap_ || filledLast_)) grow();
  const std::size_t room = cap_ - end_;
  auto [n, err] = stream_->Read(buf_.get() + end_, room);
  // Counted before err is examined, so bytes delivered together with an error are kept.
  end_ += n;
  filledLast_ = n == room;
  if (err) {
    atEnd_ = true;
    return false;
  }
  return true;
}

void procReaderScanner::grow() {
  constexpr std::size_t kFirstBuffer = 4096;
  std::size_t cap = cap_ == 0 ? kFirstBuffer : std::min(2 * cap_, kMaxLine);
  auto bigger = std::make_unique_for_overwrite<char[]>(cap);
  if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
  buf_ = std::move(bigger);
  cap_ = cap;
}

errors::Result<std::string> procReaderScanner::ReadLine() {
  while (!stopped_) {
    std::string_view rest(buf_.get() + start_, end_ - start_);
    std::size_t nl = rest.find('\n');
    if (nl != std::string_view::npos) {
      start_ += nl + 1;
      return {dropCR(rest.substr(0, nl)), nullptr};
    }
    if (atEnd_) {
      stopped_ = true;
      if (rest.empty()) break;
      start_ = end_;
      return {dropCR(rest), nullptr};
    }
    // At 65,536 unread bytes the buffer is full and cannot grow, so another read would have no
    // room.
    if (rest.size() >= kMaxLine) {
      stopped_ = true;  // a line longer than the buffer
      break;
    }
    fill();
  }
  return {std::string(), endOfFile()};
}

errors::Error procReaderScanner::Close() { return stream_->Close(); }

}  // namespace common::procParser
