// The shutdown, reload and WMI handlers and their common answer form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/errors/error.h"
#include "common/plugin/protocol/model.h"
#include "config/loader.h"
#include "config/logger_settings.h"
#include "config/sconfig.h"
#include "listeners/reload.h"
#include "listeners/response_body.h"
#include "listeners/shutdown.h"
#include "listeners/wmi.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace listeners {
namespace {

namespace protocol = common::plugin::protocol;
namespace sync = common::sync;
using namespace std::chrono_literals;

// A missing body reads as empty text, so a case that expects "" accepts either form. An error from
// reading is dropped.
std::string bodyOf(const protocol::Response& r) {
  if (!r.Body) return "";
  return protocol::ReadAll(*r.Body).first;
}

// The configuration file the process-wide loader remembers: every test rewrites it and loads it.
class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = std::make_unique<support::LogCapture>("listeners-" + testName(),
                                                  common::runtime::logger::TRACE);
    log_ = &logs_->Logger();
    config::SetLogFilePath(dir_ / "plugin.log");
  }

  // GoogleTest has a current test only while one is running, which includes SetUp, so this must
  // not be called from static initialization.
  static std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Writes content as the configuration file and loads it as the configuration in force.
  void loadConfig(const std::string& content) {
    // The ASSERT below leaves only this helper when loading fails. The calling test goes on, with
    // the failure recorded.
    writeConfig(content);
    auto [cfg, err] = config::LoadConfig(configPath(), "test");
    ASSERT_EQ(err, nullptr) << common::errors::Text(err);
  }
  void writeConfig(const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(configPath()).parent_path());
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file, so a load that follows sees the complete content.
    std::ofstream(configPath(), std::ios::trunc) << content;
  }
  // One path for the whole test program, since the loader remembers the first path it was given;
  // and one of its own for each program, since ctest runs this program's tests side by side.
  static std::string configPath() {
    // Being static, the directory lasts until the program ends and the remembered path stays
    // usable from test to test. It must be declared before path, which is built from it.
    static const support::TempDir dir;
    static const std::string path = dir / "cfg.json";
    return path;
  }

  support::TempDir dir_;
  common::runtime::logger::Log* log_ = nullptr;
  std::unique_ptr<support::LogCapture> logs_;
  protocol::Request request_;
};

TEST_F(HandlersTest, ResponseBodyForm) {
  struct Case {
    std::string body, brokerPath;
    int status;
    bool persist;
  } cases[] = {
      {"STOP NOW", "", 200, false},
      {"", "/wmi", 200, true},
      {"bad things", "/errors", 500, false},
  };
  for (const auto& c : cases) {
    // CreateResponseBody is not given the persist flag, so it has to be loaded into the
    // configuration before the call.
    loadConfig(c.persist ? R"({"enablePluginDataPersist":true})" : "{}");
    auto r = CreateResponseBody(c.body, c.brokerPath, c.status);
    SCOPED_TRACE(c.body);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(bodyOf(*r), c.body);
    EXPECT_EQ(r->TransactionID, "");
    EXPECT_EQ(r->Headers.GetKeyValues("Content-Type"), std::vector<std::string>{"text/json"});
    EXPECT_EQ(r->Headers.GetKeyValue("Pellamore-Plugin-Persist-Data"),
              c.persist ? "true" : "false");
    // The count tells an absent header from one present with an empty value, which comparing the
    // value alone would not.
    EXPECT_EQ(r->Headers.count("Pellamore-Plugin-Broker-Path"), c.brokerPath.empty() ? 0u : 1u);
    EXPECT_EQ(r->Headers.GetKeyValue("Pellamore-Plugin-Broker-Path"), c.brokerPath);
    // Content type and persist flag make 2 headers, and a non-empty broker path adds the third. An
    // unexpected extra header would fail here.
    EXPECT_EQ(r->Headers.size(), c.brokerPath.empty() ? 2u : 3u);
  }
}

// An already cancelled context: WaitGroup::Wait with it only reports whether the count is zero.
sync::Context stopped() {
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  cancel();
  return ctx;
}

// Handle runs on the test's own thread and calls the cancel function from inside, so the lambda
// can observe the wait group in the middle of the shutdown.
TEST_F(HandlersTest, ShutdownCancelsHoldsGlobalWaitAndAnswersStopNow) {
  loadConfig(R"({"enablePluginDataPersist":true})");
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  sync::WaitGroup global;
  bool heldWhileStopping = false;
  Shutdown shutdown(
      config::Get(), *log_,
      [&, cancel = cancel] {
        cancel();
        // Wait with a stopped context returns false while something is still counted, so the
        // negation is true exactly when the shutdown holds the group.
        heldWhileStopping = !global.Wait(stopped());
      },
      global, 20ms);
  auto [response, err] = shutdown.Handle(request_);
  EXPECT_TRUE(ctx.Cancelled());
  EXPECT_TRUE(heldWhileStopping) << "GlobalWait must count the shutdown while it runs";
  EXPECT_TRUE(global.Wait(stopped())) << "and release it when done";
  EXPECT_EQ(err, nullptr);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(bodyOf(*response), "STOP NOW");
  EXPECT_EQ(response->Headers.count("Pellamore-Plugin-Broker-Path"), 0u);
  EXPECT_EQ(response->Headers.GetKeyValue("Pellamore-Plugin-Persist-Data"), "true");
  EXPECT_THAT(logs_->Text(),
              ::testing::HasSubstr("Received shutdown call, waiting for graceful shutdown"));
}

TEST_F(HandlersTest, ReloadPublishesSignalsAndAnswersWithTheNewPersistFlag) {
  loadConfig(R"({"agentPath":{"data":"/old"}})");
  auto reloadChan = std::make_shared<ReloadChan>(1);
  writeConfig(R"({"agentPath":{"data":"/new"},"enablePluginDataPersist":true})");
  auto [response, err] = Reload(sync::Background(), reloadChan, *log_).Handle(request_);
  EXPECT_EQ(err, nullptr);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(bodyOf(*response), "RELOADED");
  EXPECT_EQ(response->Headers.GetKeyValue("Pellamore-Plugin-Persist-Data"), "true");
  EXPECT_EQ(response->Headers.count("Pellamore-Plugin-Broker-Path"), 0u);
  EXPECT_EQ(config::Get()->AgentPath.Data, "/new");
  EXPECT_TRUE(reloadChan->TryRecv().has_value()) << "one signal for the supervisor";
  EXPECT_FALSE(reloadChan->TryRecv().has_value());
  EXPECT_TRUE(logs_->Contains("Send response after reload"));
}

TEST_F(HandlersTest, ReloadOfABrokenFileKeepsEverythingAndAnswers500) {
  loadConfig(R"({"agentPath":{"data":"/old"}})");
  auto reloadChan = std::make_shared<ReloadChan>(1);
  // The JSON breaks off in the middle of a value, so parsing must fail before anything can be
  // published.
  writeConfig(R"({"agentPath":{"data":)");
  auto [response, err] = Reload(sync::Background(), reloadChan, *log_).Handle(request_);
  ASSERT_NE(err, nullptr);
  // A failed reload returns an error and a response together. The response body repeats the error
  // text and goes to the "/errors" broker path.
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status, 500);
  EXPECT_EQ(bodyOf(*response), err->Error());
  EXPECT_EQ(response->Headers.GetKeyValue("Pellamore-Plugin-Broker-Path"), "/errors");
  EXPECT_EQ(config::Get()->AgentPath.Data, "/old");
  // No signal may be sent after a failed load, because the configuration in force has not changed.
  EXPECT_FALSE(reloadChan->TryRecv().has_value());
}

TEST_F(HandlersTest, ReloadWaitsForAnUntakenSignalButNotPastAStop) {
  loadConfig("{}");
  auto reloadChan = std::make_shared<ReloadChan>(1);
  ASSERT_TRUE(reloadChan->TrySend(Empty{}));
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  std::atomic<bool> answered{false};
  std::thread reload([&, ctx = ctx] {
    Reload(ctx, reloadChan, *log_).Handle(request_);
    answered = true;
  });
  // The second signal waits at its send while the first is untaken.
  EXPECT_TRUE(support::Eventually([&] { return reloadChan->WaitingSenders() == 1; }));
  EXPECT_FALSE(answered);
  cancel();
  reload.join();
  EXPECT_TRUE(answered);
}

TEST_F(HandlersTest, WMIAnswersEmptyOrReportsAnUnreadableBody) {
  loadConfig("{}");
  // A body stream that breaks after a few bytes.
  class brokenReader : public protocol::Reader {
   public:
    // The first read yields the single byte 'x' and the next one fails, so the handler already
    // holds part of a body when the error comes. The size argument is ignored, so the buffer needs
    // room for at least one byte.
    std::pair<std::size_t, common::errors::Error> Read(char* buf, std::size_t) override {
      if (sent_) return {0, common::errors::New("unexpected EOF")};
      sent_ = true;
      buf[0] = 'x';
      return {1, nullptr};
    }

   private:
    bool sent_ = false;
  };
  struct Case {
    std::string name;
    std::shared_ptr<protocol::Reader> body;
    int status;
    std::string brokerPath, answer;
  } cases[] = {
      {"no body", nullptr, 200, "/wmi", ""},
      {"a query", protocol::NewBytesReader("SELECT * FROM Win32_Process"), 200, "/wmi", ""},
      {"broken body", std::make_shared<brokenReader>(), 500, "/errors", "rqst not read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Request request;
    request.Body = c.body;
    // The handler gets the configuration that loadConfig put in force above, and a fresh request
    // is built for each case because a body stream can be read only once.
    auto [response, err] = WMI(config::Get(), *log_, nullptr).Handle(request);
    ASSERT_NE(response, nullptr);
    // An error must come back exactly when the status is 500, and even then a response is returned
    // with it.
    EXPECT_EQ(err != nullptr, c.status == 500);
    EXPECT_EQ(response->Status, c.status);
    EXPECT_EQ(bodyOf(*response), c.answer);
    EXPECT_EQ(response->Headers.GetKeyValue("Pellamore-Plugin-Broker-Path"), c.brokerPath);
    EXPECT_EQ(response->Headers.GetKeyValue("Content-Type"), "text/json");
  }
  // The query's text shows up in the log and not in the answer, which is empty just as it is
  // without a body.
  EXPECT_THAT(logs_->Text(),
              ::testing::HasSubstr("Received wmi query  : SELECT * FROM Win32_Process"));
  // The cause of the read failure goes to the log only. The caller gets the fixed text "rqst not
  // read" instead.
  EXPECT_THAT(logs_->Text(),
              ::testing::HasSubstr(
                  "Unable to fetch Data Failed to read AC request on path /vexmoors/wmi. Err : "
                  "unexpected EOF"));
}

}  // namespace
}  // namespace listeners
