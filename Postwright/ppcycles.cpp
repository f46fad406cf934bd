/*
 * Shows one drilling, tapping, boring or turning cycle at a time through a single pair of code and
 * block edits, although the page holds the values of all kinds. A kind is an index into kKinds,
 * which supplies its name and its two fields. The constructor registers the fields of every kind
 * and loads the names; SelectCycle then changes the index and rebuilds the control list around it.
 * The remaining options name the same fields whatever the kind is.
 */
#include "ppcycles.h"

#include "restable.h"

namespace {

// The position in this table is the kind number, shared with the tree items, the names and the
// thread range 34 to 36, so inserting or moving a row shifts all of them. The middle entry feeds
// the G-code edit and the last one, whose name ends in "Code" or similar, the block edit.
const PPCycleKind_t kKinds[PPCYCLES_KIND_COUNT] = {
    {146, u"CYCLES_CycleOff", u"CYCLES_CycleOffCode"},
    {130, u"CYCLES_DrillNoDwell", u"CYCLES_DrillNoDwellCode"},
    {129, u"CYCLES_DrillDwell", u"CYCLES_DrillDwellCode"},
    {131, u"CYCLES_Deep", u"CYCLES_DeepCode"},
    {132, u"CYCLES_BreakChip", u"CYCLES_BreakChipCode"},
    {133, u"CYCLES_CounterSink", u"CYCLES_CounterSinkCode"},
    {134, u"CYCLES_TapClockwise", u"CYCLES_TapCWCode"},
    {135, u"CYCLES_TapCClockwise", u"CYCLES_TapCCWode"},
    {678, u"CYCLES_PeckTapClockwise", u"CYCLES_PeckTapCWCode"},
    {679, u"CYCLES_PeckTapCClockwise", u"CYCLES_PeckTapCCWCode"},
    {147, u"CYCLES_RigidTapClockwise", u"CYCLES_RigidTapClockwiseCode"},
    {148, u"CYCLES_RigidTapCClockwise", u"CYCLES_RigidTapCClockwiseCode"},
    {137, u"CYCLES_BoreDragNoDwell", u"CYCLES_BoreDragNoDwellCode"},
    {136, u"CYCLES_BoreDragDwell", u"CYCLES_BoreDragDwellCode"},
    {140, u"CYCLES_BoreNoDragNoDwellOrient", u"CYCLES_BoreNoDragNDOCode"},
    {138, u"CYCLES_BoreNoDragDwellOrient", u"CYCLES_BoreNoDragDOCode"},
    {141, u"CYCLES_BoreNoDragNoDwellNoOrient", u"CYCLES_BoreNoDragNDNOCode"},
    {139, u"CYCLES_BoreNoDragDwellNoOrient", u"CYCLES_BoreNoDragDNOCode"},
    {143, u"CYCLES_BoreManualNoDwell", u"CYCLES_BoreManualNoDwellCode"},
    {142, u"CYCLES_BoreManualDwell", u"CYCLES_BoreManualDwellCode"},
    {145, u"CYCLES_BoreReverseNoDwell", u"CYCLES_BoreReverseNoDwellCode"},
    {144, u"CYCLES_BoreReverseDwell", u"CYCLES_BoreReverseDwellCode"},
    {400, u"CYCLES_UDDrill01", u"CYCLES_UDDrill01Code"},
    {401, u"CYCLES_UDDrill02", u"CYCLES_UDDrill02Code"},
    {669, u"CYCLES_UDDrill03", u"CYCLES_UDDrill03Code"},
    {670, u"CYCLES_UDDrill04", u"CYCLES_UDDrill04Code"},
    {402, u"CYCLES_UDTap01", u"CYCLES_UDTap01Code"},
    {403, u"CYCLES_UDTap02", u"CYCLES_UDTap02Code"},
    {671, u"CYCLES_UDTap03", u"CYCLES_UDTap03Code"},
    {672, u"CYCLES_UDTap04", u"CYCLES_UDTap04Code"},
    {404, u"CYCLES_UDBore01", u"CYCLES_UDBore01Code"},
    {405, u"CYCLES_UDBore02", u"CYCLES_UDBore02Code"},
    {406, u"CYCLES_UDRBore01", u"CYCLES_UDRBore01Code"},
    {407, u"CYCLES_UDRBore02", u"CYCLES_UDRBore02Code"},
    {416, u"CYCLES_TurnCycleThreadAutomatic", u"CYCLES_TurnCycleThreadAutomaticCode"},
    {417, u"CYCLES_TurnCycleThreadBoxCycle", u"CYCLES_TurnCycleThreadBoxCycleCode"},
    {418, u"CYCLES_TurnCycleThreadSingleBlock", u"CYCLES_TurnCycleThreadSingleBlockCode"},
    {419, u"CYCLES_MachineControlCycle1", u"CYCLES_MachControlCycle1Code"},
    {420, u"CYCLES_MachineControlCycle2", u"CYCLES_MachControlCycle2Code"},
    {421, u"CYCLES_MachineControlCycle3", u"CYCLES_MachControlCycle3Code"},
    {422, u"CYCLES_MachineControlCycle4", u"CYCLES_MachControlCycle4Code"},
};

// The code and block of every kind: the navigator chooses which of them the
// controls show.
std::vector<const char16_t*> EveryKindField() {
  // Two entries for each kind, 82 in total, code before block.
  std::vector<const char16_t*> fields;
  for (const PPCycleKind_t& kind : kKinds) {
    fields.push_back(kind.codeField);
    fields.push_back(kind.blockField);
  }
  return fields;
}

// The decimal edits go on without the number-text test: a "-" is refused at once.
PageControl_t Factor(int32_t id, const char16_t* field, int32_t spinId) {
  PageControl_t control = PageReal(id, u"Skalierungsfaktor", field, 0.0, 0.0, spinId, 0.1, 0.1);
  control.flags |= PAGEFLAG_NO_NUMBER_TEST;
  return control;
}

// The kind decides the fields of just two controls, the block and the code edit.
std::vector<PageControl_t> CycleControls(const PPCycleKind_t& kind) {
  PageControl_t coordinateLabel = PageLayout(PAGECTL_LABEL, u"Zyklus Koordinate Block:");
  coordinateLabel.id = PPCYCLES_COORD_LABEL;
  // One line of text; two lines of height leave room for the edit's frame.
  PageControl_t coordinates = PageBlock(PPCYCLES_COORD_BLOCK, nullptr, u"CYCLES_OptCycleCoordBlk", 2);
  // The coordinate block follows its check box.
  coordinateLabel = PageEnabledUnless(coordinateLabel, u"CYCLES_Optimize", 0);
  // Label and edit carry the same condition, so both are disabled while CYCLES_Optimize is 0.
  coordinates = PageEnabledUnless(coordinates, u"CYCLES_Optimize", 0);
  return {
      PageLayout(PAGECTL_COLUMN),
      PageBlock(PPCYCLES_BLOCK, u"Zyklus Kode:", kind.blockField, 8),
      PageText(PPCYCLES_CODE, u"Zyklus G-Kode:", kind.codeField, 31),
      PageCheck(PPCYCLES_OPTIMIZE, u"Optimierte Zyklusausgabe", u"CYCLES_Optimize"),
      coordinateLabel,
      coordinates,
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Verweilzeit Optionen"),
      Factor(1145, u"CYCLES_ScaleFactor", 1050),
      PageInt(1151, u"# Dezimalstellen", u"CYCLES_NumOfDecimalPlacesForDwell", 0, 8, 1158),
      PageLayout(PAGECTL_GROUP, u"Gewinde zuerst Tiefenoptionen"),
      Factor(PPCYCLES_DEPTH_FACTOR, u"CYCLES_ScaleFactorThreadFirstDepth", 1232),
      PageInt(PPCYCLES_DEPTH_DECIMALS, u"# Dezimalstellen", u"CYCLES_NumOfDecimalPlacesForThreadFirstDepth", 0, 8,
              1233),
  };
}

}  // namespace

const PPCycleKind_t* PPCyclesKinds() { return kKinds; }

CPPCycles::CPPCycles() : CPWRPage(u"Cycles", 135) {
  // The first depth is kept as a double (as its field is): a float would
  // change the value on every round trip through the page.
  SetControls(CycleControls(kKinds[m_nCurrentKind]), EveryKindField());
  // Starting value of the factor, 10000, until something else is put into the item.
  Item(u"CYCLES_ScaleFactorThreadFirstDepth").real = 10000.0;
  m_aCycleNames.reserve(PPCYCLES_KIND_COUNT);
  // Pushed in table order, so that a name's index equals its kind number.
  for (const PPCycleKind_t& kind : kKinds) m_aCycleNames.push_back(ResLoadString(kind.nameStringId));
}

// The index is not checked: the caller must pass 0 to 40, here and in KindBlock.
PageValue_t& CPPCycles::KindCode(int32_t kind) { return Item(kKinds[kind].codeField); }

PageValue_t& CPPCycles::KindBlock(int32_t kind) { return Item(kKinds[kind].blockField); }

// Must follow each change of m_nCurrentKind; until then the edits still name the fields of the
// kind shown before.
void CPPCycles::BindCurrentKind() { SetControls(CycleControls(kKinds[m_nCurrentKind])); }

bool CPPCycles::SelectCycle(const std::u16string& itemText, int32_t position) {
  // Returns before anything changes, so the kind and its controls stay as they are.
  if (itemText.empty()) return false;
  // By position, not by text: several kinds share a name.
  if (position >= 0 && position < PPCYCLES_KIND_COUNT) m_nCurrentKind = position;
  BindCurrentKind();
  return true;
}

void CPPCycles::SetOptimize(int32_t checked) {
  Optimize().integer = checked;
  // Unchecking discards the coordinate text for good: checking the box again brings back an empty
  // block.
  if (!checked) CoordinateBlock().text.clear();
}

bool CPPCycles::ThreadFirstDepthEnabled(int32_t kind) {
  // Both ends are included, so 34, 35 and 36 qualify while 33 and 37 do not.
  return kind >= PPCYCLES_FIRST_THREAD_KIND && kind <= PPCYCLES_LAST_THREAD_KIND;
}

bool CPPCycles::IsControlEnabled(int32_t id) const {
  // The first depth belongs to the thread kinds only.
  if (id == PPCYCLES_DEPTH_FACTOR || id == PPCYCLES_DEPTH_DECIMALS) return ThreadFirstDepthEnabled(m_nCurrentKind);
  return CPWRPage::IsControlEnabled(id);
}
