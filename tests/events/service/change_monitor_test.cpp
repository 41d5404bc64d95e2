// The service listing's reuse: the bus messages read from the service manager, the connection
// to it (against a scripted stand-in on a socket), the unit-file watch and the monitor that
// decides whether a poll lists.
#include "events/service/change_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "events/service/bus_message.h"
#include "events/service/manager_bus.h"
#include "events/service/testing/fixtures.h"
#include "events/service/unit_file_watch.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

using namespace std::chrono_literals;
using bus::Encode;
using bus::Header;
using bus::MessageReader;
using bus::MessageType;
using bus::Outgoing;

Outgoing managerSignal(const std::string& member, uint32_t serial = 7) {
  Outgoing m;
  m.type = MessageType::Signal;
  m.serial = serial;
  m.path = "/org/freedesktop/systemd1";
  m.interface = "org.freedesktop.systemd1.Manager";
  m.member = member;
  return m;
}

Outgoing replyOf(MessageType type, uint32_t replySerial) {
  Outgoing m;
  m.type = type;
  m.serial = 100;
  m.replySerial = replySerial;
  if (type == MessageType::Error) m.errorName = "org.freedesktop.DBus.Error.AccessDenied";
  return m;
}

// The manager's answer to a unit list call: each unit with the active state given, the other
// columns as systemd fills them.
Outgoing unitList(const std::map<std::string, std::string>& states, uint32_t replySerial = 1) {
  Outgoing m = replyOf(MessageType::MethodReturn, replySerial);
  m.signature = "a(ssssssouso)";
  bus::BodyWriter body;
  const auto array = body.BeginArray(8);
  for (const auto& [name, active] : states) {
    body.Align(8);
    for (const std::string& text :
         {name, std::string("Description of ") + name, std::string("loaded"), active,
          std::string("running"), std::string(), "/org/freedesktop/systemd1/unit/" + name}) {
      body.String(text);
    }
    body.U32(0);
    body.String("");
    body.String("/");
  }
  body.EndArray(array);
  m.body = body.Bytes();
  return m;
}

Header received(const Outgoing& m) {
  MessageReader reader;
  const std::string bytes = Encode(m);
  reader.Feed(bytes.data(), bytes.size());
  auto h = reader.Next();
  if (!h) throw std::runtime_error("message not read back");
  return *h;
}

std::vector<Header> readAll(MessageReader& reader) {
  std::vector<Header> out;
  while (auto h = reader.Next()) out.push_back(*h);
  return out;
}

TEST(BusMessageReader, SplitsAStreamFedInAnyPiecesIntoItsMessages) {
  Outgoing changed = managerSignal("PropertiesChanged");
  changed.interface = "org.freedesktop.DBus.Properties";
  changed.signature = "sa{sv}as";
  // 47 bytes: the interface name's length, name and padding, then two zero bytes.
  const char interface[] = "\x1e\0\0\0org.freedesktop.systemd1.Unit\0\0\0\0\0\0\0\0\0\0\0\0";
  changed.body = std::string(interface, sizeof interface - 1) + std::string(2, '\0');
  const std::string stream = Encode(changed) + Encode(replyOf(MessageType::MethodReturn, 1)) +
                             Encode(managerSignal("UnitNew", 8));
  for (std::size_t piece : {std::size_t(1), std::size_t(7), stream.size()}) {
    SCOPED_TRACE(piece);
    MessageReader reader;
    std::vector<Header> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      auto more = readAll(reader);
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, MessageType::Signal);
    EXPECT_EQ(got[0].member, "PropertiesChanged");
    EXPECT_EQ(got[0].serial, 7u);
    EXPECT_EQ(got[1].type, MessageType::MethodReturn);
    EXPECT_EQ(got[1].replySerial, 1u);
    EXPECT_EQ(got[1].member, "");
    EXPECT_EQ(got[2].member, "UnitNew");
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(BusMessageReader, ReadsBigEndianMessagesAndSkipsUnknownTypes) {
  // A signal "Reloading" from a big-endian peer, by hand: fixed header, then PATH and MEMBER.
  std::string big("B\x04\x00\x01", 4);
  big += std::string("\0\0\0\0\0\0\0\x09\0\0\0\x22", 12);
  big += std::string("\x01\x01o\0\0\0\0\x01/\0\0\0\0\0\0\0", 16);
  big += std::string("\x03\x01s\0\0\0\0\x09Reloading\0\0\0\0\0\0", 24);
  Outgoing unknown = managerSignal("Future");
  unknown.type = MessageType(9);
  const std::string stream = Encode(unknown) + big;
  MessageReader reader;
  reader.Feed(stream.data(), stream.size());
  auto got = readAll(reader);
  ASSERT_EQ(got.size(), 1u) << reader.Failed();
  EXPECT_EQ(got[0].member, "Reloading");
  EXPECT_EQ(got[0].serial, 9u);
}

TEST(BusMessageReader, FailsTheStreamOnAMessageItCannotFrame) {
  const std::string good = Encode(managerSignal("UnitNew"));
  auto with = [&](std::size_t at, std::string bytes) {
    std::string s = good;
    return s.replace(at, bytes.size(), bytes);
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"byte order mark", with(0, "x")},
      {"protocol version", with(3, "\x02")},
      {"message type 0", with(1, std::string(1, '\0'))},
      {"body longer than the cap", with(4, std::string("\0\0\0\x03", 4))},
      {"fields length cutting a field", with(12, "\x14")},
      {"string without its end", with(good.find("UnitNew") + 7, "x")},
      {"string length past the fields", with(good.find("UnitNew") - 4, "\x70")},
      {"signature of a container", with(good.find("\x03\x01s"), "\x03\x01a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageReader reader;
    reader.Feed(c.bytes.data(), c.bytes.size());
    const std::string more = Encode(managerSignal("UnitRemoved"));
    reader.Feed(more.data(), more.size());
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(BusUnitList, TheCallAsksForServiceUnitsAndTheAnswerGivesEachUnitsActiveState) {
  bus::BodyWriter call;
  call.StringArray({});
  call.StringArray({"*.service"});
  EXPECT_EQ(call.Bytes(), std::string("\0\0\0\0\x0e\0\0\0\x09\0\0\0*.service\0", 22));

  const Header reply = received(unitList({{"a.service", "active"}, {"b.service", "failed"}}));
  EXPECT_EQ(reply.signature, "a(ssssssouso)");
  const auto states = bus::DecodeUnitStates(reply);
  ASSERT_TRUE(states);
  EXPECT_EQ(*states,
            (std::map<std::string, std::string>{{"a.service", "active"}, {"b.service", "failed"}}));
  auto none = bus::DecodeUnitStates(received(unitList({})));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(BusUnitList, AnAnswerOfAnotherFormIsNotTaken) {
  const Header good = received(unitList({{"a.service", "active"}}));
  auto with = [&](auto change) {
    Header h = good;
    change(h);
    return h;
  };
  const struct {
    const char* what;
    Header reply;
  } cases[] = {
      {"other signature", with([](Header& h) { h.signature = "a(ssssss)"; })},
      {"no body", with([](Header& h) { h.body.clear(); })},
      {"cut in a unit", with([](Header& h) { h.body.resize(h.body.size() - 3); })},
      {"array longer than the body", with([](Header& h) { h.body[1] = '\x10'; })},
      {"array shorter than its units", with([](Header& h) { h.body[0] = char(h.body[0] - 8); })},
      {"string without its end", with([](Header& h) { h.body[8 + 4 + 9] = 'x'; })},
      {"big-endian read of a little-endian body", with([](Header& h) { h.littleEndian = false; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(bus::DecodeUnitStates(c.reply));
  }
}

// A stand-in for the service manager's private socket: it authenticates a client as told, reads
// its Subscribe call and then sends what the test asks.
class FakeManager {
 public:
  enum class Auth { Ok, Rejected, Silent };

  explicit FakeManager(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
  }
  ~FakeManager() {
    if (server_.joinable()) server_.join();
    Hangup();
    ::close(listener_);
  }

  // Serves the next connection on a thread of its own: authentication, then the Subscribe call,
  // answered with reply unless Silent.
  void Serve(Auth auth, std::optional<Outgoing> reply = replyOf(MessageType::MethodReturn, 1)) {
    if (server_.joinable()) server_.join();
    served = false;
    greeted = false;
    server_ = std::thread([this, auth, reply] {
      Hangup();
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return;
      conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      authLine = readUntil("\r\n");
      greeted = true;
      if (auth == Auth::Silent) return;
      write(auth == Auth::Ok ? "OK 0123456789abcdef0123456789abcdef\r\n" : "REJECTED EXTERNAL\r\n");
      if (auth != Auth::Ok) return;
      readUntil("BEGIN\r\n");
      MessageReader reader;
      while (true) {
        char c;
        if (::read(conn_, &c, 1) != 1) return;
        reader.Feed(&c, 1);
        if (auto h = reader.Next()) {
          call = *h;
          break;
        }
      }
      if (reply) {
        Outgoing r = *reply;
        r.replySerial = reply->replySerial ? call.serial : 0;
        write(Encode(r));
      }
      served = true;
    });
  }
  // Answers the next unit list call on a thread of its own: first sends before (signals, say),
  // then reply, answering the call, unless there is none.
  void AnswerList(std::optional<Outgoing> reply, std::vector<Outgoing> before = {}) {
    AnswerLists({reply}, before);
  }
  // The same for as many calls as replies, in turn (before goes with the first).
  void AnswerLists(std::vector<std::optional<Outgoing>> replies,
                   std::vector<Outgoing> before = {}) {
    if (server_.joinable()) server_.join();
    listCalls.clear();
    server_ = std::thread([this, replies, before] {
      MessageReader reader;
      for (std::size_t i = 0; i < replies.size(); ++i) {
        std::optional<Header> call;
        while (!call) {
          char c;
          if (::read(conn_, &c, 1) != 1) return;
          reader.Feed(&c, 1);
          while (auto h = reader.Next()) {
            if (h->member.starts_with("ListUnits")) call = *h;
          }
        }
        listCall = *call;
        listCalls.push_back(call->member);
        if (i == 0) {
          for (const auto& m : before) write(Encode(m));
        }
        if (replies[i]) {
          Outgoing r = *replies[i];
          r.replySerial = call->serial;
          write(Encode(r));
        }
      }
    });
  }
  void Join() {
    if (server_.joinable()) server_.join();
  }
  void Send(const Outgoing& m) { write(Encode(m)); }
  void SendRaw(const std::string& bytes) { write(bytes); }
  void Hangup() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

  // authLine and call are for the test thread after Join(); greeted may be read at any time.
  std::string authLine;
  Header call;
  Header listCall;
  std::vector<std::string> listCalls;  // the members of the list calls answered, in order
  std::atomic<bool> greeted{false};
  std::atomic<bool> served{false};

 private:
  // A client that went away ends what is sent, quietly: the test's own checks tell what was
  // missed, and an exception would end the test program from this thread.
  void write(const std::string& bytes) {
    std::string_view left(bytes);
    while (!left.empty()) {
      const ssize_t n = ::send(conn_, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      left.remove_prefix(std::size_t(n));
    }
  }
  std::string readUntil(const std::string& end) {
    std::string got;
    char c;
    while (!got.ends_with(end) && ::read(conn_, &c, 1) == 1) got += c;
    return got;
  }

  std::string path_;
  int listener_ = -1;
  int conn_ = -1;
  std::thread server_;
};

// The unit list as the safety net gets it: asked, read as it comes, taken.
struct unitListRead {
  std::map<std::string, std::string> states;
  common::errors::Error err;
  bool changed = false;  // a signal read on the way
};

class ManagerBusTest : public ::testing::Test {
 protected:
  unitListRead listUnits(std::chrono::nanoseconds limit) {
    unitListRead out;
    if (!bus.AskServiceUnits(limit)) {
      out.err = common::errors::New("not asked");
      return out;
    }
    std::optional<common::errors::Result<std::map<std::string, std::string>>> got;
    EXPECT_TRUE(support::Eventually([&] {
      out.changed = bus.Drain().changed || out.changed;
      got = bus.TakeServiceUnits();
      return got.has_value();
    }));
    if (got) common::errors::Tie(out.states, out.err) = std::move(*got);
    return out;
  }

  // Connects to the fake manager and reads until it has confirmed the subscription.
  void connectSubscribed() {
    manager.Serve(FakeManager::Auth::Ok);
    ASSERT_EQ(bus.Connect(socket, 10s), nullptr);
    ASSERT_TRUE(support::Eventually([&] {
      bus.Drain();
      return bus.Subscribed();
    }));
    manager.Join();
  }

  support::TempDir dir;
  std::string socket = dir / "private";
  FakeManager manager{socket};
  ManagerBus bus;
};

TEST_F(ManagerBusTest, SubscribesAndCountsEverySignalButANewJob) {
  manager.Serve(FakeManager::Auth::Ok);
  ASSERT_EQ(bus.Connect(socket, 10s), nullptr);
  // The connection waits for nothing: the answers are read as they come.
  EXPECT_FALSE(bus.Subscribed());
  EXPECT_FALSE(bus.AskServiceUnits(10s));
  ASSERT_TRUE(support::Eventually([&] {
    auto d = bus.Drain();
    EXPECT_FALSE(d.lost);
    EXPECT_FALSE(d.changed);
    return bus.Subscribed();
  }));
  manager.Join();
  EXPECT_EQ(manager.authLine, std::string(1, '\0') + "AUTH EXTERNAL 30\r\n");
  EXPECT_EQ(manager.call.type, MessageType::MethodCall);
  EXPECT_EQ(manager.call.member, "Subscribe");
  EXPECT_FALSE(bus.Drain().changed);
  for (const char* member :
       {"UnitNew", "UnitRemoved", "JobRemoved", "Reloading", "PropertiesChanged"}) {
    SCOPED_TRACE(member);
    manager.Send(managerSignal(member));
    ASSERT_TRUE(support::Eventually([&] { return bus.Drain().changed; }));
  }
  manager.Send(managerSignal("JobNew"));
  manager.Send(replyOf(MessageType::MethodReturn, 55));
  EXPECT_FALSE(bus.Drain().changed);

  // The manager going away (a restart) is a lost connection.
  manager.Hangup();
  ASSERT_TRUE(support::Eventually([&] { return bus.Drain().lost; }));
  EXPECT_FALSE(bus.Connected());
  EXPECT_FALSE(bus.Subscribed());
}

TEST_F(ManagerBusTest, ARefusedSubscriptionOrAStreamOutOfStepIsALostConnection) {
  manager.Serve(FakeManager::Auth::Ok, replyOf(MessageType::Error, 1));
  ASSERT_EQ(bus.Connect(socket, 10s), nullptr);
  ASSERT_TRUE(support::Eventually([&] { return bus.Drain().lost; }));
  manager.Join();
  EXPECT_FALSE(bus.Subscribed());

  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  // Bytes that are no message: what follows cannot be framed, so the connection is dropped.
  manager.SendRaw("x\x04\x01\x01not a message at all");
  ASSERT_TRUE(support::Eventually([&] { return bus.Drain().lost; }));
  EXPECT_FALSE(bus.Connected());
}

TEST_F(ManagerBusTest, AManagerThatRejectsOrDoesNotAnswerFailsTheConnectionInTime) {
  manager.Serve(FakeManager::Auth::Rejected);
  ASSERT_EQ(bus.Connect(socket, 10s), nullptr);
  ASSERT_TRUE(support::Eventually([&] { return bus.Drain().lost; }));
  EXPECT_FALSE(bus.Connected());
  manager.Join();

  // Silent: the connection stands until the limit, then is lost; no call waits for it (on a
  // clock that stands still, a wait for the answer would never end).
  auto time = std::make_shared<support::ManualTime>();
  ManagerBus timed(time);
  manager.Serve(FakeManager::Auth::Silent);
  ASSERT_EQ(timed.Connect(socket, 300ms), nullptr);
  ASSERT_TRUE(support::Eventually([&] { return manager.greeted.load(); }));
  EXPECT_FALSE(timed.Drain().lost);
  time->Advance(299ms);
  EXPECT_FALSE(timed.Drain().lost);
  EXPECT_TRUE(timed.Connected());
  time->Advance(1ms);
  EXPECT_TRUE(timed.Drain().lost);
  EXPECT_FALSE(timed.Connected());
  manager.Join();

  EXPECT_NE(bus.Connect(dir / "missing", 10s), nullptr);
  EXPECT_FALSE(bus.Connected());
}

TEST_F(ManagerBusTest, ListsServiceUnitsAndKeepsTheSignalsThatCameMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());

  manager.AnswerList(unitList({{"a.service", "active"}, {"b.service", "inactive"}}));
  auto got = listUnits(10s);
  manager.Join();
  ASSERT_EQ(got.err, nullptr) << got.err->Error();
  EXPECT_EQ(got.states, (std::map<std::string, std::string>{{"a.service", "active"},
                                                            {"b.service", "inactive"}}));
  EXPECT_FALSE(got.changed);
  EXPECT_EQ(manager.listCall.type, MessageType::MethodCall);
  EXPECT_EQ(manager.listCall.signature, "asas");
  EXPECT_FALSE(bus.Drain().changed);

  // A signal read with the answer is a change all the same.
  manager.AnswerList(unitList({}), {managerSignal("UnitNew")});
  got = listUnits(10s);
  manager.Join();
  ASSERT_EQ(got.err, nullptr) << got.err->Error();
  EXPECT_TRUE(got.states.empty());
  EXPECT_TRUE(got.changed);
  EXPECT_FALSE(bus.Drain().changed);

  // A big machine's list, over a megabyte, comes whole.
  std::map<std::string, std::string> many;
  for (int i = 0; i < 8000; ++i) many["unit-" + std::to_string(i) + ".service"] = "active";
  ASSERT_GT(Encode(unitList(many)).size(), std::size_t(1) << 20);
  manager.AnswerList(unitList(many));
  got = listUnits(10s);
  manager.Join();
  ASSERT_EQ(got.err, nullptr) << got.err->Error();
  EXPECT_EQ(got.states, many);

  // Refused, or answered with something else: no list; the connection stays.
  for (const Outgoing& answer :
       {replyOf(MessageType::Error, 1), replyOf(MessageType::MethodReturn, 1)}) {
    manager.AnswerList(answer);
    got = listUnits(10s);
    manager.Join();
    EXPECT_NE(got.err, nullptr);
    EXPECT_TRUE(bus.Connected());
  }

  // No answer in time: the connection is given up, as an answer would now come out of step.
  manager.AnswerList(std::nullopt);
  got = listUnits(200ms);
  ASSERT_NE(got.err, nullptr);
  EXPECT_NE(got.err->Error().find("no answer"), std::string::npos) << got.err->Error();
  EXPECT_TRUE(bus.Drain().lost);
  EXPECT_FALSE(bus.Connected());
  manager.Join();
}

// The digest of an answer tells the same bytes from any other, so that an answer seen before
// need not be decoded again; one not yet come, refused or of another form has none.
TEST_F(ManagerBusTest, AnAnswersDigestTellsTheSameUnitListFromAnother) {
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  EXPECT_EQ(bus.ServiceUnitsDigest(), std::nullopt);
  const auto digestOf = [&](const std::optional<Outgoing>& answer) {
    manager.AnswerList(answer);
    EXPECT_TRUE(bus.AskServiceUnits(10s));
    std::optional<LongDigest> digest;
    EXPECT_TRUE(support::Eventually([&] {
      bus.Drain();
      digest = bus.ServiceUnitsDigest();
      return digest || bus.TakeServiceUnits();
    }));
    manager.Join();
    bus.ForgetServiceUnits();
    EXPECT_EQ(bus.ServiceUnitsDigest(), std::nullopt);
    return digest;
  };
  const std::map<std::string, std::string> units = {{"a.service", "active"},
                                                    {"b.service", "inactive"}};
  const auto first = digestOf(unitList(units));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(digestOf(unitList(units)), first);
  EXPECT_NE(digestOf(unitList({{"a.service", "active"}, {"b.service", "failed"}})), first);
  EXPECT_NE(digestOf(unitList({{"a.service", "active"}})), first);
  EXPECT_EQ(digestOf(replyOf(MessageType::Error, 1)), std::nullopt);
  EXPECT_EQ(digestOf(replyOf(MessageType::MethodReturn, 1)), std::nullopt);
}

// A manager before the call by patterns answers it as unknown: the whole unit list is asked for
// instead, on that connection from then on, and only its services are taken.
TEST_F(ManagerBusTest, AManagerWithoutTheCallByPatternsIsAskedForItsWholeUnitList) {
  support::LogCapture log(common::runtime::logger::INFO);
  Outgoing unknown = replyOf(MessageType::Error, 1);
  unknown.errorName = "org.freedesktop.DBus.Error.UnknownMethod";
  const std::map<std::string, std::string> services = {{"a.service", "active"},
                                                       {"b.service", "failed"}};
  std::map<std::string, std::string> all = services;
  all["c.socket"] = "active";
  all["d.target"] = "inactive";
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    manager.AnswerLists({unknown, unitList(all)});
    auto got = listUnits(10s);
    manager.Join();
    ASSERT_EQ(got.err, nullptr) << got.err->Error();
    EXPECT_EQ(got.states, services);
    EXPECT_EQ(manager.listCalls, (std::vector<std::string>{"ListUnitsByPatterns", "ListUnits"}));
    EXPECT_EQ(manager.listCall.signature, "");

    manager.AnswerList(unitList(all));
    got = listUnits(10s);
    manager.Join();
    ASSERT_EQ(got.err, nullptr) << got.err->Error();
    EXPECT_EQ(got.states, services);
    EXPECT_EQ(manager.listCalls, std::vector<std::string>{"ListUnits"});
    // A new connection (the manager may have been upgraded) asks by patterns again.
    ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  }
  EXPECT_EQ(log.Count("no unit list by patterns"), 1u) << log.Text();

  // Any other refusal is no list, and no second call.
  manager.AnswerLists({replyOf(MessageType::Error, 1)});
  auto got = listUnits(10s);
  manager.Join();
  EXPECT_NE(got.err, nullptr);
  EXPECT_EQ(manager.listCalls, std::vector<std::string>{"ListUnitsByPatterns"});
}

TEST(UnitFileStamp, ChangesWithWhatTheListingWouldReadAndTellsAFreshChangeApart) {
  testing::UnitRoots roots;
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  roots.Write("lib/systemd/system/b.service", "[Service]\n");
  roots.Write("run/systemd/journal/x", "");
  const auto stamp = [&] { return StampUnitFiles(roots.Roots(), 0s); };
  UnitFileStamp last = stamp();
  EXPECT_TRUE(last.settled);
  EXPECT_EQ(stamp(), last);

  const struct {
    const char* what;
    std::function<void()> act;
    bool changes;
  } steps[] = {
      {"other file written", [&] { roots.Write("run/systemd/journal/x", "more"); }, false},
      {"unit file written", [&] { roots.Write("lib/systemd/system/a.service", "[Unit]\n"); }, true},
      {"unit file added", [&] { roots.Write("etc/systemd/system/c.service", ""); }, true},
      {"link to a unit file",
       [&] {
         roots.Link("etc/systemd/system/x.wants/b.service",
                    roots.Path("lib/systemd/system/b.service"));
       },
       true},
      {"link to a directory (not followed)",
       [&] { roots.Link("etc/systemd/system/all.d", roots.Path("lib/systemd/system")); }, false},
      {"file behind the link written",
       [&] { roots.Write("lib/systemd/system/b.service", "[Service]\nUser=x\n"); }, true},
      {"mode changed",
       [&] {
         std::filesystem::permissions(roots.Path("etc/systemd/system/c.service"),
                                      std::filesystem::perms::owner_read);
       },
       true},
      {"unit file removed",
       [&] { std::filesystem::remove(roots.Path("lib/systemd/system/a.service")); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const UnitFileStamp now = stamp();
    EXPECT_EQ(now != last, step.changes);
    last = now;
  }
  // Files changed within the margin cannot be told from a change in the same clock tick.
  EXPECT_FALSE(StampUnitFiles(roots.Roots(), 1h).settled);
}

// A check of one part stats that part's files only, beside the links and the files of more than
// one name; every change of a name shows at any part, and every change at all within as many
// checks as there are parts.
TEST(UnitFileStamp, ACheckOfOnePartSeesEveryNameAtOnceAndEveryFileWithinAllParts) {
  testing::UnitRoots roots;
  support::TempDir outside;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (const auto& n : names) roots.Write("lib/systemd/system/" + n + ".service", "[Service]\n");
  roots.Link("etc/systemd/system/x.wants/b.service", roots.Path("lib/systemd/system/b.service"));
  UnitFileStamp stamp;
  const auto restamp = [&] { stamp = StampUnitFiles(roots.Roots(), 0s, 3); };
  // The parts whose check sees that the files are no longer as stamped.
  const auto partsSeeing = [&] {
    std::size_t seeing = 0;
    for (std::size_t part = 0; part < stamp.parts.size(); ++part) {
      seeing += UnitFilesAsStamped(roots.Roots(), stamp, part) ? 0 : 1;
    }
    return seeing;
  };
  restamp();
  ASSERT_GE(stamp.parts.size(), 3u);
  EXPECT_EQ(partsSeeing(), 0u);
  // A check that counts its part modulo the parts goes round them all.
  EXPECT_TRUE(UnitFilesAsStamped(roots.Roots(), stamp, stamp.parts.size() * 7 + 1));

  const struct {
    const char* what;
    std::function<void()> act;
    bool everyPart;  // else the one part of the file
  } steps[] = {
      {"unit file written", [&] { roots.Write("lib/systemd/system/c.service", "[Unit]\n"); },
       false},
      {"mode changed",
       [&] {
         std::filesystem::permissions(roots.Path("lib/systemd/system/e.service"),
                                      std::filesystem::perms::owner_read);
       },
       false},
      // Its link count reaches no watch of the roots: only the stat tells.
      {"hard link made from outside",
       [&] {
         std::filesystem::create_hard_link(roots.Path("lib/systemd/system/d.service"),
                                           outside / "d.service");
       },
       false},
      {"written through the outside name (a file of two names, stat'ed at every check)",
       [&] { outside.Write("d.service", "[Service]\nUser=x\n"); }, true},
      {"file behind a link written",
       [&] { roots.Write("lib/systemd/system/b.service", "[Service]\nUser=y\n"); }, true},
      {"unit file added", [&] { roots.Write("etc/systemd/system/new.service", ""); }, true},
      {"unit file removed",
       [&] { std::filesystem::remove(roots.Path("lib/systemd/system/a.service")); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(partsSeeing(), step.everyPart ? stamp.parts.size() : 1u);
    restamp();
    EXPECT_EQ(partsSeeing(), 0u);
  }
}

// A stamp before a listing with the watch's help takes the clean directories as the last stamp
// had them, but for the files stat'ed at every check; the safety net's check against it still
// sees what the watch did not tell of.
TEST(UnitFileStamp, TakesCleanDirectoriesFromTheLastStampButForLinksAndFilesOfOtherNames) {
  const struct {
    const char* what;
    std::function<void(testing::UnitRoots&, support::TempDir&)> act;
    bool seenWhenClean;  // whether the stamp with the directories clean differs from the last
  } cases[] = {
      {"a unit file written",
       [](auto& roots, auto&) { roots.Write("lib/systemd/system/a.service", "[Unit]\nX=1\n"); },
       false},
      {"a unit file added",
       [](auto& roots, auto&) { roots.Write("lib/systemd/system/c.service", ""); }, false},
      {"a link's target written",
       [](auto&, auto& outside) { outside.Write("target.service", "[Unit]\nX=1\n"); }, true},
      {"written through another name",
       [](auto&, auto& outside) { outside.Write("other.service", "[Unit]\nX=1\n"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::UnitRoots roots;
    support::TempDir outside;
    roots.Write("lib/systemd/system/a.service", "[Service]\n");
    roots.Write("lib/systemd/system/h.service", "[Service]\n");
    std::filesystem::create_hard_link(roots.Path("lib/systemd/system/h.service"),
                                      outside / "other.service");
    roots.Link("etc/systemd/system/l.service", outside.Write("target.service", "[Service]\n"));
    const UnitFileStamp last = StampUnitFiles(roots.Roots(), 0s);
    CleanDirectories clean, none;
    clean.Reset(std::vector<std::string>{roots.Path("lib/systemd/system"),
                                         roots.Path("etc/systemd/system")});
    EXPECT_EQ(StampUnitFiles(roots.Roots(), 0s, SIZE_MAX, &last, &clean), last);

    c.act(roots, outside);
    const UnitFileStamp kept = StampUnitFiles(roots.Roots(), 0s, SIZE_MAX, &last, &clean);
    EXPECT_EQ(kept != last, c.seenWhenClean);
    EXPECT_NE(StampUnitFiles(roots.Roots(), 0s, SIZE_MAX, &last, &none), last);
    // What the stamp took as it was, the net's check sees.
    EXPECT_EQ(UnitFilesAsStamped(roots.Roots(), kept, 0), c.seenWhenClean);
  }
}

TEST(UnitFileWatch, SeesUnitFilesAndDirectoriesAnywhereUnderTheRootsAndNothingElse) {
  testing::UnitRoots roots;
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  roots.Write("run/systemd/journal/streams/8:1", "");
  UnitFileWatch watch(roots.Roots());
  EXPECT_TRUE(watch.Changed());  // set up: nothing known yet
  EXPECT_FALSE(watch.Changed());

  const struct {
    const char* what;
    std::function<void()> act;
    bool changed;
  } steps[] = {
      {"unit file written",
       [&] { roots.Write("lib/systemd/system/a.service", "[Service]\nUser=x\n"); }, true},
      {"other file", [&] { roots.Write("run/systemd/journal/streams/8:2", "x"); }, false},
      {"other file removed",
       [&] { std::filesystem::remove(roots.Path("run/systemd/journal/streams/8:2")); }, false},
      {"unit file removed",
       [&] { std::filesystem::remove(roots.Path("lib/systemd/system/a.service")); }, true},
      {"directory made",
       [&] { std::filesystem::create_directories(roots.Path("etc/systemd/system/x.wants")); },
       true},
      {"unit link in the new directory",
       [&] { roots.Link("etc/systemd/system/x.wants/b.service", "/lib/systemd/system/b.service"); },
       true},
      {"mode of a unit file",
       [&] {
         roots.Write("etc/systemd/system/c.service", "");
         EXPECT_TRUE(watch.Changed());
         std::filesystem::permissions(roots.Path("etc/systemd/system/c.service"),
                                      std::filesystem::perms::none);
       },
       true},
      {"root made later",
       [&] { std::filesystem::create_directories(roots.Path("snap/core/units")); }, true},
      {"unit file in it", [&] { roots.Write("snap/core/units/d.service", ""); }, true},
      {"directory moved",
       [&] { std::filesystem::rename(roots.Path("snap/core"), roots.Path("snap/core2")); }, true},
      {"unit file under its new name", [&] { roots.Write("snap/core2/units/e.service", ""); },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(watch.Changed(), step.changed);
    EXPECT_FALSE(watch.Changed());
  }
}

// What the watch cannot follow is doubt, never silence: a queue that overflowed, or more
// directories than it watches.
TEST(UnitFileWatch, AnOverflowedQueueOrTooManyDirectoriesIsAChange) {
  testing::UnitRoots roots;
  std::filesystem::create_directories(roots.Path("lib/systemd/system"));
  UnitFileWatch watch(roots.Roots());
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed());
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  std::size_t queued = 16384;
  limit >> queued;
  if (queued <= 100'000) {
    // Files not named like unit files: only the overflow can make this a change.
    const std::string dir = roots.Path("lib/systemd/system/");
    for (std::size_t i = 0; i <= queued; ++i) std::ofstream(dir + "f" + std::to_string(i));
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
    roots.Write("lib/systemd/system/after.service", "");
    EXPECT_TRUE(watch.Changed());
  }

  testing::UnitRoots crowded;
  for (std::size_t i = 0; i < UnitFileWatch::kMaxWatches; ++i) {
    std::filesystem::create_directories(
        crowded.Path("snap/d" + std::to_string(i / 100) + "/" + std::to_string(i)));
  }
  UnitFileWatch tooMany(crowded.Roots());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tooMany.Changed());
}

class ChangeMonitorTest : public ::testing::Test {
 protected:
  // Asks the monitor at the clock's second t and, when it wants a listing, reports one taken.
  bool reusedAt(int64_t t) { return reusedAt(monitor, t); }
  bool reusedAt(ChangeMonitor& m, int64_t t) {
    time->Set(t * 1s);
    const bool reused = m.Unchanged();
    if (!reused) m.Listed(listing);
    return reused;
  }
  ServiceSnapshot listingOf(const std::map<std::string, std::string>& statuses) {
    ServiceSnapshot out;
    for (const auto& [name, status] : statuses) {
      out[name].Name = name;
      out[name].ServiceStatus = status;
    }
    return out;
  }
  // Connects and lists until the monitor reuses, as it does once its subscription is confirmed.
  // (The answers to the authentication and the subscription are read at the polls that follow;
  // the first poll that finds the subscription confirmed lists once more.)
  void startAt0(ChangeMonitor& m) {
    manager.Serve(FakeManager::Auth::Ok);
    EXPECT_FALSE(reusedAt(m, 0));
    ASSERT_TRUE(support::Eventually([&] { return reusedAt(m, 1); }));
    manager.Join();
  }

  support::TempDir dir;
  testing::UnitRoots roots;
  std::string socket = dir / "private";
  FakeManager manager{socket};
  std::shared_ptr<support::ManualTime> time = std::make_shared<support::ManualTime>();
  ChangeMonitorOptions options{
      .busSocket = socket, .refresh = 60s, .answerLimit = 10s, .stampSettle = 0s};
  ChangeMonitor monitor{time, roots.Paths(), options};
  // What the listing gives, as the monitor is told.
  ServiceSnapshot listing = listingOf({{"a.service", "running"}, {"b.service", "stopped"}});
};

TEST_F(ChangeMonitorTest, ReusesUntilASignalOrAFileChange) {
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  startAt0(monitor);
  EXPECT_TRUE(reusedAt(2));
  EXPECT_TRUE(reusedAt(30));

  manager.Send(managerSignal("JobRemoved"));
  ASSERT_TRUE(support::Eventually([&] { return !reusedAt(31); }));
  EXPECT_TRUE(reusedAt(32));

  roots.Write("etc/systemd/system/new.service", "[Service]\n");
  EXPECT_FALSE(reusedAt(40));
  EXPECT_TRUE(reusedAt(41));

  // A change stays known until a listing succeeds.
  manager.Send(managerSignal("UnitNew"));
  time->Set(50s);
  ASSERT_TRUE(support::Eventually([&] { return !monitor.Unchanged(); }));
  EXPECT_FALSE(monitor.Unchanged());
  monitor.Listed(listing);
  EXPECT_TRUE(reusedAt(51));

  // The manager restarting drops the connection: a listing at once, and another once the new
  // subscription is confirmed.
  manager.Serve(FakeManager::Auth::Ok);
  ASSERT_TRUE(support::Eventually([&] { return !reusedAt(52); }));
  ASSERT_TRUE(support::Eventually([&] { return reusedAt(53); }));
  manager.Join();
  EXPECT_TRUE(reusedAt(54));
}

// The manager's signals are read while the watcher sleeps, so none wait in the socket for the
// poll; the change they bring is kept for it.
TEST_F(ChangeMonitorTest, SignalsAreReadInTheSleepAndTheirChangeKeptForThePoll) {
  startAt0(monitor);
  EXPECT_TRUE(reusedAt(2));
  const polling::Readable readable = monitor.WhileAsleep();
  ASSERT_GE(readable.fd, 0);
  // More than the socket holds: the sender finishes only if the sleep reads.
  std::atomic<bool> sent{false};
  std::thread storm([&] {
    for (int i = 0; i < 5000; ++i) manager.Send(managerSignal("PropertiesChanged"));
    sent = true;
  });
  EXPECT_TRUE(polling::ContextSleeper()(common::sync::Background(), 500ms, readable));
  const bool sentWhileAsleep = sent;
  int pending = -1;
  EXPECT_EQ(::ioctl(readable.fd, FIONREAD, &pending), 0);
  // (Should the sleep not have read, the polls do, so that the sender ends.)
  support::Eventually([&] { return monitor.Unchanged() || sent; });
  storm.join();
  EXPECT_TRUE(sentWhileAsleep);
  EXPECT_EQ(pending, 0);
  time->Set(3s);
  EXPECT_FALSE(monitor.Unchanged());
  monitor.Listed(listing);
  EXPECT_TRUE(reusedAt(4));
}

// Sixty seconds after the last listing, the manager's units and the unit files are looked at
// afresh; the listing stands only while both are as it saw them. The poll that asks the manager
// does not wait for its answer: the poll after it takes it.
TEST_F(ChangeMonitorTest, TheSafetyNetListsWhenTheUnitsOrTheFilesAreNotAsListed) {
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  startAt0(monitor);
  const std::map<std::string, std::string> asListed = {{"a.service", "active"},
                                                       {"b.service", "inactive"}};
  EXPECT_TRUE(reusedAt(60));
  manager.AnswerList(unitList(asListed));
  EXPECT_TRUE(reusedAt(61));  // asks
  manager.Join();
  EXPECT_EQ(manager.listCall.member, "ListUnitsByPatterns");
  EXPECT_TRUE(reusedAt(62));   // takes the answer: as listed
  EXPECT_TRUE(reusedAt(120));  // the check counts as a listing from when it asked

  // A difference the net found and no signal told of is doubt about the unit files too: the
  // listing it asks for takes no directory as the watch last knew it.
  const struct {
    const char* what;
    std::optional<Outgoing> answer;
    std::vector<Outgoing> before;
    bool doubt;
  } differing[] = {
      {"a state", unitList({{"a.service", "failed"}, {"b.service", "inactive"}}), {}, true},
      {"a unit more",
       unitList({{"a.service", "active"}, {"b.service", "inactive"}, {"c.service", "active"}}),
       {},
       true},
      {"a unit less", unitList({{"a.service", "active"}}), {}, true},
      {"refused", replyOf(MessageType::Error, 1), {}, true},
      {"a signal with it", unitList(asListed), {managerSignal("UnitRemoved")}, false},
      {"a signal before it", std::nullopt, {managerSignal("UnitRemoved")}, false},
  };
  int64_t t = 121;
  for (const auto& c : differing) {
    SCOPED_TRACE(c.what);
    manager.AnswerList(c.answer, c.before);
    EXPECT_TRUE(reusedAt(t));
    manager.Join();
    EXPECT_FALSE(monitor.Clean()->Empty());
    time->Set((t + 1) * 1s);
    EXPECT_FALSE(monitor.Unchanged());
    EXPECT_EQ(monitor.Clean()->Empty(), c.doubt);
    monitor.Listed(listing);
    EXPECT_TRUE(reusedAt(t + 2));
    t += 62;
  }

  // No answer within the limit: the connection is given up, and the poll lists.
  ChangeMonitorOptions brief = options;
  brief.answerLimit = 2s;
  ChangeMonitor m(time, roots.Paths(), brief);
  time->Set(0s);
  ASSERT_NO_FATAL_FAILURE(startAt0(m));
  manager.AnswerList(std::nullopt);
  EXPECT_TRUE(reusedAt(m, 61));  // asks
  manager.Join();
  EXPECT_TRUE(reusedAt(m, 62));  // still within the limit
  EXPECT_FALSE(reusedAt(m, 63));

  // A unit file reached through a link from outside the roots: the file behind it is watched.
  ASSERT_NO_FATAL_FAILURE(startAt0(monitor));
  t = 1000;
  dir.Write("outside/ext.service", "[Service]\n");
  roots.Link("etc/systemd/system/ext.service", dir / "outside/ext.service");
  EXPECT_FALSE(reusedAt(t));
  EXPECT_TRUE(reusedAt(t + 1));
  dir.Write("outside/ext.service", "[Service]\nUser=x\n");
  EXPECT_FALSE(reusedAt(t + 2));
  EXPECT_TRUE(reusedAt(t + 3));
}

// An answer of the very bytes of the last one that agreed is not decoded again, but only while
// the listing it agreed with stands: after a listing of other states the same bytes disagree.
TEST_F(ChangeMonitorTest, TheSameAnswerAgreesAgainOnlyWithTheListingItAgreedWith) {
  startAt0(monitor);
  const auto answer = unitList({{"a.service", "active"}, {"b.service", "inactive"}});
  int64_t t = 61;
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    manager.AnswerList(answer);
    EXPECT_TRUE(reusedAt(t));  // asks
    manager.Join();
    EXPECT_TRUE(reusedAt(t + 1));  // the same units as listed
    t += 61;
  }
  // a.service stopped: the next listing says so.
  listing = listingOf({{"a.service", "stopped"}, {"b.service", "stopped"}});
  manager.Send(managerSignal("JobRemoved"));
  ASSERT_TRUE(support::Eventually([&] { return !reusedAt(t); }));
  manager.AnswerList(answer);
  EXPECT_TRUE(reusedAt(t + 60));
  manager.Join();
  EXPECT_FALSE(reusedAt(t + 61));
  EXPECT_TRUE(reusedAt(t + 62));
}

// Unit files changed just before the listing cannot be told from a change right after it by
// their times: the safety net lists without asking the manager.
TEST_F(ChangeMonitorTest, UnitFilesChangedJustBeforeTheListingAreNotTrustedByTheSafetyNet) {
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  ChangeMonitorOptions fresh = options;
  fresh.stampSettle = 1h;
  ChangeMonitor m(time, roots.Paths(), fresh);
  startAt0(m);
  EXPECT_TRUE(reusedAt(m, 2));
  EXPECT_FALSE(reusedAt(m, 61));
}

TEST_F(ChangeMonitorTest, WithoutASubscriptionEveryPollLists) {
  std::filesystem::remove(socket);  // no manager bus at all, as on a machine without systemd
  for (int64_t t : {0, 1, 2, 3}) EXPECT_FALSE(reusedAt(t));
}

}  // namespace
}  // namespace events::service
