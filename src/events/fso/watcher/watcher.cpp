#include "events/fso/watcher/watcher.h"

#include <array>

namespace events::fso::watcher {

std::string_view OpString(Op op) {
  static constexpr std::array<std::string_view, 6> names = {"CREATE", "WRITE", "REMOVE",
                                                            "RENAME", "CHMOD", "MOVE"};
  auto code = static_cast<uint32_t>(op);
  return code < names.size() ? names[code] : "???";
}

common::errors::Error Watcher::Start(std::chrono::milliseconds /*pollInterval*/,
                                     std::string_view /*txn*/) {
  return nullptr;
}

std::shared_ptr<Watcher> New() {
  std::shared_ptr<Watcher> w(new Watcher());
  // Counts the polling cycle that Start would run; released by closing on platforms that poll.
  w->wg_.Add(1);
  return w;
}

}  // namespace events::fso::watcher
