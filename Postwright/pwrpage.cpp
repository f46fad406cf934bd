#include "pwrpage.h"

#include <algorithm>
#include <cmath>

#include "post.h"
#include "pwrpropertysheet.h"
#include "tab.h"

namespace {

constexpr PageItemKind T = PAGEITEM_TEXT;
constexpr PageItemKind C = PAGEITEM_CHAR;
constexpr PageItemKind I = PAGEITEM_INT;
constexpr PageItemKind R = PAGEITEM_REAL;
constexpr PageItemKind B = PAGEITEM_BLOCK;

}  // namespace

CPWRPage::CPWRPage(const char16_t* caption, int32_t dialogId, std::vector<PageItem_t> items)
    : m_strCaption(caption), m_nDialogId(dialogId), m_aItems(std::move(items)),
      m_aValues(m_aItems.size()) {}

PageValue_t* CPWRPage::Find(const std::u16string& field) {
  for (size_t i = 0; i < m_aItems.size(); ++i) {
    if (field == m_aItems[i].field) return &m_aValues[i];
  }
  return nullptr;
}

const PageValue_t* CPWRPage::Find(const std::u16string& field) const {
  return const_cast<CPWRPage*>(this)->Find(field);
}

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

PageControl_t PageText(int32_t id, const char16_t* label, const char16_t* field, int32_t maxLength) {
  PageControl_t control = PageLayout(PAGECTL_TEXT, label);
  control.id = id;
  control.field = field;
  control.maxValue = maxLength;
  return control;
}

PageControl_t PageInt(int32_t id, const char16_t* label, const char16_t* field, int32_t minValue,
                      int32_t maxValue, int32_t spinId) {
  PageControl_t control = PageLayout(PAGECTL_INT, label);
  control.id = id;
  control.field = field;
  control.minValue = minValue;
  control.maxValue = maxValue;
  control.spinId = spinId;
  control.spin = spinId ? PAGESPIN_WHOLE : PAGESPIN_NONE;
  return control;
}

PageControl_t PageReal(int32_t id, const char16_t* label, const char16_t* field, double minValue,
                       double maxValue, int32_t spinId, double step, double smallest) {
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

PageControl_t PageWidth(PageControl_t control, int32_t width) {
  control.width = width;
  return control;
}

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
    start = end + 1;
  }
  return lines;
}

namespace {

// One line expanded in a buffer that holds both the line and the longest
// expansion the expander writes.
std::u16string ExpandLine(std::u16string_view line, POSTVARTABLE_t* table, std::vector<char16_t>& buffer) {
  buffer.assign(std::max<size_t>(line.size() + 1, TAB_TEXT_SIZE), u'\0');
  std::copy(line.begin(), line.end(), buffer.begin());
  char16_t* text = buffer.data();
  PostExpandVariables(&text, table);
  return std::u16string(text);
}

// The block as one text: every line, blank ones too, keeps its own line end.
// No variable name holds a line end, so expanding the lines one by one gives
// what one pass over the whole text gives, for blocks of any length.
std::u16string ExpandWhole(std::u16string_view block, POSTVARTABLE_t* table) {
  std::u16string example;
  std::vector<char16_t> buffer;
  while (!block.empty()) {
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
  if (largest > smallest && result > largest) return largest;
  return result;
}

int32_t PwrPageSpinWhole(int32_t value, bool up, int32_t minValue, int32_t maxValue) {
  const int64_t result = static_cast<int64_t>(value) + (up ? 1 : -1);
  return static_cast<int32_t>(std::clamp<int64_t>(result, minValue, maxValue));
}

bool PwrPageKeepStorable(std::u16string& text) {
  return std::erase_if(text, [](char16_t unit) { return unit > 255; }) > 0;
}

const PageControl_t* CPWRPage::Control(int32_t id) const {
  for (const PageControl_t& control : m_aControls) {
    if (control.id == id && control.kind >= PAGECTL_BLOCK) return &control;
  }
  return nullptr;
}

void CPWRPage::SetControlField(int32_t id, const char16_t* field) {
  for (PageControl_t& control : m_aControls) {
    if (control.id == id && control.kind >= PAGECTL_BLOCK) control.field = field;
  }
}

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
    if (spinId != 0 && control.spinId == spinId) return &control;
  }
  return nullptr;
}

bool CPWRPage::HasExamples() const {
  return std::any_of(m_aControls.begin(), m_aControls.end(),
                     [](const PageControl_t& control) { return control.kind == PAGECTL_EXAMPLE; });
}

const std::u16string& CPWRPage::Example(int32_t exampleId) const {
  static const std::u16string empty;
  const auto found = m_examples.find(exampleId);
  return found == m_examples.end() ? empty : found->second;
}

void CPWRPage::MarkSheetModified() {
  if (m_pSheet) m_pSheet->MarkModified();
}

void CPWRPage::OnValueChanged() {
  if (!m_nReady) return;
  MarkSheetModified();
  if (!HasExamples()) return;
  if (m_pSheet) m_pSheet->PagesToDefinition();
  UpdateOutputExamples();
}

void CPWRPage::UpdateOutputExamples() {
  for (const PageControl_t& control : m_aControls) {
    if (control.kind == PAGECTL_EXAMPLE) UpdateOutputExample(control);
  }
}

void CPWRPage::UpdateOutputExample(const PageControl_t& example) {
  std::u16string& text = m_examples[example.id];
  text.clear();
  const PageValue_t* block = Find(example.field);
  if (!block || block->text.empty() || !m_pSheet) return;
  m_pSheet->PagesToDefinition();
  SetSampleVariables(example.id);
  text = PwrPageExpandExample(block->text, example.split, m_pSheet->m_pSampleTable);
}

void CPWRPage::OnStandard(int32_t buttonId) {
  const PageControl_t* button = Control(buttonId);
  if (!button || button->kind != PAGECTL_STANDARD) return;
  if (PageValue_t* block = Find(button->field)) block->text = StandardBlock(buttonId);
  MarkSheetModified();
  if (m_pSheet) m_pSheet->PagesToDefinition();
  UpdateOutputExamples();
}

bool CPWRPage::OnSpinDelta(int32_t spinId, bool up) {
  const PageControl_t* buddy = SpinBuddy(spinId);
  PageValue_t* value = buddy ? Find(buddy->field) : nullptr;
  if (!value) return false;
  if (buddy->spin == PAGESPIN_REAL) {
    value->real = PwrPageSpinReal(value->real, up, buddy->step, buddy->smallest, buddy->maxValue);
  } else {
    // A click never leaves the edit's own range.
    int32_t lowest = buddy->spinMin, highest = buddy->spinMax;
    if (buddy->maxValue > buddy->minValue) {
      lowest = std::max(lowest, static_cast<int32_t>(buddy->minValue));
      highest = std::min(highest, static_cast<int32_t>(buddy->maxValue));
    }
    value->integer = PwrPageSpinWhole(value->integer, up, lowest, highest);
  }
  MarkSheetModified();
  if (HasExamples() && m_pSheet) {
    m_pSheet->PagesToDefinition();
    UpdateOutputExamples();
  }
  return true;
}

bool CPWRPage::IsControlEnabled(int32_t) const { return true; }

std::u16string CPWRPage::StandardBlock(int32_t) const { return {}; }

CPPSpindle::CPPSpindle()
    : CPWRPage(u"Spindle", 109,
               {{u"SPINDLE_BlockPrefix", T}, {u"SPINDLE_Code", T}, {u"SPINDLE_BlockPostfix", T},
                {u"SPINDLE_ClockwiseRotationCode", T}, {u"SPINDLE_CClockwiseRotationCode", T},
                {u"SPINDLE_OffCode", T}, {u"SPINDLE_HighValue", R}, {u"SPINDLE_LowValue", R},
                {u"SPINDLE_ScaleFactor", R}, {u"SPINDLE_NumOfDecimalPlaces", I},
                {u"SPINDLE_Block", B}, {u"SPINDLE_ShowSpindleTrailingZeros", I},
                {u"SPINDLE_ConstantRotationSpeed", T}, {u"SPINDLE_ConstantSurfaceSpeed", T}}) {}

CPPToolChange::CPPToolChange()
    : CPWRPage(u"Tool Change", 112,
               {{u"TOOLCHANGE_FirstMacro", B}, {u"TOOLCHANGE_Macro", B},
                {u"TOOLCHANGE_Use2DigitFormat", PAGEITEM_FLAG},
                {u"TOOLCHANGE_OutputToolListAsComments", PAGEITEM_FLAG}}) {}

CPPStartEnd::CPPStartEnd()
    : CPWRPage(u"Start/End", 160, {{u"STARTUP_ProgramCode", B}, {u"END_ProgramCode", B}}) {}

CPPMiscellaneous::CPPMiscellaneous()
    : CPWRPage(u"Misc", 133,
               {{u"MISCELLANEOUS_CoolantMist", T}, {u"MISCELLANEOUS_CoolantFlood", T},
                {u"MISCELLANEOUS_CoolantThru", T}, {u"MISCELLANEOUS_CoolantTap", T},
                {u"MISCELLANEOUS_CoolantAir", T}, {u"MISCELLANEOUS_CoolantAirOff", T},
                {u"MISCELLANEOUS_CoolantMistOff", T}, {u"MISCELLANEOUS_CoolantFloodOff", T},
                {u"MISCELLANEOUS_CoolantThruOff", T}, {u"MISCELLANEOUS_CoolantTapOff", T},
                {u"MISCELLANEOUS_CompensationOff", T}, {u"MISCELLANEOUS_CompensationLeft", T},
                {u"MISCELLANEOUS_CompensationRight", T}, {u"MISCELLANEOUS_CompensationLength", T},
                {u"MISCELLANEOUS_WorkOffset", T}}) {}

namespace {

// The 34 canned cycles: their code field and their block field.
const char16_t* const kCycleCodes[34][2] = {
    {u"CYCLES_DrillDwell", u"CYCLES_DrillDwellCode"},
    {u"CYCLES_DrillNoDwell", u"CYCLES_DrillNoDwellCode"},
    {u"CYCLES_Deep", u"CYCLES_DeepCode"},
    {u"CYCLES_BreakChip", u"CYCLES_BreakChipCode"},
    {u"CYCLES_TapClockwise", u"CYCLES_TapCWCode"},
    {u"CYCLES_TapCClockwise", u"CYCLES_TapCCWode"},
    {u"CYCLES_PeckTapClockwise", u"CYCLES_PeckTapCWCode"},
    {u"CYCLES_PeckTapCClockwise", u"CYCLES_PeckTapCCWCode"},
    {u"CYCLES_BoreDragDwell", u"CYCLES_BoreDragDwellCode"},
    {u"CYCLES_BoreDragNoDwell", u"CYCLES_BoreDragNoDwellCode"},
    {u"CYCLES_BoreNoDragDwellOrient", u"CYCLES_BoreNoDragDOCode"},
    {u"CYCLES_BoreNoDragNoDwellOrient", u"CYCLES_BoreNoDragDNOCode"},
    {u"CYCLES_BoreNoDragDwellNoOrient", u"CYCLES_BoreNoDragNDOCode"},
    {u"CYCLES_BoreNoDragNoDwellNoOrient", u"CYCLES_BoreNoDragNDNOCode"},
    {u"CYCLES_BoreManualDwell", u"CYCLES_BoreManualDwellCode"},
    {u"CYCLES_BoreManualNoDwell", u"CYCLES_BoreManualNoDwellCode"},
    {u"CYCLES_BoreReverseDwell", u"CYCLES_BoreReverseDwellCode"},
    {u"CYCLES_BoreReverseNoDwell", u"CYCLES_BoreReverseNoDwellCode"},
    {u"CYCLES_CounterSink", u"CYCLES_CounterSinkCode"},
    {u"CYCLES_CycleOff", u"CYCLES_CycleOffCode"},
    {u"CYCLES_RigidTapClockwise", u"CYCLES_RigidTapClockwiseCode"},
    {u"CYCLES_RigidTapCClockwise", u"CYCLES_RigidTapCClockwiseCode"},
    {u"CYCLES_UDDrill01", u"CYCLES_UDDrill01Code"},
    {u"CYCLES_UDDrill02", u"CYCLES_UDDrill02Code"},
    {u"CYCLES_UDDrill03", u"CYCLES_UDDrill03Code"},
    {u"CYCLES_UDDrill04", u"CYCLES_UDDrill04Code"},
    {u"CYCLES_UDTap01", u"CYCLES_UDTap01Code"},
    {u"CYCLES_UDTap02", u"CYCLES_UDTap02Code"},
    {u"CYCLES_UDTap03", u"CYCLES_UDTap03Code"},
    {u"CYCLES_UDTap04", u"CYCLES_UDTap04Code"},
    {u"CYCLES_UDBore01", u"CYCLES_UDBore01Code"},
    {u"CYCLES_UDBore02", u"CYCLES_UDBore02Code"},
    {u"CYCLES_UDRBore01", u"CYCLES_UDRBore01Code"},
    {u"CYCLES_UDRBore02", u"CYCLES_UDRBore02Code"},
};

// The turning-thread and machine-control cycles: a code and its block each.
const char16_t* const kControlCycles[7][2] = {
    {u"CYCLES_TurnCycleThreadAutomatic", u"CYCLES_TurnCycleThreadAutomaticCode"},
    {u"CYCLES_TurnCycleThreadBoxCycle", u"CYCLES_TurnCycleThreadBoxCycleCode"},
    {u"CYCLES_TurnCycleThreadSingleBlock", u"CYCLES_TurnCycleThreadSingleBlockCode"},
    {u"CYCLES_MachineControlCycle1", u"CYCLES_MachControlCycle1Code"},
    {u"CYCLES_MachineControlCycle2", u"CYCLES_MachControlCycle2Code"},
    {u"CYCLES_MachineControlCycle3", u"CYCLES_MachControlCycle3Code"},
    {u"CYCLES_MachineControlCycle4", u"CYCLES_MachControlCycle4Code"},
};

std::vector<PageItem_t> CycleItems() {
  std::vector<PageItem_t> items;
  for (const auto& cycle : kCycleCodes) items.push_back({cycle[0], T});
  for (const auto& cycle : kCycleCodes) items.push_back({cycle[1], B});
  for (const auto& cycle : kControlCycles) {
    items.push_back({cycle[0], T});
    items.push_back({cycle[1], B});
  }
  items.insert(items.end(), {{u"CYCLES_OptCycleCoordBlk", T}, {u"CYCLES_Optimize", I},
                             {u"CYCLES_ScaleFactor", R},
                             {u"CYCLES_ScaleFactorThreadFirstDepth", PAGEITEM_FLOAT},
                             {u"CYCLES_NumOfDecimalPlacesForDwell", I},
                             {u"CYCLES_NumOfDecimalPlacesForThreadFirstDepth", I}});
  return items;
}

}  // namespace

CPPCycles::CPPCycles() : CPWRPage(u"Cycles", 135, CycleItems()) {}

CPPSetup::CPPSetup()
    : CPWRPage(u"Setup", 175,
               {{u"SETUP_Setup0Block", B}, {u"SETUP_Setup1Block", B},
                // several lines joined by CR LF in one text field
                {u"SETUP_WorkOffsetBlock", T}}) {}

CPWRCutterComp::CPWRCutterComp()
    : CPWRPage(u"Cutter Compensation", 180,
               {{u"TOOLCHANGE_CutComLeft", B}, {u"TOOLCHANGE_CutComRight", B},
                {u"TOOLCHANGE_CutComOff", B}}) {}

CPWRCutMotionStartEnd::CPWRCutMotionStartEnd()
    : CPWRPage(u"Cut Motion Start/End", 181,
               {{u"CUTMOTIONSTARTUP_CutMotionCode", B}, {u"CUTMOTIONEND_CutMotionCode", B},
                {u"MOTION_OutputCutMacroBeforePlunge", I},
                {u"MOTION_OutputCutEndMacroAfterRetract", I}}) {}
