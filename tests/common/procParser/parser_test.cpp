/*
 * Runs text through simpleParser and checks the lines and the map it builds. Parse takes a line
 * reader from one factory and a splitter for the configured mode from another, cuts each line into
 * values and, unless SkipMap is set, files the line under the value at KeyField. The tests pin
 * down which failures discard the whole result and which merely end it early. Streams are passed
 * in open, and Parse does not close them.
 */
#include "common/procParser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/env/read_closer.h"

namespace common::procParser {
namespace {

using Values = std::vector<std::string>;

std::vector<Values> valuesOf(const Data& d) {
  std::vector<Values> out;
  for (const auto& l : d.Lines) out.push_back(l.Values);
  return out;
}

// Leaves KeyField at its default, under which lines are keyed by their first value, as the "a" and
// "b" keys in the tests below show.
Config separatorConfig(std::string sep) {
  Config c;
  c.ParserMode = ModeSeparator;
  c.Separator = std::move(sep);
  return c;
}

// Values are trimmed and empty ones dropped, so positions shift: "a\t \tc" gives "c" at index 1,
// not 2. Splitting does not stop at the first separator, which is why "--a=b" is cut as well.
// Tabular mode cuts at blanks but not at tabs, key-value mode at colons and blanks, and an empty
// separator cuts between UTF-8 characters, with an invalid byte standing alone.
TEST(ParserSplitting, EachModeSplitsAsDocumented) {
  Config keyValue;
  keyValue.ParserMode = ModeKeyValue;
  Config tabular;
  tabular.ParserMode = ModeTabular;
  struct Case {
    const char* what;
    Config cfg;
    std::string line;
    Values want;
  };
  const Case cases[] = {
      {"key=path",
       separatorConfig("="),
       "ExecStart=/usr/sbin/cron -f",
       {"ExecStart", "/usr/sbin/cron -f"}},
      {"value holding =",
       separatorConfig("="),
       "ExecStart=/bin/x --a=b",
       {"ExecStart", "/bin/x --a", "b"}},
      {"section header", separatorConfig("="), "[Service]", {"[Service]"}},
      {"key and nothing", separatorConfig("="), "Type=", {"Type"}},
      {"runs of blanks", separatorConfig(" "), "   alpha    beta   ", {"alpha", "beta"}},
      {"empty last tab field", separatorConfig("\t"), "a\tb\t", {"a", "b"}},
      {"blank tab field vanishes", separatorConfig("\t"), "a\t \tc", {"a", "c"}},
      {"only white space", separatorConfig(" "), " \t \r", {}},
      {"unicode white space trimmed",
       separatorConfig(","),
       "\u00a0a\u3000,\u2003b\u0085",
       {"a", "b"}},
      {"tab is not a blank", tabular, "a\tb c", {"a\tb", "c"}},
      {"key: two words", keyValue, "Status: install ok", {"Status", "install", "ok"}},
      {"three words, two colons", keyValue, "a:b:c", {"a", "b", "c"}},
      {"empty separator", separatorConfig(""), "ab\u00e9\xff", {"a", "b", "\u00e9", "\xff"}},
      {"multi-byte separator", separatorConfig("::"), "a::b:c::", {"a", "b:c"}},
  };
  // One parser serves the different modes in turn, so nothing may carry over from one Parse to the
  // next.
  simpleParser parser;
  for (const auto& c : cases) {
    auto [data, err] = parser.Parse(c.cfg, env::NewStringReader(c.line));
    ASSERT_EQ(err, nullptr) << c.what;
    // A line of white space still counts as a line, just one without values.
    ASSERT_EQ(data->Lines.size(), 1u) << c.what;
    EXPECT_EQ(data->Lines[0].Values, c.want) << c.what;
  }
}

TEST(Parse, CollectsLinesInOrderAndTheLaterLineByKey) {
  simpleParser parser;
  auto cfg = separatorConfig(" ");
  auto [data, err] = parser.Parse(cfg, env::NewStringReader("a 1\n\nb 2\na 3\n"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(valuesOf(*data), (std::vector<Values>{{"a", "1"}, {}, {"b", "2"}, {"a", "3"}}));
  // Four lines give two keys: the empty line has no key, and "a 3" replaces "a 1" in the map while
  // both stay in Lines.
  ASSERT_EQ(data->Map.size(), 2u);
  EXPECT_EQ(data->Map.at("a").Values, (Values{"a", "3"}));
  EXPECT_EQ(data->Map.at("b").Values, (Values{"b", "2"}));

  // Keys now come from the second value, so "b 2" is found under "2".
  cfg.KeyField = 1;
  cfg.IgnoreNewLine = true;
  errors::Tie(data, err) = parser.Parse(cfg, env::NewStringReader("a 1\n\n  \nb 2\n"));
  ASSERT_EQ(err, nullptr);
  // Only zero-length lines are skipped; a line of blanks stays as a line without values.
  EXPECT_EQ(valuesOf(*data), (std::vector<Values>{{"a", "1"}, {}, {"b", "2"}}));
  EXPECT_EQ(data->Map.at("2").Values, (Values{"b", "2"}));

  // Without the map the lines are the same.
  cfg.SkipMap = true;
  errors::Tie(data, err) = parser.Parse(cfg, env::NewStringReader("a 1\n\n  \nb 2\n"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(valuesOf(*data), (std::vector<Values>{{"a", "1"}, {}, {"b", "2"}}));
  EXPECT_TRUE(data->Map.empty());
}

// With key field 2, "a b c" has a key but "d e" does not, and the good first line is lost along
// with the bad one. A negative index is refused in the same way instead of counting from the end.
TEST(Parse, AKeyFieldBeyondALinesValuesFailsTheWholeParse) {
  simpleParser parser;
  for (int keyField : {2, -1}) {
    auto cfg = separatorConfig(" ");
    cfg.KeyField = keyField;
    auto [data, err] = parser.Parse(cfg, env::NewStringReader("a b c\nd e\n"));
    EXPECT_FALSE(data.has_value()) << keyField;
    ASSERT_NE(err, nullptr) << keyField;
    EXPECT_EQ(err->Error(), "index out of range") << keyField;
  }
  // Lines without values never need a key.
  auto cfg = separatorConfig(" ");
  // Far out of range, yet harmless here: a line without values is not filed in the map, so the
  // index is never used.
  cfg.KeyField = 5;
  auto [data, err] = parser.Parse(cfg, env::NewStringReader("\n   \n"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(data->Lines.size(), 2u);
  EXPECT_TRUE(data->Map.empty());
}

TEST(Parse, EmptyStreamAndUnknownMode) {
  simpleParser parser;
  auto [data, err] = parser.Parse(separatorConfig(" "), env::NewStringReader(""));
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(data->Lines.empty());
  EXPECT_TRUE(data->Map.empty());

  // A default Config names no usable mode, which is an error even though the text itself is plain.
  errors::Tie(data, err) = parser.Parse(Config{}, env::NewStringReader("a b\n"));
  EXPECT_FALSE(data.has_value());
  EXPECT_NE(err, nullptr);
}

// A stream that fails after handing out its bytes, and records whether it was closed.
class failingStream final : public env::ReadCloser {
 public:
  explicit failingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    // Fails only once the bytes are used up, so the parser has seen both lines before the error.
    if (bytes_.empty()) return {0, errors::New("device gone")};
    std::size_t n = std::min(size, bytes_.size());
    bytes_.copy(buf, n);
    bytes_.erase(0, n);
    return {n, nullptr};
  }
  errors::Error Close() override {
    closed = true;
    return nullptr;
  }
  bool closed = false;

 private:
  std::string bytes_;
};

// The read error is not passed on: Parse returns a null error, and the unterminated "b 2" still
// counts as a line. A caller cannot tell such a cut-off result from a complete one, and closing
// the stream remains its own job.
TEST(Parse, AReadErrorEndsTheParseWithTheLinesSoFarAndLeavesTheStreamOpen) {
  simpleParser parser;
  auto stream = std::make_shared<failingStream>("a 1\nb 2");
  auto [data, err] = parser.Parse(separatorConfig(" "), stream);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(valuesOf(*data), (std::vector<Values>{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(stream->closed);
}

// Factories that give another reader show that Parse takes its reader from them, and that an
// error other than "End of File" fails the parse.
class brokenReaderFactory final : public procReaderFactory {
 public:
  std::unique_ptr<procReader> GetReader(const Config&,
                                        std::shared_ptr<env::ReadCloser>) const override {
    class reader final : public procReader {
     public:
      errors::Result<std::string> ReadLine() override {
        // One good line comes first, so the test shows that lines already read are discarded when
        // the reader fails.
        if (n_++ == 0) return {"x y", nullptr};
        return {std::string(), errors::New("bad sector")};
      }
      errors::Error Close() override { return nullptr; }

     private:
      int n_ = 0;
    };
    return std::make_unique<reader>();
  }
};

TEST(Parse, AReaderErrorOtherThanEndOfFileFailsTheParse) {
  // Only the reader factory is replaced; splitting uses the real modes. The empty stream passed to
  // Parse is ignored by this factory, so "bad sector" can come only from the fake reader.
  simpleParser parser(ParserDependencies{std::make_shared<const modeHandlerFactoryImpl>(),
                                         std::make_shared<const brokenReaderFactory>()});
  auto [data, err] = parser.Parse(separatorConfig(" "), env::NewStringReader(""));
  EXPECT_FALSE(data.has_value());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "bad sector");
}

}  // namespace
}  // namespace common::procParser
