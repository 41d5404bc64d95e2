#include "common/exception/throw_stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace common::exception {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

[[gnu::noinline]] void throwsRuntimeError() { throw std::runtime_error("boom"); }
[[gnu::noinline]] void throwsInt() { throw 42; }
[[gnu::noinline]] void throwsThroughCaller() {
  throwsRuntimeError();
  (void)0;  // keeps the call from becoming a jump
}

// What a catch-all handler logs for a failure of body.
[[gnu::noinline]] std::string handlerOf(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return CaughtStack(sync::Background());
  }
  return "";
}

std::string firstFunction(const std::string& stack) { return stack.substr(0, stack.find('\n')); }

TEST(ThrowStack, TheStackIsWhereTheFailureWasThrown) {
  const ThrowStacksRecorded recorded;
  const std::string runtime = handlerOf(throwsRuntimeError);
  EXPECT_THAT(firstFunction(runtime), HasSubstr("throwsRuntimeError()"));
  EXPECT_THAT(firstFunction(handlerOf(throwsInt)), HasSubstr("throwsInt()"));
  const std::string deeper = handlerOf(throwsThroughCaller);
  EXPECT_THAT(deeper, HasSubstr("throwsRuntimeError()\n\t"));
  EXPECT_THAT(deeper, HasSubstr("throwsThroughCaller()\n\t"));
  EXPECT_THAT(deeper, HasSubstr("throw_stack_test.cpp:"));
  EXPECT_THAT(deeper, Not(HasSubstr("CaughtStack")));
  // Caught, kept and thrown again elsewhere: still where it was first thrown.
  std::exception_ptr kept;
  try {
    throwsRuntimeError();
  } catch (...) {
    kept = std::current_exception();
  }
  EXPECT_THAT(firstFunction(handlerOf([&] { std::rethrow_exception(kept); })),
              HasSubstr("throwsRuntimeError()"));
}

TEST(ThrowStack, AnUnrecordedThrowGivesTheHandlersFramesAndSaysSo) {
  const std::string unrecorded = handlerOf(throwsRuntimeError);
  EXPECT_THAT(unrecorded, StartsWith(kHandlerFramesLine));
  EXPECT_THAT(firstFunction(unrecorded.substr(std::string(kHandlerFramesLine).size())),
              HasSubstr("handlerOf("));

  // A recorded failure, handled and gone; the next one, not recorded, may well take its memory.
  {
    const ThrowStacksRecorded recorded;
    EXPECT_THAT(firstFunction(handlerOf(throwsRuntimeError)), HasSubstr("throwsRuntimeError()"));
  }
  EXPECT_THAT(handlerOf(throwsRuntimeError), StartsWith(kHandlerFramesLine));
  // Thrown on another thread: this thread's record is not its.
  std::exception_ptr elsewhere;
  {
    const ThrowStacksRecorded recorded;
    std::thread([&] {
      try {
        throwsInt();
      } catch (...) {
        elsewhere = std::current_exception();
      }
    }).join();
    EXPECT_THAT(handlerOf([&] { std::rethrow_exception(elsewhere); }),
                StartsWith(kHandlerFramesLine));
  }
}

}  // namespace
}  // namespace common::exception
