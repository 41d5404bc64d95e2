// Exact bytes of what the plugin writes: requests to the agent and answers to its commands.
#include <gtest/gtest.h>

#include "common/plugin/protocol/http/client.h"
#include "common/plugin/protocol/http/request_target.h"
#include "common/plugin/protocol/http/server.h"
#include "common/plugin/protocol/stream_fakes.h"

namespace common::plugin::protocol::http {
namespace {

using protocol::testing::StringWriter;

// Hands back whatever reached the writer even when sending fails, so one call can show both the
// error and that no byte went out. The empty reader stands for the agent's answer, which
// SendRequest does not need.
std::string written(const Request& req, errors::Error* errOut = nullptr) {
  auto out = std::make_shared<StringWriter>();
  auto err = GetClient(out, NewBytesReader(""))->SendRequest(req);
  if (errOut) *errOut = err;
  return out->text;
}

// The same for answers. GetServer takes the reader first and the writer second, the reverse of
// GetClient. SendResponse works here without a command having been read before it.
std::string written(const Response& resp, errors::Error* errOut = nullptr) {
  auto out = std::make_shared<StringWriter>();
  auto err = GetServer(NewBytesReader(""), out)->SendResponse(resp);
  if (errOut) *errOut = err;
  return out->text;
}

TEST(RequestBytes, EventRequestLinesInFixedOrder) {
  // Headers are stored in another order than they are written: Host, User-Agent and Content-Length
  // lead, the rest follow sorted by name, so Broker-Path, stored last, comes before Task-Body.
  auto req = NewRequest();
  req->Path = "/vexmoors/data";
  req->Headers.SetKeyValue("User-Agent", "longRunningPlugin");
  req->Headers.SetKeyValue("X-Request-Id", "txn-1");
  req->Headers.SetKeyValue("Pellamore-Plugin-Task-Body", R"([{"a":1},{"b":2}])");
  req->Headers.SetKeyValue("Pellamore-Plugin-Broker-Path", "/broker");
  // The field has no effect on a request's bytes; the id reaches the agent through the
  // X-Request-Id header set above.
  req->TransactionID = "not written";
  EXPECT_EQ(written(*req),
            "POST /vexmoors/data HTTP/1.1\r\n"
            "Host: \r\n"
            "User-Agent: longRunningPlugin\r\n"
            "Content-Length: 0\r\n"
            "Pellamore-Plugin-Broker-Path: /broker\r\n"
            "Pellamore-Plugin-Task-Body: [{\"a\":1},{\"b\":2}]\r\n"
            "X-Request-Id: txn-1\r\n"
            "\r\n");
}

TEST(RequestBytes, HeaderCleanUpSortingAndSkippedNames) {
  auto req = NewRequest();
  req->Path = "/p";
  // White space at both ends of a value is cut, here a blank in front and a line feed behind.
  req->Headers.SetKeyValue("User-Agent", " agent\n");
  // Sorting applies to names. Values under one name keep their stored order, so /r/2 stays ahead
  // of /r/1.
  req->Headers.SetKeyValues("Pellamore-Plugin-Resource-Path", {"/r/2", "/r/1"});
  req->Headers.SetKeyValue("X-Request-Id", "");
  // Names are compared byte by byte, which puts lower-case letters after all capitals: this line
  // follows X-Request-Id.
  req->Headers.SetKeyValue("lower-case", "kept as stored");
  // CR and LF inside a value each become a blank, so "\r\n" leaves two. Written as they are, they
  // would end the header line early.
  req->Headers.SetKeyValue("Multi", "line one\r\nline two\t ");
  // A name with a blank in it is not a valid header name. The entry is left out and the rest of
  // the request still goes out.
  req->Headers.SetKeyValue("Bad Name", "skipped");
  // This and the next three entries are dropped because the writer decides framing and host
  // itself: the Host line stays empty, and the stored 99 gives way to the 0 of a missing body.
  req->Headers.SetKeyValue("Host", "skipped");
  req->Headers.SetKeyValue("Content-Length", "99");
  req->Headers.SetKeyValue("Transfer-Encoding", "chunked");
  req->Headers.SetKeyValue("Trailer", "x");
  EXPECT_EQ(written(*req),
            "POST /p HTTP/1.1\r\n"
            "Host: \r\n"
            "User-Agent: agent\r\n"
            "Content-Length: 0\r\n"
            "Multi: line one  line two\r\n"
            "Pellamore-Plugin-Resource-Path: /r/2\r\n"
            "Pellamore-Plugin-Resource-Path: /r/1\r\n"
            "X-Request-Id: \r\n"
            "lower-case: kept as stored\r\n"
            "\r\n");
}

TEST(RequestBytes, BodiesOfKnownAndUnknownLength) {
  auto req = NewRequest();
  req->Path = "/p";
  // A bytes reader has a known length, so the body goes out as it is behind a Content-Length.
  req->Body = NewBytesReader("hello");
  EXPECT_EQ(written(*req), "POST /p HTTP/1.1\r\nHost: \r\nContent-Length: 5\r\n\r\nhello");

  // This reader does not tell its length, so the body is chunked: pieces of 6 give "hello " and
  // "world", each behind its size in hex, and a chunk of size 0 ends the body.
  req->Body = std::make_shared<protocol::testing::PiecewiseReader>("hello world", 6);
  EXPECT_EQ(written(*req),
            "POST /p HTTP/1.1\r\nHost: \r\nTransfer-Encoding: chunked\r\n\r\n"
            "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n");

  // The length is unknown here too, but the stream ends at once. The writer must try the body
  // before it picks the framing, or an empty chunked body would appear instead of Content-Length:
  // 0.
  req->Body = std::make_shared<protocol::testing::PiecewiseReader>("");
  EXPECT_EQ(written(*req), "POST /p HTTP/1.1\r\nHost: \r\nContent-Length: 0\r\n\r\n");
}

TEST(RequestBytes, MultiMegabyteHeaderLineIsWrittenWhole) {
  auto req = NewRequest();
  req->Path = "/p";
  // 5 << 20 is 5,242,880 bytes, far more than common I/O buffers hold, so a line cut or split at a
  // buffer's end would show.
  std::string payload(5 << 20, 'x');
  req->Headers.SetKeyValue("Pellamore-Plugin-Task-Body", payload);
  std::string bytes = written(*req);
  // The search runs on to the blank line after the headers, so bytes lost at the payload's end
  // fail it too.
  EXPECT_NE(bytes.find("Pellamore-Plugin-Task-Body: " + payload + "\r\n\r\n"), std::string::npos);
}

TEST(RequestBytes, TargetsThatCannotBeWrittenWriteNothing) {
  // In turn: no target, a blank, a control byte, and a '%' without two hex digits. The target
  // stands in the very first line, so it has to be checked before anything is written.
  for (std::string path : {"", "/a b", "/a\x01", "/a%zz"}) {
    auto req = NewRequest();
    req->Path = path;
    errors::Error err;
    EXPECT_EQ(written(*req, &err), "") << path;
    EXPECT_NE(err, nullptr) << path;
  }
}

TEST(RequestBytes, TargetEscaping) {
  struct Case {
    std::string path, target;
  } cases[] = {
      {"/vexmoors/data", "/vexmoors/data"},
      {"/vexmoors/\xc3\xa4", "/vexmoors/%C3%A4"},
      {"/a?x=1&y=%20", "/a?x=1&y=%20"},
      {"/a%20b", "/a%20b"},
      {"/a#fragment", "/a"},
      {"/a?", "/a?"},
      {"/it's(ok)", "/it's(ok)"},
  };
  // Bytes outside ASCII become upper-case escapes (c3 a4 gives %C3%A4), while an escape already
  // present is not escaped again. A fragment is cut off, but a lone '?' stays.
  for (const auto& c : cases) {
    auto [target, err] = OutgoingTarget(c.path);
    EXPECT_EQ(err, nullptr) << c.path;
    EXPECT_EQ(target, c.target) << c.path;
  }
}

TEST(ResponseBytes, ErrorAnswerWithEmptyRequestId) {
  // Without a TransactionID the X-Request-Id line is still written, with an empty value. No length
  // is sent either; closing the connection marks the end of the body.
  auto resp = NewResponse();
  resp->Status = 500;
  resp->Headers.SetKeyValue("Content-Type", "text/plain");
  resp->Body = NewBytesReader("boom");
  EXPECT_EQ(written(*resp),
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "X-Request-Id: \r\n"
            "\r\n"
            "boom");
}

TEST(ResponseBytes, TransactionIdReplacesAnyStoredRequestId) {
  auto resp = NewResponse();
  resp->TransactionID = "t-9";
  // Both stored values give way to the one TransactionID, so the answer carries a single
  // X-Request-Id line.
  resp->Headers.SetKeyValues("X-Request-Id", {"old", "older"});
  resp->Headers.SetKeyValue("Content-Type", "text/json");
  resp->Headers.SetKeyValue("Pellamore-Plugin-Persist-Data", "false");
  // A length of 4 would make the receiver stop after "STOP". The stored header is left out and all
  // 8 bytes are sent.
  resp->Headers.SetKeyValue("Content-Length", "4");
  resp->Body = NewBytesReader("STOP NOW");
  EXPECT_EQ(written(*resp),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Pellamore-Plugin-Persist-Data: false\r\n"
            "X-Request-Id: t-9\r\n"
            "\r\n"
            "STOP NOW");
}

TEST(ResponseBytes, ContentTypeIsSniffedOnlyForSuccessWithBody) {
  struct Case {
    int status;
    std::string body;
    std::string contentTypeLine;  // "" when none is expected
  } cases[] = {
      {200, "plain words", "Content-Type: text/plain; charset=utf-8\r\n"},
      {200, "<html><body>", "Content-Type: text/html; charset=utf-8\r\n"},
      {200, "", ""},
      {500, "plain words", ""},
  };
  for (const auto& c : cases) {
    // No Content-Type is stored, so one found in the output must come from looking at the body.
    auto resp = NewResponse();
    resp->Status = c.status;
    resp->Body = NewBytesReader(c.body);
    std::string bytes = written(*resp);
    // The cut leaves out the body, which could hold matching text, but the +2 keeps the CRLF of
    // the last header line, which the expected lines end with.
    std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.find("Content-Type") != std::string::npos, !c.contentTypeLine.empty()) << head;
    if (!c.contentTypeLine.empty()) {
      EXPECT_NE(head.find(c.contentTypeLine), std::string::npos) << head;
    }
  }
}

TEST(ResponseBytes, StatusLineForUnknownAndInvalidCodes) {
  auto resp = NewResponse();
  resp->Status = 299;
  // 299 has no reason phrase, yet the blank before it stays. The 17 bytes are 13 for "HTTP/1.1 299
  // ", 2 for CRLF and the "Co" of Connection.
  EXPECT_EQ(written(*resp).substr(0, 17), "HTTP/1.1 299 \r\nCo");

  // 99 and 1000 lie just outside the three-digit codes. The status line comes first, so a refused
  // code leaves the output empty.
  for (int status : {0, 99, 1000, -5}) {
    resp->Status = status;
    errors::Error err;
    EXPECT_EQ(written(*resp, &err), "") << status;
    EXPECT_NE(err, nullptr) << status;
  }
}

TEST(ResponseBytes, UnreadableBodyWritesNothing) {
  auto body = std::make_shared<protocol::testing::PiecewiseReader>("part");
  // The first read gives "part" and the second this error. Empty output shows that the body is
  // read that far before the status line is sent.
  body->endError = errors::New("body broke");
  auto resp = NewResponse();
  resp->Body = body;
  errors::Error err;
  EXPECT_EQ(written(*resp, &err), "");
  EXPECT_EQ(errors::Text(err), "body broke");
}

TEST(ResponseBytes, WriteFailureIsReported) {
  auto out = std::make_shared<StringWriter>();
  out->fail = true;
  EXPECT_NE(GetServer(NewBytesReader(""), out)->SendResponse(*NewResponse()), nullptr);
  auto req = NewRequest();
  // A writable path is needed here, or the request would fail on its target and never reach the
  // refusing writer.
  req->Path = "/p";
  EXPECT_NE(GetClient(out, NewBytesReader(""))->SendRequest(*req), nullptr);
}

}  // namespace
}  // namespace common::plugin::protocol::http
