// The common page behaviour without a display: descriptions, the variable
// list, number texts, example lines, spin steps, enabling and "Standard".
#include "pwrpage.h"

#include <gtest/gtest.h>

#include "langlib.h"
#include "numbertext.h"
#include "page_fixture.h"
#include "pwr.h"
#include "pwrpropertysheet.h"
#include "tab.h"
#include "variablelist.h"

namespace {

using namespace pagetest;

TEST(VariableDescriptions, LookupIgnoresCaseAndMendsTheShiftedRows) {
  const std::vector<std::pair<std::u16string, int32_t>> cases = {
      {u"[FEEDRATE]", 516},          {u"[feedrate]", 516},          {u"[FeedRate]", 516},
      {u"FEEDRATE", 652},            {u"", 652},                    {u"[FEEDRATE_UNITS_CODE]", 517},
      {u"[INV_TIME_FEEDRATE_ON]", 676}, {u"[INV_TIME_FEEDRATE_OFF]", 677}, {u"[TOOLPATH_MAX_X]", 211},
      {u"[TOOLPATH_MIN_Y]", 210},    {u"[NEXT_NONMDL_R]", 655},     {u"[INV_TIME_FEEDRATE_FLAG]", 652},
      {u"[STEP_NEXT_X]", 105},       {u"[MOP_TOOLPATH_MAX_Z]", 217}, {u"[DELIMITER]", 502}};
  for (const auto& [name, id] : cases) {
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
    ASSERT_EQ(TabFind(sheet.m_pDescriptionTable, name, &var), 1);
    EXPECT_EQ(std::u16string(var->StringValue), text);
    EXPECT_EQ(var->Type, POSTVAR_STRING);
  }
  EXPECT_EQ(TabCount(sheet.m_pDescriptionTable), TabCount(sheet.m_pSampleTable));
}

TEST(VariableDescriptions, ALanguageLibraryGivesItsOwnTexts) {
  void* library = LangLibraryLoad("TST", TX_TEST_LANGLIB_DIR);
  ASSERT_NE(library, nullptr);
  CPWRPropertySheet sheet(u"Postwright   x");
  LangLibraryFree(library);
  POSTVAR_t* var = nullptr;
  ASSERT_EQ(TabFind(sheet.m_pDescriptionTable, u"[FEEDRATE]", &var), 1);
  EXPECT_EQ(std::u16string(var->StringValue), u"Feed rate (value only)");
  ASSERT_EQ(TabFind(sheet.m_pDescriptionTable, u"[FEEDRATE_CODE]", &var), 1);
  EXPECT_EQ(std::u16string(var->StringValue), u"Vorschubkode") << "what the library lacks stays built in";
}

TEST(VariableList, RowsInKeywordOrderAndTheClickTakesTheSelectedRow) {
  CPWRPropertySheet sheet(u"Postwright   x");
  CVariableListModel model;
  model.Fill(sheet.m_pDescriptionTable);
  const auto& rows = model.Rows();
  ASSERT_EQ(static_cast<int>(rows.size()), TabCount(sheet.m_pDescriptionTable));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].keyword, rows[i].keyword);
  EXPECT_EQ(model.Selected(), 0);
  EXPECT_EQ(model.Choice(), rows.front().keyword);

  const int32_t last = static_cast<int32_t>(rows.size()) - 1;
  model.HoverRow(last);
  EXPECT_EQ(model.Choice(), rows.back().keyword);
  model.HoverRow(-1);  // off the rows: the selection stays
  model.HoverRow(last + 1);
  EXPECT_EQ(model.Selected(), last);
  const auto feed = std::find_if(rows.begin(), rows.end(),
                                 [](const VariableRow_t& row) { return row.keyword == u"[FEEDRATE]"; });
  ASSERT_NE(feed, rows.end());
  EXPECT_EQ(feed->text, u"Vorschub (nur Wert)");

  CVariableListModel empty;
  empty.Fill(nullptr);
  EXPECT_TRUE(empty.Rows().empty());
  EXPECT_EQ(empty.Choice(), u"");
}

TEST(NumberText, CompleteOnlyWhenWorthTaking) {
  const std::vector<std::pair<std::u16string, int>> cases = {
      {u"", 0},     {u"   ", 0},   {u"-", 0},     {u".", 0},       {u"-0", 0},   {u".00", 0},
      {u"-abc", 0}, {u" - ", 0},   {u".5", 1},    {u"-0.5", 1},    {u"0", 1},    {u"125.75", 1},
      {u"abc", 1},  {u" 42 ", 1},  {u"-.5", 1},   {u"\t-7\t", 1}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsNumberTextComplete(text), expected) << std::string(text.begin(), text.end());
  }
  EXPECT_EQ(NumberTextToDouble(u" 12.5mm"), 12.5);
  EXPECT_EQ(NumberTextToDouble(u"+3"), 3.0);
  EXPECT_EQ(NumberTextToDouble(u"x1"), 0.0);
  EXPECT_EQ(GetWindowInt(nullptr), 0);
  EXPECT_EQ(IsWindowNumberComplete(nullptr), 0);
}

TEST(PageExamples, LinesKeptOrDroppedAsTheSplittingSays) {
  struct Case {
    std::u16string block;
    PageSplitKind split;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {u"", PAGESPLIT_KEEP_BLANK, 0},
      {u"", PAGESPLIT_DROP_BLANK, 0},
      {u"G1", PAGESPLIT_KEEP_BLANK, 1},
      {u"A\r\n\r\nB\r\n", PAGESPLIT_KEEP_BLANK, 3},
      {u"A\r\n\r\nB\r\n", PAGESPLIT_DROP_BLANK, 2},
      {u"A\r\nB", PAGESPLIT_KEEP_BLANK, 2},
      {u"A\n\nB", PAGESPLIT_KEEP_BLANK, 2},
      {u"\r\n\r\n", PAGESPLIT_DROP_BLANK, 0},
      {u"A\r\n\r\nB\r\n", PAGESPLIT_WHOLE, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PwrPageSplitLines(c.block, c.split).size(), c.lines)
        << std::string(c.block.begin(), c.block.end());
  }
}

TEST(PageExamples, EveryLineExpandedAgainstTheSampleTable) {
  auto sheet = FilledSheet();
  POSTVARTABLE_t* table = sheet->m_pSampleTable;
  const std::u16string feed = SampleText(*sheet, u"[FEEDRATE]");
  const std::u16string code = SampleText(*sheet, u"[FEEDRATE_CODE]");
  EXPECT_EQ(PwrPageExpandExample(u"X[FEEDRATE]", PAGESPLIT_KEEP_BLANK, table), u"X" + feed + u"\r\n");
  EXPECT_EQ(PwrPageExpandExample(u"G1 [NOPE]\r\n\r\n[FEEDRATE_CODE]\r\n", PAGESPLIT_KEEP_BLANK, table),
            u"G1 [NOPE]\r\n\r\n" + code + u"\r\n");
  EXPECT_EQ(PwrPageExpandExample(u"G1 [NOPE]\r\n\r\n[FEEDRATE_CODE]\r\n", PAGESPLIT_DROP_BLANK, table),
            u"G1 [NOPE]\r\n" + code + u"\r\n");
  EXPECT_EQ(PwrPageExpandExample(u"", PAGESPLIT_KEEP_BLANK, table), u"");

  // Lines longer than the expansion's buffer: whole when nothing is replaced,
  // cut at 2055 characters when something is.
  const std::u16string plain(5000, u'A');
  EXPECT_EQ(PwrPageExpandExample(plain, PAGESPLIT_KEEP_BLANK, table), plain + u"\r\n");
  const std::u16string expanded = PwrPageExpandExample(plain + u"[FEEDRATE]", PAGESPLIT_KEEP_BLANK, table);
  EXPECT_EQ(expanded, plain.substr(0, TAB_TEXT_MAX) + u"\r\n");
}

TEST(PageSpin, DecimalStepsStayWithinTheFieldAndKeepTheFraction) {
  struct Case {
    double value;
    bool up;
    double step, smallest, largest;
    double expected;
  };
  const std::vector<Case> cases = {
      {0.1, true, 0.1, 0.1, 1e7, 0.2},
      {0.15, false, 0.1, 0.1, 1e7, 0.1},
      {0.1, false, 0.1, 0.1, 1e7, 0.1},
      {0.0, true, 0.1, 0.1, 1e7, 0.1},      // typed below the smallest: up at the first click
      {-5.0, false, 0.1, 0.1, 1e7, 0.1},
      {0.2, true, 0.1, 0.1, 1e7, 0.3},      // no rounding noise
      {1500.5, true, 1.0, 0.0, 1e6, 1501.5},  // never clamped to 32767, fraction kept
      {40000.25, false, 1.0, 0.0, 1e6, 39999.25},
      {999999.5, true, 1.0, 0.0, 1e6, 1e6},
      {0.5, false, 1.0, 0.0, 1e5, 0.0},
      {2.0, true, 0.0001, 0.1, 0.0, 2.0001},  // no largest given
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(PwrPageSpinReal(c.value, c.up, c.step, c.smallest, c.largest), c.expected)
        << c.value << (c.up ? " up" : " down");
  }
  EXPECT_EQ(PwrPageSpinReal(0.2, true, 0.1, 0.1, 1e7), 0.3);
  EXPECT_EQ(PwrPageSpinWhole(3, true, 0, 32767), 4);
  EXPECT_EQ(PwrPageSpinWhole(0, false, 0, 32767), 0);
  EXPECT_EQ(PwrPageSpinWhole(32767, true, 0, 32767), 32767);
}

TEST(PageText, CharactersAboveOneByteAreRefused) {
  struct Case {
    std::u16string text, expected;
    bool changed;
  };
  const std::vector<Case> cases = {{u"G1 X\u20AC1", u"G1 X1", true},
                                   {u"\u00C4nderung", u"\u00C4nderung", false},
                                   {u"", u"", false},
                                   {u"\u4E2D", u"", true}};
  for (Case c : cases) {
    EXPECT_EQ(PwrPageKeepStorable(c.text), c.changed);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(FeedRatePage, ChangesCountOnlyOnceTheWindowIsReady) {
  auto sheet = FilledSheet();
  CPPFeedRate& page = sheet->m_FeedRate;
  page.Find(u"FEEDRATE_Block")->text = u"X[FEEDRATE]";
  page.OnValueChanged();
  EXPECT_EQ(sheet->m_nModified, 0) << "filling the controls is no edit";
  EXPECT_EQ(page.Example(1102), u"");

  page.m_nReady = 1;
  page.OnValueChanged();
  EXPECT_EQ(sheet->m_nModified, 1);
  EXPECT_TRUE(sheet->m_bSaveEnabled);
  EXPECT_EQ(page.Example(1102), u"X" + SampleText(*sheet, u"[FEEDRATE]") + u"\r\n");

  page.Find(u"FEEDRATE_Block")->text = u"";
  page.OnValueChanged();
  EXPECT_EQ(page.Example(1102), u"") << "an emptied block gives an empty example";
  EXPECT_EQ(sheet->m_nModified, 2);
}

TEST(FeedRatePage, StandardBuildsTheBlockFromPrefixAndPostfix) {
  auto sheet = FilledSheet();
  CPPFeedRate& page = sheet->m_FeedRate;
  page.m_nReady = 1;
  const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> cases = {
      {u"", u"", u"[FEEDRATE_CODE][FEEDRATE]"},
      {u"N1 ", u" ;", u"N1 [FEEDRATE_CODE][FEEDRATE] ;"},
  };
  int32_t counter = 0;
  for (const auto& [prefix, postfix, block] : cases) {
    page.Find(u"FEEDRATE_BlockPrefix")->text = prefix;
    page.Find(u"FEEDRATE_BlockPostfix")->text = postfix;
    page.OnStandard(1141);
    EXPECT_EQ(page.Find(u"FEEDRATE_Block")->text, block);
    EXPECT_EQ(sheet->m_nModified, ++counter);
    EXPECT_EQ(page.Example(1102), prefix + SampleText(*sheet, u"[FEEDRATE_CODE]") +
                                      SampleText(*sheet, u"[FEEDRATE]") + postfix + u"\r\n");
  }
}

TEST(FeedRatePage, DependentControlsFollowTheirValues) {
  CPPFeedRate page;
  struct Case {
    int32_t places, anglePlaces, inverse;
    bool showZeros, angleShowZeros, inverseCodes;
  };
  const std::vector<Case> cases = {{0, 0, 0, false, false, false}, {3, 0, 1, true, false, true},
                                   {0, 8, 0, false, true, false}, {1, 1, 1, true, true, true}};
  for (const Case& c : cases) {
    page.Find(u"FEEDRATE_NumOfDecimalPlaces")->integer = c.places;
    page.Find(u"FEEDRATE_FeedNumOfDecimalPlaces")->integer = c.anglePlaces;
    page.Find(u"FEEDRATE_DoInverseTimeFeedRates")->integer = c.inverse;
    EXPECT_EQ(page.IsControlEnabled(1161), c.showZeros);
    EXPECT_EQ(page.IsControlEnabled(1173), c.angleShowZeros);
    EXPECT_EQ(page.IsControlEnabled(1218), c.inverseCodes);
    EXPECT_EQ(page.IsControlEnabled(1219), c.inverseCodes);
    EXPECT_TRUE(page.IsControlEnabled(1076));
  }
}

TEST(FeedRatePage, ValuesExchangedInThePagesOrder) {
  CPPFeedRate page;
  const std::vector<size_t> order = page.ExchangeOrder();
  ASSERT_EQ(order.size(), page.Controls().size());
  const std::vector<int32_t> first = {1102, 1051, 1076, 1134, 1068, 1014, 1049, 1161, 1173,
                                      1172, 1157, 1055, 1217, 1216, 1218, 1219, 1174};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(page.Controls()[order[i]].id, first[i]);
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "each control once";
}

TEST(FeedRatePage, SpinButtonsStepTheirOwnFields) {
  auto sheet = FilledSheet();
  CPPFeedRate& page = sheet->m_FeedRate;
  page.m_nReady = 1;
  const std::vector<SpinCase_t> cases = {
      {1050, u"FEEDRATE_ScaleFactor", 1.0, true, 1.1},
      {1158, u"FEEDRATE_FeedScaleFactor", 1.0, true, 1.1},
      {1056, u"FEEDRATE_ZScaleFactor", 0.1, false, 0.1},
      {1069, u"FEEDRATE_HighValue", 50000.5, true, 50001.5},
      {1015, u"FEEDRATE_LowValue", 0.5, false, 0.0},
  };
  ExpectSpinSteps(page, cases);
  const std::vector<std::tuple<int32_t, const char16_t*, int32_t, bool, int32_t>> whole = {
      {1052, u"FEEDRATE_NumOfDecimalPlaces", 3, true, 4},
      {1052, u"FEEDRATE_NumOfDecimalPlaces", 8, true, 8},
      {1160, u"FEEDRATE_FeedNumOfDecimalPlaces", 0, false, 0},
      {1160, u"FEEDRATE_FeedNumOfDecimalPlaces", 0, true, 1}};
  for (const auto& [spinId, field, before, up, after] : whole) {
    page.Find(field)->integer = before;
    ASSERT_TRUE(page.OnSpinDelta(spinId, up));
    EXPECT_EQ(page.Find(field)->integer, after) << spinId;
  }
  EXPECT_EQ(sheet->m_nModified, static_cast<int32_t>(cases.size() + whole.size()));
  EXPECT_FALSE(page.OnSpinDelta(4711, true));
}

TEST(VariablesPage, BlankAndTabValuesQuotedInACopyOnly) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"\t", u"\"    \""}, {u" ", u"\" \""}, {u"  ", u"  "}, {u"", u""}, {u"F", u"F"}};
  for (const auto& [value, shown] : cases) EXPECT_EQ(PwrVariableShownValue(value), shown);

  auto sheet = FilledSheet();
  POSTVAR_t* delimiter = nullptr;
  ASSERT_EQ(TabFind(sheet->m_pSampleTable, u"[DELIMITER]", &delimiter), 1);
  sheet->m_Variable.OnSetActive();
  ASSERT_EQ(TabFind(sheet->m_pSampleTable, u"[DELIMITER]", &delimiter), 1);
  const std::u16string sample = delimiter->StringValue;
  const auto& rows = sheet->m_Variable.Rows();
  EXPECT_EQ(static_cast<int>(rows.size()), TabCount(sheet->m_pSampleTable));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].keyword, rows[i].keyword);
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [](const VariableRow_t& r) { return r.keyword == u"[DELIMITER]"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->text, PwrVariableShownValue(sample));
  sheet->m_Variable.OnSetActive();
  EXPECT_EQ(sheet->m_Variable.Rows().size(), rows.size()) << "never doubled";
  ASSERT_EQ(TabFind(sheet->m_pSampleTable, u"[DELIMITER]", &delimiter), 1);
  EXPECT_EQ(std::u16string(delimiter->StringValue), sample) << "the sample table is not written";
}

TEST(PwrPage, BlockRefusalNamesTheLineThatWouldEndTheBlock) {
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", u"M05\r\nEND_ProgramCodeEnd now\r\nM30"),
            u"Die Zeile \"END_ProgramCodeEnd now\" w\u00fcrde beim Lesen der Datei den Block beenden.\n"
            u"Bitte \u00e4ndern Sie die Zeile.");
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", u"M05\r\nM30"), u"");
  EXPECT_EQ(PwrPageBlockRefusal(u"GENERAL_PrefixLetter", u"GENERAL_PrefixLetterEnd"), u"") << "no block";
  EXPECT_EQ(PwrPageBlockRefusal(nullptr, u"x"), u"");
}

}  // namespace
