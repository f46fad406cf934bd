/*
 * Checks the copying between the sheet's pages and its definition record in both directions.
 * PagesToDefinition writes the page values into the record and DefinitionToPages reads them back,
 * with PwrTransferField tying each page item to its record field. The round trip fills one sheet,
 * swaps its record into a second sheet and compares the two sets of pages. The remaining tests pin
 * down truncation, flag handling, fields without a page item and the result when there is no
 * record.
 */
#include "pwrtransfer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "array.h"
#include "pwr.h"
#include "pwrfields.h"
#include "pwrpropertysheet.h"
#include "textconv.h"

// A sheet whose record could not be made (out of memory) is otherwise not to be had.
struct PwrSheetTestAccess {
  static void FreeDefinition(CPWRPropertySheet& sheet) { PwrFree(&sheet.m_pDefinition); }
};

namespace {

// Appends the decimal index to the tag, widening digit by digit: index 7 with tag T gives T7.
std::u16string Distinct(size_t index, const char16_t* tag) {
  std::u16string text = tag;
  for (char ch : std::to_string(index)) text.push_back(static_cast<char16_t>(ch));
  return text;
}

// Gives every item of every page a value of its own.
void FillPages(CPWRPropertySheet& sheet) {
  // The counter runs on across pages instead of restarting, so a value that lands in another
  // page's field shows up as a mismatch.
  size_t n = 0;
  for (CPWRPage* page : sheet.Pages()) {
    for (size_t i = 0; i < page->Items().size(); ++i, ++n) {
      PageValue_t& value = page->Value(i);
      switch (page->Items()[i].kind) {
        case PAGEITEM_TEXT: value.text = Distinct(n, u"T"); break;
        // Letters repeat after 26 items: n = 27 gives B again.
        case PAGEITEM_CHAR: value.text = std::u16string(1, static_cast<char16_t>(u'A' + n % 26)); break;
        case PAGEITEM_INT: value.integer = static_cast<int32_t>(1000 + n); break;
        case PAGEITEM_REAL: value.real = 0.5 + static_cast<double>(n); break;
        case PAGEITEM_FLAG: value.integer = 1; break;
        // The empty line and the bracketed name in the middle check that a block survives as a
        // whole, not just its first line.
        case PAGEITEM_BLOCK: value.text = Distinct(n, u"G0") + u"\r\n\r\nX[N]\r\n"; break;
      }
    }
  }
}

TEST(PwrTransfer, EveryPageItemNamesARecordFieldOnce) {
  CPWRPropertySheet sheet(u"t");
  sheet.AddPages();
  std::map<PageItemKind, int> counts;
  std::set<std::u16string> fields;
  for (CPWRPage* page : sheet.Pages()) {
    for (const PageItem_t& item : page->Items()) {
      EXPECT_NE(PwrTransferField(item), nullptr) << TextConvWideToUtf8(item.field);
      // insert reports false for a name already in the set, so two items sharing one record field
      // fail here.
      EXPECT_TRUE(fields.insert(item.field).second);
      ++counts[item.kind];
    }
  }
  // The counts by kind below add up to this total: 100 + 4 + 41 + 15 + 2 + 67 = 229. A new page
  // item changes both the total and its kind's count.
  EXPECT_EQ(fields.size(), 229u);
  EXPECT_EQ(counts[PAGEITEM_TEXT], 100);
  EXPECT_EQ(counts[PAGEITEM_CHAR], 4);
  EXPECT_EQ(counts[PAGEITEM_INT], 41);
  // The cycles' first depth is a double on the page too.
  EXPECT_EQ(counts[PAGEITEM_REAL], 15);
  EXPECT_EQ(counts[PAGEITEM_FLAG], 2);
  EXPECT_EQ(counts[PAGEITEM_BLOCK], 67);
}

TEST(PwrTransfer, EveryItemGoesToTheRecordAndComesBack) {
  CPWRPropertySheet source(u"source");
  source.AddPages();
  FillPages(source);
  ASSERT_EQ(source.PagesToDefinition(), 0);
  EXPECT_EQ(source.Definition()->INFORMATION_Version, 16.0);
  // A block is one list line holding all its lines.
  ASSERT_EQ(PtrArrayGetCount(source.Definition()->STARTUP_ProgramCode), 1);

  CPWRPropertySheet target(u"target");
  target.AddPages();
  // Move the record over and read it back into fresh pages.
  std::swap(*source.Definition(), *target.Definition());
  ASSERT_EQ(target.DefinitionToPages(), 0);
  for (size_t p = 0; p < source.Pages().size(); ++p) {
    CPWRPage& from = *source.Pages()[p];
    CPWRPage& to = *target.Pages()[p];
    for (size_t i = 0; i < from.Items().size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "page " << p << " item " << i);
      const PageValue_t& a = from.Value(i);
      const PageValue_t& b = to.Value(i);
      switch (from.Items()[i].kind) {
        case PAGEITEM_TEXT:
        case PAGEITEM_CHAR: EXPECT_TRUE(a.text == b.text); break;
        case PAGEITEM_INT:
        case PAGEITEM_FLAG: EXPECT_EQ(a.integer, b.integer); break;
        // Exact comparison is fine here, because 0.5 plus a small whole number has an exact double
        // representation.
        case PAGEITEM_REAL: EXPECT_EQ(a.real, b.real); break;
        // The one list line comes back with a line end after it.
        case PAGEITEM_BLOCK: EXPECT_TRUE(a.text + u"\r\n" == b.text); break;
      }
    }
  }
}

TEST(PwrTransfer, KindRules) {
  CPWRPropertySheet sheet(u"rules");
  sheet.AddPages();
  POSTDEF_t* def = sheet.Definition();
  sheet.General().Find(u"GENERAL_StartReadingChar")->text = u"XY";
  sheet.General().Find(u"GENERAL_StopReadingChar")->text = u"";
  sheet.ToolChange().Find(u"TOOLCHANGE_Use2DigitFormat")->integer = 2;
  sheet.ToolChange().Find(u"TOOLCHANGE_OutputToolListAsComments")->integer = 1;
  sheet.General().Find(u"GENERAL_PrefixLetter")->text = std::u16string(1500, u'P');
  sheet.General().Find(u"GENERAL_AbsCode")->text = std::u16string(1100, u'A');
  sheet.General().Find(u"GENERAL_OutputFileExt")->text = u"abcdefghijklmnop";
  sheet.Cycles().Find(u"CYCLES_ScaleFactorThreadFirstDepth")->real = 0.5;
  // Fields that no page holds keep what the record had.
  def->GENERAL_XRegister[0] = u'U';
  def->_3PEXTRUSION_NumOfDecimalPlaces = 7;
  def->MISCELLANEOUS_CoolantOn[0] = u'K';
  def->INFORMATION_Version = 15.0;
  ASSERT_EQ(sheet.PagesToDefinition(), 0);

  // A character field takes the first character of the page text, so XY is stored as X, and an
  // empty text is stored as the terminator.
  EXPECT_EQ(std::u16string(def->GENERAL_StartReadingChar), u"X");
  EXPECT_EQ(def->GENERAL_StopReadingChar[0], u'\0');
  // The 2 set on the page arrives as 0, while the 1 in the next flag arrives as 1.
  EXPECT_EQ(def->TOOLCHANGE_Use2DigitFormat, 0);
  EXPECT_EQ(def->TOOLCHANGE_OutputToolListAsComments, 1);
  EXPECT_EQ(std::u16string(def->GENERAL_PrefixLetter).size(), 1023u);
  // The cut is written back to the page as well: of the 1500 characters entered, page and record
  // both keep 1023.
  EXPECT_EQ(sheet.General().Find(u"GENERAL_PrefixLetter")->text.size(), 1023u);
  EXPECT_EQ(std::u16string(def->GENERAL_AbsCode).size(), 1023u) << "cut at the field's size";
  // The 16 letters entered are cut to the 11 this field keeps.
  EXPECT_EQ(std::u16string(def->GENERAL_OutputFileExt), u"abcdefghijk");
  EXPECT_EQ(def->CYCLES_ScaleFactorThreadFirstDepth, 0.5);
  EXPECT_EQ(def->GENERAL_XRegister[0], u'U');
  EXPECT_EQ(def->_3PEXTRUSION_NumOfDecimalPlaces, 7);
  EXPECT_EQ(def->MISCELLANEOUS_CoolantOn[0], u'K');
  // Saving stamps the record with 16.0, replacing the 15.0 set above.
  EXPECT_EQ(def->INFORMATION_Version, 16.0);
  // An empty block is one empty line.
  ASSERT_EQ(PtrArrayGetCount(def->END_ProgramCode), 1);
  EXPECT_EQ(static_cast<const char16_t*>(def->END_ProgramCode->items[0])[0], u'\0');

  // Back to the pages: the empty character is the empty text, the flag 0 or 1.
  CPWRPropertySheet back(u"back");
  back.AddPages();
  // Swaps the contents of the two records, not the pointers, so each sheet keeps the record object
  // it was made with.
  std::swap(*back.Definition(), *sheet.Definition());
  EXPECT_GE(back.DefinitionToPages(), 0);
  EXPECT_EQ(back.General().Find(u"GENERAL_StopReadingChar")->text, u"");
  EXPECT_EQ(back.ToolChange().Find(u"TOOLCHANGE_OutputToolListAsComments")->integer, 1);
}

TEST(PwrTransfer, NoRecordMeansNoCopy) {
  CPWRPropertySheet sheet(u"none");
  sheet.AddPages();
  // The pages stay in place and only the record goes, so the failures below come from the missing
  // record.
  PwrSheetTestAccess::FreeDefinition(sheet);
  EXPECT_EQ(sheet.DefinitionToPages(), -1);
  EXPECT_LT(sheet.PagesToDefinition(), 0);
}

}  // namespace
