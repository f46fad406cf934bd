// The common page behaviour without a display: descriptions, the variable
// list, number texts, example lines, spin steps, enabling and "Standard".
#include "pwrpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "page_fixture.h"
#include "pwr.h"
#include "pwrtransfer.h"
#include "tab.h"
#include "textconv.h"
#include "variablelist.h"

namespace {

using namespace pagetest;

// Every name a page looks up resolves: the fields of its controls and rules
// are items, every item is a field of the record, and every path of the
// page's own code finds the items it names (a name it lacks would stop the
// program at once, and with it this test).
TEST(PageNames, EveryNameAPageLooksUpResolves) {
  // Walks through every page twice over: first the tables are compared with the items and the
  // record, then the page's own handlers are run so that the names used in their code are looked
  // up too.
  AllPages all;
  for (CPWRPage* page : all.Pages()) {
    SCOPED_TRACE(TextConvWideToUtf8(page->Caption()));
    for (const PageItem_t& item : page->Items()) {
      EXPECT_NE(PwrTransferField(item), nullptr) << TextConvWideToUtf8(item.field);
    }
    for (const PageControl_t& control : page->Controls()) {
      if (control.field) {
        EXPECT_NE(page->Find(control.field), nullptr) << control.id;
      }
      if (control.enableField) {
        EXPECT_NE(page->Find(control.enableField), nullptr) << control.id;
      }
    }
    // A copy: lists and "Standard" buttons may point controls at other items.
    const std::vector<PageControl_t> controls = page->Controls();
    page->OnSetActive();
    for (const PageControl_t& control : controls) {
      if (control.kind == PAGECTL_LIST) {
        page->OnListSelect(control.id, 0, true);
        // Runs from -1 to rowCount, one row before the first and one behind the last, because a
        // list without a selection or with a row too many must not lead to a name the page lacks.
        for (int32_t row = -1; row <= control.rowCount; ++row) page->OnListSelect(control.id, row, false);
        page->ListSelection(control.id);
      }
    }
    for (const PageControl_t& control : page->Controls()) {
      // Controls without a number of their own or without a spin button have 0 there and are
      // skipped.
      if (control.id) page->IsControlEnabled(control.id);
      if (control.spinId) page->OnSpinDelta(control.spinId, true);
      if (control.kind == PAGECTL_STANDARD) page->OnStandard(control.id);
    }
    page->OnValueChanged();
    page->UpdateOutputExamples();
  }
}

// A page derived from the framework with a table of the caller's.
class CPPTablePage : public CPWRPage {
 public:
  // SetControls resolves the names of the table while the page is being built, so a wrong table
  // already stops the program in this constructor. The death tests below rely on that and do
  // nothing but construct the page.
  explicit CPPTablePage(std::vector<PageControl_t> controls) : CPWRPage(u"Table", 999) {
    SetControls(std::move(controls));
  }
};

TEST(PageNamesDeathTest, AMisspeltNameStopsAtOnceWithThePageAndTheName) {
  // In this style the child process runs the test program again from its start instead of going on
  // from a fork, which is dependable even when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CPPCircle circle;
  EXPECT_DEATH(circle.Item(u"CIRCLE_Formt"), "Page \"Circle\": no item \"CIRCLE_Formt\"");
  EXPECT_DEATH(CPPTablePage({PageCheck(1, u"Modal", u"CIRCLE_Modl")}),
               "Page \"Table\": no record field \"CIRCLE_Modl\"");
  EXPECT_DEATH(CPPTablePage({PageEnabledUnless(PageCheck(1, u"Modal", u"CIRCLE_Modal"), u"CIRCLE_Formt", 0)}),
               "no record field \"CIRCLE_Formt\"");
  // An example shows the block of a field but makes no item for it. Without a block edit for
  // CIRCLE_BlockZX in the same table there is nothing to show, hence "no item" here and not "no
  // record field".
  EXPECT_DEATH(CPPTablePage({PageExample(2, u"CIRCLE_BlockZX", PAGESPLIT_KEEP_BLANK)}), "no item \"CIRCLE_BlockZX\"");
}

TEST(PageItems, KindsComeFromTheRecordFieldsAndRulesFromTheTable) {
  CPPTablePage page({
      PageBlock(1, u"Block", u"CIRCLE_BlockXY"),
      PageText(2, u"Code", u"CIRCLE_ClockwiseArcCode"),
      PageText(3, u"Character", u"GENERAL_StartReadingChar"),
      PageText(4, u"Extension", u"GENERAL_OutputFileExt"),
      PageBlock(5, u"Joined", u"SETUP_WorkOffsetBlock"),
      PageReal(6, u"Angle", u"CIRCLE_LimitAngle"),
      PageEnabledWhen(PageRadio(7, u"IJK", u"CIRCLE_Format", 0), u"CIRCLE_Modal", 1),
      PageEnabledUnless(PageRadio(8, u"R", u"CIRCLE_Format", 1), u"CIRCLE_Modal", 0),
      PageCheck(9, u"Flag", u"TOOLCHANGE_Use2DigitFormat", PAGEFLAG_FLAG),
      PageExample(10, u"CIRCLE_BlockXY", PAGESPLIT_KEEP_BLANK),
  });
  // The record's field decides the kind, not the function that made the control: PageText on
  // GENERAL_StartReadingChar gives a CHAR, PageBlock on SETUP_WorkOffsetBlock gives a TEXT. Ten
  // controls give nine items: the two radios share CIRCLE_Format, the example shares
  // CIRCLE_BlockXY, and CIRCLE_Modal is added because the rules use it.
  const std::vector<std::pair<std::u16string, PageItemKind>> expected = {{u"CIRCLE_BlockXY", PAGEITEM_BLOCK},
                                                                         {u"CIRCLE_ClockwiseArcCode", PAGEITEM_TEXT},
                                                                         {u"GENERAL_StartReadingChar", PAGEITEM_CHAR},
                                                                         {u"GENERAL_OutputFileExt", PAGEITEM_TEXT},
                                                                         {u"SETUP_WorkOffsetBlock", PAGEITEM_TEXT},
                                                                         {u"CIRCLE_LimitAngle", PAGEITEM_REAL},
                                                                         {u"CIRCLE_Format", PAGEITEM_INT},
                                                                         {u"TOOLCHANGE_Use2DigitFormat", PAGEITEM_FLAG},
                                                                         {u"CIRCLE_Modal", PAGEITEM_INT}};
  ASSERT_EQ(page.Items().size(), expected.size()) << "one item a field, the rules' fields too";
  for (const auto& entry : expected) {
    const auto& field = entry.first;
    // Items are found by the content of their names, so the order of the expected list is of no
    // importance.
    const auto item = std::find_if(page.Items().begin(), page.Items().end(),
                                   [&](const PageItem_t& each) { return field == each.field; });
    ASSERT_NE(item, page.Items().end()) << TextConvWideToUtf8(field);
    EXPECT_EQ(item->kind, entry.second) << TextConvWideToUtf8(field);
  }
  // The values 2 and -1 tell the two rules apart. PageEnabledWhen asks for exactly 1 and switches
  // control 7 off, while PageEnabledUnless only objects to 0 and leaves control 8 on.
  const struct {
    int32_t modal;
    bool ijk, r;
  } cases[] = {{0, false, false}, {1, true, true}, {2, false, true}, {-1, false, true}};
  for (const auto& c : cases) {
    page.Item(u"CIRCLE_Modal").integer = c.modal;
    EXPECT_EQ(page.IsControlEnabled(7), c.ijk) << c.modal;
    EXPECT_EQ(page.IsControlEnabled(8), c.r) << c.modal;
    EXPECT_TRUE(page.IsControlEnabled(1)) << "a control without a rule";
    EXPECT_TRUE(page.IsControlEnabled(123)) << "no such control";
  }
}

TEST(PageExamples, LinesKeptOrDroppedAsTheSplittingSays) {
  struct Case {
    std::u16string block;
    PageSplitKind split;
    size_t lines;
  };
  // A line break at the end closes the last line and does not begin another: "A", an empty line
  // and "B" make 3 lines, or 2 when blank ones are dropped. A plain LF separates as well.
  // PAGESPLIT_WHOLE leaves the same text in one piece.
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
    EXPECT_EQ(PwrPageSplitLines(c.block, c.split).size(), c.lines) << std::string(c.block.begin(), c.block.end());
  }
}

TEST(PageExamples, EveryLineExpandedAgainstTheSampleTable) {
  PageHost host;
  POSTVARTABLE_t* table = host.SampleTable();
  // The sample values are read from the table instead of being written here, so other samples do
  // not break the test.
  const std::u16string feed = SampleText(host, u"[FEEDRATE]");
  const std::u16string code = SampleText(host, u"[FEEDRATE_CODE]");
  EXPECT_EQ(PwrPageExpandExample(u"X[FEEDRATE]", PAGESPLIT_KEEP_BLANK, table), u"X" + feed + u"\r\n");
  // An unknown variable stays in the text as it was typed. Each line of the result ends with CR
  // LF, even if the block's last line had none, as in the case above.
  EXPECT_EQ(PwrPageExpandExample(u"G1 [NOPE]\r\n\r\n[FEEDRATE_CODE]\r\n", PAGESPLIT_KEEP_BLANK, table),
            u"G1 [NOPE]\r\n\r\n" + code + u"\r\n");
  EXPECT_EQ(PwrPageExpandExample(u"G1 [NOPE]\r\n\r\n[FEEDRATE_CODE]\r\n", PAGESPLIT_DROP_BLANK, table),
            u"G1 [NOPE]\r\n" + code + u"\r\n");
  EXPECT_EQ(PwrPageExpandExample(u"", PAGESPLIT_KEEP_BLANK, table), u"");

  // Lines longer than the expansion's buffer: whole when nothing is replaced,
  // cut at 2055 characters when something is.
  const std::u16string plain(5000, u'A');
  EXPECT_EQ(PwrPageExpandExample(plain, PAGESPLIT_KEEP_BLANK, table), plain + u"\r\n");
  // The variable begins at character 5000, far behind the limit of TAB_TEXT_MAX, so nothing of its
  // value is left. That it is there at all sends the line through the buffer and gets it cut.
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
  // The step is taken first and the result then held between smallest and largest: 0.15 - 0.1 =
  // 0.05 becomes 0.1, and 999999.5 + 1 becomes 1000000. A largest of 0.0 means no upper limit,
  // otherwise 2.0 could not rise to 2.0001.
  const std::vector<Case> cases = {
      {0.1, true, 0.1, 0.1, 1e7, 0.2},
      {0.15, false, 0.1, 0.1, 1e7, 0.1},
      {0.1, false, 0.1, 0.1, 1e7, 0.1},
      {0.0, true, 0.1, 0.1, 1e7, 0.1},  // typed below the smallest: up at the first click
      {-5.0, false, 0.1, 0.1, 1e7, 0.1},
      {0.2, true, 0.1, 0.1, 1e7, 0.3},        // no rounding noise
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
  // Compared exactly, since EXPECT_DOUBLE_EQ above lets tiny differences pass. Plain addition of
  // 0.2 and 0.1 gives 0.30000000000000004, so this holds only if the result is rounded.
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
  // Takes each case by value because PwrPageKeepStorable removes characters from the text it is
  // given. U+20AC and U+4E2D need more than one byte and go; U+00C4 fits into one and stays.
  for (Case c : cases) {
    EXPECT_EQ(PwrPageKeepStorable(c.text), c.changed);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Until SetReady the page ignores OnValueChanged completely: the edit is not counted and the
// example is not worked out, though the block already holds text. Without this, filling the
// controls would mark a freshly opened file as changed.
TEST(FeedRatePage, ChangesCountOnlyOnceTheWindowIsReady) {
  PageHost host;
  CPPFeedRate& page = host.FeedRate();
  page.Find(u"FEEDRATE_Block")->text = u"X[FEEDRATE]";
  page.OnValueChanged();
  EXPECT_EQ(host.ModifiedCount(), 0) << "filling the controls is no edit";
  EXPECT_EQ(page.Example(1102), u"");

  page.SetReady(true);
  page.OnValueChanged();
  EXPECT_EQ(host.ModifiedCount(), 1);
  EXPECT_TRUE(host.IsSaveEnabled());
  EXPECT_EQ(page.Example(1102), u"X" + SampleText(host, u"[FEEDRATE]") + u"\r\n");

  // Clearing the block is an edit like any other and brings the count to 2. The example becomes an
  // empty text, not a lone line break.
  page.Find(u"FEEDRATE_Block")->text = u"";
  page.OnValueChanged();
  EXPECT_EQ(page.Example(1102), u"") << "an emptied block gives an empty example";
  EXPECT_EQ(host.ModifiedCount(), 2);
}

TEST(FeedRatePage, StandardBuildsTheBlockFromPrefixAndPostfix) {
  PageHost host;
  CPPFeedRate& page = host.FeedRate();
  page.SetReady(true);
  const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> cases = {
      {u"", u"", u"[FEEDRATE_CODE][FEEDRATE]"},
      {u"N1 ", u" ;", u"N1 [FEEDRATE_CODE][FEEDRATE] ;"},
  };
  // One press of the button is one edit, although it changes the block and the example together.
  int32_t counter = 0;
  for (const auto& [prefix, postfix, block] : cases) {
    page.Find(u"FEEDRATE_BlockPrefix")->text = prefix;
    page.Find(u"FEEDRATE_BlockPostfix")->text = postfix;
    page.OnStandard(1141);
    EXPECT_EQ(page.Find(u"FEEDRATE_Block")->text, block);
    EXPECT_EQ(host.ModifiedCount(), ++counter);
    // The example is current right after the press, without a call of OnValueChanged or
    // UpdateOutputExamples.
    EXPECT_EQ(page.Example(1102),
              prefix + SampleText(host, u"[FEEDRATE_CODE]") + SampleText(host, u"[FEEDRATE]") + postfix + u"\r\n");
  }
}

TEST(FeedRatePage, DependentControlsFollowTheirValues) {
  CPPFeedRate page;
  struct Case {
    int32_t places, anglePlaces, inverse;
    bool showZeros, angleShowZeros, inverseCodes;
  };
  // The rows set the three values independently, so a control tied to the wrong one shows up. 1161
  // and 1173 each follow their own number of decimal places, 1218 and 1219 both follow the inverse
  // time switch, and 1076 has no rule.
  const std::vector<Case> cases = {{0, 0, 0, false, false, false},
                                   {3, 0, 1, true, false, true},
                                   {0, 8, 0, false, true, false},
                                   {1, 1, 1, true, true, true}};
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
  // ExchangeOrder gives positions in Controls(), not control numbers. The equal size, checked
  // first, together with the search for duplicates at the end shows that no control is left out or
  // exchanged twice.
  const std::vector<size_t> order = page.ExchangeOrder();
  ASSERT_EQ(order.size(), page.Controls().size());
  const std::vector<int32_t> first = {1102, 1051, 1076, 1134, 1068, 1014, 1049, 1161, 1173,
                                      1172, 1157, 1055, 1217, 1216, 1218, 1219, 1174};
  // Only the first seventeen places are fixed by number; the controls behind them may come in any
  // order.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(page.Controls()[order[i]].id, first[i]);
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // Equal positions stand side by side after sorting, so finding no neighbouring pair means there
  // is no duplicate.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "each control once";
}

TEST(FeedRatePage, SpinButtonsStepTheirOwnFields) {
  PageHost host;
  CPPFeedRate& page = host.FeedRate();
  page.SetReady(true);
  // The factors of this page move by 0.1, not by 0.0001 as on the Spindle page, and again stop at
  // 0.1. The limits move by 1: 50000.5 keeps its fraction, and 0.5 ends at 0 instead of -0.5.
  const std::vector<SpinCase_t> cases = {
      {1050, u"FEEDRATE_ScaleFactor", 1.0, true, 1.1},   {1158, u"FEEDRATE_FeedScaleFactor", 1.0, true, 1.1},
      {1056, u"FEEDRATE_ZScaleFactor", 0.1, false, 0.1}, {1069, u"FEEDRATE_HighValue", 50000.5, true, 50001.5},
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
  // The count is 5 + 4 = 9, so a click at a limit counts as an edit too, even where the value
  // stays the same, as with 8 places going up.
  EXPECT_EQ(host.ModifiedCount(), static_cast<int32_t>(cases.size() + whole.size()));
  // A number that belongs to no spin button of the page returns false.
  EXPECT_FALSE(page.OnSpinDelta(4711, true));
}

TEST(VariablesPage, BlankAndTabValuesQuotedInACopyOnly) {
  // Quotes are put only around a value that is exactly one blank or one tab, and the tab is shown
  // as four blanks. Two blanks, an empty value and ordinary text are returned as they are.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"\t", u"\"    \""}, {u" ", u"\" \""}, {u"  ", u"  "}, {u"", u""}, {u"F", u"F"}};
  for (const auto& [value, shown] : cases) EXPECT_EQ(PwrVariableShownValue(value), shown);

  PageHost host;
  CPPVariable variables;
  host.Hold(variables, false);
  POSTVAR_t* delimiter = nullptr;
  ASSERT_EQ(TabFind(host.SampleTable(), u"[DELIMITER]", &delimiter), 1);
  variables.OnSetActive();
  ASSERT_EQ(TabFind(host.SampleTable(), u"[DELIMITER]", &delimiter), 1);
  // Keeps a copy of the text, not the pointer into the table. The comparison at the end would
  // otherwise hold the table against itself and pass whatever was written there.
  const std::u16string sample = delimiter->StringValue;
  const auto& rows = variables.Rows();
  EXPECT_EQ(static_cast<int>(rows.size()), TabCount(host.SampleTable()));
  // The strict comparison checks two things: the rows are sorted by keyword, and no keyword occurs
  // twice.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].keyword, rows[i].keyword);
  const auto row =
      std::find_if(rows.begin(), rows.end(), [](const VariableRow_t& r) { return r.keyword == u"[DELIMITER]"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->text, PwrVariableShownValue(sample));
  // Activating the page again must build the list anew; adding to the rows already there would
  // double them.
  variables.OnSetActive();
  EXPECT_EQ(variables.Rows().size(), rows.size()) << "never doubled";
  ASSERT_EQ(TabFind(host.SampleTable(), u"[DELIMITER]", &delimiter), 1);
  EXPECT_EQ(std::u16string(delimiter->StringValue), sample) << "the sample table is not written";
}

TEST(PwrPage, BlockRefusalNamesTheLineThatWouldEndTheBlock) {
  // The line that closes a block in the file is the field's name followed by "End". A line of the
  // text that begins so is refused even with more words behind it, and the message quotes it in
  // full so the user can find it.
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", u"M05\r\nEND_ProgramCodeEnd now\r\nM30"),
            u"Die Zeile \"END_ProgramCodeEnd now\" w\u00fcrde beim Lesen der Datei den Block beenden.\n"
            u"Bitte \u00e4ndern Sie die Zeile.");
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", u"M05\r\nM30"), u"");
  // This field is not stored as a block, so the same kind of line ends nothing and is accepted. An
  // empty result means the text may stay.
  EXPECT_EQ(PwrPageBlockRefusal(u"GENERAL_PrefixLetter", u"GENERAL_PrefixLetterEnd"), u"") << "no block";
  EXPECT_EQ(PwrPageBlockRefusal(nullptr, u"x"), u"");
  // A line longer than the file holds as one line: the standard message.
  const std::u16string tooLong = u"Bitte geben Sie nicht mehr als 1023 Zeichen ein.";
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", u"M05\r\n" + std::u16string(1024, u'x')), tooLong);
  // The limit of 1023 holds for each line, not for the whole text: this one has 1028 characters in
  // all and passes.
  EXPECT_EQ(PwrPageBlockRefusal(u"END_ProgramCode", std::u16string(1023, u'x') + u"\r\nM30"), u"");
  // The length is checked even without a field name, while the check for an end line needs one.
  EXPECT_EQ(PwrPageBlockRefusal(nullptr, std::u16string(1024, u'x')), tooLong) << "every block edit";
}

}  // namespace
