#include "events/polling/loop.h"

#include <utility>

#include "common/runtime/util/memory.h"
#include "common/uuid/uuid.h"
#include "events/event_watcher_task.h"

namespace events::polling {

void Cycle::Send(std::shared_ptr<model::EventMetadata> record) {
  record->TxnID = txn_;
  out_.Send(ctx_, std::move(record));
  txn_ = common::uuid::NewV4();
}

void Cycle::Publish(std::shared_ptr<model::EventMetadata> record) {
  out_.Send(ctx_, std::move(record));
}

void RunPolling(const common::sync::Context& ctx, model::EventMetadataChan& out,
                common::sync::WaitGroup& wg, const model::Event& event, std::string& txn,
                const Sleeper& sleep, Watcher& watcher,
                common::runtime::util::StartupPart startup) {
  auto& log = common::runtime::logger::Get();
  const FrameLines lines = watcher.Lines();
  RunWatcherTask(
      ctx, wg,
      [&] {
        const SleepSchedule schedule = watcher.Schedule();
        Cycle cycle(ctx, out, txn);
        if (!watcher.Start(cycle)) return;
        int64_t interval = schedule.base;
        while (true) {
          if (!sleep(ctx, schedule.Length(interval), watcher.WhileAsleep())) break;
          interval = schedule.Next(interval);
          watcher.Sample(cycle);
          if (watcher.FreedMemory()) common::runtime::util::ReturnFreedMemory();
          startup.End();
          if (ctx.Cancelled()) break;
          log.Debug(txn, "Received event in default %v", event);
        }
        log.Debug(txn, "Main context closed. Evnt %v", event);
      },
      [&](const std::string& what, const std::string& stack) {
        log.Error(txn, lines.failureTitle, lines.failure, what, stack);
      },
      [&] { log.Info(txn, lines.closing, event); });
}

}  // namespace events::polling
