// The server side against an HTTP client written by others: curl over the Unix socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/namedpipes/pipes.h"
#include "common/plugin/protocol/http/server.h"

namespace common::plugin::protocol::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server thread's findings, handed back through the future. err holds the first failure, and
// request stays null when Accept itself failed, so check err before using request.
struct Seen {
  std::shared_ptr<Request> request;
  std::string body;
  errors::Error err;
};

// Serves one connection: reads the request and its body, then sends answer.
Seen serveOne(namedpipes::Listener& listener, const std::shared_ptr<Response>& answer) {
  Seen seen;
  auto [conn, err] = listener.Accept();
  if (err) return {nullptr, "", err};
  auto server = GetServer(conn, conn);
  errors::Tie(seen.request, seen.err) = server->ReceiveRequest();
  if (seen.err) return seen;
  errors::Tie(seen.body, seen.err) = ReadAll(*seen.request->Body);
  if (seen.err) return seen;
  seen.err = server->SendResponse(*answer);
  conn->Close();
  return seen;
}

// The command goes through the shell, hence the quotes inside the curl arguments. Only standard
// output is captured; curl's error messages go to the test's own stderr. If the shell cannot be
// started the result is empty.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(CurlClient, TalksToOurServerSide) {
  char tmpl[] = "/tmp/curl-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  std::string socket = (dir / "cmd.sock").string();
  auto [listener, err] = namedpipes::CreatePipe(socket, {});
  ASSERT_EQ(err, nullptr) << errors::Text(err);
  std::ofstream(dir / "body.txt") << "select * from nothing";

  struct Case {
    std::string name, curlArgs, wantPath, wantBody;
    std::shared_ptr<Response> answer;
    std::string wantStatusLine, wantBodyOut;
  };
  auto ok = NewResponse();
  ok->Headers.SetKeyValue("Content-Type", "text/json");
  ok->Body = NewBytesReader("RESULT");
  auto failed = NewResponse();
  // The error text becomes the response body, which the second case expects back from curl.
  failed->SetError(500, errors::New("ErrVexMoorsMsgListener"));
  Case cases[] = {
      {"plain body",
       "-H 'x-request-id: abc' --data-binary @" + (dir / "body.txt").string() +
           " 'http://agent/vexmoors/wmi?x=1'",
       "/vexmoors/wmi?x=1", "select * from nothing", ok, "HTTP/1.1 200 OK", "RESULT"},
      {"chunked upload",
       "-H 'x-request-id: abc' -H 'Transfer-Encoding: chunked' --data-binary @" +
           (dir / "body.txt").string() + " http://agent/vexmoors/wmi",
       "/vexmoors/wmi", "select * from nothing", failed, "HTTP/1.1 500 Internal Server Error",
       "ErrVexMoorsMsgListener"},
  };
  for (const auto& c : cases) {
    // The listener already exists, so curl can connect even before this thread reaches Accept. run
    // then blocks until curl exits.
    auto serving = std::async(std::launch::async, [&] { return serveOne(*listener, c.answer); });
    std::string out = run("curl -sS -i --max-time 60 --unix-socket " + socket + " " + c.curlArgs);
    // A curl that never connected must not leave the server thread waiting forever.
    if (serving.wait_for(60s) != std::future_status::ready) listener->Close();
    Seen seen = serving.get();
    ASSERT_EQ(seen.err, nullptr) << c.name << ": " << errors::Text(seen.err);
    EXPECT_EQ(seen.request->Path, c.wantPath) << c.name;
    EXPECT_EQ(seen.body, c.wantBody) << c.name;
    // curl sends the name in lower case; the lookup uses the canonical spelling the parser stores.
    EXPECT_EQ(seen.request->Headers.GetKeyValue("X-Request-Id"), "abc") << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(seen.request->Headers.GetKeyValue("User-Agent").rfind("curl/", 0), 0u) << c.name;
    EXPECT_EQ(seen.request->Headers.count("Host"), 0u) << c.name;

    EXPECT_EQ(out.rfind(c.wantStatusLine + "\r\n", 0), 0u) << c.name << ":\n" << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    // Neither answer sets a transaction id, so the header goes out with an empty value; the
    // request's "abc" is not copied over.
    EXPECT_NE(out.find("X-Request-Id: \r\n"), std::string::npos) << out;
    // The headers end at the first blank line; the 4 skips its CR LF CR LF.
    std::string body = out.substr(out.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, c.wantBodyOut) << c.name;
  }
  listener->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace common::plugin::protocol::http
