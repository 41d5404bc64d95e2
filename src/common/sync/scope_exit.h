// Runs a clean-up when the scope ends, whichever way it ends; register it right after acquiring.
#pragma once

#include <utility>

namespace common::sync {

// auto closeFd = ScopeExit([&] { ::close(fd); });
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) fn_();
  }

  // Keeps the clean-up from running, e.g. once ownership has been handed on.
  void Release() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace common::sync
