/*
 * Compares MarshalProcessList with the generic JSON encoder on the same lists of process records.
 * One helper builds a fully populated record and another changes single fields of it, so each case
 * isolates one formatting question. The generic encoder's result is computed at run time and
 * serves as the expectation, so no JSON text is spelled out here.
 */
#include "util/process_list_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace util {
namespace {

// A record with every field set apart from the zero values a case wants to look at.
PerformanceProcess full() {
  PerformanceProcess p;
  // The 120000000 nanoseconds are 0.12 s, a fraction with trailing zeros.
  p.CreateTimeUTC = common::time::Time::FromUnix(1765800000, 120000000);
  p.CreatedBy = "VIDUVUDA-RAVADI";
  p.Index = 7;
  p.Name = "sshd";
  p.ProcessID = 4242;
  p.Type = "perfProcess";
  p.PercentCPUUsage = 12.5;
  p.HandleCount = 9;
  p.ThreadCount = 3;
  p.PrivateBytes = 1 << 20;
  p.UserName = "root";
  p.DiskReadBytes = 1;
  p.DiskWriteBytes = 2;
  p.NetSendBytes = 3;
  p.NetReceiveBytes = 4;
  p.WorkingSetBytes = 5;
  p.Status = kProcessRunning;
  p.ModulePath = "/usr/sbin/sshd";
  return p;
}

// The change gets a fresh record by reference, so cases can't affect each other.
template <class Change>
PerformanceProcess fullWith(Change change) {
  PerformanceProcess p = full();
  change(p);
  return p;
}

// The hand-written encoder against the generic one: same bytes, same errors.
TEST(MarshalProcessList, SameAsTheGenericEncoder) {
  // Among the floats, 0.1 + 0.2 needs 17 significant digits to survive a round trip. In the first
  // failing list a good record precedes the bad one, whose time lies past year 9999.
  const std::vector<std::vector<PerformanceProcess>> lists = {
      {},
      {PerformanceProcess{}},  // zero time, zero float, empty strings
      {full()},
      {full(), PerformanceProcess{}, full()},
      {fullWith([](auto& p) { p.Name = "a<b>&c \"q\" \\ \n\t\r\b\f\x01\x1f\x7f"; })},
      {fullWith([](auto& p) {
        // Valid two-byte UTF-8, then the separators U+2028 and U+2029, then bytes that are never
        // valid, then a three-byte sequence cut short.
        p.ModulePath = "/opt/caf\xc3\xa9/\xe2\x80\xa8/\xe2\x80\xa9/\xff\xfe/\xe4\xb8";
      })},
      {fullWith([](auto& p) { p.PercentCPUUsage = -0.0; })},
      {fullWith([](auto& p) { p.PercentCPUUsage = 1e-7; }),
       fullWith([](auto& p) { p.PercentCPUUsage = 1e21; }),
       fullWith([](auto& p) { p.PercentCPUUsage = 0.1 + 0.2; }),
       fullWith([](auto& p) { p.PercentCPUUsage = -3; })},
      {fullWith([](auto& p) {
        p.Index = std::numeric_limits<int32_t>::min();
        p.ProcessID = std::numeric_limits<int32_t>::max();
        p.HandleCount = std::numeric_limits<int64_t>::min();
        p.WorkingSetBytes = std::numeric_limits<int64_t>::max();
        p.DiskReadBytes = -1;
      })},
      {fullWith([](auto& p) { p.CreateTimeUTC = common::time::Time::FromUnix(1765800000); }),
       fullWith([](auto& p) { p.CreateTimeUTC = common::time::Time::FromUnix(1765800000, 1); }),
       fullWith([](auto& p) {
         p.CreateTimeUTC = common::time::Time::FromUnix(1765800000, 0, 3600 + 1800);
       }),
       fullWith([](auto& p) {
         // -62135596800 is the start of year 1 in Unix seconds; 365 days more reach the start of
         // year 2.
         p.CreateTimeUTC = common::time::Time::FromUnix(-62135596800 + 86400 * 365, 5, -7200);
       })},
      // Failures: the error of the generic encoder, no payload.
      {full(),
       fullWith([](auto& p) { p.CreateTimeUTC = common::time::Time::FromUnix(400000000000); })},
      {fullWith([](auto& p) { p.PercentCPUUsage = std::nan(""); })},
      {fullWith([](auto& p) { p.PercentCPUUsage = -std::numeric_limits<double>::infinity(); })},
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto [want, wantErr] = common::json::TryMarshal(lists[i]);
    const auto [got, gotErr] = MarshalProcessList(lists[i]);
    // Compared for failing lists too, so the payload beside an error must also match.
    EXPECT_EQ(got, want) << "list " << i;
    // Stops on a mismatch, because gotErr is dereferenced below whenever wantErr is set.
    ASSERT_EQ(gotErr == nullptr, wantErr == nullptr) << "list " << i;
    if (wantErr) {
      EXPECT_EQ(gotErr->Error(), wantErr->Error()) << "list " << i;
    }
  }
}

}  // namespace
}  // namespace util
