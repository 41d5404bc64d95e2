/*
 * Pins down what the JSON decoder accepts for each kind of member and what a bad document leaves
 * behind. A record describes itself through Fields(), a tuple that ties a member name and a JSON
 * key to a member pointer, and the decoder fills the object through it. The tests rest on one
 * distinction: a syntax error leaves the target unchanged, while a type error is reported but the
 * other members are still decoded. DecodeFirst reads one value, ignores what follows it and
 * reports empty or cut input through the shared end-of-input errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace common::json {
namespace {

// Serves as a nested record, a list element and a map value, so the same type shows how each of
// these places treats null and repeated keys.
struct Item {
  std::string Key;
  int32_t N = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field{"Key", "key", &Item::Key}, Field{"N", "n", &Item::N});
  }
  bool operator==(const Item&) const = default;
};

// Has a member for each kind of target under test, with signed and unsigned integers of both
// widths for the range checks. A new member also needs an entry in Fields(), or its key is skipped
// as unknown and the member keeps its default.
struct Rec {
  int32_t Interval = 0;
  int64_t Big = 0;
  uint32_t Small = 0;
  uint64_t Huge = 0;
  std::string Name;
  bool On = false;
  double Ratio = 0;
  std::vector<std::string> List;
  std::vector<Item> Items;
  Item Inner;
  // The optional tells a list that is absent or null, which has no value, from [], which is a list
  // without elements.
  std::optional<std::vector<std::string>> Maybe;
  std::map<std::string, Item> ByName;
  // The key starts with s so that the case with U+017F, the long s, has something to fold to.
  std::string Services;
  static constexpr auto Fields() {
    return std::make_tuple(
        Field{"Interval", "interval", &Rec::Interval}, Field{"Big", "big", &Rec::Big},
        Field{"Small", "small", &Rec::Small}, Field{"Huge", "huge", &Rec::Huge},
        Field{"Name", "name", &Rec::Name}, Field{"On", "on", &Rec::On},
        Field{"Ratio", "ratio", &Rec::Ratio}, Field{"List", "list", &Rec::List},
        Field{"Items", "items", &Rec::Items}, Field{"Inner", "inner", &Rec::Inner},
        Field{"Maybe", "maybe", &Rec::Maybe}, Field{"ByName", "byName", &Rec::ByName},
        Field{"Services", "services", &Rec::Services});
  }
  // Compares every member, so a case also fails when the decoder writes to a member it should have
  // left alone.
  bool operator==(const Rec&) const = default;
};

// A null want expects a Rec still at its defaults. wantError and want are checked independently,
// because a failed decode may still fill some members.
struct Case {
  const char* name;
  std::string input;
  bool wantError;
  std::function<void(Rec&)> want;  // applied to a default Rec to build the expected value
};

TEST(Unmarshal, EdgeCases) {
  const Case cases[] = {
      {"fraction into integer", R"({"interval":5.5})", true, nullptr},
      {"whole fraction into integer", R"({"interval":5.0})", true, nullptr},
      {"exponent into integer", R"({"interval":1e2})", true, nullptr},
      {"text into integer", R"({"interval":"5"})", true, nullptr},
      {"bool into integer", R"({"interval":true})", true, nullptr},
      {"above int32", R"({"interval":2147483648})", true, nullptr},
      {"int32 minimum", R"({"interval":-2147483648})", false,
       [](Rec& r) { r.Interval = INT32_MIN; }},
      {"int64 maximum", R"({"big":9223372036854775807})", false, [](Rec& r) { r.Big = INT64_MAX; }},
      {"above int64", R"({"big":9223372036854775808})", true, nullptr},
      {"negative into unsigned", R"({"small":-1})", true, nullptr},
      {"above uint32", R"({"small":4294967296})", true, nullptr},
      {"uint64 maximum", R"({"huge":18446744073709551615})", false,
       [](Rec& r) { r.Huge = UINT64_MAX; }},
      {"number into text", R"({"name":5})", true, nullptr},
      {"number into bool", R"({"on":1})", true, nullptr},
      {"object into list", R"({"list":{}})", true, nullptr},
      {"double forms", R"({"ratio":-1.5e-3})", false, [](Rec& r) { r.Ratio = -1.5e-3; }},
      {"double overflow", R"({"ratio":1e400})", true, nullptr},
      {"keys ignore case", R"({"INTERVAL":3,"nAmE":"x"})", false,
       [](Rec& r) {
         r.Interval = 3;
         r.Name = "x";
       }},
      {"kelvin sign and long s fold", "{\"inner\":{\"\u212Aey\":\"k\"},\"\u017Fervices\":\"s\"}",
       false,
       [](Rec& r) {
         // U+212A folds to k and U+017F to s, so these spellings reach the keys "key" and
         // "services".
         r.Inner.Key = "k";
         r.Services = "s";
       }},
      {"dotless i does not fold to i", "{\"\u0131nterval\":3}", false, nullptr},
      {"unknown keys skipped whatever they hold", R"({"x":{"y":[1,{"z":null}]},"on":true})", false,
       [](Rec& r) { r.On = true; }},
      {"type error does not stop decoding", R"({"interval":"x","name":"n","on":true})", true,
       [](Rec& r) {
         // Interval stays 0 because its text was refused, yet the two members after it are filled.
         r.Name = "n";
         r.On = true;
       }},
      {"first type error wins, later fields still decoded", R"({"name":1,"interval":"x","big":2})",
       true, [](Rec& r) { r.Big = 2; }},
      {"duplicate record keys merge", R"({"inner":{"key":"a"},"inner":{"n":2}})", false,
       [](Rec& r) {
         // The second object is decoded into the same Item: "a" remains from the first and 2 comes
         // from the second.
         r.Inner = {"a", 2};
       }},
      {"duplicate list keys take the later list", R"({"list":["a","b","c"],"list":["x"]})", false,
       [](Rec& r) { r.List = {"x"}; }},
      {"duplicate map keys replace members whole",
       R"({"byName":{"a":{"key":"k"}},"byName":{"a":{"n":1}}})", false,
       [](Rec& r) {
         // Unlike a repeated record, a repeated map member starts from a fresh Item, so the "k" of
         // the first one is gone.
         r.ByName["a"] = Item{"", 1};
       }},
      {"null element appends a zero record", R"({"items":[null,{"n":4}]})", false,
       [](Rec& r) {
         // The null still takes up a place, which keeps the element with n = 4 second.
         r.Items = {Item{}, Item{"", 4}};
       }},
      {"absent and empty optional list differ", R"({"maybe":[]})", false,
       [](Rec& r) { r.Maybe.emplace(); }},
      {"invalid UTF-8 and lone surrogates become U+FFFD",
       "{\"name\":\"a\xff\\ud800b\\ud83d\\ude00\"}", false,
       [](Rec& r) { r.Name = "a\uFFFD\uFFFDb\U0001F600"; }},
      {"escapes", R"({"name":"\"\\\/\b\f\n\r\t\u00e9"})", false,
       [](Rec& r) { r.Name = "\"\\/\b\f\n\r\t\u00e9"; }},
      {"top-level array into record", "[1]", true, nullptr},
      {"top-level null changes nothing", "null", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh target for each case, since members that a document does not mention keep their
    // earlier values.
    Rec got;
    errors::Error err = Unmarshal(c.input, got);
    EXPECT_EQ(err != nullptr, c.wantError) << errors::Text(err);
    Rec want;
    // Cases without a want function leave the expected value at its defaults; calling an empty
    // std::function would throw.
    if (c.want) c.want(want);
    EXPECT_TRUE(got == want);
  }
}

TEST(Unmarshal, NullLeavesScalarsAndRecordsButClearsListsAndMaps) {
  // Every member that the document sets to null is filled first, so that kept and cleared can be
  // told apart.
  Rec r;
  r.Name = "keep";
  r.Interval = 7;
  r.Inner = {"k", 1};
  r.List = {"a"};
  r.ByName["x"] = Item{};
  r.Maybe = std::vector<std::string>{"m"};
  ASSERT_EQ(Unmarshal(R"({"name":null,"interval":null,"inner":null,"list":null,"byName":null,
                          "maybe":null})",
                      r),
            nullptr);
  EXPECT_EQ(r.Name, "keep");
  EXPECT_EQ(r.Interval, 7);
  EXPECT_EQ(r.Inner, (Item{"k", 1}));
  EXPECT_TRUE(r.List.empty());
  EXPECT_TRUE(r.ByName.empty());
  // Null removes the list altogether, whereas [] would leave an empty one in place.
  EXPECT_FALSE(r.Maybe.has_value());
}

TEST(Unmarshal, ExactKeyWinsOverCaseInsensitiveMatch) {
  // The two keys differ only in case, and the one in capitals comes first, so taking the first
  // folded match for "name" would pick the wrong member.
  struct TwoNames {
    std::string Upper, Lower;
    static constexpr auto Fields() {
      return std::make_tuple(Field{"Upper", "Name", &TwoNames::Upper},
                             Field{"Lower", "name", &TwoNames::Lower});
    }
  };
  TwoNames v;
  // "name" equals the key of Lower exactly and goes there. "NAME" equals neither key, so it goes
  // to Upper, which is listed first.
  ASSERT_EQ(Unmarshal(R"({"name":"exact","NAME":"folded"})", v), nullptr);
  EXPECT_EQ(v.Lower, "exact");
  EXPECT_EQ(v.Upper, "folded");  // no exact match: the first field that folds equal
}

TEST(Unmarshal, SyntaxErrorsChangeNothing) {
  // Several inputs put a valid name before the fault. A decoder that stored members while still
  // parsing would leave "x" behind, and the check on r.Name would catch it.
  const std::string inputs[] = {
      R"({"name":"x","interval":01})",  // leading zero
      R"({"name":"x",})",               // trailing comma
      R"({"list":["a",]})",             //
      "{\"name\":\"x\" /* c */}",       // comment
      "\xEF\xBB\xBF{\"name\":\"x\"}",   // byte order mark
      R"({"ratio":NaN})",               //
      "{\"name\":\"a\nb\"}",            // raw control character
      R"({'name':"x"})",                //
      R"({"name":"x"} {"name":"y"})",   // second value
      R"({"name":"x"} x)",              // trailing text
      R"({"name":"\x"})",               // bad escape
      R"({"ratio":-})",                 //
      R"({"name":"x")",                 // truncated
      "",                               // empty
  };
  for (const auto& in : inputs) {
    Rec r;
    EXPECT_NE(Unmarshal(in, r), nullptr) << in;
    EXPECT_EQ(r.Name, "") << in;
  }
}

TEST(Unmarshal, NestingLimit) {
  // nested(2) is "[[]]": the depth counts the arrays open at the innermost point.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  RawMessage raw;
  // 10000 levels are the most that is accepted, and the limit applies even to a RawMessage, which
  // only keeps the text.
  EXPECT_EQ(Unmarshal(nested(10000), raw), nullptr);
  EXPECT_NE(Unmarshal(nested(10001), raw), nullptr);
}

TEST(DecodeFirst, ReadsOnlyTheFirstValue) {
  struct Case {
    std::string input;
    // When this is nullptr and anyError is true, the input has to fail, but the test does not fix
    // which error it gives.
    errors::Error wantErr;  // exact sentinel, or nullptr
    bool anyError;
    std::string wantName;
  };
  // Blank input gives ErrEOF, and input that ends inside a value gives ErrUnexpectedEOF. In the
  // third case the member "name" is complete but its object is not, and the name still stays
  // empty: nothing is stored until the whole value has been read. Text after a complete value is
  // not looked at, even where it is no JSON.
  const Case cases[] = {
      {"", errors::ErrEOF(), true, ""},
      {" \n\t ", errors::ErrEOF(), true, ""},
      {R"({"name":"a")", errors::ErrUnexpectedEOF(), true, ""},
      {R"({"name":"a)", errors::ErrUnexpectedEOF(), true, ""},
      {R"({"name":"a"} trailing {{{ text)", nullptr, false, "a"},
      {R"({"name":"a"}{"name":"b"})", nullptr, false, "a"},
      {"null", nullptr, false, ""},
      {"null garbage", nullptr, false, ""},
      {R"({"name":"a",})", nullptr, true, ""},
      {R"(["a"])", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    Rec r;
    errors::Error err = DecodeFirst(c.input, r);
    EXPECT_EQ(err != nullptr, c.anyError) << c.input;
    if (c.wantErr) {
      // The sentinels are compared by identity, so another error with the same text would fail
      // here.
      EXPECT_EQ(err, c.wantErr) << c.input << ": " << errors::Text(err);
    }
    EXPECT_EQ(r.Name, c.wantName) << c.input;
  }
  EXPECT_EQ(errors::ErrEOF()->Error(), "EOF");
  EXPECT_EQ(errors::ErrUnexpectedEOF()->Error(), "unexpected EOF");
}

// A type that decodes itself from the raw token, like the logger's level names.
struct Token {
  std::string raw;
  // Counts the calls, so the test can see that null reaches the decoder too.
  int calls = 0;
  errors::Error UnmarshalJSON(std::string_view token) {
    // The string keeps a copy, since the view is only as good as the text it points into.
    raw = token;
    ++calls;
    // Gives the test a way to make a custom decoder fail: the token 0 is refused, anything else is
    // accepted.
    return token == "0" ? errors::New("zero refused") : nullptr;
  }
};

struct WithToken {
  Token Level;
  std::string After;
  static constexpr auto Fields() {
    return std::make_tuple(Field{"Level", "level", &WithToken::Level},
                           Field{"After", "after", &WithToken::After});
  }
};

TEST(Unmarshal, CustomDecodersGetTheRawTokenAndNull) {
  WithToken v;
  ASSERT_EQ(Unmarshal(R"({"level": " \u0044ebug " , "after":"x"})", v), nullptr);
  // The spaces inside the quotes belong to the token and those outside do not. The escape arrives
  // undecoded, so a custom decoder has to unescape it itself.
  EXPECT_EQ(v.Level.raw, R"(" \u0044ebug ")");
  ASSERT_EQ(Unmarshal(R"({"level":null})", v), nullptr);
  EXPECT_EQ(v.Level.raw, "null");
  // One call for each of the two documents. A plain string member would have ignored the null.
  EXPECT_EQ(v.Level.calls, 2);
  WithToken bad;
  EXPECT_NE(Unmarshal(R"({"level":0,"after":"still"})", bad), nullptr);
  // An error from a custom decoder acts like a type error: it is returned, and the members after
  // it are still decoded.
  EXPECT_EQ(bad.After, "still");
}

TEST(Unmarshal, RawMessagesKeepMemberValues) {
  std::map<std::string, RawMessage> members;
  ASSERT_EQ(Unmarshal(R"({"a": [ {"name":"x"} ], "b": null})", members), nullptr);
  // The spacing inside the brackets is kept byte for byte; the space between the colon and the
  // value is not part of it.
  EXPECT_EQ(members["a"].bytes, R"([ {"name":"x"} ])");
  // A raw message takes null as its text instead of being cleared or left alone.
  EXPECT_EQ(members["b"].bytes, "null");

  // Object of lists of records, as include files are read.
  std::map<std::string, std::vector<Item>> lists;
  ASSERT_EQ(Unmarshal(R"({"a":[{"key":"1"}],"b":[{"key":"2"},{"key":"3"}],"c":null})", lists),
            nullptr);
  EXPECT_EQ(lists["a"].size(), 1u);
  EXPECT_EQ(lists["b"].size(), 2u);
  EXPECT_TRUE(lists["c"].empty());
  // A string cannot fill an Item, and the error from inside the list comes back to the caller.
  EXPECT_NE(Unmarshal(R"({"a":["text"]})", lists), nullptr);
}

TEST(Unmarshal, Times) {
  struct Stamped {
    time::Time At;
    static constexpr auto Fields() { return std::make_tuple(Field{"At", "at", &Stamped::At}); }
  };
  Stamped s;
  ASSERT_EQ(Unmarshal(R"({"at":"2024-05-01T12:20:30.5+02:00"})", s), nullptr);
  // 12:20:30 at +02:00 is 10:20:30 UTC, which is 37230 seconds after the midnight at 1714521600.
  EXPECT_EQ(s.At.Unix(), 1714558830);
  EXPECT_EQ(s.At.Nanosecond(), 500'000'000);
  // The offset is in seconds, 2 * 3600, and is kept next to the instant rather than lost in the
  // conversion to UTC.
  EXPECT_EQ(s.At.Offset(), 7200);
  EXPECT_NE(Unmarshal(R"({"at":12})", s), nullptr);
  EXPECT_NE(Unmarshal(R"({"at":"2024-05-01"})", s), nullptr);
  ASSERT_EQ(Unmarshal(R"({"at":null})", s), nullptr);
  // The time decoded first is still there after two refused values and a null.
  EXPECT_EQ(s.At.Unix(), 1714558830);
}

}  // namespace
}  // namespace common::json
