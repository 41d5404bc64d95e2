/*
 * Checks that each end-of-input error is one shared object, so a caller can recognise it by
 * comparing pointers.
 */
#include "common/errors/eof.h"

#include <gtest/gtest.h>

namespace common::errors {
namespace {

TEST(ErrEOF, IsOneValueComparedByIdentityNotText) {
  ASSERT_NE(ErrEOF(), nullptr);
  EXPECT_EQ(ErrEOF()->Error(), "EOF");
  EXPECT_EQ(ErrEOF(), ErrEOF());
  // New makes a separate object, so equal text does not make the two errors equal.
  EXPECT_NE(New("EOF"), ErrEOF()) << "a failure that reads \"EOF\" is not the end of input";
}

TEST(ErrUnexpectedEOF, IsOneValueApartFromTheEndOfInput) {
  ASSERT_NE(ErrUnexpectedEOF(), nullptr);
  EXPECT_EQ(ErrUnexpectedEOF()->Error(), "unexpected EOF");
  EXPECT_EQ(ErrUnexpectedEOF(), ErrUnexpectedEOF());
  EXPECT_NE(ErrUnexpectedEOF(), ErrEOF());
}

}  // namespace
}  // namespace common::errors
