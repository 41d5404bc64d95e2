// The supervisor's parts inside the test process: what a generation starts, how a listener ends,
// and the file-system relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "events/testing/channel_watcher.h"
#include "handler/agent_peer_process.h"
#include "handler/server_fixture.h"
#include "support/cancelled_context.h"
#include "support/temp_dir.h"

namespace handler {
namespace {

namespace sync = common::sync;
using namespace std::chrono_literals;
using testing::AgentPeer;
using ::testing::HasSubstr;
using testing::ServerFixture;

model::Event eventOf(const std::string& type, const std::string& name = "") {
  model::Event e;
  e.Type = type;
  e.Name = name;
  return e;
}

// The braces fill EventMetadata by position, so the arguments follow the order in which its fields
// are declared: type, data, transaction.
std::shared_ptr<model::EventMetadata> record(std::string type, std::string data, std::string txn) {
  return std::make_shared<model::EventMetadata>(
      model::EventMetadata{std::move(type), std::move(data), std::move(txn)});
}

// A server whose events go to an agent peer in a temporary directory.
struct serverWithAgent {
  explicit serverWithAgent(const std::string& logName) : peer(dir), f(logName, agentConfig()) {
    // The socket must be set before the first call of Server(), which builds the server from the
    // fixture's fields as they are at that moment.
    f.Sockets.pluginToAgent = peer.Socket();
  }
  static model::Config agentConfig() {
    model::Config cfg;
    cfg.AgentPath.Data = "/vexmoors/data";
    return cfg;
  }
  // The order of these members matters. The peer needs the directory and the constructor needs the
  // peer's socket. Destruction runs in reverse, so the server's tasks are stopped and awaited
  // while the agent and its directory still exist.
  support::TempDir dir;
  AgentPeer peer;
  ServerFixture f;
};

// Of the five events only the two of type net get a listener here. The one with an empty type and
// the one typed Disk, with a capital letter, must leave no trace in the log. Both have names
// containing "ignored", so one check at the end covers them.
TEST(Supervisor, GenerationStartsAListenerPerWatchedEventEachWithItsOwnIdentifier) {
  model::Config cfg;
  cfg.Events = {eventOf("net", "first"), eventOf("", "ignored"), eventOf("net", "second"),
                eventOf("filesystem", "elsewhere"), eventOf("Disk", "ignored too")};
  ServerFixture f("supervisor-start", cfg);
  {
    auto gen = f.Server()->NewGeneration(f.Ctx);
    f.Server()->start(*gen, nullptr, "vexmoor-plugin");
    // Stop joins the tasks, so the log read after this block already holds their closing lines and
    // needs no waiting.
    gen->Stop();
    EXPECT_TRUE(gen->Wait().Wait(support::CancelledContext()));  // every task has ended
  }

  const std::string log = f.Logs->Text();
  // The first group takes the 36-character identifier and the second the event name, which is
  // printed first inside the braces. Excluding newlines in between keeps an identifier from being
  // paired with the event of a later line.
  const std::regex listening(" ([0-9a-f-]{36}) [^\n]*Listening for event: \\{(\\w+) ");
  std::set<std::string> ids, names;
  for (std::sregex_iterator it(log.begin(), log.end(), listening), end; it != end; ++it) {
    ids.insert((*it)[1]);
    names.insert((*it)[2]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"first", "second"}));
  // Equal identifiers would collapse in the set, so a size of 2 shows that the two listeners do
  // not share one.
  EXPECT_EQ(ids.size(), 2u) << log;
  // Refused by the dispatcher, logged under the event's identifier, and still listened for.
  EXPECT_THAT(log, HasSubstr("watch failed for event: {first [] "));
  EXPECT_THAT(log, HasSubstr("Error unsupported event type: net, event: {second"));
  // Two event listeners and the idle registry cold-start listener, all ended.
  std::size_t closed = 0;
  for (auto at = log.find("Closing listener for event : "); at != std::string::npos;
       at = log.find("Closing listener for event : ", at + 1)) {
    ++closed;
  }
  EXPECT_EQ(closed, 3u) << log;
  // Events print as name, plugin paths, broker path and type. The registry listener has the first
  // three empty, which gives "{ []  registry" with two spaces before the type.
  EXPECT_THAT(log, HasSubstr("Closing listener for event : { []  registry "));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("ignored")));
}

TEST(Supervisor, ListenerForwardsEachRecordUnderItsIdentifierAndEndsOnAClosedChannel) {
  serverWithAgent s("supervisor-listener");
  ServerFixture& f = s.f;
  AgentPeer& peer = s.peer;
  auto watcher = std::make_shared<events::testing::ChannelWatcher>();
  model::Event event = eventOf("disk", "disks");
  event.BrokerPath = "/broker";
  event.PluginPaths = {"/p"};

  // listenForEvents returns only when listening ends, so it runs on its own thread while the test
  // feeds the channel.
  std::thread listener([&] { f.Server()->listenForEvents(f.Ctx, event, watcher, "start-id"); });
  ASSERT_TRUE(watcher->channel.Send(f.Ctx, record("assetDisk", "", "first-id")));
  ASSERT_TRUE(watcher->channel.Send(f.Ctx, record("assetDisk", "[1]", "second-id")));
  // Both requests are awaited before the channel is closed, so the test does not depend on what
  // happens to a record still queued at that point.
  ASSERT_TRUE(support::Eventually([&] { return peer.Requests().size() == 2; }));
  watcher->channel.Close();
  // The context is still live here, so the join returns only if the closed channel alone ends the
  // listener.
  listener.join();

  auto requests = peer.Requests();
  EXPECT_THAT(requests[0], HasSubstr("\r\nX-Request-Id: first-id\r\n"));
  EXPECT_THAT(requests[1],
              HasSubstr("\r\nPellamore-Plugin-Task-Body: [1]\r\nX-Request-Id: second-id\r\n"));
  EXPECT_THAT(requests[1], HasSubstr("\r\nPellamore-Plugin-Broker-Path: /broker\r\n"));
  const std::string log = f.Logs->Text();
  EXPECT_THAT(log, HasSubstr(" second-id handler/"));
  // The closing message carries second-id, the identifier of the last record, and not the start-id
  // the listener was given.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(" second-id [^\n]*Unable to fetch Data Listener channel for "
                      "\\{disks \\[/p\\] /broker disk [^\n]*Probably sender has "
                      "closed the channel. Return\n")))
      << log;
}

TEST(Supervisor, RelaySendsFileSystemRecordsUnderItsOwnIdentifier) {
  serverWithAgent s("supervisor-relay");
  ServerFixture& f = s.f;
  AgentPeer& peer = s.peer;
  auto relay = std::make_shared<model::EventMetadataChan>(0);
  std::thread relaying([&] { f.Server()->listenFSOEvents(f.Ctx, relay, "relay-id"); });

  model::Event watched = eventOf("filesystem", "logs");
  watched.PluginPaths = {"/fs/a", "/fs/b"};
  watched.API.Path = "/var/log/<app>";
  // The unreadable record goes first on purpose. The request for the next one shows that the relay
  // carries on after a parse failure, and the count of one shows that the bad record was not sent.
  ASSERT_TRUE(relay->Send(f.Ctx, record("filesystem", "{not json", "")));
  ASSERT_TRUE(
      relay->Send(f.Ctx, record("filesystem", common::json::Marshal(watched), "record-id")));
  ASSERT_TRUE(support::Eventually([&] { return peer.Requests().size() == 1; }));
  const std::string request = peer.Requests()[0];
  EXPECT_THAT(request, HasSubstr("\r\nPellamore-Plugin-Resource-Path: "
                                 "/fs/a\r\nPellamore-Plugin-Resource-Path: /fs/b\r\n"));
  // The expected body comes from the same Marshal call as the record, so this checks that the text
  // passes through unchanged, whatever form Marshal gives to the angle brackets in the path.
  EXPECT_THAT(
      request,
      HasSubstr("\r\nPellamore-Plugin-Task-Body: " + common::json::Marshal(watched) + "\r\n"));
  // Unlike the listener, which takes over each record's identifier, the relay ignores record-id
  // and sends its own.
  EXPECT_THAT(request, HasSubstr("\r\nX-Request-Id: relay-id\r\n"));
  EXPECT_THAT(request, ::testing::Not(HasSubstr("Broker-Path")));
  EXPECT_THAT(
      f.Logs->Text(),
      HasSubstr("Unable to Parse Data Error while unmarshaling the EventDataBytes : Error : "));

  // A record to be sent after a delay is dropped when the relay's context ends meanwhile.
  watched.DelayInSecToSendEvent = 600;
  ASSERT_TRUE(relay->Send(f.Ctx, record("filesystem", common::json::Marshal(watched), "")));
  // Waiting for this line places the cancellation inside the delay. Without it the context might
  // end before the relay had taken up the record. The join then has to return without the 600
  // seconds passing.
  ASSERT_TRUE(f.Logs->WaitFor("Sleeping for 600 seconds to send logs event"));
  f.Cancel();
  relaying.join();
  EXPECT_EQ(peer.Requests().size(), 1u);
}

}  // namespace
}  // namespace handler

namespace handler {
namespace {

// Every task a generation starts, its own and its dispatchers', ends and is joined by one Stop;
// the dispatchers are let go only after.
TEST(Generation, OneStopCancelsWaitsAndJoinsEveryTask) {
  auto cfg = std::make_shared<const model::Config>();
  Generation gen(cfg, common::sync::Background(), events::ThreadStarter());
  EXPECT_EQ(gen.Config(), cfg);
  std::atomic<int> ended{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(gen.Spawn([&] {
      gen.Ctx().Wait();
      ++ended;
    }),
              nullptr);
  }
  // A dispatcher counts its watcher in the generation's wait group itself.
  gen.Wait().Add(1);
  gen.Starter()([&] {
    common::sync::WaitGroup::Doer done(gen.Wait());
    gen.Ctx().Wait();
    ++ended;
  });
  auto dispatcher = std::make_shared<events::testing::ChannelWatcher>();
  std::weak_ptr<events::testing::ChannelWatcher> kept = dispatcher;
  gen.Keep(std::move(dispatcher));
  EXPECT_FALSE(kept.expired());

  gen.Stop();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(gen.Ctx().Cancelled());
  EXPECT_TRUE(kept.expired());
  gen.Stop();  // a second stop finds nothing left
}

TEST(Generation, ATaskThatCannotStartGivesItsCountBack) {
  // Throws the kind of exception std::thread throws when the system refuses a new thread, so the
  // failure can be produced without exhausting anything.
  auto outOfThreads = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  Generation gen(std::make_shared<const model::Config>(), common::sync::Background(), outOfThreads);
  auto err = gen.Spawn([] {});
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Error(), HasSubstr("Resource temporarily unavailable"));
  // The cancelled context makes Wait report at once whether the count is zero. A count left behind
  // by the failed start would keep a later wait from ever completing.
  EXPECT_TRUE(gen.Wait().Wait(support::CancelledContext()));
  // Spawn turns the failure into a returned error, while Starter lets the exception through to its
  // caller.
  EXPECT_THROW(gen.Starter()([] {}), std::system_error);
}

}  // namespace
}  // namespace handler
