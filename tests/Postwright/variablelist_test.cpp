/*
 * Fills the variable list's model from a sheet's description table and checks that there is one
 * row per table entry, in strictly rising keyword order, with the first row selected at the start.
 * Hovering then moves the selection, and the choice follows it.
 */
#include "variablelist.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pwrpropertysheet.h"
#include "tab.h"

namespace {

TEST(VariableList, RowsInKeywordOrderAndTheClickTakesTheSelectedRow) {
  CPWRPropertySheet sheet(u"Postwright   x");
  CVariableListModel model;
  model.Fill(sheet.DescriptionTable());
  const auto& rows = model.Rows();
  ASSERT_EQ(static_cast<int>(rows.size()), TabCount(sheet.DescriptionTable()));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].keyword, rows[i].keyword);
  EXPECT_EQ(model.Selected(), 0);
  EXPECT_EQ(model.Choice(), rows.front().keyword);

  const int32_t last = static_cast<int32_t>(rows.size()) - 1;
  model.HoverRow(last);
  EXPECT_EQ(model.Choice(), rows.back().keyword);
  model.HoverRow(-1);  // off the rows: the selection stays
  model.HoverRow(last + 1);
  EXPECT_EQ(model.Selected(), last);
  const auto feed =
      std::find_if(rows.begin(), rows.end(), [](const VariableRow_t& row) { return row.keyword == u"[FEEDRATE]"; });
  ASSERT_NE(feed, rows.end());
  EXPECT_EQ(feed->text, u"Vorschub (nur Wert)");

  CVariableListModel empty;
  // Without a table the model has no rows, and its choice is an empty text instead of a row's
  // keyword.
  empty.Fill(nullptr);
  EXPECT_TRUE(empty.Rows().empty());
  EXPECT_EQ(empty.Choice(), u"");
}

}  // namespace
