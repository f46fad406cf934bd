/*
 * Checks the texts that explain the post variables. One test maps variable names to text ids, and
 * the others build a sheet and look up entries in its description table with TabFind. The table is
 * expected to use built-in texts by default, and a loaded language library's text where it has
 * one. Entries without a text of their own must read as unknown.
 */
#include "pwrvardesc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "langlib.h"
#include "pwrpropertysheet.h"
#include "tab.h"

namespace {

TEST(VariableDescriptions, LookupIgnoresCaseAndMendsTheShiftedRows) {
  const std::vector<std::pair<std::u16string, int32_t>> cases = {{u"[FEEDRATE]", 516},
                                                                 {u"[feedrate]", 516},
                                                                 {u"[FeedRate]", 516},
                                                                 {u"FEEDRATE", 652},
                                                                 {u"", 652},
                                                                 {u"[FEEDRATE_UNITS_CODE]", 517},
                                                                 {u"[INV_TIME_FEEDRATE_ON]", 676},
                                                                 {u"[INV_TIME_FEEDRATE_OFF]", 677},
                                                                 {u"[TOOLPATH_MAX_X]", 211},
                                                                 {u"[TOOLPATH_MIN_Y]", 210},
                                                                 {u"[NEXT_NONMDL_R]", 655},
                                                                 {u"[INV_TIME_FEEDRATE_FLAG]", 652},
                                                                 {u"[STEP_NEXT_X]", 105},
                                                                 {u"[MOP_TOOLPATH_MAX_Z]", 217},
                                                                 {u"[DELIMITER]", 502}};
  for (const auto& [name, id] : cases) {
    // The narrowing copy only serves the failure message, and works because these names are plain
    // ASCII.
    EXPECT_EQ(CPWRPropertySheet::GetVariableDescriptionId(name), id) << std::string(name.begin(), name.end());
  }
}

TEST(VariableDescriptions, TableHoldsEachVariablesOwnText) {
  CPWRPropertySheet sheet(u"Postwright   x");
  POSTVAR_t* var = nullptr;
  const std::vector<std::pair<const char16_t*, std::u16string>> cases = {
      {u"[FEEDRATE]", u"Vorschub (nur Wert)"},
      {u"[FEEDRATE_UNITS_CODE]", u"Vorschub Code (Lineare Einheiten pro Minute/Umdrehung)"},
      {u"[INV_TIME_FEEDRATE_ON]", u"Umkehr Zeit Vorschubrate an"},
      {u"[INV_TIME_FEEDRATE_OFF]", u"Umkehr Zeit Vorschubrate aus"},
      // No built-in text: unknown, never the text of the entry before it.
      {u"[NEXT_NONMDL_R]", u"Unbekannt!"},
      {u"[INV_TIME_FEEDRATE_FLAG]", u"Unbekannt!"},
      {u"[TEMPERATURE]", u"Unbekannt!"},
      {u"[MOP_TOOLPATH_MAX_Z]", u"MOp Toolpath Maximum Z Value"}};
  for (const auto& [name, text] : cases) {
    // TabFind must return 1 before var is read, because the lines below go through the pointer it
    // sets.
    ASSERT_EQ(TabFind(sheet.DescriptionTable(), name, &var), 1);
    EXPECT_EQ(std::u16string(var->StringValue), text);
    EXPECT_EQ(var->Type, POSTVAR_STRING);
  }
  // Both tables are expected to hold the same number of entries, so a variable added to just one
  // of them fails here.
  EXPECT_EQ(TabCount(sheet.DescriptionTable()), TabCount(sheet.SampleTable()));
}

TEST(VariableDescriptions, ALanguageLibraryGivesItsOwnTexts) {
  void* library = LangLibraryLoad("TST", TX_TEST_LANGLIB_DIR);
  ASSERT_NE(library, nullptr);
  CPWRPropertySheet sheet(u"Postwright   x");
  // The library is released before the lookups, so the texts must have entered the table while the
  // sheet was being constructed. It therefore has to be loaded before the sheet is made.
  LangLibraryFree(library);
  POSTVAR_t* var = nullptr;
  ASSERT_EQ(TabFind(sheet.DescriptionTable(), u"[FEEDRATE]", &var), 1);
  EXPECT_EQ(std::u16string(var->StringValue), u"Feed rate (value only)");
  ASSERT_EQ(TabFind(sheet.DescriptionTable(), u"[FEEDRATE_CODE]", &var), 1);
  EXPECT_EQ(std::u16string(var->StringValue), u"Vorschubkode") << "what the library lacks stays built in";
}

}  // namespace
