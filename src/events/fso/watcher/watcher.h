// The file watcher of watched file-system objects. Polling files is a feature of other platforms:
// here the watcher keeps its shape (channels, tables) but Start returns at once and nothing is
// ever sent on its channels.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/sync/chan.h"
#include "common/sync/waitgroup.h"
#include "common/time/time.h"

namespace events::fso::watcher {

// What happened to a watched file.
enum class Op : uint32_t { Create = 0, Write = 1, Remove = 2, Rename = 3, Chmod = 4, Move = 5 };

// "CREATE", "WRITE", "REMOVE", "RENAME", "CHMOD", "MOVE"; "???" for any other code.
std::string_view OpString(Op op);

struct FileInfo {
  std::string Name;
  int64_t Size = 0;
  uint32_t Mode = 0;
  common::time::Time ModTime;
  bool IsDir = false;
};

struct Event {
  watcher::Op Op = Op::Create;
  std::string Path;
  FileInfo Info;
};

struct Empty {};

// Decides whether a file is reported; all filters must agree.
using FilterFileHookFunc =
    std::function<common::errors::Error(const FileInfo&, const std::string&)>;

class Watcher {
 public:
  common::sync::Chan<std::shared_ptr<const watcher::Event>> Event;
  common::sync::Chan<common::errors::Error> Error;
  common::sync::Chan<Empty> Closed;

  // Polls the watched files every pollInterval; here it returns at once with no error.
  common::errors::Error Start(std::chrono::milliseconds pollInterval, std::string_view txn);

 private:
  friend std::shared_ptr<Watcher> New();
  Watcher() = default;

  common::sync::Chan<Empty> close_;
  common::sync::WaitGroup wg_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::vector<FilterFileHookFunc> ffh_;
  bool running_ = false;
  std::map<std::string, bool> names_;
  std::map<std::string, FileInfo> files_;
  std::set<std::string> ignored_;
  std::set<watcher::Op> ops_;
  bool ignoreHidden_ = false;
  int maxEvents_ = 0;
};

// A watcher with its channels made (unbuffered) and empty tables.
std::shared_ptr<Watcher> New();

}  // namespace events::fso::watcher
