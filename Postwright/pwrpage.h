// The definition pages as models: each page holds copies of the definition
// fields it shows, one value per item, whether or not its window exists.
// The sheet moves the values between the pages and the record.
//
// The behaviour all pages share lives here too, without any window:
// - A page describes its window by a control table (SetControls): each
//   control's number, kind, German label, the item it edits, its range or
//   text limit, its spin button, its place (rows, columns, group boxes) and
//   the rule that enables it (PageEnabledWhen / PageEnabledUnless). The
//   table is the one statement of a page: its items are the fields its
//   controls edit, each kept as the field table says (pwrfields), and only
//   fields without a control are named besides.
//   The generic page window (pwrpagewindow.h) builds the controls from it,
//   exchanges the values, and forwards every event to the handlers below.
// - OnValueChanged: counter up, Save enabled, pages into the record,
//   examples refreshed. OnStandard: the page's default block
//   (StandardBlock) into the block, then the same. OnSpinDelta: a spin step.
// - A page gives its own rules by overriding IsControlEnabled (only for
//   rules a table cannot state), StandardBlock (the "Standard" buttons) and
//   SetSampleVariables (sample values of its own before an example).
// A page's specific code goes in its own files: its class (control table,
// overrides) in pp<name>.h/.cpp, included by pwrpropertysheet.h
// (ppfeedrate.h/.cpp shows how). A page reaches its sheet only through
// CPWRPageHost (pwrpagehost.h). A page whose window needs more than the
// table gives derives from CPWRPageWindow and is named in
// PwrCreatePageWindow (ppvariablewnd.h shows a window of its own).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pwrpagehost.h"

// How a page member is kept and copied.
enum PageItemKind : int32_t {
  PAGEITEM_TEXT,   // wide text into a text field (cut at the field's size)
  PAGEITEM_CHAR,   // wide text; its first character into a one-character field
  PAGEITEM_INT,    // 32-bit integer
  PAGEITEM_REAL,   // double
  PAGEITEM_FLAG,   // integer; the field is 1 only when the member is exactly 1
  PAGEITEM_BLOCK,  // wide text, lines separated by CR LF, into a line list
};

struct PageItem_t {
  const char16_t* field;  // SECTION_Key of the record field
  PageItemKind kind;
};

struct PageValue_t {
  std::u16string text;
  int32_t integer = 0;
  double real = 0.0;
};

// What a control of a page window is. The layout kinds place the controls
// that follow them; every other kind is one control with its number.
enum PageControlKind : int32_t {
  PAGECTL_ROW,       // starts a new row of columns under the previous one
  PAGECTL_COLUMN,    // starts a new column in the current row
  PAGECTL_GROUP,     // starts a group box (label) in the current column
  PAGECTL_BLOCK,     // block-format edit (multi-line, variable list on right click)
  PAGECTL_EXAMPLE,   // read-only output example of the block item `field`
  PAGECTL_STANDARD,  // "Standard" button of the block item `field`
  PAGECTL_TEXT,      // text edit; maxValue: the longest text (0: any); lines > 1: multi-line
  PAGECTL_INT,       // whole number edit with range minValue..maxValue
  PAGECTL_REAL,      // decimal edit with range minValue..maxValue
  PAGECTL_CHECK,     // check box, 0 or 1
  PAGECTL_RADIO,     // radio button; the consecutive buttons of one item form a group
  PAGECTL_LABEL,     // a text of its own
  PAGECTL_LIST,      // one-column list of rows to choose from (CPWRPage::OnListSelect)
};

// How an output example cuts its block into lines.
enum PageSplitKind : int32_t {
  PAGESPLIT_KEEP_BLANK,  // every line of a CR LF text, blank ones too
  PAGESPLIT_DROP_BLANK,  // CRs removed, blank lines give none
  PAGESPLIT_WHOLE,       // the block expanded as one text, its line ends as they stand
};

enum PageSpinKind : int32_t {
  PAGESPIN_NONE,
  PAGESPIN_WHOLE,  // one per click within spinMin..spinMax (an integer edit)
  PAGESPIN_REAL,   // step, never below `smallest`, never above the edit's maximum
};

// Option flags of a control.
enum PageControlFlag : int32_t {
  PAGEFLAG_NO_NUMBER_TEST = 1,   // decimal edit: changes go on without the number-text test
  PAGEFLAG_ONLY_ON_CHANGE = 2,   // check box: goes on only when its value changed
  PAGEFLAG_KEEP_SELECTION = 4,   // block edit: the focus leaves the selection as it is
  PAGEFLAG_CHANGE_ON_LEAVE = 8,  // block edit: losing the focus counts as a change
  PAGEFLAG_FLAG = 16,            // check box: its field holds 1 only when checked (PAGEITEM_FLAG)
  PAGEFLAG_WRAP = 32,            // block edit: lines longer than the edit wrap, so they show whole
};

struct PageControl_t {
  int32_t id = 0;  // control number (also the toolkit's window id)
  PageControlKind kind = PAGECTL_LABEL;
  const char16_t* label = nullptr;  // German label (null: none)
  const char16_t* field = nullptr;  // page item it edits / block of an example or Standard button
  double minValue = 0.0;
  double maxValue = 0.0;  // both 0: any value
  int32_t spinId = 0;     // spin button beside an INT or REAL edit
  PageSpinKind spin = PAGESPIN_NONE;
  double step = 0.1;      // PAGESPIN_REAL
  double smallest = 0.1;  // PAGESPIN_REAL
  int32_t spinMin = 0;    // PAGESPIN_WHOLE
  int32_t spinMax = 32767;
  PageSplitKind split = PAGESPLIT_KEEP_BLANK;  // PAGECTL_EXAMPLE
  int32_t flags = 0;                           // PageControlFlag
  int32_t width = 0;                           // edit width in pixels (0: the kind's default)
  int32_t lines = 0;                           // visible lines of a block or example (0: default)
  int32_t radioIndex = 0;                      // PAGECTL_RADIO: its index in the group
  int32_t titleString = 0;                     // PAGECTL_LIST: string number of the column title
  int32_t firstRowString = 0;                  // PAGECTL_LIST: string numbers of the rows, one after another
  int32_t rowCount = 0;
  // Enabled while the item enableField holds enableValue (enableUnless:
  // while it holds any other value); null: always enabled.
  const char16_t* enableField = nullptr;
  int32_t enableValue = 0;
  bool enableUnless = false;
};

// Helpers of the control tables: one control a call, with what it needs.
PageControl_t PageLayout(PageControlKind kind, const char16_t* label = nullptr);
PageControl_t PageBlock(int32_t id, const char16_t* label, const char16_t* field, int32_t lines = 0);
PageControl_t PageExample(int32_t id, const char16_t* blockField, PageSplitKind split, int32_t lines = 0);
PageControl_t PageStandard(int32_t id, const char16_t* blockField);
PageControl_t PageText(int32_t id, const char16_t* label, const char16_t* field, int32_t maxLength = 0);
PageControl_t PageInt(int32_t id, const char16_t* label, const char16_t* field, int32_t minValue = 0,
                      int32_t maxValue = 0, int32_t spinId = 0);
PageControl_t PageReal(int32_t id, const char16_t* label, const char16_t* field, double minValue = 0.0,
                       double maxValue = 0.0, int32_t spinId = 0, double step = 0.1, double smallest = 0.1);
PageControl_t PageCheck(int32_t id, const char16_t* label, const char16_t* field, int32_t flags = 0);
PageControl_t PageRadio(int32_t id, const char16_t* label, const char16_t* field, int32_t index);
PageControl_t PageList(int32_t id, int32_t titleString, int32_t firstRowString, int32_t rowCount);
// The control with its edit width (pixels) set.
PageControl_t PageWidth(PageControl_t control, int32_t width);
// The control enabled only while the item holds the value.
PageControl_t PageEnabledWhen(PageControl_t control, const char16_t* field, int32_t value);
// The control enabled only while the item holds another value (0: while it is set).
PageControl_t PageEnabledUnless(PageControl_t control, const char16_t* field, int32_t value);
// How a page keeps the item a control edits: as its record field's kind
// demands (a flag for a PAGEFLAG_FLAG check box); false when the field is
// no field of the record.
bool PwrPageItemKind(const char16_t* field, int32_t controlFlags, PageItemKind* kind);

// Plain rules of the common behaviour.
// The lines an example shows for a block (before expansion).
std::vector<std::u16string> PwrPageSplitLines(const std::u16string& block, PageSplitKind split);
// The output example of a block against a sample table: each line expanded
// and followed by CR LF (as one text: with the block's own line ends); lines
// and blocks of any length.
std::u16string PwrPageExpandExample(const std::u16string& block, PageSplitKind split, POSTVARTABLE_t* table);
// A decimal spin step: up adds the step, down subtracts it; at or below the
// smallest value gives the smallest, above the largest (when above the
// smallest) gives the largest; rounding noise of the steps removed.
double PwrPageSpinReal(double value, bool up, double step, double smallest, double largest);
// A whole-number spin step within minValue..maxValue.
int32_t PwrPageSpinWhole(int32_t value, bool up, int32_t minValue, int32_t maxValue);
// Removes characters a definition file cannot hold (above 255); true when
// something was removed.
bool PwrPageKeepStorable(std::u16string& text);
// String of the refusal of a block line that the file would read as the
// block's End line.
inline constexpr int32_t PWRPAGE_STR_END_LINE = 680;
// The message refusing a block's text (CR LF between its lines) when a line
// of it would end the block in the saved file, or (the standard too-long
// message) when a line is longer than a definition file holds as one line;
// empty when the text is kept.
std::u16string PwrPageBlockRefusal(const char16_t* blockField, const std::u16string& text);

class CPWRPage {
 public:
  // `items`: items with kinds the caller gives; the editor's pages give none,
  // as their control tables state their items (SetControls).
  CPWRPage(const char16_t* caption, int32_t dialogId, std::vector<PageItem_t> items = {});
  virtual ~CPWRPage() = default;

  const std::u16string& Caption() const { return m_strCaption; }
  int32_t DialogId() const { return m_nDialogId; }
  const std::vector<PageItem_t>& Items() const { return m_aItems; }
  // The value of an item by index, or by field name (null when the page has no such item).
  PageValue_t& Value(size_t index) { return m_aValues[index]; }
  PageValue_t* Find(const std::u16string& field);
  const PageValue_t* Find(const std::u16string& field) const;
  // The value of an item the page holds. A name the page does not hold is a
  // fault of the code that names it: it stops the program at once, with the
  // page and the name.
  PageValue_t& Item(std::u16string_view field);
  const PageValue_t& Item(std::u16string_view field) const;

  // The sheet the page belongs to, as the page sees it (set by the sheet).
  void SetSheet(CPWRPageHost* sheet) { m_pSheet = sheet; }
  CPWRPageHost* Sheet() const { return m_pSheet; }

  // The page window's controls in layout order; empty while the page has none.
  const std::vector<PageControl_t>& Controls() const { return m_aControls; }
  const PageControl_t* Control(int32_t id) const;
  // The controls in the order of the data exchange: the page's exchange
  // order first (SetExchangeOrder), then the rest in layout order.
  std::vector<size_t> ExchangeOrder() const;
  // The control whose spin button this is.
  const PageControl_t* SpinBuddy(int32_t spinId) const;
  bool HasExamples() const;
  // The text of an output example (CR LF after each line).
  const std::u16string& Example(int32_t exampleId) const;

  // False until the window has filled its controls; changes before do nothing.
  bool IsReady() const { return m_bReady; }
  // The window has filled its controls (true) or goes (false).
  void SetReady(bool ready) { m_bReady = ready; }

  // A value was changed (and taken): counter up, Save enabled; with examples
  // the pages go into the record and the examples are refreshed.
  virtual void OnValueChanged();
  // Refreshes every output example of the page.
  void UpdateOutputExamples();
  // Refreshes one example: pages into the record, the page's own sample
  // values, then the block expanded line by line.
  void UpdateOutputExample(const PageControl_t& example);
  // A "Standard" button: its default block into the block item, counted as a change.
  virtual void OnStandard(int32_t buttonId);
  // A spin button click on the (already taken) value; counted as a change.
  // False for an unknown spin button.
  bool OnSpinDelta(int32_t spinId, bool up);

  // Whether a control is enabled for the values taken: by its rule in the
  // table (a control without one always is).
  virtual bool IsControlEnabled(int32_t id) const;
  // The default block of a "Standard" button.
  virtual std::u16string StandardBlock(int32_t buttonId) const;
  // Sets sample variables of the page's own before an example is expanded.
  virtual void SetSampleVariables(int32_t exampleId) {}
  // The page became active (after the window showed it); nothing by default.
  virtual void OnSetActive() {}
  // A click or key in a list left `row` selected (-1: none); `opening`: the
  // window opens with the first row selected.
  virtual void OnListSelect(int32_t listId, int32_t row, bool opening) {}
  // The row a list shows selected.
  virtual int32_t ListSelection(int32_t listId) const { return 0; }

 protected:
  // The control table. Every field a control edits or a rule reads becomes
  // an item (once, kept as its record field's kind demands);
  // `fieldsWithoutControl` adds the items no control shows. Items stay when a later table replaces this
  // one (a page that shows another choice keeps every choice's values).
  void SetControls(std::vector<PageControl_t> controls, const std::vector<const char16_t*>& fieldsWithoutControl = {});
  // Points a control at another item (a page whose lists choose what its
  // edits show); the table itself stays, so windows may hold on to it.
  void SetControlField(int32_t id, const char16_t* field);
  // Control numbers in the order in which the values are exchanged.
  void SetExchangeOrder(std::vector<int32_t> ids) { m_aExchangeOrder = std::move(ids); }
  // Counter up and Save enabled.
  void MarkSheetModified();

 private:
  // Adds the item of a field not held yet; a field the record does not know
  // stops the program (a misspelt name in a table).
  void AddItem(const char16_t* field, int32_t controlFlags);

  std::u16string m_strCaption;
  int32_t m_nDialogId;
  std::vector<PageItem_t> m_aItems;
  std::vector<PageValue_t> m_aValues;
  std::vector<PageControl_t> m_aControls;
  std::vector<int32_t> m_aExchangeOrder;
  std::map<int32_t, std::u16string> m_examples;
  CPWRPageHost* m_pSheet = nullptr;
  bool m_bReady = false;
};
