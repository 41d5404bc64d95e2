#include "common/procParser/proc_reader.h"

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
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  std::size_t have = buf_.size();
  buf_.resize(kMaxLine);
  auto [n, err] = stream_->Read(buf_.data() + have, kMaxLine - have);
  buf_.resize(have + n);
  if (err) {
    atEnd_ = true;
    return false;
  }
  return true;
}

std::pair<std::string, errors::Error> procReaderScanner::ReadLine() {
  while (!stopped_) {
    std::string_view rest(buf_.data() + start_, buf_.size() - start_);
    std::size_t nl = rest.find('\n');
    if (nl != std::string_view::npos) {
      start_ += nl + 1;
      return {dropCR(rest.substr(0, nl)), nullptr};
    }
    if (atEnd_) {
      stopped_ = true;
      if (rest.empty()) break;
      start_ = buf_.size();
      return {dropCR(rest), nullptr};
    }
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
