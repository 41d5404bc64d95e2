// The records a JSON log record is made of, and the request context whose identifiers fill
// its Resource.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/time/time.h"

namespace common::runtime::logger {

// Error details inside an Event.
struct Error {
  std::string ID;
  std::string Message;
  std::string Type;
  std::string StackTrace;
};

// One happening to be logged.
struct Event {
  time::Time Date;
  std::string Source;
  std::string LogLevel;  // the level word ("Type" in JSON)
  std::string Message;
  std::string ID;
  std::string Description;
  std::int64_t Duration = 0;
  std::optional<logger::Error> Error;
  // Extra members; each value is already-encoded JSON text and is written as it is.
  std::map<std::string, std::string> Data;
  // A JSON object text written as it is under "Audit".
  std::optional<std::string> Audit;
};

// Who a record is about.
struct Resource {
  std::string ClientID;
  std::string PartnerID;
  std::string CorrelationID;
  std::string RequestID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string AgentID;
  std::string EndpointID;
};

struct Host {
  std::string Name;
};

struct Service {
  std::string Name;
  std::string Version;
  std::string Owner;
  std::string BuildNumber;
  std::string CommitSHA;
  std::string BuildVersion;
  std::string Environment;
};

struct LogContent {
  logger::Event Event;
  logger::Resource Resource;
};

// The identifiers a request context carries for logging.
struct RequestContext {
  std::string PartnerID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string EndpointID;
  std::string AgentID;
  std::string ClientID;
  std::string TransactionID;
  std::string RequestID;
};

// The Resource of a logging call: without a context only the transaction identifier (as the
// correlation identifier); with one, its identifiers, the call's transaction identifier standing
// in for an empty TransactionID.
Resource ResourceFromContext(const RequestContext* ctx, std::string_view txn);

}  // namespace common::runtime::logger
