#include "common/procParser/proc_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common::procParser {
namespace {

std::vector<std::string> readAll(std::string input) {
  procReaderScanner reader(env::NewStringReader(std::move(input)));
  std::vector<std::string> lines;
  while (true) {
    auto [line, err] = reader.ReadLine();
    if (err) {
      EXPECT_EQ(err->Error(), "End of File");
      // Once stopped it stays stopped.
      EXPECT_NE(reader.ReadLine().second, nullptr);
      return lines;
    }
    lines.push_back(line);
  }
}

TEST(ProcReaderScanner, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeOne) {
  using L = std::vector<std::string>;
  EXPECT_EQ(readAll(""), L{});
  EXPECT_EQ(readAll("\n"), L{""});
  EXPECT_EQ(readAll("a\r\nb\rc\n\nlast"), (L{"a", "b\rc", "", "last"}));
  EXPECT_EQ(readAll("a\nlast\r"), (L{"a", "last"}));
  EXPECT_EQ(readAll("a\n\n"), (L{"a", ""}));
}

TEST(ProcReaderScanner, ALineMayTake64KiBWithItsLineEnd) {
  const std::size_t max = procReaderScanner::kMaxLine;
  std::string fits(max - 1, 'x');
  EXPECT_EQ(readAll(fits + "\nnext\n"), (std::vector<std::string>{fits, "next"}));
  // An unterminated last line gets no room for a line end it does not have.
  EXPECT_EQ(readAll(fits), (std::vector<std::string>{fits}));
  // One byte more stops the reader there, keeping the lines before it.
  EXPECT_EQ(readAll("first\n" + std::string(max, 'x') + "\nnever\n"),
            (std::vector<std::string>{"first"}));
  EXPECT_EQ(readAll(std::string(max, 'x')), (std::vector<std::string>{}));
}

TEST(ProcReaderScanner, CloseClosesTheStream) {
  class closeCounter final : public env::ReadCloser {
   public:
    std::pair<std::size_t, errors::Error> Read(char*, std::size_t) override {
      return {0, env::ErrEOF()};
    }
    errors::Error Close() override {
      ++closes;
      return errors::New("close failed");
    }
    int closes = 0;
  };
  auto stream = std::make_shared<closeCounter>();
  procReaderScanner reader(stream);
  auto err = reader.Close();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "close failed");
  EXPECT_EQ(stream->closes, 1);
}

}  // namespace
}  // namespace common::procParser
