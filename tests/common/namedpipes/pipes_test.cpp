#include "common/namedpipes/pipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace common::namedpipes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Pipes : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so the template has to be a writable array and not a string
  // literal. A fatal failure here makes gtest skip the test body.
  void SetUp() override {
    char tmpl[] = "/tmp/pipes-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Does a single Read of at most 64 bytes and drops the error, so it suits only short messages;
// callers compare the returned text.
std::string readSome(Conn& conn) {
  char buf[64];
  auto [n, err] = conn.Read(buf, sizeof buf);
  return std::string(buf, n);
}

TEST_F(Pipes, ListenDialAndTalkBothWays) {
  auto [listener, err] = CreatePipe(path("s"), PipeConfig{"D:P(A;OICI;GA;;;SY)"});
  ASSERT_EQ(err, nullptr) << errors::Text(err);
  EXPECT_TRUE(fs::is_socket(path("s")));

  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  auto [client, dialErr] = DialPipe(path("s"), 60s);
  ASSERT_EQ(dialErr, nullptr) << errors::Text(dialErr);
  auto [server, acceptErr] = accepted.get();
  ASSERT_EQ(acceptErr, nullptr);

  ASSERT_EQ(client->Write("ping"), nullptr);
  EXPECT_EQ(readSome(*server), "ping");
  ASSERT_EQ(server->Write("pong"), nullptr);
  EXPECT_EQ(readSome(*client), "pong");

  EXPECT_EQ(server->Close(), nullptr);
  char buf[8];
  EXPECT_EQ(client->Read(buf, sizeof buf).err, errors::ErrEOF());
  EXPECT_NE(server->Close(), nullptr);  // only the first close counts

  EXPECT_EQ(listener->Close(), nullptr);
  EXPECT_FALSE(fs::exists(path("s")));  // the socket file goes with the listener
  EXPECT_NE(listener->Close(), nullptr);
}

TEST_F(Pipes, ConnectionErrorsNameBothEnds) {
  auto [listener, err] = CreatePipe(path("s"), {});
  ASSERT_EQ(err, nullptr);
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  auto [client, dialErr] = DialPipe(path("s"), 60s);
  ASSERT_EQ(dialErr, nullptr);
  auto server = accepted.get().value;
  ASSERT_NE(server, nullptr);

  EXPECT_EQ(client->Close(), nullptr);
  EXPECT_EQ(errors::Text(client->Close()),
            "close unix @->" + path("s") + ": use of closed network connection");
  EXPECT_EQ(server->Close(), nullptr);
  EXPECT_EQ(errors::Text(server->Write("x")),
            "write unix " + path("s") + "->@: use of closed network connection");
  EXPECT_EQ(listener->Close(), nullptr);
  EXPECT_EQ(errors::Text(listener->Close()),
            "close unix " + path("s") + ": use of closed network connection");
}

TEST_F(Pipes, StaleSocketIsReplaced) {
  // Binding creates the socket file and closing the descriptor does not unlink it. A plain bind to
  // the same path would then fail with "address already in use", so CreatePipe has to clear the
  // leftover first.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path("s").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // leaves the socket file behind, as a crashed run would

  auto [listener, err] = CreatePipe(path("s"), {});
  ASSERT_EQ(err, nullptr) << errors::Text(err);
  // No Accept is needed here: the kernel completes a connect as soon as the connection is queued
  // on the listening socket.
  auto [client, dialErr] = DialPipe(path("s"), 1s);
  EXPECT_EQ(dialErr, nullptr);
}

// Replacing a stale socket must not turn into deleting whatever sits at the path. A regular file,
// a directory, a link to a file and a link to nothing must each make CreatePipe fail and still be
// there afterwards.
TEST_F(Pipes, OtherFilesAtThePathAreNeverRemoved) {
  std::ofstream(path("file")) << "keep me";
  fs::create_directory(path("dir"));
  fs::create_symlink(path("file"), path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  for (std::string name : {"file", "dir", "link", "dangling"}) {
    auto [listener, err] = CreatePipe(path(name), {});
    EXPECT_EQ(listener, nullptr) << name;
    EXPECT_NE(err, nullptr) << name;
    // symlink_status looks at the link itself. Following it would report the dangling link as
    // absent even though it was left alone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path(name)))) << name;
  }
  std::ifstream in(path("file"));
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(Pipes, PathErrors) {
  std::string tooLong = "/tmp/" + std::string(120, 'x');
  auto [tooLongListener, listenErr] = CreatePipe(tooLong, {});
  ASSERT_NE(listenErr, nullptr);
  EXPECT_EQ(listenErr->Error(), "listen unix " + tooLong + ": bind: invalid argument");
  auto [tooLongConn, dialErr] = DialPipe(tooLong, 1s);
  ASSERT_NE(dialErr, nullptr);
  EXPECT_EQ(dialErr->Error(), "dial unix " + tooLong + ": connect: invalid argument");
  EXPECT_NE(CreatePipe("", {}).err, nullptr);
  EXPECT_NE(CreatePipe(path("missing-dir/s"), {}).err, nullptr);

  auto [conn, err] = DialPipe(path("absent"), 1s);
  EXPECT_EQ(conn, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "dial unix " + path("absent") + ": connect: no such file or directory");
}

TEST_F(Pipes, AbstractName) {
  // A leading "@" is the usual notation for Linux's abstract namespace, where no file exists. The
  // directory fixture cannot keep such names apart, so the process id does.
  std::string name = "@pipes-test-" + std::to_string(::getpid());
  auto [listener, err] = CreatePipe(name, {});
  ASSERT_EQ(err, nullptr) << errors::Text(err);
  auto [client, dialErr] = DialPipe(name, 1s);
  EXPECT_EQ(dialErr, nullptr);
  EXPECT_EQ(listener->Close(), nullptr);
}

TEST_F(Pipes, FullBacklogFailsInsteadOfWaiting) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path("busy").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Even with a backlog of 0, Linux queues a connection before it reports the queue full, so the
  // first dials may succeed.
  ASSERT_EQ(::listen(fd, 0), 0);
  // Fill the queue; nobody accepts.
  std::vector<std::shared_ptr<Conn>> pending;
  errors::Error err;
  // Stops at the first error; eight tries is the cap. The 60s dial timeout must not turn a full
  // queue into a wait: the expected text is that of EAGAIN.
  for (int i = 0; i < 8 && !err; ++i) {
    auto [conn, dialErr] = DialPipe(path("busy"), 60s);
    if (conn) pending.push_back(conn);
    err = dialErr;
  }
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Error().find("resource temporarily unavailable"), std::string::npos)
      << err->Error();
  ::close(fd);
}

TEST_F(Pipes, CloseFromAnotherThreadWakesAcceptAndRead) {
  auto [listener, err] = CreatePipe(path("s"), {});
  ASSERT_EQ(err, nullptr);
  auto accepting = std::async(std::launch::async, [&] { return listener->Accept(); });
  ASSERT_EQ(accepting.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(listener->Close(), nullptr);
  ASSERT_EQ(accepting.wait_for(30s), std::future_status::ready);
  auto [conn, acceptErr] = accepting.get();
  EXPECT_EQ(conn, nullptr);
  EXPECT_NE(acceptErr, nullptr);
  EXPECT_NE(listener->Accept().err, nullptr);

  for (bool viaClose : {false, true}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Conn a(fds[0], "pair");
    Conn b(fds[1], "pair");
    auto reading = std::async(std::launch::async, [&] {
      char buf[8];
      return a.Read(buf, sizeof buf);
    });
    ASSERT_EQ(reading.wait_for(50ms), std::future_status::timeout);
    if (viaClose) {
      EXPECT_EQ(a.Close(), nullptr);
    } else {
      a.Shutdown();
    }
    ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
    EXPECT_NE(reading.get().err, nullptr);
  }
}

// Writing to a stream socket whose peer is gone raises SIGPIPE by default, which would kill the
// whole test process; the write has to report EPIPE instead.
TEST_F(Pipes, WriteToAGonePeerIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Conn a(fds[0], "pair");
  ::close(fds[1]);
  auto err = a.Write(std::string(1 << 20, 'x'));
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Error().find("broken pipe"), std::string::npos) << err->Error();
}

// The listing includes the descriptor the iterator itself has open on the directory, and that one
// is closed again by the time the set is returned.
std::set<int> openDescriptors() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

TEST_F(Pipes, EverySocketIsCloseOnExec) {
  auto [listener, err] = CreatePipe(path("s"), {});
  ASSERT_EQ(err, nullptr);
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  auto [client, dialErr] = DialPipe(path("s"), 1s);
  ASSERT_EQ(dialErr, nullptr);
  auto [server, acceptErr] = accepted.get();
  ASSERT_EQ(acceptErr, nullptr);
  int sockets = 0;
  for (int fd : openDescriptors()) {
    struct stat st {};
    // Skips descriptors that have closed since the listing as well as everything that is not a
    // socket.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ++sockets;
  }
  // The listening, the dialled and the accepted socket are all still open here. Without this count
  // the loop would pass even if it found none.
  EXPECT_GE(sockets, 3);
}

}  // namespace
}  // namespace common::namedpipes
