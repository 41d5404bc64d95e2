#include "events/fso/fso.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/fmt/sprintf.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "config/sconfig.h"
#include "events/fso/normalize.h"

namespace events::fso {
namespace {

// Empty parts are kept: "/var/log" gives "", "var" and "log", and an empty path gives one empty
// part. The parts are views into path, so its text must outlive them.
std::vector<std::string_view> splitSlash(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (auto pos = path.find('/'); pos != std::string_view::npos; pos = path.find('/', start)) {
    parts.push_back(path.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(path.substr(start));
  return parts;
}

// A mismatch does not stop the count: "/a/b/c" and "/a/x/c" score 3, for the leading empty part,
// "a" and "c". Parts beyond the shorter path are ignored.
std::size_t samePositions(const std::vector<std::string_view>& a,
                          const std::vector<std::string_view>& b) {
  std::size_t n = std::min(a.size(), b.size()), same = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) ++same;
  }
  return same;
}

}  // namespace

fso::fso(std::shared_ptr<watcher::Watcher> w, common::runtime::logger::Log& log)
    : watcher_(std::move(w)), log_(&log) {}

fso newFSO() { return fso(watcher::New(), common::runtime::logger::Get()); }

void fso::add(const std::vector<model::Event>& events) {
  std::lock_guard lock(mu_);
  for (const auto& event : events) {
    eventByPath_[normalize(event.API.Path)] = std::make_shared<const model::Event>(event);
  }
}

void fso::handle(const common::sync::Context& ctx) {
  // The wait comes before the lock; holding mu_ while idle would block getEvent and size until the
  // context ended.
  ctx.Wait();
  std::lock_guard lock(mu_);
  eventByPath_.clear();
}

void fso::start(std::string_view txn) {
  auto cfg = config::Get();
  // Without a configuration the interval is zero.
  std::chrono::milliseconds interval(cfg ? cfg->FilesystemPollingIntervalMilSec : 0);
  if (auto err = watcher_->Start(interval, txn)) {
    log_->Debug(txn, "%s", err->Error());
  }
}

std::shared_ptr<const model::Event> fso::getEvent(std::string_view path) const {
  std::lock_guard lock(mu_);
  if (auto it = eventByPath_.find(path); it != eventByPath_.end()) return it->second;
  const auto wanted = splitSlash(path);
  std::shared_ptr<const model::Event> best;
  std::size_t bestCount = 0;
  for (const auto& [stored, event] : eventByPath_) {
    std::size_t count = samePositions(wanted, splitSlash(stored));
    // Strictly greater, so the first path in map order keeps a tie and a score of 0 never selects
    // an event. For "/var/log/app", a stored "/var/log/db" scores 3 and beats "/var/run" with 2.
    if (count > bestCount) {
      bestCount = count;
      best = event;
    }
  }
  return best;
}

common::errors::Result<std::shared_ptr<model::EventMetadata>> fso::getMeta(
    std::string_view path, std::string_view txn) const {
  auto event = getEvent(path);
  if (!event) {
    return {nullptr, common::errors::New(common::fmt::Sprintf("no event by path %v", path))};
  }
  auto [json, err] = common::json::TryMarshal(*event);
  if (err) return {nullptr, err};
  log_->Debug(txn, "got meta event: %s", json);
  auto record = std::make_shared<model::EventMetadata>();
  record->EventType = event->Type;
  record->EventDataBytes = std::move(json);
  return {record, nullptr};
}

std::size_t fso::size() const {
  std::lock_guard lock(mu_);
  return eventByPath_.size();
}

void Watch(const common::sync::Context& ctx, const std::vector<model::Event>& events,
           std::shared_ptr<model::EventMetadataChan> /*out*/, std::string_view txn) {
  auto& log = common::runtime::logger::Get();
  try {
    fso f = newFSO();
    if (events.empty()) {
      log.Debug(txn, "no events to monitor");
      return;
    }
    f.add(events);
    f.start(txn);
    f.handle(ctx);
  } catch (const std::exception& e) {
    log.Error(txn, "Unable to fetch Data", "file-system watcher failed: %s", std::string(e.what()));
  } catch (...) {
    log.Error(txn, "Unable to fetch Data", "%s", "file-system watcher failed");
  }
}

}  // namespace events::fso
