/*
 * Drives loggers through Create, Update, Get and GetViaName and compares what they write, as text
 * lines or JSON records, with exact expectations. The fixture pins the clock and the host name,
 * which makes the start of a line constant, and clears both after each test. Loggers stay
 * registered until the process ends, so tests take their names through unique() and keep log files
 * in a directory of their own. Many expectations contain the source line of the logging call, so
 * calls and the __LINE__ beside them must move together. The last tests cover settings changed
 * while threads write, and log files that cannot be written.
 */
#include "common/runtime/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "common/runtime/logger/clock.h"
#include "common/runtime/util/hostname.h"
#include "common/runtime/util/os_args.h"
#include "support/built_program.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace common::runtime::logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 2024-03-05T09:08:07.000005Z
// Never destroyed: the registered loggers' files (and their background work) outlive the tests.
const support::ManualTime& fixedTime = *new support::ManualTime(
    system_clock::time_point(std::chrono::seconds(1709629687) + std::chrono::microseconds(5)));
// Date and time, host and service name, with a closing blank, so the transaction id follows
// directly. Tests that set their own service name or filler spell the prefix out instead.
constexpr std::string_view kPrefix = "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI ";

// A last line without a line feed still counts as a line, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Valid only while a test is running, since there is no current test outside one.
std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Instances are never removed from the registry: a repeated run (--gtest_repeat) needs new names.
std::string unique(const std::string& name) {
  // Static, so the counts survive from one repetition to the next: "Twice" is used first, then
  // "Twice1", then "Twice2".
  static std::map<std::string, int> runs;
  const int run = runs[name]++;
  return run == 0 ? name : name + std::to_string(run);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&fixedTime);
    util::SetHostnameLookup([] { return std::optional<std::string>("edge7"); });
    dir_ = fs::path(TEST_BINARY_DIR) / "logger_test" / testName();
    // Files of an earlier run have to go because the logger appends to what it finds. The
    // directory is not made again here; the logger creates it when it first writes.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    SetTimeSource(nullptr);
    util::SetHostnameLookup(nullptr);
  }

  // A registered text logger whose lines are captured.
  std::unique_ptr<support::LogCapture> captured(const std::string& name, LogLevel level = INFO,
                                                Config c = {}) {
    // The name is made unique here, so callers pass a plain one. Those that need the registered
    // name ask the logger for it.
    return std::make_unique<support::LogCapture>(unique(name), level, std::move(c));
  }

  fs::path dir_;
};

TEST_F(LoggerTest, TextLinesOfEachOperation) {
  const auto out = captured("TextLines", TRACE);
  Log& log = out->Logger();
  RequestContext ctx;
  ctx.TransactionID = "ignored in text lines";
  Event event;
  event.LogLevel = "Audit";
  event.Message = "m";
  // The expected texts show the layout. A level is padded to six characters and followed by a
  // blank, so INFO is followed by three blanks and DEBUG by two, while an event's own label is not
  // padded. An empty title still leaves its blank after FATAL. Control characters in values are
  // written as escapes, so a value cannot start a line of its own, and a message's own final line
  // feed is not doubled.
  struct Case {
    // Stored and run later in the loop. The reported line is still the one where the lambda's body
    // stands, which is why __LINE__ shares it.
    std::function<void()> call;
    int line;
    std::string want;  // after the common prefix; %d stands for the line
  };
  // Each call and its __LINE__ on one line: the line is what the logger must print.
  // clang-format off
  const Case cases[] = {
      {[&] { log.Info("vexmoor-plugin", "Looking for JSON config file (%s)", "/etc/x.json"); }, __LINE__, "vexmoor-plugin logger/logger_test.cpp:%d: INFO   Looking for JSON config file (/etc/x.json)"},
      {[&] { log.Error("viduvuda-ravadi", "Process error", "failed with %v", errors::New("exit status 1")); }, __LINE__, "viduvuda-ravadi logger/logger_test.cpp:%d: ERROR  Process error failed with exit status 1"},
      {[&] { log.Fatal("vexmoor-plugin", "", "SetupUtilsFilePathError: %s", "x"); }, __LINE__, "vexmoor-plugin logger/logger_test.cpp:%d: FATAL   SetupUtilsFilePathError: x"},
      {[&] { log.Warn("t", "already ends with a line feed\n"); }, __LINE__, "t logger/logger_test.cpp:%d: WARN   already ends with a line feed"},
      {[&] { log.Info("t", "New Service added : %v User=%s", "cr\rFAKE.service", "\x1b]0;t\x07"); }, __LINE__, "t logger/logger_test.cpp:%d: INFO   New Service added : cr\\rFAKE.service User=\\x1b]0;t\\a"},
      {[&] { log.Debug("t", ""); }, __LINE__, "t logger/logger_test.cpp:%d: DEBUG  "},
      {[&] { log.TraceWithLevel("t", 3, "depth %d", 3); }, __LINE__, "t logger/logger_test.cpp:%d: TRACE  depth 3"},
      {[&] { log.InfoC(ctx, "with a context"); }, __LINE__, " logger/logger_test.cpp:%d: INFO   with a context"},
      {[&] { log.ErrorC(ctx, "Pipe Error", "closing: %s", "EOF"); }, __LINE__, " logger/logger_test.cpp:%d: ERROR  Pipe Error closing: EOF"},
      {[&] { log.LogEvent(nullptr, event); }, __LINE__, R"( logger/logger_test.cpp:%d: Audit {"Event":{"Date":"0001-01-01T00:00:00Z","Type":"Audit","Message":"m"},"Resource":{}})"},
  };
  // clang-format on
  std::string want;
  for (const auto& c : cases) {
    c.call();
    std::string expected = c.want;
    // Replaces the first %d, which is the caller's line because that place comes before the
    // message.
    expected.replace(expected.find("%d"), 2, std::to_string(c.line));
    want += std::string(kPrefix) + expected + "\n";
  }
  EXPECT_EQ(out->Text(), want);
}

// A value whose printing logs through the same logger, on the same thread.
struct LogsWhenPrinted {
  Log* log;
  // Runs in the middle of formatting the outer record. A lock held at that point would deadlock
  // here, and a line buffer shared by the whole thread would mix the two records.
  std::string Format(char, bool) const {
    log->Info("inner", "printed %d", 1);
    return "value";
  }
};

TEST_F(LoggerTest, ValueThatLogsWhilePrintedLeavesBothLinesWhole) {
  const auto out = captured("Reentrant", INFO);
  Log& log = out->Logger();
  log.Info("outer", "got %v after %d", LogsWhenPrinted{&log}, 2);
  const auto got = lines(out->Text());
  ASSERT_EQ(got.size(), 2u) << out->Text();
  // The inner line comes first because the outer one is written only after its values have been
  // turned into text. rfind with position 0 matches at the start alone, so it serves as a "starts
  // with" test.
  EXPECT_EQ(got[0].substr(kPrefix.size()).rfind("inner logger/logger_test.cpp:", 0), 0u) << got[0];
  EXPECT_TRUE(got[0].ends_with(": INFO   printed 1")) << got[0];
  EXPECT_EQ(got[1].substr(kPrefix.size()).rfind("outer logger/logger_test.cpp:", 0), 0u) << got[1];
  EXPECT_TRUE(got[1].ends_with(": INFO   got value after 2")) << got[1];
}

// An event passes at any level of a text logger, even OFF. An unset level behaves as INFO and is
// reported as INFO.
TEST_F(LoggerTest, LevelFiltering) {
  struct Case {
    std::string name;
    LogLevel level;
    std::string want;
  };
  const Case cases[] = {
      {"FilterWarn", WARN, "warn error fatal event"},
      {"FilterOff", OFF, "event"},
      {"FilterTrace", TRACE, "trace debug info warn error fatal event"},
      {"FilterUnset", LogLevel{}, "info warn error fatal event"},
      {"FilterFatal", FATAL, "fatal event"},
  };
  for (const auto& c : cases) {
    const auto out = captured(c.name, c.level);
    Log& log = out->Logger();
    log.Trace("t", "trace");
    log.Debug("t", "debug");
    log.Info("t", "info");
    log.Warn("t", "warn");
    log.Error("t", "error", "");
    log.Fatal("t", "fatal", "");  // returns: the calls below still run
    Event e;
    e.LogLevel = "EVENT";
    e.Message = "event";
    log.LogEvent(nullptr, e);
    std::string got;
    for (const auto& l : lines(out->Text())) {
      // Event lines are JSON and have no last word to take. The event is logged last, so no blank
      // is added after it.
      if (l.find("\"Message\":\"event\"") != std::string::npos) {
        got += "event";
      } else {
        // Error and Fatal are called with an empty text after their title, which leaves a blank at
        // the end of the line. It is cut first, so that the last word of "ERROR  error " is
        // "error" and not an empty string.
        const std::string trimmed = l.substr(0, l.find_last_not_of(' ') + 1);
        got += trimmed.substr(trimmed.rfind(' ') + 1) + " ";
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(log.LogLevel(), c.level == LogLevel{} ? INFO : c.level);
  }
}

TEST_F(LoggerTest, DefaultsOfAnEmptyConfigAreWrittenBack) {
  // The program arguments are shared by the whole process and supply the default names. They are
  // put back at the end because a later test compares the process logger's name with them.
  const auto saved = util::OsArgs();
  const std::string agent = unique("agent");
  util::SetupOsArgs({"/opt/x/" + agent});
  // The default file would lie in /opt/x, but nothing is logged here and a log file is opened only
  // by the first write, so none is created.
  auto [log, err] = Create(Config{});
  ASSERT_EQ(err, nullptr);
  const Config c = log->CurrentConfig();
  EXPECT_EQ(c.Name, agent);
  EXPECT_EQ(c.ServiceName, agent);
  EXPECT_EQ(c.FileName, "/opt/x/" + agent + ".log");
  EXPECT_EQ(c.LogFormat, "Text");
  EXPECT_EQ(c.Destination, FILE);
  EXPECT_EQ(log->LogLevel(), INFO);
  EXPECT_EQ(c.MaxSize, 20);
  EXPECT_EQ(c.MaxBackups, 5);
  EXPECT_EQ(c.MaxAge, 30);
  EXPECT_EQ(c.Filler, "-");

  Config named;
  named.Name = "My Logger";
  // The program's path comes first, then the logger's name with its blanks removed. The Name field
  // itself keeps them.
  EXPECT_EQ(named.fileName(), "/opt/x/" + agent + "-MyLogger.log");
  EXPECT_EQ(named.Name, "My Logger");
  util::SetupOsArgs(saved);
}

TEST_F(LoggerTest, CreateTwiceKeepsTheFirstInstance) {
  Config first;
  first.Name = unique("Twice");
  first.Destination = DISCARD;
  auto [a, err1] = Create(first);
  ASSERT_EQ(err1, nullptr);
  Config second;
  second.Name = first.Name;
  second.FileName = "/var/log/second.log";
  second.LogLevel = DEBUG;
  auto [b, err2] = Create(second);
  // Even on failure a usable logger is returned: the first one. The error text names the file of
  // the refused settings, not the file in use.
  EXPECT_EQ(a, b);
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Error(), "LoggerAlreadyInitialized for name :: " + first.Name +
                               " and File :: /var/log/second.log");
  EXPECT_EQ(b->LogLevel(), INFO) << "the second settings are not applied";
  EXPECT_EQ(&GetViaName(first.Name), a);
}

TEST_F(LoggerTest, UpdateOfAnUnknownNameCreatesIt) {
  Config c;
  c.Name = unique("BornInUpdate");
  c.Destination = DISCARD;
  c.LogLevel = WARN;
  // Update doubles as creation: the new instance is registered, so GetViaName returns the same
  // pointer.
  auto [log, err] = Update(c);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(&GetViaName(c.Name), log);
  EXPECT_EQ(log->LogLevel(), WARN);
  EXPECT_EQ(log->CurrentConfig().Filler, "-") << "created, so the creation defaults apply";
}

TEST_F(LoggerTest, ProcessLoggerAndDiscardLogger) {
  // This must come before the Create below. An empty Name resolves to the process name, so Create
  // finds the logger that Get has already registered, and fails.
  Log& process = Get();
  EXPECT_EQ(&GetViaName(""), &process);
  EXPECT_EQ(process.CurrentConfig().Name, util::ProcessName());
  auto [again, err] = Create(Config{});
  EXPECT_EQ(again, &process);
  EXPECT_NE(err, nullptr) << "a later Create of the process logger fails";
  // Found although nothing in this test creates it.
  EXPECT_EQ(GetViaName("Discard-Logger").CurrentConfig().Destination, DISCARD);
}

TEST_F(LoggerTest, UnknownNameEndsTheProcess) {
  SKIP_UNDER_EMULATION("a threadsafe death test executes the test program again");
  // This style starts the test program afresh for the child instead of continuing in a forked
  // copy. Loggers of earlier tests may still have background threads, and a fork would not carry
  // those over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetViaName("nobody"), "logger with Name: nobody does not exist");
}

TEST_F(LoggerTest, OddSettingsAreNormalised) {
  Config c;
  c.Name = unique("OddSettings");
  c.FileName = (dir_ / "odd.log").string();
  // An unknown destination number falls back to FILE, so the record below can be read from
  // odd.log.
  c.Destination = Destination(7, "\"SEVEN\"");
  c.LogFormat = "json";  // not exactly JSON: text lines
  auto [log, err] = Create(c);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(log->CurrentConfig().Destination, FILE);
  log->Info("t", "plain %s", "text");
  const std::string text = support::ReadFile(dir_ / "odd.log").value_or("");
  // The check stops after the host because this test sets no service name.
  EXPECT_EQ(text.rfind("2024/03/05 09:08:07.000005 edge7 ", 0), 0u) << text;
  EXPECT_NE(text.find(" INFO   plain text\n"), std::string::npos) << text;

  // JSON records to MEMORY have no output to go to: they are dropped, nothing breaks.
  Config memory;
  memory.Name = unique("MemoryJson");
  memory.Destination = MEMORY;
  memory.LogFormat = "JSON";
  auto [mem, err2] = Create(memory);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(mem->CurrentConfig().Destination, MEMORY);
  mem->Error("t", "Unable to fetch Data", "%s", "dropped");
  mem->LogEvent(nullptr, Event{});
  // Syncing a logger without any output succeeds as well.
  EXPECT_EQ(mem->Sync(), nullptr);
}

TEST_F(LoggerTest, JSONRecordsThroughTheFile) {
  Config c;
  c.Name = unique("JsonFile");
  c.FileName = (dir_ / "json.log").string();
  c.LogFormat = "JSON";
  c.ServiceName = "VIDUVUDA-RAVADI";
  c.LogLevel = ERROR;
  auto [log, err] = Create(c);
  ASSERT_EQ(err, nullptr);
  RequestContext ctx;
  ctx.AgentID = "agent-1";
  log->Info("t", "below the level");
  // Worked out one line early, so the call must stay on the very next line; the same holds for
  // line2 and line3.
  const int line1 = __LINE__ + 1;
  log->Error("t", "Unable to Parse Data", "bad %s", "x");
  const int line2 = __LINE__ + 1;
  log->ErrorC(ctx, "Pipe Error", "closed");
  // With JSON output the core decides about events, by severity. This one counts as info and the
  // core sits at error, so it is dropped, unlike the events of text loggers.
  log->LogEvent(nullptr, Event{});  // info severity: below the core's error level
  // The first argument of Error becomes the CorrelationId. ErrorC takes its Resource from the
  // context instead, where only the AgentID is set.
  const std::string want =
      R"({"Caller":"logger/logger_test.cpp:)" + std::to_string(line1) +
      R"(","Event":{"Date":"2024-03-05T09:08:07.000005Z","Type":"ERROR","Message":"Unable to Parse Data bad x"},)"
      R"("Host":{"HostName":"edge7"},"Service":{"Name":"VIDUVUDA-RAVADI"},"Resource":{"CorrelationId":"t"}})"
      "\n"
      R"({"Caller":"logger/logger_test.cpp:)" +
      std::to_string(line2) +
      R"(","Event":{"Date":"2024-03-05T09:08:07.000005Z","Type":"ERROR","Message":"Pipe Error closed"},)"
      R"("Host":{"HostName":"edge7"},"Service":{"Name":"VIDUVUDA-RAVADI"},"Resource":{"AgentId":"agent-1"}})"
      "\n";
  EXPECT_EQ(support::ReadFile(dir_ / "json.log").value_or(""), want);

  // At OFF nothing passes the level test, but the core sits at info and takes the event.
  c.LogLevel = OFF;
  // Finds the logger by its name and changes it in place, so `log` stays valid.
  Update(c);
  log->Fatal("t", "x", "y");
  Event e;
  // The blanks around the label are trimmed in the record, and the empty message is left out of
  // it.
  e.LogLevel = " INFO  ";
  const int line3 = __LINE__ + 1;
  log->LogEvent(nullptr, e);
  EXPECT_EQ(
      support::ReadFile(dir_ / "json.log").value_or(""),
      want + R"({"Caller":"logger/logger_test.cpp:)" + std::to_string(line3) +
          R"(","Event":{"Date":"2024-03-05T09:08:07.000005Z","Type":"INFO"},"Host":{"HostName":"edge7"},)"
          R"("Service":{"Name":"VIDUVUDA-RAVADI"},"Resource":{}})"
          "\n");
}

// Renames nothing: it records which logger it was applied to. The pointer is mutable because apply
// is const.
class RenameService : public Option {
 public:
  void apply(Log& log) const override { applied = &log; }
  mutable Log* applied = nullptr;
};

TEST_F(LoggerTest, WithMakesAnUnregisteredCopySharingTheOutput) {
  const auto out = captured("WithCopy", INFO);
  Log& log = out->Logger();
  auto option = std::make_shared<RenameService>();
  // The caller owns the copy, and the option is applied to it and not to the original. Both hold
  // the same writer, so their lines land in one output in the order of the calls.
  std::unique_ptr<Log> copy = log.With({option});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(option->applied, copy.get());
  EXPECT_EQ(copy->GetWriter(), log.GetWriter());
  copy->Info("copy", "from the copy");
  log.Info("orig", "from the original");
  const auto got = lines(out->Text());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find(" copy logger/logger_test.cpp:"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" orig logger/logger_test.cpp:"), std::string::npos) << got[1];
}

TEST_F(LoggerTest, UnreadableHostNameUsesTheFiller) {
  // An empty optional means that the name could not be read; the filler then takes the host's
  // place in the prefix.
  util::SetHostnameLookup([] { return std::optional<std::string>(); });
  Config c;
  c.Filler = "nohost";
  const auto out = captured("NoHost", INFO, c);
  Log& log = out->Logger();
  log.Info("t", "x");
  EXPECT_EQ(out->Text().rfind("2024/03/05 09:08:07.000005 nohost VIDUVUDA-RAVADI t ", 0), 0u)
      << out->Text();
}

// Loggers keep writing while the settings flip between a text file and a JSON file: each line
// is whole and belongs wholly to one of the two settings.
TEST_F(LoggerTest, UpdateDuringConcurrentLogging) {
  Config textCfg;
  textCfg.Name = unique("Flipping");
  textCfg.FileName = (dir_ / "text.log").string();
  textCfg.ServiceName = "svc-text";
  // Copied from the text settings so that both carry the same name. Update then switches one
  // logger back and forth instead of creating a second.
  Config jsonCfg = textCfg;
  jsonCfg.FileName = (dir_ / "json.log").string();
  jsonCfg.ServiceName = "svc-json";
  jsonCfg.LogFormat = "JSON";
  auto [log, err] = Create(textCfg);
  ASSERT_EQ(err, nullptr);

  constexpr int kThreads = 3, kPerThread = 3000;
  // Counted down as writers finish, so the updates go on for as long as anyone is logging.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        log->Info("txn", "writer %d record %d padding %s", t, i, std::string(200, 'p'));
      --running;
    });
  }
  int updates = 0;
  // The second condition makes sure both settings are applied at least once, even if the writers
  // finish early. Odd updates select JSON and even ones text.
  while (running > 0 || updates < 2) {
    Update(++updates % 2 ? jsonCfg : textCfg);
  }
  for (auto& w : writers) w.join();
  Update(textCfg);  // releases the JSON file's settings

  int total = 0;
  for (const auto& l : lines(support::ReadFile(dir_ / "text.log").value_or(""))) {
    ++total;
    ASSERT_EQ(l.rfind("2024/03/05 09:08:07.000005 edge7 svc-text txn logger/logger_test.cpp:", 0),
              0u)
        << l;
    ASSERT_NE(l.find(": INFO   writer "), std::string::npos) << l;
    // The padding closes the message, so a record that was cut or mixed with another fails here.
    ASSERT_EQ(l.substr(l.size() - 200), std::string(200, 'p')) << l;
  }
  for (const auto& l : lines(support::ReadFile(dir_ / "json.log").value_or(""))) {
    ++total;
    ASSERT_EQ(l.rfind(R"({"Caller":"logger/logger_test.cpp:)", 0), 0u) << l;
    ASSERT_NE(l.find(R"("Service":{"Name":"svc-json"},"Resource":{"CorrelationId":"txn"}})"),
              std::string::npos)
        << l;
  }
  // 3 writers with 3000 records each must give 9000 lines over both files, wherever each record
  // went.
  EXPECT_EQ(total, kThreads * kPerThread) << "no record lost or split";
  // Records stay below 500 bytes, so all 9000 take less than 4.5 MB, well under the default size
  // limit of 20. A third file could therefore only come from the switching.
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string file = e.path().filename().string();
    EXPECT_TRUE(file == "json.log" || file == "text.log") << file << ": nothing is moved aside";
  }
  EXPECT_GE(updates, 2);
}

// A log file that cannot be written loses its records, and says so on standard error once per
// streak of failures: not once per record, and again after writing has worked in between.
TEST_F(LoggerTest, WriteFailuresAreReportedOncePerStreak) {
  const fs::path file = dir_ / "plugin.log";
  // Creating the logger still succeeds below, because the path is not opened until a record is
  // written.
  fs::create_directories(file / "user");  // a directory where the log file belongs
  Config c;
  c.Name = unique("FailingFile");
  c.FileName = file.string();
  c.MaxSize = 1;
  c.Destination = FILE;
  support::StderrCapture stderrCapture;
  auto [log, err] = Create(c);
  ASSERT_EQ(err, nullptr);
  const std::string report =
      "cannot write log file " + file.string() + ": log file " + file.string() +
      " is not a regular file (further failures are not reported until a write succeeds)\n";
  for (int i = 0; i < 3; ++i) log->Info("t", "lost %d", i);
  EXPECT_EQ(stderrCapture.Text(), report);
  // Settings applied again (a reload) to the same file: the same streak.
  ASSERT_EQ(Update(c).second, nullptr);
  log->Info("t", "lost after the update");
  EXPECT_EQ(stderrCapture.Text(), report);

  // One record of 614,400 bytes fits the limit of 1,048,576, but two make 1,228,800, so the second
  // one forces a rotation.
  const std::string half(600 * 1024, 'x');
  fs::remove_all(file);
  // This success ends the first streak, so the next failure is reported again.
  log->Info("t", "written %s", half);
  EXPECT_NE(support::ReadFile(file).value_or("").find("written x"), std::string::npos);
  // The directory comes back while the file is open; the record that needs a rotation fails.
  fs::remove(file);
  fs::create_directories(file);
  // The large record goes first because a small one would still fit the file that is open. Its
  // rotation meets the directory and fails, which starts the second streak; the small record after
  // it adds no report.
  log->Info("t", "lost again %s", half);
  log->Info("t", "lost again");
  EXPECT_EQ(stderrCapture.Text(), report + report);
  EXPECT_TRUE(fs::is_empty(file)) << "the directory is not moved aside";
}

}  // namespace
}  // namespace common::runtime::logger
