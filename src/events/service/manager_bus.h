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
#include <optional>
#include <string>

#include "common/errors/error.h"
#include "common/sync/context.h"
#include "events/service/bus_message.h"

namespace events::service {

inline constexpr char kManagerBusSocket[] = "/run/systemd/private";

class ManagerBus {
 public:
  ManagerBus() = default;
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
  Drained Drain(std::size_t maxBytes = 4 << 20);
  void Close();

  // Service unit name -> active state (an error while the connection is not yet authenticated), as
  // the manager lists its loaded units ending in
  // ".service" (what "systemctl --all" shows of them). A manager that does not know the call by
  // patterns is asked for all its units on this connection from then on (logged once). The answer
  // is awaited until limit has passed or ctx is cancelled; a manager that does not answer in time,
  // or a connection that fails meanwhile, is closed (the next Drain reports it lost).
  std::pair<std::map<std::string, std::string>, common::errors::Error> ListServiceUnits(
      const common::sync::Context& ctx, std::chrono::nanoseconds limit);

 private:
  // Takes in one message read; returns it when it answers the call with serial awaited.
  std::optional<bus::Header> take(bus::Header h, uint32_t awaited);
  // Reads what is there without waiting; false when the connection was lost.
  bool readAvailable(std::size_t maxBytes, std::size_t& total, uint32_t awaited,
                     std::optional<bus::Header>& answer);

  // Reads the authentication's answer and, once accepted, subscribes; false when the connection
  // is to be dropped.
  bool readAuthAnswer();
  // Sends the unit list call and awaits its answer.
  std::pair<bus::Header, common::errors::Error> call(
      const common::sync::Context& ctx, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bus::MessageReader reader_;
  // Every call but the one awaited by ListServiceUnits is a Subscribe; answers to a list call come
  // only while it is awaited, since one that is not answered in time ends the connection.
  uint32_t lastSerial_ = 0;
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
