/*
 * Checks how procReaderScanner cuts a stream into lines: where a line ends, how long it may be,
 * and that the result does not depend on the size of the reads. ReadLine is called until it
 * returns an error, and for the end of input that error is recognised by its text, "End of File".
 * A line that is too long also ends the reading this way, so the lines before it are kept and
 * those after it never appear.
 */
#include "common/procParser/proc_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace common::procParser {
namespace {

// Collects lines up to the first error and checks that this error is the ordinary end, so each
// test that uses it also proves that no other error came up.
std::vector<std::string> readAll(std::string input) {
  procReaderScanner reader(env::NewStringReader(std::move(input)));
  std::vector<std::string> lines;
  while (true) {
    auto [line, err] = reader.ReadLine();
    if (err) {
      EXPECT_EQ(err->Error(), "End of File");
      // Once stopped it stays stopped.
      EXPECT_NE(reader.ReadLine().err, nullptr);
      return lines;
    }
    lines.push_back(line);
  }
}

// A carriage return within a line stays ("b\rc"), but one at the end goes, even on a last line
// without a line feed ("last\r"). A final line feed closes its line and does not open an empty
// one: "a\n\n" gives "a" and "", not three lines.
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
  // With its line feed this line takes exactly kMaxLine bytes, the largest that fits.
  std::string fits(max - 1, 'x');
  EXPECT_EQ(readAll(fits + "\nnext\n"), (std::vector<std::string>{fits, "next"}));
  // An unterminated last line gets no room for a line end it does not have.
  EXPECT_EQ(readAll(fits), (std::vector<std::string>{fits}));
  // One byte more stops the reader there, keeping the lines before it.
  EXPECT_EQ(readAll("first\n" + std::string(max, 'x') + "\nnever\n"),
            (std::vector<std::string>{"first"}));
  EXPECT_EQ(readAll(std::string(max, 'x')), (std::vector<std::string>{}));
}

// A stream that hands out at most a few bytes per read, as a pipe may.
class tricklingReader final : public env::ReadCloser {
 public:
  explicit tricklingReader(std::string text) : text_(std::move(text)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (at_ == text_.size()) return {0, errors::ErrEOF()};
    // At most 7 bytes per read, so a long line has to be pieced together from thousands of reads.
    std::size_t n = std::min({size, text_.size() - at_, std::size_t{7}});
    text_.copy(buf, n, at_);
    at_ += n;
    return {n, nullptr};
  }
  errors::Error Close() override { return nullptr; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(ProcReaderScanner, LinesOfEverySizeComeWholeWhateverThePiecesTheStreamGives) {
  const std::size_t max = procReaderScanner::kMaxLine;
  // Lengths 4095 and 4096 lie on either side of a common buffer size, 10000 spans several such
  // buffers, and max - 1 is the longest allowed. The short line after each kind of long one shows
  // whether bytes leak from one line into the next.
  std::vector<std::string> lines = {"short",
                                    std::string(4095, 'a'),
                                    std::string(4096, 'b'),
                                    std::string(10000, 'c'),
                                    "",
                                    std::string(max - 1, 'd'),
                                    "z"};
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  for (bool trickle : {false, true}) {
    std::shared_ptr<env::ReadCloser> stream =
        trickle ? std::shared_ptr<env::ReadCloser>(std::make_shared<tricklingReader>(text))
                : env::NewStringReader(text);
    procReaderScanner reader(stream);
    std::vector<std::string> got;
    while (true) {
      auto [line, err] = reader.ReadLine();
      if (err) break;
      got.push_back(line);
    }
    EXPECT_EQ(got, lines) << (trickle ? "a few bytes per read" : "all at once");
  }
}

TEST(ProcReaderScanner, CloseClosesTheStream) {
  class closeCounter final : public env::ReadCloser {
   public:
    errors::Result<std::size_t> Read(char*, std::size_t) override { return {0, errors::ErrEOF()}; }
    errors::Error Close() override {
      ++closes;
      // Close fails on purpose, so the test can see that the scanner hands the stream's error back
      // to its caller.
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
