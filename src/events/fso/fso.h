// The file-system object watcher of "filesystem" events. Watching files is a feature of other
// platforms: here it builds its table of watched paths and idles until its context ends, so no
// record ever reaches the relay from it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "events/fso/watcher/watcher.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::fso {

class fso {
 public:
  // Stores a copy of each event under the normalised form of its API.Path; a later event with the
  // same normalised path replaces an earlier one.
  void add(const std::vector<model::Event>& events);
  // Idles until ctx ends, then drops the table. The file watcher never reports here, so its
  // channels are not waited on.
  void handle(const common::sync::Context& ctx);
  // Runs the file watcher with the configured polling interval; it returns at once here.
  void start(std::string_view txn);

  // The event stored under path; else the one whose path shares the most "/"-separated parts
  // position by position (ties: the first in path order); none when nothing is shared.
  std::shared_ptr<const model::Event> getEvent(std::string_view path) const;
  // The record for the event watching path: its type and its whole JSON, no transaction id; the
  // error "no event by path <path>" when none watches it.
  common::errors::Result<std::shared_ptr<model::EventMetadata>> getMeta(std::string_view path,
                                                                        std::string_view txn) const;

  std::size_t size() const;

 private:
  friend fso newFSO();
  fso(std::shared_ptr<watcher::Watcher> w, common::runtime::logger::Log& log);

  std::shared_ptr<watcher::Watcher> watcher_;
  mutable std::mutex mu_;  // guards eventByPath_
  std::map<std::string, std::shared_ptr<const model::Event>, std::less<>> eventByPath_;
  common::runtime::logger::Log* log_;
};

fso newFSO();

// Entry point of the file-system relay, run on a task of its own: watches the "filesystem" events
// of a generation and reports their changes on out. Returns at once when there is nothing to
// watch, else when ctx ends. Never throws.
void Watch(const common::sync::Context& ctx, const std::vector<model::Event>& events,
           std::shared_ptr<model::EventMetadataChan> out, std::string_view txn);

}  // namespace events::fso
