// The process record of the agent's performance model: what the process watcher reports.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "common/time/time.h"

namespace util {

// The agent's ProcessStatus texts.
inline constexpr char kProcessRunning[] = "running";
inline constexpr char kProcessTerminated[] = "terminated";

// Every key is always written, in this order.
struct PerformanceProcess {
  // A year outside 0..9999 cannot be encoded, and one such record makes MarshalProcessList fail
  // for the whole list.
  common::time::Time CreateTimeUTC;  // when the record was made, not when the process started
  std::string CreatedBy;
  int32_t Index = 0;
  std::string Name;
  int32_t ProcessID = 0;
  std::string Type;
  // Must be finite: a NaN or an infinity fails the whole list too. Negative zero is kept and
  // written as -0.
  double PercentCPUUsage = 0;
  int64_t HandleCount = 0;
  int64_t ThreadCount = 0;
  int64_t PrivateBytes = 0;
  std::string UserName;
  int64_t DiskReadBytes = 0;
  int64_t DiskWriteBytes = 0;
  int64_t NetSendBytes = 0;
  int64_t NetReceiveBytes = 0;
  int64_t WorkingSetBytes = 0;
  std::string Status;
  std::string ModulePath;

  // The order is part of the contract: process_list_json.cpp writes these keys by hand, and its
  // static_assert compares their number, names, order and missing OmitEmpty flags with this list.
  // It does not check which member stands behind a key, so a changed member pointer needs the same
  // change in appendRecord. A new string member also belongs in sizeBound, which reserves the
  // output buffer.
  static constexpr auto Fields() {
    using common::json::Field;
    using P = PerformanceProcess;
    return std::make_tuple(
        Field{"CreateTimeUTC", "createTimeUTC", &P::CreateTimeUTC},
        Field{"CreatedBy", "createdBy", &P::CreatedBy}, Field{"Index", "index", &P::Index},
        Field{"Name", "name", &P::Name}, Field{"ProcessID", "processID", &P::ProcessID},
        Field{"Type", "type", &P::Type},
        Field{"PercentCPUUsage", "percentCPUUsage", &P::PercentCPUUsage},
        Field{"HandleCount", "handleCount", &P::HandleCount},
        Field{"ThreadCount", "threadCount", &P::ThreadCount},
        Field{"PrivateBytes", "privateBytes", &P::PrivateBytes},
        Field{"UserName", "userName", &P::UserName},
        Field{"DiskReadBytes", "diskReadBytes", &P::DiskReadBytes},
        Field{"DiskWriteBytes", "diskWriteBytes", &P::DiskWriteBytes},
        Field{"NetSendBytes", "netSendBytes", &P::NetSendBytes},
        Field{"NetReceiveBytes", "netReceiveBytes", &P::NetReceiveBytes},
        Field{"WorkingSetBytes", "workingSetBytes", &P::WorkingSetBytes},
        Field{"Status", "status", &P::Status}, Field{"ModulePath", "modulePath", &P::ModulePath});
  }
  // CreateTimeUTC takes part, so two records of one process made at different moments are unequal
  // even when all else matches.
  bool operator==(const PerformanceProcess&) const = default;
};

}  // namespace util
