// A subscription to systemd's change signals over its private bus socket, which root reaches
// without a bus daemon: authentication as the process's user, one Subscribe call, then the
// signals, read as they arrive (the watcher's sleep watches the descriptor) so that the manager
// never queues them for this client. A hand-written client, since the daemon is linked
// statically and the well-kept D-Bus libraries come only as shared objects here; it speaks just
// the part of the protocol this needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/time/time_source.h"
#include "events/service/bus_message.h"
#include "events/service/digest.h"

namespace events::service {

inline constexpr char kManagerBusSocket[] = "/run/systemd/private";

class ManagerBus {
 public:
  // The limits below are measured on time's monotonic clock.
  explicit ManagerBus(
      std::shared_ptr<const common::time::TimeSource> time = common::time::SystemTimeSource())
      : time_(std::move(time)) {}
  ~ManagerBus();
  ManagerBus(const ManagerBus&) = delete;
  ManagerBus& operator=(const ManagerBus&) = delete;

  // Connects to the socket at path and asks to authenticate, without waiting: Drain reads the
  // answer (a manager that gives none within limit, or refuses, is a lost connection), then
  // subscribes. Any earlier connection is closed first.
  common::errors::Error Connect(const std::string& path, std::chrono::nanoseconds limit);
  bool Connected() const { return fd_ >= 0; }
  // The connection's descriptor, -1 when there is none: readable when Drain has something to read.
  int Fd() const { return fd_; }
  // Whether the manager has accepted the subscription.
  bool Subscribed() const { return subscribed_; }

  struct Drained {
    bool changed = false;  // a signal that a unit, a job or the manager changed
    bool lost = false;     // the connection ended, failed or was refused the subscription
  };
  // Reads what has arrived without waiting. Reads at most maxBytes; more pending counts as a
  // change (the rest is read at the next call). A lost connection is closed. Signals read while
  // a call waited for its answer count here too.
  Drained Drain(std::size_t maxBytes = 2 * bus::MessageReader::kMaxMessage);
  void Close();

  // Asks the manager for its service units without waiting: Drain reads the answer as it comes
  // (in the sleep), TakeServiceUnits gives it. A manager that does not know the call by patterns
  // is asked for all its units on this connection from then on (logged once). False when not
  // connected, or the call could not be sent (the connection is then closed).
  bool AskServiceUnits(std::chrono::nanoseconds limit);
  // The answer to the last AskServiceUnits: service unit name -> active state, as the manager
  // lists its loaded units ending in ".service" (what "systemctl --all" shows of them). Nothing
  // while it is awaited within the limit; an error when it was refused or not understood, when
  // nothing was asked or the connection was lost, or when the limit passed (the connection is then
  // closed: a late answer would come out of step).
  std::optional<common::errors::Result<std::map<std::string, std::string>>> TakeServiceUnits();
  // The answer to the last AskServiceUnits is no longer wanted (a listing took its place, or its
  // digest showed it known): one still to come is read and dropped, one already read is let go.
  void ForgetServiceUnits();
  // The digest of the body of the answer to the last AskServiceUnits, once it has come: a caller
  // that saw the same bytes before may take them as known, without decoding them again (and then
  // forget the answer). Nothing while it is awaited or when it is no unit list.
  std::optional<LongDigest> ServiceUnitsDigest() const;

 private:
  // Takes in one message read.
  void take(bus::Header h);
  // Reads what is there without waiting, up to maxBytes in all; false when the connection was
  // lost.
  bool readAvailable(std::size_t maxBytes, std::size_t& total);
  // Reads the authentication's answer and, once accepted, subscribes; false when the connection
  // is to be dropped.
  bool readAuthAnswer();

  const std::shared_ptr<const common::time::TimeSource> time_;
  int fd_ = -1;
  bus::MessageReader reader_;
  // Every call but the unit lists is a Subscribe.
  uint32_t lastSerial_ = 0;
  uint32_t listSerial_ = 0;       // the unit list call awaited; 0 when none is
  uint32_t staleListSerial_ = 0;  // one asked before it, whose answer is not taken
  std::chrono::steady_clock::time_point listDeadline_{};
  std::optional<bus::Header> listAnswer_;
  LongDigest listDigest_;        // of listAnswer_'s body
  bool authenticating_ = false;  // the authentication's answer is not yet read
  std::chrono::steady_clock::time_point authDeadline_{};
  std::string authAnswer_;
  bool byPatterns_ = true;  // whether the manager is asked for service units by pattern
  bool toldOldManager_ = false;
  bool subscribed_ = false;
  bool changed_ = false;  // a signal read and not yet reported by Drain
  bool lost_ = false;     // the connection failed while reading
};

}  // namespace events::service
