// The event sender against the bundled agent peer: the bytes that arrive, the log lines, and the
// ways a delivery can fail.
#include "handler/event_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/namedpipes/pipes.h"
#include "config/sconfig.h"
#include "handler/agent_peer_process.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/temp_dir.h"

namespace handler {
namespace {

using testing::AgentPeer;

// What a hand-written agent reads before it answers: the request up to its blank line. False
// when the connection ends first.
template <typename Conn>
bool readRequestHead(Conn& conn) {
  char buf[4096];
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    auto [n, readErr] = conn.Read(buf, sizeof buf);
    if (readErr) return false;
    request.append(buf, n);
  }
  return true;
}

class EventSender : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> instance{0};
    out_ = std::make_unique<support::LogCapture>("event-sender-test-" + std::to_string(++instance),
                                                 common::runtime::logger::TRACE);
    log_ = &out_->Logger();
    setPersist(false);
  }
  void TearDown() override { config::GetSConfig().ReplaceConfig(nullptr); }

  // DeliverEvent takes no persist argument, so the flag can only be varied through the
  // configuration in force. The whole configuration is replaced, which leaves every other field at
  // its default.
  static void setPersist(bool persist) {
    auto cfg = std::make_shared<model::Config>();
    cfg->EnablePluginDataPersist = persist;
    config::GetSConfig().ReplaceConfig(cfg);
  }

  void deliver(const std::string& socket, std::string_view payload, std::string_view broker,
               const std::vector<std::string>& resources, std::string_view txn,
               const common::sync::Context& ctx = common::sync::Background(),
               std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    DeliverEvent(ctx, *log_, socket, "/vexmoors/data", "assetService", std::string(payload), broker,
                 resources, txn, grace);
  }

  support::TempDir dir_;
  common::runtime::logger::Log* log_ = nullptr;
  std::unique_ptr<support::LogCapture> out_;
};

TEST_F(EventSender, RequestBytesAsTheAgentReceivesThem) {
  struct Case {
    std::string name;
    bool persist;
    std::string payload, broker;
    std::vector<std::string> resources;
    std::string txn, want;
  } cases[] = {
      {"broker, two resource paths, JSON payload, persist",
       true,
       R"([{"serviceName":"a<b"},{"serviceName":"c"}])",
       "/asset/service",
       {"/plugin/b", "/plugin/a"},
       "0f8fad5b-d9cb-469f-a165-70867728950e",
       "POST /vexmoors/data HTTP/1.1\r\n"
       "Host: \r\n"
       "User-Agent: longRunningPlugin\r\n"
       "Content-Length: 0\r\n"
       "Pellamore-Plugin-Broker-Path: /asset/service\r\n"
       "Pellamore-Plugin-Persist-Data: true\r\n"
       "Pellamore-Plugin-Resource-Path: /plugin/b\r\n"
       "Pellamore-Plugin-Resource-Path: /plugin/a\r\n"
       "Pellamore-Plugin-Task-Body: [{\"serviceName\":\"a<b\"},{\"serviceName\":\"c\"}]\r\n"
       "X-Request-Id: 0f8fad5b-d9cb-469f-a165-70867728950e\r\n"
       "\r\n"},
      {"bare notice: no payload, broker or resource paths, empty transaction",
       false,
       "",
       "",
       {},
       "",
       "POST /vexmoors/data HTTP/1.1\r\n"
       "Host: \r\n"
       "User-Agent: longRunningPlugin\r\n"
       "Content-Length: 0\r\n"
       "Pellamore-Plugin-Persist-Data: false\r\n"
       "X-Request-Id: \r\n"
       "\r\n"},
  };
  // One peer serves both cases and its request list grows, so back() is the request of the current
  // case. The final count of 2 shows that each delivery made exactly one request.
  AgentPeer agent(dir_);
  ASSERT_TRUE(agent.Running());
  for (const auto& c : cases) {
    setPersist(c.persist);
    deliver(agent.Socket(), c.payload, c.broker, c.resources, c.txn);
    // This has to be an ASSERT: back() on an empty vector is undefined, so the test must stop here
    // if nothing arrived.
    ASSERT_FALSE(agent.Requests().empty()) << c.name;
    EXPECT_EQ(agent.Requests().back(), c.want) << c.name;
  }
  EXPECT_EQ(agent.Requests().size(), 2u);
  std::string log = out_->Text();
  EXPECT_NE(log.find("0f8fad5b-d9cb-469f-a165-70867728950e handler/event_sender.cpp:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG  Event assetService sent to agentCore. Recieved response 200"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST_F(EventSender, MultiMegabytePayloadArrivesWhole) {
  AgentPeer agent(dir_);
  ASSERT_TRUE(agent.Running());
  // 4 << 20 is 4,194,304 characters, and the brackets and quotes add 4 more. Since the payload
  // travels as a header value, this makes one header line of over 4 MiB.
  std::string payload = "[\"" + std::string(4 << 20, 'x') + "\"]";
  deliver(agent.Socket(), payload, "/b", {"/r"}, "t");
  ASSERT_EQ(agent.Requests().size(), 1u);
  // The line end in the searched text matters: it shows that the value stops exactly where the
  // payload does, with nothing cut off or appended.
  EXPECT_NE(agent.Requests()[0].find("Pellamore-Plugin-Task-Body: " + payload + "\r\n"),
            std::string::npos);
}

TEST_F(EventSender, EveryStatusCountsAsDeliveredAndNothingIsRetried) {
  AgentPeer agent(dir_, {"--status", "500"});
  ASSERT_TRUE(agent.Running());
  deliver(agent.Socket(), "{}", "/b", {"/r"}, "txn-500");
  EXPECT_EQ(agent.Requests().size(), 1u);
  std::string log = out_->Text();
  EXPECT_NE(log.find("txn-500 handler/event_sender.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG  Event assetService sent to agentCore. Recieved response 500"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// The log capture is shared by both cases and keeps the earlier text, so each case looks for a
// message the other does not produce. The first expected text stops after "dial unix " because
// what follows depends on the temporary directory.
TEST_F(EventSender, FailuresAreLoggedAndTheEventDropped) {
  struct Case {
    std::string name;
    std::vector<std::string> peerArgs;  // empty: no agent at all
    std::string wantLog;
    std::size_t wantRequests;
  } cases[] = {
      {"agent absent",
       {},
       "ERROR  Unable to fetch Data Error dialing to agentcore for event assetService. Err: dial "
       "unix ",
       0},
      {"agent closes without answering",
       {"--mode", "close"},
       "ERROR  Unable to fetch Data Event assetService sent to agentCore. Recieved failure "
       "response. Err: unexpected EOF",
       1},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    std::unique_ptr<AgentPeer> agent;
    if (!c.peerArgs.empty()) {
      agent = std::make_unique<AgentPeer>(dir, c.peerArgs);
      ASSERT_TRUE(agent->Running()) << c.name;
    }
    // The directory was made for this case alone, so nothing listens at nobody.sock and the
    // failure comes from dialing, before a request can be sent.
    std::string socket = agent ? agent->Socket() : dir / "nobody.sock";
    deliver(socket, "{}", "/b", {"/r"}, "txn-fail");
    std::string log = out_->Text();
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find("txn-fail handler/event_sender.cpp:"), std::string::npos) << log;
    // A peer that closes without answering has still recorded the request, so the count separates
    // a failed answer from a failed dial.
    if (agent) {
      EXPECT_EQ(agent->Requests().size(), c.wantRequests) << c.name;
    }
  }
}

// An agent answer over the reading limits is a failed delivery, found after reading at most a
// buffer past the limit; the sender does not hold the answer.
TEST_F(EventSender, OversizedAnswerIsAFailedDelivery) {
  struct Case {
    std::string name, head;
    std::size_t filler;  // bytes of 'z' after head
    std::string suffix, wantLog;
  } cases[] = {
      {"head over 1 MiB", "HTTP/1.1 200 OK\r\nX-Big: ", 2 << 20, "\r\n\r\n",
       "Recieved failure response. Err: http: response header too large"},
      {"body to the end over 16 MiB", "HTTP/1.1 200 OK\r\n\r\n", 17 << 20, "",
       "Recieved failure response. Err: http: response body too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    auto [listener, err] = common::namedpipes::CreatePipe(dir / "agent.sock", {});
    ASSERT_EQ(err, nullptr);
    std::thread agent([&, listener = listener] {
      auto [conn, acceptErr] = listener->Accept();
      if (acceptErr) return;
      if (!readRequestHead(*conn)) return;
      std::string block(1 << 20, 'z');
      if (conn->Write(c.head)) return;
      for (std::size_t left = c.filler; left > 0; left -= std::min(left, block.size())) {
        if (conn->Write(std::string_view(block).substr(0, std::min(left, block.size())))) return;
      }
      conn->Write(c.suffix);
      conn->Close();
    });
    deliver(dir / "agent.sock", "{}", "/b", {"/r"}, "txn-big");
    agent.join();
    EXPECT_TRUE(out_->WaitFor(c.wantLog)) << out_->Text();
  }
}

// A reload or a stop (the context cancelled) during a delivery: an agent that answers within the
// grace has its answer taken; one that does not answer is given up at the end of the grace, and
// the event is logged as abandoned, not as a failed exchange. The grace goes by a clock the test
// moves.
TEST_F(EventSender, CancellationLeavesTheDeliveryAGraceThenAbandonsIt) {
  auto time = std::make_shared<support::ManualTime>();
  support::ManualTimers timers(time);
  struct Case {
    std::string name;
    bool answers;  // the agent answers once the context has been cancelled
    std::chrono::milliseconds grace;
    std::string wantLog, notLog;
  } cases[] = {
      {"answered within the grace", true, std::chrono::seconds(30),
       "DEBUG  Event assetService sent to agentCore. Recieved response 200", "abandoned"},
      {"no answer", false, std::chrono::seconds(2),
       "WARN   Event assetService to agentCore abandoned: a reload or stop waited 2s for its "
       "answer",
       "Recieved failure response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = out_->Text().size();
    support::TempDir dir;
    auto [listener, err] = common::namedpipes::CreatePipe(dir / "agent.sock", {});
    ASSERT_EQ(err, nullptr);
    std::promise<void> requestIn, cancelled;
    std::thread agent([&, listener = listener] {
      auto [conn, acceptErr] = listener->Accept();
      if (acceptErr) return;
      if (!readRequestHead(*conn)) return;
      requestIn.set_value();
      cancelled.get_future().wait();
      if (c.answers) conn->Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      // Held open without an answer until the sender gives up.
      char buf[4096];
      while (!c.answers && !conn->Read(buf, sizeof buf).err) {
      }
      conn->Close();
    });
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    auto delivering = std::async(std::launch::async, [&, ctx = ctx] {
      deliver(dir / "agent.sock", "{}", "/b", {"/r"}, "txn-stopped", ctx, c.grace);
    });
    requestIn.get_future().wait();
    cancel();  // the grace starts here, its timer queued by the cancellation
    cancelled.set_value();
    if (!c.answers) {
      time->Advance(c.grace - std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(delivering.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
          << "given up before the end of the grace";
      time->Advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(delivering.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    agent.join();
    const std::string log = out_->Text().substr(before);
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << log;
    EXPECT_EQ(log.find(c.notLog), std::string::npos) << log;
  }
}

TEST_F(EventSender, SendRequestGivesTheAgentsResponse) {
  AgentPeer agent(dir_, {"--status", "503"});
  ASSERT_TRUE(agent.Running());
  // Dials by hand and calls sendRequest directly, because deliver returns nothing and the response
  // could not be examined through it. The test therefore also closes the connection itself.
  auto [conn, err] = common::namedpipes::DialPipe(agent.Socket(), std::chrono::seconds(60));
  ASSERT_EQ(err, nullptr);
  auto [resp, sendErr] =
      sendRequest("/errors/path", "creation failed", conn, "/errors", {}, "vexmoor-plugin");
  ASSERT_EQ(sendErr, nullptr) << common::errors::Text(sendErr);
  EXPECT_EQ(resp->Status, 503);
  EXPECT_EQ(resp->TransactionID, "vexmoor-plugin");  // the peer echoes the request's id
  conn->Close();
  ASSERT_EQ(agent.Requests().size(), 1u);
  // The payload is plain text and not JSON, and it must reach the header unchanged.
  EXPECT_NE(agent.Requests()[0].find("Pellamore-Plugin-Task-Body: creation failed\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace handler
