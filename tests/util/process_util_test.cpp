#include "util/process_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace util {
namespace {

// Sets the fields these tests care about; the rest keep their defaults, which show up as zeros and
// empty strings in the expected JSON.
PerformanceProcess proc(int32_t pid, std::string name, std::string status = kProcessRunning) {
  PerformanceProcess p;
  p.ProcessID = pid;
  p.Name = std::move(name);
  p.Status = std::move(status);
  p.Type = "perfProcess";
  return p;
}

PerformanceProcess with(PerformanceProcess p, std::string status) {
  p.Status = std::move(status);
  return p;
}

TEST(DiffLastAndCurrentSnapshot, Table) {
  const auto a = proc(1, "a"), b = proc(2, "b"), c = proc(3, "c");
  // Same id and status as a but another name and CPU load, so an empty diff for it shows that a
  // known id is compared by status alone.
  auto aRenamed = a;
  aRenamed.Name = "other";
  aRenamed.PercentCPUUsage = 50;
  auto aEarlier = a;
  aEarlier.Name = "earlier";
  struct Case {
    std::string what;
    std::vector<PerformanceProcess> last, current, want;
  };
  // For last {a, b} and current {b, c}: id 1 is missing and comes back as a with "terminated", id
  // 2 has kept its status and is left out, id 3 is new and follows as c.
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"all new", {}, {a, b, c}, {a, b, c}},
      {"all gone keep their last values",
       {a, b},
       {},
       {with(a, "terminated"), with(b, "terminated")}},
      {"unchanged", {a, b}, {b, a}, {}},
      {"status text changed", {a}, {with(a, "Running")}, {with(a, "Running")}},
      {"other fields do not count", {a}, {aRenamed}, {}},
      {"gone first, then new", {a, b}, {b, c}, {with(a, "terminated"), c}},
      {"the later record of an id counts",
       {aEarlier, with(a, "stopped")},
       {a, with(b, "x"), b},
       {a, b}},
      {"a duplicate gone is reported once", {aEarlier, a}, {}, {with(a, "terminated")}},
  };
  for (const auto& c : cases) {
    // Here c is the table case and hides the process c declared above.
    EXPECT_EQ(DiffLastAndCurrentSnapshot(c.last, c.current), c.want) << c.what;
  }
}

TEST(ProcessListRecord, TheJSONArrayAndNoTransaction) {
  support::LogCapture log;
  auto first = proc(10, "sshd");
  first.CreateTimeUTC = common::time::Time::FromUnix(1714558830, 500000000);
  auto second = proc(11, "a<b>&c", kProcessTerminated);
  second.CreateTimeUTC = common::time::Time::FromUnix(1714558830);
  second.Index = 1;
  auto record = ProcessListRecord({first, second}, "perfProcess", "txn-1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->EventType, "perfProcess");
  EXPECT_EQ(record->TxnID, "");
  EXPECT_EQ(
      record->EventDataBytes,
      R"([{"createTimeUTC":"2024-05-01T10:20:30.5Z","createdBy":"","index":0,"name":"sshd",)"
      R"("processID":10,"type":"perfProcess","percentCPUUsage":0,"handleCount":0,)"
      R"("threadCount":0,"privateBytes":0,"userName":"","diskReadBytes":0,"diskWriteBytes":0,)"
      R"("netSendBytes":0,"netReceiveBytes":0,"workingSetBytes":0,"status":"running",)"
      R"("modulePath":""},)"
      R"({"createTimeUTC":"2024-05-01T10:20:30Z","createdBy":"","index":1,)"
      R"("name":"a\u003cb\u003e\u0026c","processID":11,"type":"perfProcess",)"
      R"("percentCPUUsage":0,"handleCount":0,"threadCount":0,"privateBytes":0,"userName":"",)"
      R"("diskReadBytes":0,"diskWriteBytes":0,"netSendBytes":0,"netReceiveBytes":0,)"
      R"("workingSetBytes":0,"status":"terminated","modulePath":""}])");
  EXPECT_FALSE(log.Contains("txn-1")) << log.Text();
}

TEST(ProcessListRecord, EncodingFailureIsLoggedAndThePayloadEmpty) {
  support::LogCapture log;
  auto broken = proc(1, "a");
  broken.CreateTimeUTC = common::time::Time::FromUnix(400000000000);  // year 14645
  auto record = ProcessListRecord({broken}, "procs", "txn-9");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, (model::EventMetadata{"procs", "", ""}));
  EXPECT_TRUE(log.Contains("txn-9"));
  EXPECT_TRUE(
      log.Contains("Process error Marshaling to Json failed with json: cannot encode time"));
}

}  // namespace
}  // namespace util
