#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json/json.h"

namespace common::json {
namespace {

struct Child {
  std::string Name;
  static constexpr auto Fields() { return std::make_tuple(Field{"Name", "name", &Child::Name}); }
  bool operator==(const Child&) const = default;
};

// All members carry OmitEmpty, so whatever still appears for a default Omit is of a kind that the
// option does not affect.
struct Omit {
  std::string Text;
  bool Flag = false;
  int32_t Count = 0;
  double Ratio = 0;
  std::vector<std::string> List;
  std::map<std::string, int> Map;
  std::optional<std::vector<std::string>> Maybe;
  std::shared_ptr<Child> Ref;
  Child Nested;
  time::Time When;
  static constexpr auto Fields() {
    return std::make_tuple(Field{"Text", "text", &Omit::Text, OmitEmpty},
                           Field{"Flag", "flag", &Omit::Flag, OmitEmpty},
                           Field{"Count", "count", &Omit::Count, OmitEmpty},
                           Field{"Ratio", "ratio", &Omit::Ratio, OmitEmpty},
                           Field{"List", "list", &Omit::List, OmitEmpty},
                           Field{"Map", "map", &Omit::Map, OmitEmpty},
                           Field{"Maybe", "maybe", &Omit::Maybe, OmitEmpty},
                           Field{"Ref", "ref", &Omit::Ref, OmitEmpty},
                           Field{"Nested", "nested", &Omit::Nested, OmitEmpty},
                           Field{"When", "when", &Omit::When, OmitEmpty});
  }
};

struct Plain {
  std::string Text;
  std::vector<std::string> List;
  std::optional<std::vector<std::string>> Absent;
  // Starts as a present but empty list, the counterpart of Absent, so one default Plain shows both
  // [] and null.
  std::optional<std::vector<std::string>> Empty = std::vector<std::string>{};
  std::map<std::string, int> Map;
  std::optional<int32_t> Opt;
  // Its key is -, so neither the member nor its text may turn up in the output.
  std::string Hidden = "not written";
  static constexpr auto Fields() {
    return std::make_tuple(Field{"Text", "text", &Plain::Text}, Field{"List", "list", &Plain::List},
                           Field{"Absent", "absent", &Plain::Absent},
                           Field{"Empty", "empty", &Plain::Empty}, Field{"Map", "map", &Plain::Map},
                           Field{"Opt", "opt", &Plain::Opt}, Field{"Hidden", "-", &Plain::Hidden});
  }
};

TEST(Marshal, OmitEmptyLeavesOutZeroValuesButNeverRecordsOrTimes) {
  EXPECT_EQ(Marshal(Omit{}), R"({"nested":{"name":""},"when":"0001-01-01T00:00:00Z"})");
  Omit full;
  full.Text = "t";
  full.Flag = true;
  full.Count = -1;
  full.Ratio = 0.25;
  full.List = {"a"};
  full.Map = {{"k", 1}};
  full.Maybe.emplace();  // present but empty: omitted like an empty list
  full.Ref = std::make_shared<Child>(Child{"r"});
  EXPECT_EQ(Marshal(full),
            R"({"text":"t","flag":true,"count":-1,"ratio":0.25,"list":["a"],"map":{"k":1},)"
            R"("ref":{"name":"r"},"nested":{"name":""},"when":"0001-01-01T00:00:00Z"})");
}

TEST(Marshal, NullVersusEmptyAndOrder) {
  EXPECT_EQ(Marshal(Plain{}),
            R"({"text":"","list":[],"absent":null,"empty":[],"map":{},"opt":null})");
  // Keys are ordered by byte value, which puts the capital B before a.
  std::map<std::string, int> m{{"b", 2}, {"a", 1}, {"B", 0}};
  EXPECT_EQ(Marshal(m), R"({"B":0,"a":1,"b":2})");
  // Written in sorted order too, although the container has none.
  std::unordered_map<std::string, int> u{{"z", 1}, {"a", 2}};
  EXPECT_EQ(Marshal(u), R"({"a":2,"z":1})");
  EXPECT_EQ(Marshal(std::vector<Child>{{"x"}, {"y"}}), R"([{"name":"x"},{"name":"y"}])");
}

TEST(Marshal, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\\ \n \r \t", R"("\\ \n \r \t")"},
      {"\b\f", R"("\b\f")"},  // short forms, not \u0008 \u000c
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in), c.want) << c.in;
  // Map keys go through the same escaping as values.
  std::map<std::string, int> keys{{"<k>", 1}};
  EXPECT_EQ(Marshal(keys), R"({"\u003ck\u003e":1})");
}

TEST(Marshal, Numbers) {
  struct Case {
    double in;
    std::string want;
  };
  // 1e20 and 1e-6 are still written in plain digits; at 1e21 and 1e-7 the exponent form takes
  // over, without padding the exponent to two digits.
  const Case cases[] = {
      {0, "0"},
      {0.5, "0.5"},
      {-2, "-2"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {0.1, "0.1"},
      {3.14159, "3.14159"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in), c.want);
  // Written as a subtraction because the literal 9223372036854775808 does not fit int64, and the
  // minus sign would apply to it afterwards.
  EXPECT_EQ(Marshal(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(Marshal(uint64_t{18446744073709551615u}), "18446744073709551615");
  // The 1 can be written, NaN cannot: the error leaves no partial text behind.
  auto [out, err] = TryMarshal(std::vector<double>{1, NAN});
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(out, "");
}

TEST(Marshal, Times) {
  EXPECT_EQ(Marshal(time::Time{}), R"("0001-01-01T00:00:00Z")");
  EXPECT_EQ(Marshal(time::Time::FromUnix(1714558830, 500'000'000)), R"("2024-05-01T10:20:30.5Z")");
  EXPECT_EQ(Marshal(time::Time::FromUnix(1714558830, 120, 19800)),
            R"("2024-05-01T15:50:30.00000012+05:30")");
  EXPECT_EQ(Marshal(time::Time::FromUnix(1714558830).Sys()), R"("2024-05-01T10:20:30Z")");
  // Year 10000 cannot be written.
  EXPECT_NE(TryMarshal(time::Time::FromUnix(253402300800)).err, nullptr);
  EXPECT_EQ(TryMarshal(time::Time::FromUnix(253402300799)).err, nullptr);
}

struct Custom {
  std::string text;
  // Appends its text unchecked, so a test can feed the encoder valid, untidy or broken JSON; the
  // text fail gives an error before anything is written.
  errors::Error MarshalJSON(std::string& out) const {
    if (text == "fail") return errors::New("refused");
    out += text;
    return nullptr;
  }
};

TEST(Marshal, CustomEncodersAreCompactedAndEscaped) {
  EXPECT_EQ(Marshal(Custom{R"( { "a" : [ 1 , "<b>" ] } )"}), R"({"a":[1,"\u003cb\u003e"]})");
  EXPECT_NE(TryMarshal(Custom{"{not json"}).err, nullptr);
  EXPECT_NE(TryMarshal(Custom{"fail"}).err, nullptr);
  RawMessage raw;
  EXPECT_EQ(Marshal(raw), "null");
  raw.bytes = "[1, 2]";
  EXPECT_EQ(Marshal(raw), "[1,2]");
}

TEST(Marshal, RoundTrip) {
  Plain p;
  p.Text = "x<y";
  p.List = {"a", "b"};
  p.Absent = std::vector<std::string>{"c"};
  p.Map = {{"k", 3}};
  p.Opt = 4;
  Plain back;
  // A default Plain has Empty set already; clearing it means the comparison below passes only if
  // [] was really read back.
  back.Empty.reset();
  ASSERT_EQ(Unmarshal(Marshal(p), back), nullptr);
  EXPECT_EQ(back.Text, p.Text);
  EXPECT_EQ(back.List, p.List);
  EXPECT_EQ(back.Absent, p.Absent);
  EXPECT_EQ(back.Empty, p.Empty);
  EXPECT_EQ(back.Map, p.Map);
  EXPECT_EQ(back.Opt, p.Opt);
}

TEST(AppendLogString, NoHtmlEscapingAndLongControlForms) {
  std::string out;
  AppendLogString(out, "<&> \"q\" \\ \n\r\t \b\f\x01 \u2028 bad\xff \u00e9");
  EXPECT_EQ(out, "\"<&> \\\"q\\\" \\\\ \\n\\r\\t \\u0008\\u000c\\u0001 \u2028 bad\\ufffd \u00e9\"");
}

}  // namespace
}  // namespace common::json
