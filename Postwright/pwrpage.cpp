/*
 * Keeps the state and shared behaviour of a definition page independent of any window. SetControls
 * takes the control table and derives the items from it; m_aItems and m_aValues run in parallel,
 * so one index means the same field in both. Changes go through OnValueChanged, OnStandard or
 * OnSpinDelta, which mark the sheet modified, have it copy the pages into the record and rebuild
 * the examples. An example is its block's text, split into lines and expanded against the sheet's
 * sample table, so without a sheet it stays empty. Naming a field the page does not hold ends the
 * program.
 */
#include "pwrpage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ddx.h"
#include "post.h"
#include "pwrfields.h"
#include "pwrfile.h"
#include "pwrtransfer.h"
#include "restable.h"
#include "tab.h"
#include "textconv.h"

// The values are counted from m_aItems, not from the parameter, which has been moved from by then.
// This relies on m_aItems being declared before m_aValues in the class.
CPWRPage::CPWRPage(const char16_t* caption, int32_t dialogId, std::vector<PageItem_t> items)
    : m_strCaption(caption), m_nDialogId(dialogId), m_aItems(std::move(items)), m_aValues(m_aItems.size()) {}

// Compares the text of the names, not their pointers. The returned pointer holds only until
// AddItem appends another value, as the vector may then move its elements.
PageValue_t* CPWRPage::Find(const std::u16string& field) {
  for (size_t i = 0; i < m_aItems.size(); ++i) {
    if (field == m_aItems[i].field) return &m_aValues[i];
  }
  return nullptr;
}

const PageValue_t* CPWRPage::Find(const std::u16string& field) const {
  return const_cast<CPWRPage*>(this)->Find(field);
}

namespace {

// Being noreturn, it lets Item end without a return value after the search has failed.
[[noreturn]] void StopAtUnknownName(const std::u16string& page, std::u16string_view field, const char* what) {
  std::fprintf(stderr, "Page \"%s\": %s \"%s\"\n", TextConvWideToUtf8(page).c_str(), what,
               TextConvWideToUtf8(std::u16string(field)).c_str());
  std::abort();
}

}  // namespace

PageValue_t& CPWRPage::Item(std::u16string_view field) {
  for (size_t i = 0; i < m_aItems.size(); ++i) {
    if (field == m_aItems[i].field) return m_aValues[i];
  }
  StopAtUnknownName(m_strCaption, field, "no item");
}

const PageValue_t& CPWRPage::Item(std::u16string_view field) const { return const_cast<CPWRPage*>(this)->Item(field); }

// On an unknown field *kind is left untouched. PAGEFLAG_FLAG matters only for an integer field;
// with the other field kinds it has no effect.
bool PwrPageItemKind(const char16_t* field, int32_t controlFlags, PageItemKind* kind) {
  const PWRFIELD_t* record = PwrTransferFieldByName(field);
  if (!record) return false;
  switch (record->kind) {
    case PWR_KIND_CHAR: *kind = PAGEITEM_CHAR; break;
    case PWR_KIND_INT: *kind = (controlFlags & PAGEFLAG_FLAG) ? PAGEITEM_FLAG : PAGEITEM_INT; break;
    case PWR_KIND_REAL: *kind = PAGEITEM_REAL; break;
    case PWR_KIND_LIST: *kind = PAGEITEM_BLOCK; break;
    // Joined lines are one text on a page, CR LF between them.
    case PWR_KIND_TEXT:
    case PWR_KIND_EXT:
    case PWR_KIND_JOINED: *kind = PAGEITEM_TEXT; break;
  }
  return true;
}

// A null field is skipped, so callers can pass the field of a label or the rule of a control that
// has none. A field already held keeps its first kind: the first mention in table order decides,
// and later flags change nothing.
void CPWRPage::AddItem(const char16_t* field, int32_t controlFlags) {
  if (!field || Find(field)) return;
  PageItemKind kind = PAGEITEM_TEXT;
  if (!PwrPageItemKind(field, controlFlags, &kind)) StopAtUnknownName(m_strCaption, field, "no record field");
  // Only the pointer to the name is stored, so the name must outlive the page, as a string literal
  // does. Both vectors grow together to keep their indexes matched.
  m_aItems.push_back({field, kind});
  m_aValues.emplace_back();
}

void CPWRPage::SetControls(std::vector<PageControl_t> controls,
                           const std::vector<const char16_t*>& fieldsWithoutControl) {
  m_aControls = std::move(controls);
  for (const PageControl_t& control : m_aControls) {
    // An example and a "Standard" button name the block their edit holds.
    if (control.kind != PAGECTL_EXAMPLE && control.kind != PAGECTL_STANDARD) AddItem(control.field, control.flags);
    // A rule reads its field from the page.
    AddItem(control.enableField, 0);
  }
  for (const char16_t* field : fieldsWithoutControl) AddItem(field, 0);
  // Item is called only for its check: it stops the program when an example or button names a
  // block the page does not hold. The check waits until all items are added, because the block's
  // edit may stand further down the table or the block may be among the fields without a control.
  for (const PageControl_t& control : m_aControls) {
    if (control.kind == PAGECTL_EXAMPLE || control.kind == PAGECTL_STANDARD) Item(control.field);
  }
}

// The other table helpers start from this one, so whatever they do not set keeps the default of
// PageControl_t.
PageControl_t PageLayout(PageControlKind kind, const char16_t* label) {
  PageControl_t control;
  control.kind = kind;
  control.label = label;
  return control;
}

PageControl_t PageBlock(int32_t id, const char16_t* label, const char16_t* field, int32_t lines) {
  PageControl_t control = PageLayout(PAGECTL_BLOCK, label);
  control.id = id;
  control.field = field;
  control.lines = lines;
  return control;
}

PageControl_t PageExample(int32_t id, const char16_t* blockField, PageSplitKind split, int32_t lines) {
  PageControl_t control = PageLayout(PAGECTL_EXAMPLE, u"Ausgabebeispiel");
  control.id = id;
  control.field = blockField;
  control.split = split;
  control.lines = lines;
  return control;
}

PageControl_t PageStandard(int32_t id, const char16_t* blockField) {
  PageControl_t control = PageLayout(PAGECTL_STANDARD, u"Standard");
  control.id = id;
  control.field = blockField;
  return control;
}

// The length limit travels in maxValue, which number edits use for their upper limit.
PageControl_t PageText(int32_t id, const char16_t* label, const char16_t* field, int32_t maxLength) {
  PageControl_t control = PageLayout(PAGECTL_TEXT, label);
  control.id = id;
  control.field = field;
  control.maxValue = maxLength;
  return control;
}

PageControl_t PageInt(int32_t id, const char16_t* label, const char16_t* field, int32_t minValue, int32_t maxValue,
                      int32_t spinId) {
  PageControl_t control = PageLayout(PAGECTL_INT, label);
  control.id = id;
  control.field = field;
  control.minValue = minValue;
  control.maxValue = maxValue;
  control.spinId = spinId;
  // A spin number of 0 means no spin button. The spin limits stay at the defaults 0..32767, which
  // OnSpinDelta narrows by the edit's own range.
  control.spin = spinId ? PAGESPIN_WHOLE : PAGESPIN_NONE;
  return control;
}

PageControl_t PageReal(int32_t id, const char16_t* label, const char16_t* field, double minValue, double maxValue,
                       int32_t spinId, double step, double smallest) {
  PageControl_t control = PageLayout(PAGECTL_REAL, label);
  control.id = id;
  control.field = field;
  control.minValue = minValue;
  control.maxValue = maxValue;
  control.spinId = spinId;
  control.spin = spinId ? PAGESPIN_REAL : PAGESPIN_NONE;
  control.step = step;
  control.smallest = smallest;
  return control;
}

PageControl_t PageCheck(int32_t id, const char16_t* label, const char16_t* field, int32_t flags) {
  PageControl_t control = PageLayout(PAGECTL_CHECK, label);
  control.id = id;
  control.field = field;
  control.flags = flags;
  return control;
}

PageControl_t PageRadio(int32_t id, const char16_t* label, const char16_t* field, int32_t index) {
  PageControl_t control = PageLayout(PAGECTL_RADIO, label);
  control.id = id;
  control.field = field;
  control.radioIndex = index;
  return control;
}

PageControl_t PageList(int32_t id, int32_t titleString, int32_t firstRowString, int32_t rowCount) {
  PageControl_t control = PageLayout(PAGECTL_LIST);
  control.id = id;
  control.titleString = titleString;
  control.firstRowString = firstRowString;
  control.rowCount = rowCount;
  return control;
}

// Takes and returns the control by value, so these modifiers can be nested around a helper call
// within a table.
PageControl_t PageWidth(PageControl_t control, int32_t width) {
  control.width = width;
  return control;
}

PageControl_t PageEnabledWhen(PageControl_t control, const char16_t* field, int32_t value) {
  control.enableField = field;
  control.enableValue = value;
  control.enableUnless = false;
  return control;
}

PageControl_t PageEnabledUnless(PageControl_t control, const char16_t* field, int32_t value) {
  // PageEnabledWhen resets enableUnless to false, so the flag has to be set after this call.
  control = PageEnabledWhen(control, field, value);
  control.enableUnless = true;
  return control;
}

// With "A\r\n\r\nB", PAGESPLIT_KEEP_BLANK gives "A\r", "\r" and "B", while PAGESPLIT_DROP_BLANK
// gives "A" and "B". An empty block gives no lines in any mode.
std::vector<std::u16string> PwrPageSplitLines(const std::u16string& block, PageSplitKind split) {
  std::vector<std::u16string> lines;
  if (block.empty()) return lines;
  if (split == PAGESPLIT_WHOLE) return {block};
  std::u16string text = block;
  if (split == PAGESPLIT_DROP_BLANK) std::erase(text, u'\r');
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    // A piece of a CR LF text keeps its CR, so a blank line of a block edit
    // still gives a line, and the line end after the last line gives none.
    if (end > start) lines.push_back(text.substr(start, end - start));
    // After the last piece end equals text.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return lines;
}

namespace {

// One line expanded in a buffer that holds both the line and the longest
// expansion the expander writes.
std::u16string ExpandLine(std::u16string_view line, POSTVARTABLE_t* table, std::vector<char16_t>& buffer) {
  // The buffer is refilled with zeros for each line, which terminates the copied text and leaves
  // nothing of the line before. The extra character is for that terminator when the line is longer
  // than TAB_TEXT_SIZE.
  buffer.assign(std::max<size_t>(line.size() + 1, TAB_TEXT_SIZE), u'\0');
  std::copy(line.begin(), line.end(), buffer.begin());
  char16_t* text = buffer.data();
  PostExpandVariables(&text, table);
  // The result is read through the pointer the expander was given by address, so it is followed if
  // it was changed. The text ends at the first zero character.
  return std::u16string(text);
}

// The block as one text: every line, blank ones too, keeps its own line end.
// No variable name holds a line end, so expanding the lines one by one gives
// what one pass over the whole text gives, for blocks of any length.
std::u16string ExpandWhole(std::u16string_view block, POSTVARTABLE_t* table) {
  std::u16string example;
  std::vector<char16_t> buffer;
  while (!block.empty()) {
    // Without a line end find gives npos, the minimum becomes size - 1 and end the whole rest. For
    // "A\nB" the pieces are "A\n" and "B". The loop condition keeps size - 1 from wrapping round.
    const size_t end = std::min(block.find(u'\n'), block.size() - 1) + 1;
    example += ExpandLine(block.substr(0, end), table, buffer);
    block.remove_prefix(end);
  }
  return example;
}

}  // namespace

std::u16string PwrPageExpandExample(const std::u16string& block, PageSplitKind split, POSTVARTABLE_t* table) {
  if (split == PAGESPLIT_WHOLE) return ExpandWhole(block, table);
  std::u16string example;
  std::vector<char16_t> buffer;
  for (std::u16string line : PwrPageSplitLines(block, split)) {
    // The CR served to keep a blank line apart from nothing at all; it goes now, since CR LF is
    // appended below. "A\r\n\r\nB" thus gives three lines, the second one empty.
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    example.append(ExpandLine(line, table, buffer));
    example.append(u"\r\n");
  }
  return example;
}

double PwrPageSpinReal(double value, bool up, double step, double smallest, double largest) {
  double result = up ? value + step : value - step;
  // Steps of 0.1 add up to 0.30000000000000004; ten decimals are enough.
  result = std::round(result * 1e10) / 1e10;
  if (result <= smallest) return smallest;
  // A largest value not above the smallest means no upper limit, as for an edit whose range is
  // left at 0 and 0. Without this test every step up would end at 0.
  if (largest > smallest && result > largest) return largest;
  return result;
}

int32_t PwrPageSpinWhole(int32_t value, bool up, int32_t minValue, int32_t maxValue) {
  // Counted in 64 bits, so a step from the largest or smallest int32_t cannot overflow before the
  // clamp. The clamp needs minValue not above maxValue.
  const int64_t result = static_cast<int64_t>(value) + (up ? 1 : -1);
  return static_cast<int32_t>(std::clamp<int64_t>(result, minValue, maxValue));
}

bool PwrPageKeepStorable(std::u16string& text) {
  // An "ä" (228) stays, while a euro sign (0x20AC) is removed.
  return std::erase_if(text, [](char16_t unit) { return unit > 255; }) > 0;
}

std::u16string PwrPageBlockRefusal(const char16_t* blockField, const std::u16string& text) {
  // A null block field skips the End line test, but the length test below still applies. When both
  // would refuse the text, the End line message wins.
  const int32_t index = blockField ? PwrFindBlockEndLine(blockField, text.c_str()) : -1;
  if (index < 0) return PwrFindLongBlockLine(text.c_str()) >= 0 ? DdxTextSizeMessage(PWR_LONGEST_LINE) : u"";
  size_t start = 0;
  // Steps over one line end for each line before the refused one: in "A\nB\nC" index 2 moves start
  // from 0 to 2 and then to 4.
  for (int32_t line = 0; line < index; ++line) start = text.find(u'\n', start) + 1;
  // For the last line find gives npos, and the resulting huge count is cut by substr at the end of
  // the text.
  std::u16string line = text.substr(start, text.find(u'\n', start) - start);
  while (!line.empty() && line.back() == u'\r') line.pop_back();
  std::u16string message = ResLoadString(PWRPAGE_STR_END_LINE);
  const size_t at = message.find(u"%1");
  // Replaces the two characters of "%1" with the refused line; a message without the placeholder
  // is returned as loaded.
  if (at != std::u16string::npos) message.replace(at, 2, line);
  return message;
}

const PageControl_t* CPWRPage::Control(int32_t id) const {
  for (const PageControl_t& control : m_aControls) {
    // The layout kinds come before PAGECTL_BLOCK in the enum and keep the number 0, so this
    // comparison leaves them out. A new layout kind must be placed before PAGECTL_BLOCK too.
    if (control.id == id && control.kind >= PAGECTL_BLOCK) return &control;
  }
  return nullptr;
}

// Adds no item: the field must already be held by the page, or the next Item call for this control
// stops the program. The pointer is stored as it is, so the name must outlive its use here.
void CPWRPage::SetControlField(int32_t id, const char16_t* field) {
  for (PageControl_t& control : m_aControls) {
    if (control.id == id && control.kind >= PAGECTL_BLOCK) control.field = field;
  }
}

// Gives indexes into m_aControls, layout entries included. Controls numbered 10, 11, 12 with the
// exchange order 12, 10 give 2, 0, 1. A listed number without a control is skipped, and no control
// appears twice.
std::vector<size_t> CPWRPage::ExchangeOrder() const {
  std::vector<size_t> order;
  std::vector<bool> taken(m_aControls.size(), false);
  for (int32_t id : m_aExchangeOrder) {
    for (size_t i = 0; i < m_aControls.size(); ++i) {
      if (!taken[i] && m_aControls[i].id == id && m_aControls[i].kind >= PAGECTL_BLOCK) {
        order.push_back(i);
        taken[i] = true;
        break;
      }
    }
  }
  for (size_t i = 0; i < m_aControls.size(); ++i) {
    if (!taken[i]) order.push_back(i);
  }
  return order;
}

const PageControl_t* CPWRPage::SpinBuddy(int32_t spinId) const {
  for (const PageControl_t& control : m_aControls) {
    // Controls without a spin button hold 0, so a search for 0 would otherwise find the first of
    // them.
    if (spinId != 0 && control.spinId == spinId) return &control;
  }
  return nullptr;
}

bool CPWRPage::HasExamples() const {
  return std::any_of(m_aControls.begin(), m_aControls.end(),
                     [](const PageControl_t& control) { return control.kind == PAGECTL_EXAMPLE; });
}

const std::u16string& CPWRPage::Example(int32_t exampleId) const {
  // Lets the function return a reference for an example not built yet.
  static const std::u16string empty;
  const auto found = m_examples.find(exampleId);
  return found == m_examples.end() ? empty : found->second;
}

void CPWRPage::MarkSheetModified() {
  if (m_pSheet) m_pSheet->MarkModified();
}

void CPWRPage::OnValueChanged() {
  // Keeps changes that arrive while the window fills its controls from marking the sheet modified.
  if (!m_bReady) return;
  MarkSheetModified();
  if (!HasExamples()) return;
  if (m_pSheet) (void)m_pSheet->PagesToDefinition();  // a failed copy leaves the examples as they were
  UpdateOutputExamples();
}

void CPWRPage::UpdateOutputExamples() {
  for (const PageControl_t& control : m_aControls) {
    if (control.kind == PAGECTL_EXAMPLE) UpdateOutputExample(control);
  }
}

void CPWRPage::UpdateOutputExample(const PageControl_t& example) {
  // The reference stays valid through the calls below, as a std::map does not move its entries.
  // Clearing first makes an emptied block show an empty example instead of the old one.
  std::u16string& text = m_examples[example.id];
  text.clear();
  const PageValue_t& block = Item(example.field);
  if (block.text.empty() || !m_pSheet) return;
  (void)m_pSheet->PagesToDefinition();  // a failed copy leaves the examples on the values before
  // Must come before the expansion, which reads the sample table these values are meant for.
  SetSampleVariables(example.id);
  text = PwrPageExpandExample(block.text, example.split, m_pSheet->SampleTable());
}

void CPWRPage::OnStandard(int32_t buttonId) {
  const PageControl_t* button = Control(buttonId);
  if (!button || button->kind != PAGECTL_STANDARD) return;
  // A page that does not override StandardBlock gets an empty text here, which clears the block.
  Item(button->field).text = StandardBlock(buttonId);
  MarkSheetModified();
  if (m_pSheet) (void)m_pSheet->PagesToDefinition();  // a failed copy leaves the examples as they were
  UpdateOutputExamples();
}

// The kind of the buddy's spin decides which member of the value is stepped, real or integer. The
// change is marked here directly, without the IsReady test of OnValueChanged.
bool CPWRPage::OnSpinDelta(int32_t spinId, bool up) {
  const PageControl_t* buddy = SpinBuddy(spinId);
  PageValue_t* value = buddy ? &Item(buddy->field) : nullptr;
  if (!value) return false;
  if (buddy->spin == PAGESPIN_REAL) {
    value->real = PwrPageSpinReal(value->real, up, buddy->step, buddy->smallest, buddy->maxValue);
  } else {
    // A click never leaves the edit's own range.
    int32_t lowest = buddy->spinMin, highest = buddy->spinMax;
    // Equal limits mean no range, and then only the spin limits hold. With a range of 1..10 the
    // limits become 1 and 10, so a click up at 10 stays at 10.
    if (buddy->maxValue > buddy->minValue) {
      lowest = std::max(lowest, static_cast<int32_t>(buddy->minValue));
      highest = std::min(highest, static_cast<int32_t>(buddy->maxValue));
    }
    value->integer = PwrPageSpinWhole(value->integer, up, lowest, highest);
  }
  MarkSheetModified();
  if (HasExamples() && m_pSheet) {
    (void)m_pSheet->PagesToDefinition();  // a failed copy leaves the examples on the values before
    UpdateOutputExamples();
  }
  return true;
}

bool CPWRPage::IsControlEnabled(int32_t id) const {
  const PageControl_t* control = Control(id);
  if (!control || !control->enableField) return true;
  // Only the integer member is compared, so a rule suits fields kept as INT or FLAG. SetControls
  // has made the rule's field an item, so Item finds it.
  const bool holdsValue = Item(control->enableField).integer == control->enableValue;
  return control->enableUnless ? !holdsValue : holdsValue;
}

std::u16string CPWRPage::StandardBlock(int32_t) const { return {}; }
