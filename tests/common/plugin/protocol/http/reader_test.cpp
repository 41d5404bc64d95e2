// Reading requests (server side) and responses (client side) from a stream.
#include <gtest/gtest.h>

#include "common/plugin/protocol/http/client.h"
#include "common/plugin/protocol/http/message_head.h"
#include "common/plugin/protocol/http/message_reader.h"
#include "common/plugin/protocol/http/server.h"
#include "common/plugin/protocol/stream_fakes.h"

namespace common::plugin::protocol::http {
namespace {

using protocol::testing::PiecewiseReader;
using protocol::testing::StringWriter;

// Feeds bytes to a fresh server in pieces of 7 unless told otherwise, so reads end in the middle
// of the request line, header names and body. The server handle is dropped on return while the
// caller still reads req->Body, so a request has to stay readable without the server that produced
// it.
errors::Result<std::shared_ptr<Request>> receive(std::string bytes, std::size_t piece = 7) {
  auto server = GetServer(std::make_shared<PiecewiseReader>(std::move(bytes), piece),
                          std::make_shared<StringWriter>());
  return server->ReceiveRequest();
}

// These cases fix what counts as acceptable input and how it is normalised. In the chunked case,
// "3;x=1" announces three bytes and its extension is ignored, then "2" announces two more, giving
// "abcde"; the trailer line after the zero chunk reaches neither the body nor the headers.
TEST(ReceiveRequest, ParsesWhatTheAgentSends) {
  struct Case {
    std::string name, wire;
    std::string method, path, body;
    // The whole header map is expected, so entries that vanish matter too: Host is gone in the
    // first case, Content-Length is gone when chunked coding wins, and Transfer-Encoding is gone
    // for HTTP/1.0. Names take their canonical form (x-a and X-A merge as X-A: 1, 2) unless they
    // hold a blank, as "x-a " does.
    Headers headers;
  } cases[] = {
      {"post with length",
       "POST /vexmoors/shutdown HTTP/1.1\r\nHost: \r\nx-request-id: abc\r\n"
       "Content-Length: 0\r\n\r\n",
       "POST",
       "/vexmoors/shutdown",
       "",
       {{"X-Request-Id", {"abc"}}, {"Content-Length", {"0"}}}},
      {"query kept, GET accepted",
       "GET /vexmoors/wmi?a=1 HTTP/1.1\r\n\r\n",
       "GET",
       "/vexmoors/wmi?a=1",
       "",
       {}},
      {"body by length, stray bytes after it dropped",
       "POST /w HTTP/1.1\r\nContent-Length: 5\r\n\r\nquerynext",
       "POST",
       "/w",
       "query",
       {{"Content-Length", {"5"}}}},
      {"chunked body",
       "POST /w HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n"
       "Trailer-Line: t\r\n\r\n",
       "POST",
       "/w",
       "abcde",
       {{"Transfer-Encoding", {"chunked"}}}},
      {"HTTP/1.0, any method, repeated and folded headers",
       "FETCH /x HTTP/1.0\r\nX-A: 1\r\nx-a: 2\r\nX-Fold: one\r\n two\r\nCONTENT-md5:  sp  \r\n\r\n",
       "FETCH",
       "/x",
       "",
       {{"X-A", {"1", "2"}}, {"X-Fold", {"one two"}}, {"Content-Md5", {"sp"}}}},
      {"name with underscore keeps its case after the first letter",
       "POST /x HTTP/1.1\r\nx_request_id: 1\r\n\r\n",
       "POST",
       "/x",
       "",
       {{"X_request_id", {"1"}}}},
      {"escaped path",
       "POST /vexmoors/\xc3\xa4#frag HTTP/1.1\r\n\r\n",
       "POST",
       "/vexmoors/%C3%A4%23frag",
       "",
       {}},
      {"valid escapes kept as sent",
       "POST /a%2fb%20c?q=%zz HTTP/1.1\r\n\r\n",
       "POST",
       "/a%2fb%20c?q=%zz",
       "",
       {}},
      {"absolute form gives path and query",
       "POST http://agent:80/a/b?x HTTP/1.1\r\n\r\n",
       "POST",
       "/a/b?x",
       "",
       {}},
      {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "*", "", {}},
      {"lines ending in LF alone",
       "POST /w HTTP/1.1\nContent-Length: 3\nX-A: 1\r\nX-Fold: one\n two\n\nabcnext",
       "POST",
       "/w",
       "abc",
       {{"Content-Length", {"3"}}, {"X-A", {"1"}}, {"X-Fold", {"one two"}}}},
      {"chunked coding wins over a length",
       "POST /w HTTP/1.1\r\nContent-Length: 30\r\nTransfer-Encoding: chunked\r\n"
       "content-length: 30\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "POST",
       "/w",
       "ab",
       {{"Transfer-Encoding", {"chunked"}}}},
      {"transfer coding ignored below HTTP/1.1",
       "POST /w HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nab",
       "POST",
       "/w",
       "ab",
       {{"Content-Length", {"2"}}}},
      {"later HTTP/1.x, chunked coding as in HTTP/1.1",
       "POST /w HTTP/1.9\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "POST",
       "/w",
       "ab",
       {{"Transfer-Encoding", {"chunked"}}}},
      {"bytes above ASCII in a value, any connection option",
       "POST /x HTTP/1.1\r\nX-A: caf\xc3\xa9 \xff\r\nConnection: keep alive\r\n\r\n",
       "POST",
       "/x",
       "",
       {{"X-A", {"caf\xc3\xa9 \xff"}}, {"Connection", {"keep alive"}}}},
      {"name with a blank kept as sent",
       "POST /x HTTP/1.1\r\nBad Name:  1 \r\nx-a : 2\r\n\r\n",
       "POST",
       "/x",
       "",
       {{"Bad Name", {"1"}}, {"x-a ", {"2"}}}},
  };
  for (const auto& c : cases) {
    auto [req, err] = receive(c.wire);
    // A failed head gives a null request, so the case must stop here before the lines below
    // dereference it.
    ASSERT_EQ(err, nullptr) << c.name << ": " << errors::Text(err);
    // Path keeps the query. Bytes that may not stand in a path are escaped (0xc3 0xa4 becomes
    // %C3%A4, # becomes %23), escapes already there stay as sent, such as %2f, and the query is
    // not checked, so ?q=%zz passes although the same escape in the path is refused.
    EXPECT_EQ(req->Path, c.path) << c.name;
    EXPECT_EQ(req->Headers, c.headers) << c.name;
    // The first case sends x-request-id: abc and still gets an empty TransactionID: on the server
    // side the id is only a header at this stage, unlike in ReceiveResponse, which fills the
    // field.
    EXPECT_EQ(req->TransactionID, "") << c.name;
    EXPECT_TRUE(req->Params.empty()) << c.name;
    // A request without a body still gets a reader, one that yields nothing, so callers can read
    // Body without a null check.
    ASSERT_NE(req->Body, nullptr) << c.name;
    // ReadAll reports a normal end as a null error, not as ErrEOF. With Content-Length: 5 the body
    // ends after "query", and the "next" that follows on the stream is never part of it.
    auto [body, bodyErr] = ReadAll(*req->Body);
    EXPECT_EQ(bodyErr, nullptr) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

// A stream that ends before its first byte is reported as ErrEOF itself, with no request. That
// lets a caller tell a peer that has finished from one that broke off within a message.
TEST(ReceiveRequest, EndOfStreamBeforeAnyByteIsDistinct) {
  auto [req, err] = receive("");
  EXPECT_EQ(req, nullptr);
  EXPECT_EQ(err, errors::ErrEOF());
}

// Once a byte has arrived, a failure must not look like a clean end, even where the cause is the
// stream ending early, as in "POST /x HT". Lengths are held to plain digits: "+1", "1x" and the
// list "1, 1" are refused, and two differing lengths are refused even beside chunked coding, which
// would otherwise win.
TEST(ReceiveRequest, BadInputGivesAnErrorNotEndOfStream) {
  struct Case {
    std::string name, wire;
  } cases[] = {
      {"not HTTP", "hello world\r\n\r\n"},
      {"empty first line", "\r\nPOST / HTTP/1.1\r\n\r\n"},
      {"double space", "POST  /x HTTP/1.1\r\n\r\n"},
      {"relative target", "POST vexmoors HTTP/1.1\r\n\r\n"},
      {"bad escape in path", "POST /a%zz HTTP/1.1\r\n\r\n"},
      {"bad port", "POST http://h:x/ HTTP/1.1\r\n\r\n"},
      {"bad version", "POST /x HTTP/x\r\n\r\n"},
      {"version with two digits", "POST /x HTTP/1.10\r\n\r\n"},
      {"header without colon", "POST /x HTTP/1.1\r\nNoColon\r\n\r\n"},
      {"header starting with blank", "POST /x HTTP/1.1\r\n X: 1\r\n\r\n"},
      {"empty first line ending in LF", "\nPOST / HTTP/1.1\n\n"},
      {"CR before CR LF", "POST /x HTTP/1.1\r\r\n\r\n"},
      {"name with a blank and a slash", "POST /x HTTP/1.1\r\nBad Na/me: 1\r\n\r\n"},
      {"control byte in a value under a blanked name", "POST /x HTTP/1.1\r\nA B: a\x01z\r\n\r\n"},
      {"lengths that disagree beside chunked coding",
       "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"control byte in value", "POST /x HTTP/1.1\r\nX: a\x01z\r\n\r\n"},
      {"DEL in value", "POST /x HTTP/1.1\r\nX: a\x7fz\r\n\r\n"},
      {"bad length", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"list of lengths", "POST /x HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\na"},
      {"signed length", "POST /x HTTP/1.1\r\nContent-Length: +1\r\n\r\na"},
      {"other transfer coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
      {"coding list", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
      {"ends inside the request line", "POST /x HT"},
      {"ends inside the header", "POST /x HTTP/1.1\r\nX-A: 1\r\n"},
  };
  for (const auto& c : cases) {
    auto [req, err] = receive(c.wire);
    // A bad head yields no request at all, so there is no half-filled object to handle.
    EXPECT_EQ(req, nullptr) << c.name;
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_NE(err, errors::ErrEOF()) << c.name;
  }
}

// The head is valid here, so ReceiveRequest succeeds and the fault shows only when the body is
// read. A handler therefore has to check the error from reading the body, not just the one from
// receiving the request.
TEST(ReceiveRequest, BrokenBodyIsABodyReadError) {
  struct Case {
    std::string name, wire;
  } cases[] = {
      {"chunked cut off", "POST /w HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
      {"bad chunk size", "POST /w HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"},
      {"short of its length", "POST /w HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    auto [req, err] = receive(c.wire);
    ASSERT_EQ(err, nullptr) << c.name;
    auto [body, bodyErr] = ReadAll(*req->Body);
    EXPECT_NE(bodyErr, nullptr) << c.name;
    // With Content-Length: 10 and only "abc" sent, an ErrEOF would pass for a normal end and the
    // three bytes for a complete body, so the error must be a different one.
    EXPECT_NE(bodyErr, errors::ErrEOF()) << c.name;
  }
}

TEST(ReceiveRequest, LongHeaderLineUpToTheLimitThroughSmallReads) {
  // The 1000 bytes held back leave room for the request line, the header name and the per-line
  // cost, which count towards the same limit as the payload.
  std::string payload(kMaxHeadBytes - 1000, 'p');
  // Pieces of 64 bytes make this one line span a great many reads, so the reader has to join them
  // without losing or repeating a byte.
  auto [req, err] =
      receive("POST /x HTTP/1.1\r\nPellamore-Plugin-Task-Body: " + payload + "\r\n\r\n", 64);
  ASSERT_EQ(err, nullptr) << errors::Text(err);
  EXPECT_EQ(req->Headers.GetKeyValue("Pellamore-Plugin-Task-Body"), payload);
}

// A peer cannot make the reader hold more than the limits: the head is refused after at most a
// buffer past kMaxHeadBytes (counting kHeadLineCost per line), a declared body over kMaxBodyBytes
// at once, a chunked or unbounded one once it gets there.
TEST(MessageLimits, HeadsAndBodiesOverTheLimitsAreRefused) {
  const std::size_t MiB = 1 << 20;
  const std::string request = "POST /vexmoors/wmi HTTP/1.1\r\n";
  // No length or chunked coding is given here, so a response built on this line alone has a body
  // that runs to the end of the stream.
  const std::string response = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string name;
    // Chooses the side under test: the server's ReceiveRequest when true, the client's
    // ReceiveResponse when false.
    bool isRequest;
    std::string prefix, unit;
    // Counted in bytes, not in repeats of unit: "X-Line: 12345" with its CR LF takes 15 bytes, so
    // 100000 * 15 gives 100,000 lines. The filler may also stop in the middle of a unit.
    std::size_t fillerLength;
    std::string suffix;
    std::string headErr;     // "" when the head is read
    std::string bodyErr;     // when the head is read: "" when the whole body is read
    // Sets how far past a limit a reader may go. A chunk here carries 4096 bytes (hex 1000) plus 8
    // bytes of framing, so 16 MiB of body takes 4096 chunks and 32768 bytes of framing, within the
    // 65536 allowed. A declared length of 16777217, one over the limit, is refused from the head
    // alone, hence just 8192.
    std::size_t readAtMost;  // of the stream, by the time the error is given
  } cases[] = {
      {"300 MiB header line", true, request + "X-Big: ", "y", 300 * MiB, "",
       "http: request header too large", "", MiB + 8192},
      {"100,000 short lines", true, request, "X-Line: 12345\r\n", 100000 * 15, "\r\n",
       "http: request header too large", "", MiB + 8192},
      {"declared body over 16 MiB", true, request + "Content-Length: 16777217\r\n\r\n", "b",
       17 * MiB, "", "http: request body too large", "", 8192},
      {"declared body of 16 MiB", true, request + "Content-Length: 16777216\r\n\r\n", "b", 16 * MiB,
       "", "", "", 17 * MiB},
      {"48 MiB chunked body", true, request + "Transfer-Encoding: chunked\r\n\r\n",
       "1000\r\n" + std::string(4096, 'c') + "\r\n", 48 * MiB, "", "",
       "http: request body too large", 16 * MiB + 65536},
      {"answer header over 1 MiB", false, response + "X-Big: ", "y", 2 * MiB, "\r\n\r\n",
       "http: response header too large", "", MiB + 8192},
      {"answer body to the end over 16 MiB", false, response + "\r\n", "b", 20 * MiB, "", "",
       "http: response body too large", 16 * MiB + 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are generated while they are read, so the 300 MiB case needs no such buffer. The
    // test keeps its own pointer to ask Taken() after the server or client is gone.
    auto source = std::make_shared<protocol::testing::GeneratedReader>(c.prefix, c.unit,
                                                                       c.fillerLength, c.suffix);
    // Both start null, and null is compared as "" below, so a step that is not reached counts as
    // one without an error.
    errors::Error headErr, bodyErr;
    if (c.isRequest) {
      auto [req, err] = GetServer(source, nullptr)->ReceiveRequest();
      headErr = err;
      // The request is null when the head was refused, and then bodyErr has to stay null.
      if (req) bodyErr = ReadAll(*req->Body).err;
    } else {
      auto [resp, err] = GetClient(nullptr, source)->ReceiveResponse();
      // The client reads the whole body before it answers.
      (resp && err ? bodyErr : headErr) = err;
    }
    EXPECT_EQ(headErr ? errors::Text(headErr) : "", c.headErr);
    EXPECT_EQ(bodyErr ? errors::Text(bodyErr) : "", c.bodyErr);
    // Taken() counts head and body together, so this shows that the reader stopped early, not just
    // that it returned an error in the end.
    EXPECT_LE(source->Taken(), c.readAtMost);
  }
}

// A placeholder needs at least one character, so "/items//parts/a" matches nothing, and neither
// does a path with an extra slash at its end. The query is left out of the match:
// "/items/7/parts/a?q=1" gives part = "a". In "/files/a.tar.gz" the split falls at the last dot,
// giving name "a.tar" and ext "gz".
TEST(RegisterRoutes, TemplatesSetRouteAndPathParams) {
  auto items = std::make_shared<Route>(Route{"/items/{id}/parts/{part}", nullptr});
  auto files = std::make_shared<Route>(Route{"/files/{name}.{ext}", nullptr});
  // The server starts without a reader; SetReqRespStream supplies one before each receive.
  auto server = GetServer(nullptr, std::make_shared<StringWriter>());
  // Registered once, ahead of the loop: the routes have to survive the change of streams between
  // cases.
  server->RegisterRoutes({items, files});

  struct Case {
    std::string target;
    // Null means that no template fits. That is not an error: the request still arrives, with no
    // route and no parameters.
    std::shared_ptr<Route> route;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"/items/7/parts/a?q=1", items, {{"id", "7"}, {"part", "a"}}},
      {"/files/a.tar.gz", files, {{"name", "a.tar"}, {"ext", "gz"}}},
      {"/items//parts/a", nullptr, {}},
      {"/items/7/parts/a/", nullptr, {}},
      {"/other", nullptr, {}},
  };
  for (const auto& c : cases) {
    // Each case needs a new stream, and it has to be set before ReceiveRequest, since the previous
    // one has already been used.
    server->SetReqRespStream(NewBytesReader("GET " + c.target + " HTTP/1.1\r\n\r\n"),
                             std::make_shared<StringWriter>());
    auto [req, err] = server->ReceiveRequest();
    ASSERT_EQ(err, nullptr) << c.target;
    // Pointers are compared, so the request must refer to the very Route that was registered, not
    // to an equal copy.
    EXPECT_EQ(req->Route, c.route) << c.target;
    EXPECT_EQ(req->PathParams, c.params) << c.target;
  }
}

// A server on which RegisterRoutes was never called still receives requests; it just leaves the
// route null.
TEST(ReceiveRequest, WithoutRoutesNothingIsMatched) {
  auto [req, err] = receive("GET /items/7 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(req->Route, nullptr);
  EXPECT_TRUE(req->PathParams.empty());
}

// The client counterpart of receive, with pieces of 5 bytes. The response comes back with its body
// already read in, so nothing is left to fetch from the stream.
errors::Result<std::shared_ptr<Response>> receiveResponse(std::string bytes) {
  auto client = GetClient(std::make_shared<StringWriter>(),
                          std::make_shared<PiecewiseReader>(std::move(bytes), 5));
  return client->ReceiveResponse();
}

// The cases cover the ways a response body can end: at its Content-Length (the "EXTRA" after "ok"
// is dropped), at the zero chunk, at the end of the stream when neither is given, or at once for
// status 204. Chunked coding beats a length of 9 here too, and Content-Length then disappears from
// the headers.
TEST(ReceiveResponse, ParsesAnyHttp1Answer) {
  struct Case {
    std::string name, wire;
    int status;
    // txn is the expected TransactionID, taken from X-Request-Id; it is empty when that header is
    // missing or blank.
    std::string body, txn;
    Headers headers;
  } cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nx-request-id: t1\r\nContent-Length: 2\r\n\r\nokEXTRA",
       200,
       "ok",
       "t1",
       {{"X-Request-Id", {"t1"}}, {"Content-Length", {"2"}}}},
      {"chunked",
       "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfail\r\n0\r\n\r\n",
       500,
       "fail",
       "",
       {{"Transfer-Encoding", {"chunked"}}}},
      {"to end of stream",
       "HTTP/1.0 200 OK\r\nX-Request-Id: \r\n\r\nall of it",
       200,
       "all of it",
       "",
       {{"X-Request-Id", {""}}}},
      {"no reason phrase",
       "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
       200,
       "",
       "",
       {{"Content-Length", {"0"}}}},
      {"no body allowed", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", "", {}},
      {"later HTTP/1.x",
       "HTTP/1.2 202 Accepted\r\nContent-Length: 2\r\n\r\nok",
       202,
       "ok",
       "",
       {{"Content-Length", {"2"}}}},
      {"lines ending in LF alone, chunked coding over a length",
       "HTTP/1.1 200 OK\nX-Request-Id: t2\nContent-Length: 9\nTransfer-Encoding: chunked\n\n"
       "2\r\nok\r\n0\r\n\r\n",
       200,
       "ok",
       "t2",
       {{"X-Request-Id", {"t2"}}, {"Transfer-Encoding", {"chunked"}}}},
  };
  for (const auto& c : cases) {
    auto [resp, err] = receiveResponse(c.wire);
    ASSERT_EQ(err, nullptr) << c.name << ": " << errors::Text(err);
    EXPECT_EQ(resp->Status, c.status) << c.name;
    EXPECT_EQ(resp->TransactionID, c.txn) << c.name;
    EXPECT_EQ(resp->Headers, c.headers) << c.name;
    // Even a 204 gets a body reader, so this holds for each case and guards the dereference below.
    ASSERT_NE(resp->Body, nullptr) << c.name;
    EXPECT_EQ(ReadAll(*resp->Body).value, c.body) << c.name;
  }
}

// A null response together with an error means that the head could not be used. An empty stream
// counts as a failure here, since a client that waits for an answer got none.
TEST(ReceiveResponse, MalformedOrMissingAnswerGivesAnError) {
  for (std::string wire :
       {"", "garbage\r\n\r\n", "HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nX-A: 1\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"}) {
    auto [resp, err] = receiveResponse(wire);
    EXPECT_EQ(resp, nullptr) << wire;
    EXPECT_NE(err, nullptr) << wire;
  }
}

// The head was good but only 3 of the 9 declared bytes came. The caller gets an error together
// with a blank response: the 500 and X-A are discarded and Status is back at its default of 200.
// The error must be checked before Status, or a failed read passes for a success.
TEST(ReceiveResponse, UnreadableBodyGivesTheEmptyResponseAndTheError) {
  auto [resp, err] = receiveResponse("HTTP/1.1 500 Oops\r\nX-A: 1\r\nContent-Length: 9\r\n\r\nabc");
  ASSERT_NE(resp, nullptr);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(resp->Status, 200);
  EXPECT_TRUE(resp->Headers.empty());
}

}  // namespace
}  // namespace common::plugin::protocol::http

namespace common::plugin::protocol::http {
namespace {

// Every cut and every single-byte corruption of valid messages must end in a value or an error:
// never a crash, and never a wait for bytes that a finished stream cannot give.
TEST(MessageReading, TruncatedAndCorruptedInputNeverCrashes) {
  // Chunked, so that cuts and changes also hit chunk sizes and the final chunk; the response below
  // uses a length instead, which covers the other way to end a body.
  const std::string request =
      "POST /vexmoors/wmi?a=1 HTTP/1.1\r\nHost: \r\nX-Request-Id: t\r\nTransfer-Encoding: "
      "chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n";
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Request-Id: t\r\n\r\nbody";
  std::vector<std::string> inputs;
  for (const std::string& valid : {request, response}) {
    // Starts at the empty input and stops one byte short of the whole message.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) inputs.push_back(valid.substr(0, cut));
    for (std::size_t at = 0; at < valid.size(); ++at) {
      // Mostly bytes that mean something to the parser: a blank, a line feed and a colon move the
      // borders between fields, and Z is not a hex digit for a chunk size or an escape. Where the
      // byte already has that value the message stays valid, so the checks below cannot demand an
      // error.
      for (char bad : {'\0', ' ', '\n', ':', '\xff', 'Z'}) {
        std::string corrupt = valid;
        corrupt[at] = bad;
        inputs.push_back(corrupt);
      }
    }
  }
  // Both sides get each input, so the server also meets responses and the client requests.
  for (const auto& input : inputs) {
    auto server = GetServer(std::make_shared<PiecewiseReader>(input, 3), nullptr);
    auto [req, err] = server->ReceiveRequest();
    // Exactly one of the two is set: a request without an error, or an error without a request.
    EXPECT_TRUE((req == nullptr) != (err == nullptr));
    if (req) errors::Drop(ReadAll(*req->Body));  // that the read ends is the check
    auto client = GetClient(nullptr, std::make_shared<PiecewiseReader>(input, 3));
    auto [resp, respErr] = client->ReceiveResponse();
    // Weaker than the server's check on purpose, because an unreadable body gives the client both
    // a response and an error.
    EXPECT_TRUE(resp != nullptr || respErr != nullptr);
  }
}

}  // namespace
}  // namespace common::plugin::protocol::http
