/*
 * Turns a JSON file and the include files it names into one configuration and publishes it through
 * the holder. A load decodes the main file, appends the events of the includes and fills in
 * polling defaults; the result is swapped in only when the main file could be read and decoded.
 * The free LoadConfig and ReloadConfig share one process-wide Loader, whose mutex guards just the
 * remembered path, so loads on two threads can overlap and the last to publish wins.
 */
#include "config/loader.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/env/file_reader.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"

namespace config {
namespace logger = common::runtime::logger;
namespace errors = common::errors;

namespace {

constexpr std::string_view kPerfProcessName = "perfProcess";
constexpr int32_t kPerfProcessPollingDefault = 10;

// An include file: one object whose members, of free names, each hold a list of events. The
// members are kept in file order; a repeated name replaces the earlier list in its place.
struct includeFile {
  std::vector<std::pair<std::string, std::vector<model::Event>>> members;

  errors::Error UnmarshalJSON(std::string_view raw) {
    common::json::detail::Reader reader(raw);
    if (reader.Peek() == 'n') return nullptr;  // null adds nothing
    if (reader.Peek() != '{') {
      return errors::New("json: cannot unmarshal " +
                         std::string(common::json::detail::KindOf(reader.Peek())) +
                         " into an object of event lists");
    }
    reader.EnterObject();
    std::string name;
    while (reader.NextKey(name)) {
      std::vector<model::Event> events;
      // Each list is decoded from its own raw text into a fresh vector. The first bad list ends
      // the decoding with its error, and readIncludes then drops the whole file.
      if (auto err = common::json::Unmarshal(reader.SkipValue(), events)) return err;
      // With members a:[e1], b:[e2], a:[e3] the result is a:[e3], b:[e2], so a repeated name keeps
      // its first position.
      auto same = std::find_if(members.begin(), members.end(),
                               [&](const auto& m) { return m.first == name; });
      if (same != members.end()) {
        same->second = std::move(events);
      } else {
        members.emplace_back(name, std::move(events));
      }
    }
    return nullptr;
  }
};

}  // namespace

errors::Result<std::string> readCfgFile(const std::string& path, std::size_t limit) {
  return common::env::ReadRegularFile(path, limit);
}

void readIncludes(model::Config& cfg, logger::Log& log, std::string_view source) {
  for (const auto& path : cfg.Includes) {
    auto [content, readErr] = readCfgFile(path);
    if (readErr) {
      log.Debug(source, "Couldn't open config include file %s, error: %v", path, readErr);
      continue;
    }
    includeFile members;
    if (auto err = common::json::Unmarshal(content, members)) {
      log.Debug(source, "Couldn't unmarshal config include file %s , error: %v", path, err);
      continue;
    }
    // Reached only once the whole file has decoded, so a file with one bad list adds no events.
    for (auto& [name, events] : members.members) {
      cfg.Events.insert(cfg.Events.end(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
    }
  }
}

errors::Result<model::Config> readConfigFromJSON(const std::string& path, std::string_view source,
                                                 logger::Log& log) {
  log.Info(source, "Looking for JSON config file (%s)", path);
  model::Config cfg;
  auto [content, readErr] = readCfgFile(path);
  if (readErr) {
    log.Error(source, "Unable to Parse Data", "Reading configuration from JSON (%s) failed: %s",
              path, readErr);
    return {model::Config{}, readErr};
  }
  if (auto err = common::json::DecodeFirst(content, cfg)) {
    log.Error(source, "Unable to Parse Data", "Reading configuration from JSON (%s) failed: %s",
              path, err);
    return {model::Config{}, err};
  }
  // Must come before the loop below, so that events from include files get the default too: a
  // perfProcess event with interval 0 or -5 ends up with 10, while one with 30 keeps it.
  readIncludes(cfg, log, source);
  for (auto& event : cfg.Events) {
    if (event.Name == kPerfProcessName && event.API.PollingIntervalInSec <= 0) {
      event.API.PollingIntervalInSec = kPerfProcessPollingDefault;
    }
  }
  return {std::move(cfg), nullptr};
}

Loader::Loader(SConfig& holder, std::function<logger::Log&()> log)
    : holder_(holder), log_(std::move(log)) {}

LoadResult Loader::load(const std::string& path, std::string_view source) {
  auto [cfg, err] = readConfigFromJSON(path, source, log_());
  if (err) return {nullptr, err};
  holder_.ReplaceConfig(std::make_shared<const model::Config>(std::move(cfg)));
  // Read back from the holder, so when two loads overlap this can be the configuration the other
  // one published.
  return {holder_.Get(), nullptr};
}

LoadResult Loader::LoadConfig(std::string_view path, std::string_view source) {
  {
    std::lock_guard lock(pathMutex_);
    // Kept even if the load then fails, so a reload can try the same file again. After LoadConfig
    // of a and then of b, a reload reads a.
    if (!path_) path_ = std::string(path);
  }
  return load(std::string(path), source);
}

LoadResult Loader::ReloadConfig(std::string_view source) {
  std::string path;
  {
    std::lock_guard lock(pathMutex_);
    // Before any load the remembered path is empty, and reading it fails like a missing file.
    path = path_.value_or("");
  }
  return load(path, source);
}

namespace {

Loader& processLoader() {
  // Never destroyed, like the holder it writes to.
  static Loader* const loader =
      new Loader(GetSConfig(), []() -> logger::Log& { return logger::Get(); });
  return *loader;
}

}  // namespace

LoadResult LoadConfig(std::string_view path, std::string_view source) {
  return processLoader().LoadConfig(path, source);
}

LoadResult ReloadConfig(std::string_view source) { return processLoader().ReloadConfig(source); }

}  // namespace config
