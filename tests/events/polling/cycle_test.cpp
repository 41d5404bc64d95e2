#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "events/polling/loop.h"
#include "support/cancelled_context.h"

namespace events::polling {
namespace {

std::shared_ptr<model::EventMetadata> record(std::string txn) {
  return std::make_shared<model::EventMetadata>(model::EventMetadata{"t", "[]", std::move(txn)});
}

// Send stamps the record with the id in force and renews it; Publish sends the record as it is
// and keeps the id in force, so a watcher's later lines carry the same one.
TEST(Cycle, SendRenewsTheTransactionIdPublishKeepsIt) {
  model::EventMetadataChan out(3);
  std::string txn = "first";
  const auto ctx = common::sync::Background();
  Cycle cycle(ctx, out, txn);

  cycle.Publish(record(""));
  EXPECT_EQ(cycle.Txn(), "first");
  cycle.Publish(record("its-own"));
  EXPECT_EQ(cycle.Txn(), "first");
  cycle.Send(record("overwritten"));
  EXPECT_NE(cycle.Txn(), "first");
  EXPECT_EQ(cycle.Txn().size(), 36u) << cycle.Txn();
  EXPECT_EQ(&cycle.Txn(), &txn);  // the loop's lines see the renewed id

  EXPECT_EQ((*out.TryRecv())->TxnID, "");
  EXPECT_EQ((*out.TryRecv())->TxnID, "its-own");
  EXPECT_EQ((*out.TryRecv())->TxnID, "first");
}

TEST(Cycle, CancellationDropsARecordNobodyTakes) {
  model::EventMetadataChan out(0);
  std::string txn = "first";
  const auto cancelled = support::CancelledContext();
  Cycle cycle(cancelled, out, txn);
  cycle.Publish(record(""));
  EXPECT_EQ(txn, "first");
  cycle.Send(record(""));
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::polling
