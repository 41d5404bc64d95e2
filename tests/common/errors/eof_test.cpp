#include "common/errors/eof.h"

#include <gtest/gtest.h>

namespace common::errors {
namespace {

TEST(ErrEOF, IsOneValueComparedByIdentityNotText) {
  ASSERT_NE(ErrEOF(), nullptr);
  EXPECT_EQ(ErrEOF()->Error(), "EOF");
  EXPECT_EQ(ErrEOF(), ErrEOF());
  EXPECT_NE(New("EOF"), ErrEOF()) << "a failure that reads \"EOF\" is not the end of input";
}

}  // namespace
}  // namespace common::errors
