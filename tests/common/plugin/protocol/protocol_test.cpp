/*
 * Checks the protocol's message model in memory: header lookup, new messages, turning an error
 * into a response, Base64, and reading a stream to its end. SetError ties these together, since it
 * sets headers, replaces the body and encodes an old body in Base64, and the tests read the result
 * back through ReadAll. A missing header and an empty one both read as "", so GetKeyValue alone
 * cannot tell them apart.
 */
#include <gtest/gtest.h>

#include "common/plugin/protocol/base64.h"
#include "common/plugin/protocol/headers.h"
#include "common/plugin/protocol/model.h"
#include "common/plugin/protocol/stream_fakes.h"

namespace common::plugin::protocol {
namespace {

TEST(Headers, LookupIsByteExactAndAbsentGivesEmpty) {
  Headers h;
  h.SetKeyValues("X-Request-Id", {"a", "b"});
  h.SetKeyValues("Empty", {});
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "a");
  EXPECT_EQ(h.GetKeyValues("X-Request-Id"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.GetKeyValue("x-request-id"), "");  // no case folding
  EXPECT_EQ(h.GetKeyValue("Missing"), "");
  EXPECT_EQ(h.GetKeyValue("Empty"), "");
  EXPECT_TRUE(h.GetKeyValues("Missing").empty());

  // SetKeyValue replaces the whole list, so both "a" and "b" are gone.
  h.SetKeyValue("X-Request-Id", "c");
  EXPECT_EQ(h.GetKeyValues("X-Request-Id"), (std::vector<std::string>{"c"}));
}

TEST(NewMessages, StartEmpty) {
  auto resp = NewResponse();
  EXPECT_EQ(resp->Status, 200);
  EXPECT_TRUE(resp->Headers.empty());
  EXPECT_EQ(resp->Body, nullptr);
  auto req = NewRequest();
  EXPECT_TRUE(req->Headers.empty() && req->Params.empty() && req->Path.empty());
  EXPECT_EQ(req->Body, nullptr);
  EXPECT_EQ(req->Route, nullptr);
}

// An error whose detailed form differs from its text, as an exception's does.
class codedError final : public errors::ErrorValue {
 public:
  std::string Error() const override { return "ErrCode"; }
  // Gives the long text only for 'v' with plus, and "short" otherwise, so the body shows which
  // form SetError asked for.
  std::string Format(char verb, bool plus) const override {
    return verb == 'v' && plus ? "ErrCode\n\t\tframe\n\tfile.cpp:1\ninner\n" : "short";
  }
};

TEST(SetError, WithoutBodyCarriesTheDetailedForm) {
  auto resp = NewResponse();
  resp->SetError(500, std::make_shared<codedError>());
  EXPECT_EQ(resp->Status, 500);
  EXPECT_EQ(resp->Headers.GetKeyValue("Pellamore-Plugin-Error-Code"), "ErrCode");
  EXPECT_EQ(resp->Headers.GetKeyValue("Content-Type"), "text/plain");
  ASSERT_NE(resp->Body, nullptr);
  EXPECT_EQ(ReadAll(*resp->Body).value, "ErrCode\n\t\tframe\n\tfile.cpp:1\ninner\n");
}

// An existing body is not lost: it is read out and appended in Base64 below the error text, where
// "abc" becomes "YWJj". Content-Type changes to text/plain because the body is no longer JSON.
TEST(SetError, KeepsAnOldBodyInBase64AfterTheLabel) {
  auto resp = NewResponse();
  resp->Headers.SetKeyValue("Content-Type", "text/json");
  resp->Body = NewBytesReader("abc");
  resp->SetError(404, errors::New("plain failure"));
  EXPECT_EQ(resp->Status, 404);
  EXPECT_EQ(resp->Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(resp->Headers.GetKeyValue("Pellamore-Plugin-Error-Code"), "plain failure");
  EXPECT_EQ(ReadAll(*resp->Body).value, "plain failure\nContent (Base64 Encoded):\nYWJj");
}

// The bytes fb ff 00 split into the 6-bit values 62, 63, 60 and 0, giving "+/8A", which covers the
// two symbols that differ in the URL alphabet. Its explicit length 3 keeps the zero byte in the
// string.
TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
      {"hello world!", "aGVsbG8gd29ybGQh"},
  };
  for (const auto& c : cases) EXPECT_EQ(StdBase64Encode(c.in), c.out) << c.in;
}

// The error arrives after "par", "tia" and "l", and those bytes are returned along with it.
TEST(ReadAll, KeepsWhatWasReadBeforeAnError) {
  testing::PiecewiseReader reader("partial", 3);
  reader.endError = errors::New("connection reset");
  auto [bytes, err] = ReadAll(reader);
  EXPECT_EQ(bytes, "partial");
  EXPECT_EQ(errors::Text(err), "connection reset");
}

}  // namespace
}  // namespace common::plugin::protocol
