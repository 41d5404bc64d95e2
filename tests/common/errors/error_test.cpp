/*
 * Checks that an error returns its text unchanged, percent sign included, and that a null error
 * reads <nil>.
 */
#include "common/errors/error.h"

#include <gtest/gtest.h>

namespace common::errors {
namespace {

TEST(Error, TextAndNil) {
  Error err = New("boom 100%");
  EXPECT_EQ(err->Error(), "boom 100%");
  EXPECT_EQ(err->Format('v', true), "boom 100%");
  EXPECT_EQ(Text(err), "boom 100%");
  EXPECT_EQ(Text(nullptr), "<nil>");
}

}  // namespace
}  // namespace common::errors
