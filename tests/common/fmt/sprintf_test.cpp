/*
 * Checks the text Sprintf gives for records, lists, maps, pointers, scalars, errors, times and
 * bytes, including the messages it puts in the output for a wrong verb or a wrong number of
 * arguments. Records describe themselves through Fields(), while types with a Format method render
 * themselves. Integers and text have a route of their own inside the formatter;
 * expectSameAsPrinter sends one value down that route and down the general one and compares the
 * bytes. The other tests compare with expected text, except for addresses, where a prefix is
 * enough.
 */
#include "common/fmt/sprintf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/errors/error.h"
#include "common/json/field.h"
#include "common/time/time.h"

namespace common::fmt {
namespace {

struct Inner {
  std::string Name;
  int32_t Count = 0;
  // Under %+v a field is labelled with the first name given here, so Name:a and not the key
  // name:a.
  static constexpr auto Fields() {
    return std::make_tuple(json::Field{"Name", "name", &Inner::Name},
                           json::Field{"Count", "count", &Inner::Count});
  }
};

// Mixes a nested record, list, map, optional, pointer and scalars, so one format call prints them
// side by side. Output follows the order of Fields().
struct Outer {
  std::string Title;
  Inner In;
  std::vector<std::string> Tags;
  std::map<std::string, int> Counts;
  std::optional<int> Maybe;
  std::shared_ptr<Inner> Ref;
  bool On = false;
  double Ratio = 0;
  static constexpr auto Fields() {
    return std::make_tuple(
        json::Field{"Title", "title", &Outer::Title}, json::Field{"In", "in", &Outer::In},
        json::Field{"Tags", "tags", &Outer::Tags}, json::Field{"Counts", "counts", &Outer::Counts},
        json::Field{"Maybe", "maybe", &Outer::Maybe}, json::Field{"Ref", "ref", &Outer::Ref},
        json::Field{"On", "on", &Outer::On}, json::Field{"Ratio", "ratio", &Outer::Ratio});
  }
};

// A value that renders itself differently per verb, like the exception type.
struct Formatted {
  // Echoes what it was called with: 'v' with plus gives F:v+, so a test sees which verb and flag
  // arrived.
  std::string Format(char verb, bool plus) const {
    return std::string("F:") + verb + (plus ? "+" : "");
  }
};

TEST(Sprintf, RecordsListsMapsAndNil) {
  Outer o;
  o.Title = "t";
  o.In = {"a", 2};
  o.Tags = {"x", "y"};
  o.Counts = {{"b", 2}, {"a", 1}};
  o.Ratio = 0.5;
  // Without names the values follow in field order, parted by blanks; the empty Maybe and the null
  // Ref both print <nil>.
  EXPECT_EQ(Sprintf("%v", o), "{t {a 2} [x y] map[a:1 b:2] <nil> <nil> false 0.5}");
  EXPECT_EQ(Sprintf("%+v", o),
            "{Title:t In:{Name:a Count:2} Tags:[x y] Counts:map[a:1 b:2] Maybe:<nil> Ref:<nil> "
            "On:false Ratio:0.5}");
  // Empty text fields leave double blanks, absent lists and maps print empty.
  EXPECT_EQ(Sprintf("%v", Outer{}), "{ { 0} [] map[] <nil> <nil> false 0}");

  // A reference to a record prints &{...} at the top level and an address when nested.
  o.Ref = std::make_shared<Inner>(Inner{"r", 1});
  o.Maybe = 7;
  std::string nested = Sprintf("%v", o);
  // The address differs from run to run, so the check stops at Maybe's 7 followed by the 0x that
  // opens Ref.
  EXPECT_NE(nested.find("7 0x"), std::string::npos) << nested;
  EXPECT_EQ(Sprintf("%+v", o.Ref), "&{Name:r Count:1}");
  const Inner* raw = o.Ref.get();
  EXPECT_EQ(Sprintf("%v", raw), "&{r 1}");
  // rfind with position 0 is a prefix test: it matches at the very start or not at all.
  EXPECT_EQ(Sprintf("%p", raw).rfind("0x", 0), 0u);
  EXPECT_EQ(Sprintf("%p", static_cast<const Inner*>(nullptr)), "0x0");
  EXPECT_EQ(Sprintf("%v", std::shared_ptr<Inner>()), "<nil>");

  // An unordered_map has no order of its own; the formatter must sort the keys to give repeatable
  // text.
  std::unordered_map<std::string, int> unordered{{"z", 1}, {"m", 2}, {"a", 3}};
  EXPECT_EQ(Sprintf("%v", unordered), "map[a:3 m:2 z:1]");
  std::vector<Inner> list{{"p", 1}, {"q", 2}};
  EXPECT_EQ(Sprintf("%+v", list), "[{Name:p Count:1} {Name:q Count:2}]");
}

TEST(Sprintf, Scalars) {
  struct Case {
    std::string got, want;
  };
  // Width counts the sign: -42 under %06d is -00042, six columns. Under %v the double 123456
  // prints in plain digits and 1e6 with an exponent. 0.1f prints as 0.1, not as the longer
  // expansion it has as a double. The 70-column cases add up as sign, 68 zeros and the digit 1,
  // then the digit 2 and 69 blanks.
  const Case cases[] = {
      {Sprintf("%v %d %s", 42, int64_t{-7}, std::string("txt")), "42 -7 txt"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v %v %v %v", 0.5, 1e6, 123456.0, 1e-5), "0.5 1e+06 123456 1e-05"},
      {Sprintf("%v %v", 3.0, -0.25), "3 -0.25"},
      {Sprintf("%.2f %f %e", 3.14159, 1.5, 1500.0), "3.14 1.500000 1.500000e+03"},
      {Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Sprintf("%x", std::string("hi")), "6869"},
      {Sprintf("%q", std::string("a\"b\n\x01\xff")), "\"a\\\"b\\n\\x01\\xff\""},
      {Sprintf("%q", std::vector<std::string>{"a", "b c"}), "[\"a\" \"b c\"]"},
      {Sprintf("%6s|%-6s|%06d|%02d|%6d", "ab", "ab", -42, 5, 7), "    ab|ab    |-00042|05|     7"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("100%% %c", 'x'), "100% x"},
      {Sprintf("%+d %+v", 5, 5), "+5 5"},
      {Sprintf("% d|%-5d|%+05d|%-+5d|%3d|%d", 7, -3, 42, 9, 12345, INT64_MIN),
       " 7|-3   |+0042|+9   |12345|-9223372036854775808"},
      {Sprintf("%070d|%-70d|", -1, 2),
       "-" + std::string(68, '0') + "1|2" + std::string(69, ' ') + "|"},
      {Sprintf("%s", std::string_view("view")), "view"},
      {Sprintf("%v", std::filesystem::path("/var/log/x.log")), "/var/log/x.log"},
      {Sprintf("%v %v", 0.1f, 16777216.0f), "0.1 1.6777216e+07"},
      {Sprintf("%T %T", 1.5, std::vector<std::string>{}), "float64 []string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Integers and text are printed by the formatter itself under d, v and s; every conversion must
// give the bytes of the values' own printers, which an argument without its kind falls back to.
template <class T>
void expectSameAsPrinter(std::string_view format, const T& value) {
  auto fast = MakeArgPack(value);
  // A copy, so that changing its kind leaves the first pack on the direct route.
  auto plain = fast;
  plain[0].kind = detail::Arg::Kind::Other;
  // Both start with a bracket, so a route that overwrote earlier output instead of appending would
  // differ from the other.
  std::string viaFormatter = "[";
  std::string viaPrinter = "[";
  AppendFormatted(viaFormatter, format, fast);
  AppendFormatted(viaPrinter, format, plain);
  EXPECT_EQ(viaFormatter, viaPrinter) << format << " of " << viaPrinter;
}

TEST(Sprintf, IntegersAndTextPrintAsTheirPrinters) {
  // The list includes verbs that do not suit an int, such as %s, so the error texts are compared
  // too.
  const char* const numberFormats[] = {"%d",   "%v",    "%4d",    "%-4d|", "%04d", "%+d",
                                       "% d",  "%+v",   "%-+6v|", "%02v",  "%1d",  "%x",
                                       "%.3d", "%080d", "%-70d|", "%q",    "%s",   "%6.2d"};
  for (const char* f : numberFormats) {
    // INT64_MIN has no positive counterpart in int64, UINT64_MAX does not fit a signed type, and
    // 1078 fills the four-column formats exactly.
    expectSameAsPrinter(f, 0);
    expectSameAsPrinter(f, 7);
    expectSameAsPrinter(f, -42);
    expectSameAsPrinter(f, 1078);
    expectSameAsPrinter(f, INT64_MIN);
    expectSameAsPrinter(f, UINT64_MAX);
    expectSameAsPrinter(f, uint8_t{200});
    expectSameAsPrinter(f, int8_t{-5});
    expectSameAsPrinter(f, static_cast<short>(-32768));
    expectSameAsPrinter(f, 'x');
    expectSameAsPrinter(f, true);
  }
  const char* const textFormats[] = {"%s", "%v", "%6s", "%-6s|", "%06s", "%.2s",
                                     "%q", "%x", "%d",  "%+v",   "%3v"};
  // A null char pointer; both routes must agree on what it prints.
  const char* none = nullptr;
  // The accented letter takes two bytes in UTF-8, which makes six bytes but five characters. %6s
  // pads by none or by one depending on what is counted, and the two routes must count alike.
  const std::string owned = "héllo";
  for (const char* f : textFormats) {
    expectSameAsPrinter(f, "");
    expectSameAsPrinter(f, "ab");
    expectSameAsPrinter(f, owned);
    expectSameAsPrinter(f, std::string_view("view"));
    expectSameAsPrinter(f, none);
    expectSameAsPrinter(f, std::filesystem::path("/p"));
  }
}

TEST(Sprintf, LongOutputPassesTheStagingIntact) {
  const std::string big(1000, 'b');
  // %72d gives 71 blanks and the 2, %0201d gives 200 zeros and the 3; literal text, an argument
  // and padding are all long here.
  const std::string want = std::string(300, 'a') + " 1 " + big + " " + std::string(71, ' ') + "2|" +
                           std::string(200, '0') + "3";
  EXPECT_EQ(Sprintf(std::string(300, 'a') + " %d %s %72d|%0201d", 1, big, 2, 3), want);
}

TEST(Sprintf, AppendFormattedAddsToWhatIsThere) {
  std::string out = "head ";
  const std::string name = "disk";
  // %% takes no argument, so the pack holds two values, for %s and %d.
  AppendFormatted(out, "%s: %d%%", MakeArgPack(name, 42));
  EXPECT_EQ(out, "head disk: 42%");
}

TEST(Sprintf, BadVerbsMissingAndExtraArguments) {
  // A wrong verb does not stop the output: verb, type and value stand in the text where the
  // argument would have been.
  EXPECT_EQ(Sprintf("%d", std::string("x")), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%d", true), "%!d(bool=true)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int32=5)");
  EXPECT_EQ(Sprintf("%d %v"), "%!d(MISSING) %!v(MISSING)");
  // The first value serves %v; the two left over are listed at the end with their types.
  EXPECT_EQ(Sprintf("a %v", 1, std::string("x"), 2.5), "a 1%!(EXTRA string=x, float64=2.5)");
  EXPECT_EQ(Sprintf("%"), "%!(NOVERB)");
  EXPECT_EQ(Sprintf("%z", 3), "%!z(int32=3)");
  // A record applies the verb to each field.
  EXPECT_EQ(Sprintf("%d", Inner{"n", 4}), "{%!d(string=n) 4}");
}

TEST(Sprintf, ErrorsAndSelfFormattingValues) {
  errors::Error err = errors::New("boom");
  EXPECT_EQ(Sprintf("err: %v / %s / %+v", err, err, err), "err: boom / boom / boom");
  EXPECT_EQ(Sprintf("%v", errors::Error()), "<nil>");
  // Without an error to ask for its text, %s reports a bad value, while %v prints the plain <nil>.
  EXPECT_EQ(Sprintf("%s", errors::Error()), "%!s(<nil>)");
  EXPECT_EQ(Sprintf("%v %+v %s", Formatted{}, Formatted{}, Formatted{}), "F:v F:v+ F:s");
  // A shared pointer to a self-rendering value passes the call on to Format, so neither &{ nor an
  // address appears.
  auto ptr = std::make_shared<const Formatted>();
  EXPECT_EQ(Sprintf("%+v", ptr), "F:v+");
}

TEST(Sprintf, BytesTimesAndDurations) {
  // The same bytes are text under %s and numbers under %v: '[' is 91, '"' is 34, 'a' is 97.
  std::vector<uint8_t> bytes{'[', '"', 'a'};
  EXPECT_EQ(Sprintf("%s", bytes), "[\"a");
  EXPECT_EQ(Sprintf("%v", bytes), "[91 34 97]");
  EXPECT_EQ(Sprintf("%v", std::vector<uint8_t>{}), "[]");

  // Half a second prints as .5, its trailing zeros dropped.
  auto t = time::Time::FromUnix(1714558830, 500'000'000);
  EXPECT_EQ(Sprintf("%v", t), "2024-05-01 10:20:30.5 +0000 UTC");
  EXPECT_EQ(Sprintf("%v", t.Sys()), "2024-05-01 10:20:30.5 +0000 UTC");
  // A default Time is the start of year 1, not the Unix epoch.
  EXPECT_EQ(Sprintf("%v", time::Time{}), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Sprintf("%v", std::chrono::milliseconds(1500)), "1.5s");
}

}  // namespace
}  // namespace common::fmt
