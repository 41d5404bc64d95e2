/*
 * Pins down the text an exception renders to, the frames its stack holds and what resolving ahead
 * does to both. The rendering tests use made-up frames: numberedFrames builds them and
 * renderedFrames gives the text they must produce, so these results do not depend on the build.
 * The capture tests take real stacks through small helpers that store the line of their own call
 * in a global, so a helper has to run before its global is read.
 */
#include "common/exception/exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/exception/exception_impl.h"
#include "common/exception/stack.h"
#include "support/cancelled_context.h"
#include "support/hung_frame_resolver.h"

namespace common::exception {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCode = "ErrVexMoorsMsgListener";

// Frame i is pkg.Fi in /src/fi.go at line i + 10, so i = 2 gives pkg.F2, /src/f2.go, 12. As no two
// frames are alike, a test can tell which ones were kept and in what order.
std::vector<Frame> numberedFrames(int n) {
  std::vector<Frame> frames;
  for (int i = 0; i < n; i++) {
    frames.push_back({"pkg.F" + std::to_string(i), "/src/f" + std::to_string(i) + ".go", i + 10});
  }
  return frames;
}

// Gives the text of frames from up to but not including to, and has to stay in step with
// numberedFrames. renderedFrames(0, 1) is "\t\tpkg.F0\n\t/src/f0.go:10\n"; equal bounds give an
// empty string.
std::string renderedFrames(int from, int to) {
  std::string out;
  for (int i = from; i < to; i++) {
    out += "\t\tpkg.F" + std::to_string(i) + "\n\t/src/f" + std::to_string(i) +
           ".go:" + std::to_string(i + 10) + "\n";
  }
  return out;
}

TEST(Exception, ErrorAndAccessors) {
  errors::Error eof = errors::New("EOF");
  auto e = New(kCode, eof);
  EXPECT_EQ(e->Error(), kCode) << "the inner text stays out of Error()";
  EXPECT_EQ(e->GetErrorCode(), kCode);
  EXPECT_EQ(e->GetInnerError(), eof);
  EXPECT_TRUE(e->GetData().empty());
  EXPECT_EQ(New("X", nullptr)->GetInnerError(), nullptr);
}

// Every rendering of fixed stacks, byte for byte.
TEST(Exception, Renderings) {
  errors::Error eof = errors::New("EOF");
  // Built directly rather than through New, which would capture the real stack and make the
  // expected text depend on the build.
  auto nested =
      std::make_shared<exceptionImpl>("Inner", nullptr, stack::FromFrames(numberedFrames(2)));
  struct Case {
    const char* name;
    exceptionImpl e;
    char verb;
    bool plus;
    std::string want;
  };
  // With 'v' the order is code, data line, frames, inner error. Plus selects every frame instead
  // of the first and applies to a nested exception as well. The nested text already ends in a
  // newline and the outer one adds its own, hence the extra "\n" in the last two cases. The data
  // is given as b, a and printed as a, b.
  const Case cases[] = {
      {"short form",
       {kCode, eof, stack::FromFrames(numberedFrames(3))},
       's',
       false,
       std::string(kCode) + "\n"},
      {"short form ignores plus",
       {kCode, eof, stack::FromFrames(numberedFrames(3))},
       's',
       true,
       std::string(kCode) + "\n"},
      {"other verbs print nothing",
       {kCode, eof, stack::FromFrames(numberedFrames(3))},
       'd',
       false,
       ""},
      {"normal: first frame only",
       {kCode, eof, stack::FromFrames(numberedFrames(32))},
       'v',
       false,
       std::string(kCode) + "\n" + renderedFrames(0, 1) + "EOF\n"},
      {"verbose: every frame",
       {kCode, eof, stack::FromFrames(numberedFrames(32))},
       'v',
       true,
       std::string(kCode) + "\n" + renderedFrames(0, 32) + "EOF\n"},
      {"no inner error ends after the frames",
       {kCode, nullptr, stack::FromFrames(numberedFrames(2))},
       'v',
       true,
       std::string(kCode) + "\n" + renderedFrames(0, 2)},
      {"empty stack, normal", {kCode, eof, stack()}, 'v', false, std::string(kCode) + "\nEOF\n"},
      {"empty stack, verbose", {kCode, nullptr, stack()}, 'v', true, std::string(kCode) + "\n"},
      {"data line",
       {kCode, eof, stack::FromFrames(numberedFrames(1)), {{"b", "2"}, {"a", "x y"}}},
       'v',
       false,
       std::string(kCode) + "\n\tdata-map[a:x y b:2]\n" + renderedFrames(0, 1) + "EOF\n"},
      {"nested exception, normal",
       {kCode, nested, stack::FromFrames(numberedFrames(2))},
       'v',
       false,
       std::string(kCode) + "\n" + renderedFrames(0, 1) + "Inner\n" + renderedFrames(0, 1) + "\n"},
      {"nested exception, verbose",
       {kCode, nested, stack::FromFrames(numberedFrames(2))},
       'v',
       true,
       std::string(kCode) + "\n" + renderedFrames(0, 2) + "Inner\n" + renderedFrames(0, 2) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.e.Format(c.verb, c.plus), c.want);
  }
}

TEST(Exception, StackKeepsTheInnermost32) {
  // Frame 0 is the innermost, so the limit drops F32 to F39, the callers furthest out.
  stack deep = stack::FromFrames(numberedFrames(40));
  ASSERT_EQ(deep.Size(), 32u);
  EXPECT_EQ(deep.At(0).Function, "pkg.F0");
  EXPECT_EQ(deep.At(31).Function, "pkg.F31");

  // The limit holds for raw addresses too. Only the size is checked here, so null addresses will
  // do.
  std::vector<const void*> pcs(40, nullptr);
  EXPECT_EQ(stack::FromAddresses(pcs).Size(), 32u);
}

TEST(Exception, UnresolvableAddressRendersUnknown) {
  // An address no loaded code covers.
  stack s = stack::FromAddresses({reinterpret_cast<const void*>(std::uintptr_t{0x10})});
  EXPECT_EQ(s.At(0), (Frame{"unknown", "unknown", 0}));
  EXPECT_EQ(RenderFrame(s.At(0)), "\t\tunknown\n\tunknown:0\n");
}

// Set by makeOneHere, so it is meaningful only after that call.
int newLine = 0;

// Without noinline the function could merge into its caller and have no frame for the tests to
// find.
[[gnu::noinline]] std::shared_ptr<const Exception> makeOneHere() {
  // The call to New has to stay on the very next line, or the stored number no longer matches the
  // captured frame.
  newLine = __LINE__ + 1;
  auto e = New(kCode, errors::New("EOF"));
  return e;
}

TEST(Exception, CaptureStartsAtTheCallerOfNew) {
  auto e = makeOneHere();
  auto* impl = dynamic_cast<const exceptionImpl*>(e.get());
  ASSERT_NE(impl, nullptr);
  std::string verbose = e->Format('v', true);
  std::string normal = e->Format('v', false);

  EXPECT_THAT(normal, StartsWith(std::string(kCode) + "\n\t\t"));
  EXPECT_THAT(normal, HasSubstr("makeOneHere()\n\t"));
  EXPECT_THAT(normal, HasSubstr("exception_test.cpp:" + std::to_string(newLine) + "\n"));
  EXPECT_THAT(normal, EndsWith("\nEOF\n"));
  // The normal form holds just the innermost frame, so this shows that the capture's own functions
  // do not come before the caller.
  EXPECT_THAT(normal, Not(HasSubstr("newException")));
  // The next frame out is the test body that called makeOneHere.
  EXPECT_THAT(verbose, HasSubstr("CaptureStartsAtTheCallerOfNew"));
  EXPECT_GT(verbose.size(), normal.size());
}

// Resolving ahead changes no text; under a cancelled context no resolver runs and every frame,
// the inner exception's too, prints unresolved with where its code is; an error without a stack
// is given back as it is.
TEST(Exception, ResolvedAheadPrintsTheSameOrUnresolvedWhenCancelled) {
  // Both exceptions carry real stacks, so the comparison below covers the frames of the inner one
  // as well.
  auto inner = makeOneHere();
  auto outer = New("Outer", inner);
  const std::string verbose = outer->Format('v', true);
  EXPECT_EQ(Resolved(sync::Background(), outer)->Format('v', true), verbose);
  EXPECT_EQ(Resolved(sync::Background(), outer)->Format('v', false), outer->Format('v', false));

  // It has to stand after verbose is rendered and before the cancelled call: the frames kept from
  // verbose could otherwise answer that call, and nothing would print unresolved.
  support::HungFrameResolver hung;  // forgets the frames resolved so far
  const std::string cancelled = Resolved(support::CancelledContext(), outer)->Format('v', true);
  EXPECT_FALSE(hung.Started()) << "a cancelled resolution ran the resolver";
  // The two texts are read in step, one line of each at a time, so a frame missing from the
  // cancelled text shows up as a mismatch or an early end.
  std::istringstream want(verbose), got(cancelled);
  for (std::string w, g; std::getline(want, w);) {
    ASSERT_TRUE(std::getline(got, g)) << cancelled;
    // Two tabs mark a function line and one tab a file line. The longer prefix has to be tested
    // first, since a function line also starts with one tab.
    if (w.starts_with("\t\t")) {
      EXPECT_THAT(g, StartsWith("\t\tunknown (")) << cancelled;
    } else if (w.starts_with("\t")) {
      EXPECT_EQ(g, "\tunknown:0");
    } else {
      EXPECT_EQ(g, w);  // the codes and the inner text stay
    }
  }

  const errors::Error plain = errors::New("EOF");
  // This compares pointers, so an error with the same text in a new object would not pass.
  EXPECT_EQ(Resolved(support::CancelledContext(), plain), plain);
  EXPECT_EQ(Resolved(support::CancelledContext(), nullptr), nullptr);
}

[[gnu::noinline]] std::string stackFromHere() {
  std::string s = CurrentStack();
  return s;
}

TEST(Exception, CurrentStackStartsAtItsCaller) {
  std::string s = stackFromHere();
  EXPECT_THAT(s, StartsWith("\t\t"));
  // The first line names the innermost frame, which has to be the caller and not CurrentStack
  // itself.
  std::string first = s.substr(0, s.find('\n'));
  EXPECT_THAT(first, HasSubstr("stackFromHere()"));
  EXPECT_THAT(s, HasSubstr("exception_test.cpp:"));
}

// Set by callsInlined, so the test reads it only after that call.
int inlinedCallLine = 0;

// The attribute forces the inlining even in a build without optimisation, where plain inline would
// leave a frame of its own.
[[gnu::always_inline]] inline std::string stackInlined() { return CurrentStack(); }

[[gnu::noinline]] std::string callsInlined() {
  // The inlined call has to stay on the very next line, as the test compares this number with the
  // captured one.
  inlinedCallLine = __LINE__ + 1;
  std::string s = stackInlined();
  return s;
}

// A function inlined into its caller is no frame of its own: the caller's frame gives the line of
// the inlined call.
TEST(Exception, InlinedCallGivesItsCallersFrameAndLine) {
  std::string s = callsInlined();
  // Cuts after the second newline, which keeps the whole first frame. In "\t\tA\n\tb:1\n\t\tC" the
  // inner find gives 3 and the outer one 8, so the first 9 characters remain.
  std::string first = s.substr(0, s.find('\n', s.find('\n') + 1) + 1);
  EXPECT_THAT(first, StartsWith("\t\t"));
  EXPECT_THAT(first, HasSubstr("callsInlined()\n\t"));
  EXPECT_THAT(first, EndsWith("exception_test.cpp:" + std::to_string(inlinedCallLine) + "\n"));
  // Searches the whole stack, so the inlined function may not turn up in a later frame either.
  EXPECT_THAT(s, Not(HasSubstr("stackInlined")));
}

}  // namespace
}  // namespace common::exception
