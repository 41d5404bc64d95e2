#include "common/runtime/logger/logger.h"

#include <unistd.h>

#include <cstdlib>
#include <map>

#include "common/runtime/logger/clock.h"
#include "common/runtime/logger/json_format.h"
#include "common/runtime/logger/rotating_file.h"
#include "common/runtime/logger/state.h"
#include "common/runtime/logger/text_format.h"
#include "common/runtime/util/hostname.h"
#include "common/runtime/util/os_args.h"

namespace common::runtime::logger {

namespace {

// setOutput: the text stream for the destination (stored back when invalid).
std::shared_ptr<WriteCloser> openOutput(Config& c) {
  const Destination d = c.destination();
  if (d == STDOUT) return NopCloser(DescriptorWriter(STDOUT_FILENO));
  if (d == STDERR) return NopCloser(DescriptorWriter(STDERR_FILENO));
  if (d == FILE) {
    RotatingFile::Options o;
    o.fileName = c.fileName();
    o.maxSizeMB = c.maxSize();
    o.maxBackups = c.maxBackups();
    o.maxAgeDays = c.maxAge();
    o.compress = true;
    o.prune = !c.KeepBackups;
    return std::make_shared<RotatingFile>(std::move(o));
  }
  return NopCloser(DiscardWriter());
}

// Output stream and structured core of new settings. A streak of write failures of the same
// file goes on from the previous output, so that re-applying the settings does not report the
// same failure again.
void buildOutputs(LogState& st, Config& c, const OwnedStream* previous = nullptr) {
  const CoreConfig cc = GetCoreConfig(c);
  std::string target = c.destination() == FILE ? c.fileName() : "";
  std::shared_ptr<std::atomic<bool>> failing;
  if (previous != nullptr && !target.empty() && previous->target == target)
    failing = previous->failing;
  st.output = std::make_shared<OwnedStream>(openOutput(c), std::move(target), std::move(failing));
  if (c.destination() == FILE) {
    st.core = std::make_shared<Core>(st.output->stream, cc.level, /*sampled=*/false);
  } else {
    st.core = Core::FromConfig(cc);
  }
}

Service serviceOf(const Config& c) {
  return Service{c.ServiceName, c.ServiceVersion, c.ServiceOwner,      c.BuildNumber,
                 c.CommitSHA,   c.BuildVersion,   c.CurrentEnvironment};
}

// A source path is one of the compiler's static strings and a thread mostly logs from the same
// few places: the short form of the last path a thread used is kept with it.
std::string_view shortSourceName(std::string_view file) {
  thread_local std::string_view lastPath;
  thread_local std::string_view lastShort;
  if (file.data() != lastPath.data() || file.size() != lastPath.size()) {
    lastPath = file;
    lastShort = ShortFileName(file);
  }
  return lastShort;
}

thread_local std::string lineBuffer;
thread_local bool lineBufferInUse = false;

// The per-thread line buffer, not left large after an outsized record. A record made while the
// thread is formatting another one (a value whose printing logs) gets a buffer of its own.
class LineBuffer {
 public:
  LineBuffer() : owner_(!lineBufferInUse), text(owner_ ? lineBuffer : own_) {
    lineBufferInUse = true;
    text.clear();
  }
  ~LineBuffer() {
    if (!owner_) return;
    if (lineBuffer.capacity() > 64 * 1024) std::string().swap(lineBuffer);
    lineBufferInUse = false;
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

 private:
  const bool owner_;
  std::string own_;

 public:
  std::string& text;
};

}  // namespace

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Log>, std::less<>> logs;

  static Registry& instance() {
    // Never destroyed: instances are used until the very end of the process.
    static Registry* registry = [] {
      auto* r = new Registry;
      Config discard;
      discard.Name = "Discard-Logger";
      discard.Destination = DISCARD;
      std::lock_guard lock(r->mu);
      // A registry just made holds no logger of that name, the one way creating fails.
      errors::Drop(r->createLocked(std::move(discard)));
      return r;
    }();
    return *registry;
  }

  errors::Result<Log*> createLocked(Config c) {
    if (c.LogFormat.empty()) c.LogFormat = Text;
    c.name();
    if (auto it = logs.find(c.Name); it != logs.end()) {
      return {it->second.get(), errors::New("LoggerAlreadyInitialized for name :: " + c.Name +
                                            " and File :: " + c.fileName())};
    }
    auto st = std::make_shared<LogState>();
    st->hostName = util::Hostname(c.filler());
    st->host.Name = st->hostName;
    c.serviceName();
    st->service = serviceOf(c);
    buildOutputs(*st, c);
    st->levelOrder = c.logLevel().order();
    st->textHostService = TextHostService(st->hostName, c.ServiceName);
    st->config = std::move(c);
    const std::string name = st->config.Name;
    auto* log = new Log(std::move(st));
    logs.emplace(name, std::unique_ptr<Log>(log));
    return {log, nullptr};
  }

  errors::Result<Log*> updateLocked(Config c) {
    c.name();
    auto it = logs.find(c.Name);
    if (it == logs.end()) return createLocked(std::move(c));
    Log* log = it->second.get();
    const auto old = log->snapshot();
    auto st = std::make_shared<LogState>();
    st->hostName = old->hostName;  // the host name is not looked up again
    st->host = old->host;
    c.serviceName();
    st->service = serviceOf(c);
    buildOutputs(*st, c, old->output.get());
    st->levelOrder = c.logLevel().order();
    st->textHostService = TextHostService(st->hostName, c.ServiceName);
    st->config = std::move(c);
    log->install(std::move(st));
    return {log, nullptr};
  }
};

void OwnedStream::WriteRecord(std::string_view record) {
  auto err = stream->Write(record);
  if (!err) {
    failing->store(false, std::memory_order_relaxed);
    return;
  }
  if (target.empty() || failing->exchange(true, std::memory_order_relaxed)) return;
  WriteAll(STDERR_FILENO, "cannot write log file " + target + ": " + err->Error() +
                              " (further failures are not reported until a write succeeds)\n");
}

Log::Log(std::shared_ptr<const LogState> state) { install(std::move(state)); }

Log::~Log() = default;

void Log::install(std::shared_ptr<const LogState> state) {
  std::shared_ptr<const LogState> old;
  {
    std::lock_guard lock(replaceMutex_);
    const int order = state->levelOrder;
    old = state_.exchange(std::move(state));
    levelOrder_.store(order, std::memory_order_relaxed);
  }
  // old is released outside the lock: closing a file or joining its background work may take
  // a moment and must not hold up logging.
}

std::shared_ptr<const LogState> Log::snapshot() const { return state_.load(); }

void Log::write(const Level& level, std::string_view txn, const RequestContext* ctx,
                const std::source_location& where, std::string_view format, fmt::ArgPack args) {
  const auto st = snapshot();
  if (level.order() > st->levelOrder) return;  // the settings changed since the quick test
  std::string_view file = where.file_name();
  std::uint_least32_t line = where.line();
  if (file.empty()) {
    file = "????";
    line = 0;
  }
  if (st->config.jsonFormat()) {
    if (!st->core) return;
    Event event;
    event.LogLevel = std::string(level.name());
    fmt::AppendFormatted(event.Message, format, args);
    const std::string caller = std::string(CallerFileName(file)) + ":" + std::to_string(line);
    st->core->Write(SeverityOf(level), caller, event, st->host, st->service,
                    ResourceFromContext(ctx, txn));
    return;
  }
  LineBuffer buf;
  AppendTextPrefix(buf.text, Now(), st->textHostService, txn, shortSourceName(file), line,
                   level.name());
  const size_t start = buf.text.size();
  fmt::AppendFormatted(buf.text, format, args);
  // Here rather than at each call site, so that none can forget: a value from outside never
  // reaches a reader's terminal as a control sequence.
  EscapeControls(buf.text, start);
  EndTextLine(buf.text, start);
  st->output->WriteRecord(buf.text);
}

void Log::LogEvent(const RequestContext* ctx, const Event& event, std::source_location where) {
  const auto st = snapshot();
  std::string_view file = where.file_name();
  std::uint_least32_t line = where.line();
  if (file.empty()) {
    file = "????";
    line = 0;
  }
  const Resource resource = ResourceFromContext(ctx, "");
  if (st->config.jsonFormat()) {
    if (!st->core) return;
    const std::string caller = std::string(CallerFileName(file)) + ":" + std::to_string(line);
    st->core->Write(Severity::Info, caller, event, st->host, st->service, resource);
    return;
  }
  const std::string message = PlainJSON(LogContent{event, resource});
  LineBuffer buf;
  AppendTextLine(buf.text, Now(), st->hostName, st->config.ServiceName, "", ShortFileName(file),
                 line, event.LogLevel, message);
  st->output->WriteRecord(buf.text);
}

Level Log::LogLevel() const { return snapshot()->config.logLevel(); }

std::shared_ptr<WriteCloser> Log::GetWriter() const { return snapshot()->output->stream; }

void Log::SetWriter(std::shared_ptr<Writer> writer) {
  std::shared_ptr<const LogState> old;
  {
    std::lock_guard lock(replaceMutex_);
    auto st = std::make_shared<LogState>(*state_.load());
    st->output = std::make_shared<OwnedStream>(NopCloser(std::move(writer)));
    old = state_.exchange(std::move(st));
  }
}

errors::Error Log::Sync() {
  const auto st = snapshot();
  return st->core ? st->core->Sync() : nullptr;
}

std::unique_ptr<Log> Log::With(const std::vector<std::shared_ptr<const Option>>& options) const {
  std::unique_ptr<Log> copy(new Log(snapshot()));
  for (const auto& o : options) {
    if (o) o->apply(*copy);
  }
  return copy;
}

Config Log::CurrentConfig() const { return snapshot()->config; }

errors::Result<Log*> Create(Config config) {
  Registry& r = Registry::instance();
  std::lock_guard lock(r.mu);
  return r.createLocked(std::move(config));
}

errors::Result<Log*> Update(Config config) {
  Registry& r = Registry::instance();
  std::lock_guard lock(r.mu);
  return r.updateLocked(std::move(config));
}

Log& Get() { return GetViaName(util::ProcessName()); }

Log& GetViaName(std::string_view name) {
  const std::string process = util::ProcessName();
  const std::string key = name.empty() ? process : std::string(name);
  Registry& r = Registry::instance();
  std::lock_guard lock(r.mu);
  if (auto it = r.logs.find(key); it != r.logs.end()) return *it->second;
  // Not found above, so not already there: creating cannot fail.
  if (key == process) return *r.createLocked(Config{}).value;
  const std::string text = "logger with Name: " + key + " does not exist\n";
  WriteAll(STDERR_FILENO, text);
  std::abort();
}

}  // namespace common::runtime::logger
