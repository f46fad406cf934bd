/*
 * Runs the error macros through two small functions and compares the returned codes with those the
 * recorder collected; reporting also has to work with no recorder in place.
 */
#include "error.h"

#include <gtest/gtest.h>

#include "error_recorder.h"

namespace {
int32_t FailWithBadArgument() { ERR_RETURN(ERR_BAD_ARGUMENT); }

int32_t PassOn(int32_t code) {
  // A negative code is recorded and returned here; 0 and 5 run on to the 7.
  ERR_PASS(code);
  return 7;
}
}  // namespace

TEST(ErrorReport, IsHarmlessWithoutRecorder) {
  ErrorReport(-1, nullptr, 0);
  ErrorReport(-1301, "tdyncore/src/any", -5);
  SUCCEED();
}

TEST(ErrorReport, RecorderSeesFailurePathsOnce) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(FailWithBadArgument(), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PassOn(0), 7);
  EXPECT_EQ(PassOn(5), 7);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT}));
  EXPECT_EQ(PassOn(-18), ERR_BINARY_READ);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BINARY_READ}));
  EXPECT_NE(recorder.Records().back().line, 0);
}
