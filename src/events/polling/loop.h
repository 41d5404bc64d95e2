// The loop every polling watcher runs: sleep, sample, send, renew the transaction id, give freed
// memory back, and the lines every watcher writes. A watcher supplies its schedule, its frame
// lines, its first and its later samples; the loop does the rest, inside the task frame of
// RunWatcherTask. The dispatcher makes a watcher with its kind's Make and runs it here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/memory.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/polling/schedule.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::polling {

// What a watcher's sample works with.
class Cycle {
 public:
  Cycle(const common::sync::Context& ctx, model::EventMetadataChan& out, std::string& txn)
      : ctx_(ctx), out_(out), txn_(txn) {}

  const common::sync::Context& Ctx() const { return ctx_; }
  // The transaction id in force: the first one, then a new one after each Send.
  const std::string& Txn() const { return txn_; }

  // Sends record under the transaction id in force, then takes a new one. A send cut short by
  // cancellation drops the record; the loop then ends at its next look at the context.
  void Send(std::shared_ptr<model::EventMetadata> record);
  // Sends record with the transaction id it carries; the one in force stays. Cancellation as for
  // Send.
  void Publish(std::shared_ptr<model::EventMetadata> record);

 private:
  const common::sync::Context& ctx_;
  model::EventMetadataChan& out_;
  std::string& txn_;
};

// The lines of a watcher's frame, written where the watcher names them: a failure that ends it
// (title, then a format of the failure's text and call stack) and its closing line (a format of
// the event).
struct FrameLines {
  std::string_view failureTitle;
  common::runtime::logger::Format failure;
  common::runtime::logger::Format closing;
};

// A watcher's own part of the loop.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The sleeps between two samples, asked once as the task starts.
  virtual SleepSchedule Schedule() const = 0;
  // The lines of its frame, asked before the frame begins.
  virtual FrameLines Lines() const noexcept = 0;
  // Once, before the first sleep: the first sample and the watcher's opening lines. False ends the
  // task at once, without the loop's closing line.
  virtual bool Start(Cycle& cycle) = 0;
  // After each sleep: sample, compare with the last sample and send what changed. A failed sample
  // is logged and sends nothing.
  virtual void Sample(Cycle& cycle) = 0;
  // What the watcher reads while it sleeps, asked before each sleep; nothing by default.
  virtual Readable WhileAsleep() { return {}; }
  // Whether the last Sample may have freed memory worth giving back to the system. Giving it
  // back walks the allocator's free lists, which costs more than a sample that allocated little
  // (the service watcher while its listing stands); yes by default.
  virtual bool FreedMemory() const { return true; }
};

// What a kind's Make builds its watcher from: the configured event, the configuration in force
// (null in some tests) and what watchers take from outside. The watcher copies what it keeps.
struct Setup {
  const model::Event& event;
  const std::shared_ptr<const model::Config>& cfg;
  const Deps& deps;
};

// Makes a kind's watcher; cheap, no outside work (that is the watcher's Start, inside the frame).
using Make = std::unique_ptr<Watcher> (*)(const Setup& setup);

// Runs watcher as a task body, wg already counted by the dispatcher: Start, then until ctx ends,
// a sleep of the watcher's schedule's next interval through sleep (cancellation ends it at once and
// nothing more is sampled) reading what the watcher names meanwhile, Sample, freed memory given
// back when the watcher says the sample freed some. A failure is logged with lines; wg is released
// on every way out, before the closing line. txn is the transaction id in force, so the failure and
// closing lines carry the latest one. startup, the watcher's part of start-up, ends with its first
// cycle.
void RunPolling(const common::sync::Context& ctx, model::EventMetadataChan& out,
                common::sync::WaitGroup& wg, const model::Event& event, std::string& txn,
                const Sleeper& sleep, Watcher& watcher,
                common::runtime::util::StartupPart startup = {});

}  // namespace events::polling
