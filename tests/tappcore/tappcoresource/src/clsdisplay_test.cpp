/*
 * Checks when ClsDisplayStampRefresh issues a new stamp: it does so and returns 1 if the check is
 * switched off or the caller's stamp equals the toolpath's, and otherwise returns 0, as it also
 * does for a null toolpath or a null caller stamp.
 */
#include "clsdisplay.h"

#include <gtest/gtest.h>

#include "cls_fixture.h"

namespace {

TEST(ClsDisplayStampRefresh, ANewStampUnlessTheDrawingIsCurrent) {
  ToolpathPtr tp = NewToolpath();
  int32_t caller = 0;
  int32_t out = 7;
  ASSERT_EQ(ClsDisplayStampRefresh(tp.get(), &caller, 1, &out), 1);  // a new toolpath: stamp 0
  EXPECT_EQ(out, 0);
  EXPECT_GT(tp->stamp, tp->id);
  const int32_t stamp = tp->stamp;
  EXPECT_EQ(ClsDisplayStampRefresh(tp.get(), &caller, 1, &out), 0);  // current
  EXPECT_EQ(tp->stamp, stamp);
  caller = stamp;  // the caller has seen this stamp already
  EXPECT_EQ(ClsDisplayStampRefresh(tp.get(), &caller, 1, &out), 1);
  EXPECT_GT(tp->stamp, stamp);
  EXPECT_EQ(ClsDisplayStampRefresh(tp.get(), &caller, 0, nullptr), 1);  // no check: always
  EXPECT_EQ(ClsDisplayStampRefresh(nullptr, &caller, 0, &out), 0);
  EXPECT_EQ(ClsDisplayStampRefresh(tp.get(), nullptr, 0, &out), 0);
}

}  // namespace
