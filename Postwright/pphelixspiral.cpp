/*
 * Lets one set of controls edit the codes and blocks of two interpolation kinds in three planes.
 * The list choices are kept in m_nKind and m_nPlane; OnListSelect updates them, ShowChoice points
 * the controls at the matching record fields, and the example is then refreshed. The PPHelixSpiral
 * functions turn a kind and plane into field names, default blocks and sample values without using
 * the page's state. Arc layout and plane codes come from the Circle page's helpers and record
 * fields, so a change there shows here too.
 */
#include "pphelixspiral.h"

#include "ppcircle.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "pwrupgrade.h"

namespace {

constexpr int32_t kKindList = 1209;
constexpr int32_t kPlaneList = 1210;
// These counts bound the loops and the list rows and must agree with the dimensions of kBlocks in
// PPHelixSpiralBlockField.
constexpr int32_t kKindCount = 2;
constexpr int32_t kPlaneCount = 3;
// What a code field of the record holds.
constexpr int32_t kCodeLimit = 1023;

// Ties the controls to the fields of one kind and plane only; ShowChoice later moves the same
// controls to other fields.
std::vector<PageControl_t> HelixSpiralControls(int32_t kind, int32_t plane) {
  const char16_t* block = PPHelixSpiralBlockField(kind, plane);
  constexpr int32_t kCodeWidth = 80;
  // The block edit has no focus handling of its own on this page.
  PageControl_t blockEdit = PageBlock(1140, nullptr, block, 5);
  blockEdit.flags = PAGEFLAG_KEEP_SELECTION;
  return {
      PageLayout(PAGECTL_COLUMN),
      PageList(kKindList, 414, 408, kKindCount),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u" G Kode"),
      PageWidth(PageText(1054, u"Kode für Bogen im Uhrzeigersinn", PPHelixSpiralClockwiseField(kind), kCodeLimit),
                kCodeWidth),
      PageWidth(
          PageText(1056, u"Kode für Bogen gegen den Uhrzeigersinn", PPHelixSpiralCClockwiseField(kind), kCodeLimit),
          kCodeWidth),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Block Format"),
      PageList(kPlaneList, 415, 410, kPlaneCount),
      blockEdit,
      PageStandard(1141, block),
      PageExample(1103, block, PAGESPLIT_DROP_BLANK, 3),
  };
}

bool IsKind(int32_t kind) { return kind == PPHELIX_HELIX || kind == PPHELIX_SPIRAL; }

// The codes and blocks of every kind and plane: the lists choose which of
// them the controls show.
std::vector<const char16_t*> EveryChoiceField() {
  // Ends with ten names: for each of the two kinds two codes and three blocks. The fields of the
  // first choice are among them although controls show them too, since those controls move away
  // when the choice changes.
  std::vector<const char16_t*> fields;
  for (int32_t kind = 0; kind < kKindCount; ++kind) {
    fields.push_back(PPHelixSpiralClockwiseField(kind));
    fields.push_back(PPHelixSpiralCClockwiseField(kind));
    for (int32_t plane = 0; plane < kPlaneCount; ++plane) fields.push_back(PPHelixSpiralBlockField(kind, plane));
  }
  return fields;
}

}  // namespace

CPPHelixSpiral::CPPHelixSpiral() : CPWRPage(u"Helical/Spiral", 174) {
  // The member initialisers have run by now, so the controls start on the helix fields of plane 0.
  SetControls(HelixSpiralControls(m_nKind, m_nPlane), EveryChoiceField());
}

void CPPHelixSpiral::ShowChoice() {
  SetControlField(1054, PPHelixSpiralClockwiseField(m_nKind));
  SetControlField(1056, PPHelixSpiralCClockwiseField(m_nKind));
  const char16_t* block = PPHelixSpiralBlockField(m_nKind, m_nPlane);
  // The block edit, its "Standard" button and the example must name the same field, or the button
  // and example would work on a block other than the one being edited.
  for (int32_t id : {1140, 1141, 1103}) SetControlField(id, block);
}

// The button id is ignored because the lists decide which block is meant. Without a sheet or a
// record the result is empty, as CIRCLE_Format cannot be read.
std::u16string CPPHelixSpiral::StandardBlock(int32_t) const {
  const POSTDEF_t* definition = Sheet() ? Sheet()->Definition() : nullptr;
  return definition ? PPHelixSpiralStandardBlock(m_nKind, m_nPlane, definition->CIRCLE_Format) : u"";
}

void CPPHelixSpiral::OnStandard(int32_t buttonId) {
  const POSTDEF_t* definition = Sheet() ? Sheet()->Definition() : nullptr;
  // Without a record the six blocks keep their text and only the common step runs. With one, the
  // blocks are all rebuilt before the common step, whichever kind and plane are chosen.
  if (definition) {
    for (int32_t kind = 0; kind < kKindCount; ++kind) {
      for (int32_t plane = 0; plane < kPlaneCount; ++plane) {
        Item(PPHelixSpiralBlockField(kind, plane)).text =
            PPHelixSpiralStandardBlock(kind, plane, definition->CIRCLE_Format);
      }
    }
  }
  CPWRPage::OnStandard(buttonId);
}

void CPPHelixSpiral::SetSampleVariables(int32_t) {
  if (Sheet()) PPHelixSpiralSetSamples(Sheet()->Definition(), m_nKind, Sheet()->SampleTable());
}

void CPPHelixSpiral::OnValueChanged() {
  // The common OnValueChanged is not called, so this override itself has to mark the sheet as
  // modified.
  if (IsReady()) MarkSheetModified();
}

void CPPHelixSpiral::OnListSelect(int32_t listId, int32_t row, bool opening) {
  // The choice starts at helix and XY each time the window is made.
  if (opening) row = 0;
  // Only the list that reported changes its member; the other choice stays. Both lines must run
  // before ShowChoice, which reads the members, and the example comes last because it depends on
  // the fields set there.
  if (listId == kKindList) m_nKind = PPHelixSpiralChoiceFromRow(row, kKindCount);
  if (listId == kPlaneList) m_nPlane = PPHelixSpiralChoiceFromRow(row, kPlaneCount);
  ShowChoice();
  UpdateOutputExamples();
}

int32_t CPPHelixSpiral::ListSelection(int32_t listId) const { return listId == kKindList ? m_nKind : m_nPlane; }

const char16_t* PPHelixSpiralBlockField(int32_t kind, int32_t plane) {
  static const char16_t* const kBlocks[2][3] = {
      {u"HELIXSPIRAL_BlockXYHelix", u"HELIXSPIRAL_BlockZXHelix", u"HELIXSPIRAL_BlockYZHelix"},
      {u"HELIXSPIRAL_BlockXYSpiral", u"HELIXSPIRAL_BlockZXSpiral", u"HELIXSPIRAL_BlockYZSpiral"},
  };
  // A null from the Circle page's lookup serves as the range check for the plane. Both tests must
  // pass before kBlocks is indexed.
  if (!IsKind(kind) || !PPCircleBlockField(plane)) return nullptr;
  return kBlocks[kind][plane];
}

const char16_t* PPHelixSpiralClockwiseField(int32_t kind) {
  if (!IsKind(kind)) return nullptr;
  return kind == PPHELIX_HELIX ? u"HELIXSPIRAL_ClockwiseArcCodeHelix" : u"HELIXSPIRAL_ClockwiseArcCodeSpiral";
}

const char16_t* PPHelixSpiralCClockwiseField(int32_t kind) {
  if (!IsKind(kind)) return nullptr;
  return kind == PPHELIX_HELIX ? u"HELIXSPIRAL_CClockwiseArcCodeHelix" : u"HELIXSPIRAL_CClockwiseArcCodeSpiral";
}

// With three rows, row 2 stays 2, while -1 and 3 both give 0, so the result can index the field
// tables.
int32_t PPHelixSpiralChoiceFromRow(int32_t selectedRow, int32_t rowCount) {
  return selectedRow >= 0 && selectedRow < rowCount ? selectedRow : 0;
}

// Any kind other than PPHELIX_HELIX gets the spiral lead; the kind is not range-checked here.
std::u16string PPHelixSpiralStandardBlock(int32_t kind, int32_t plane, int32_t circleFormat) {
  // Unlike the Circle page, the coordinates always stand in the order X, Y, Z.
  return PPCircleArcBlock(plane, PwrUpgradeCoordinatePart(0), circleFormat) +
         (kind == PPHELIX_HELIX ? u"K[HELIX_LEAD]" : u"Q[SPIRAL_LEAD]");
}

// Without a record the table is left as it was. The kind selects the pair of arc codes, but the
// plane codes are the Circle page's fields and are the same for helix and spiral.
void PPHelixSpiralSetSamples(const POSTDEF_t* definition, int32_t kind, POSTVARTABLE_t* table) {
  if (!definition) return;
  const bool helix = kind == PPHELIX_HELIX;
  PPCircleSetSample(
      table, u"[G_CODE]",
      PwrTabUtilChoiceSample(
          helix ? definition->HELIXSPIRAL_ClockwiseArcCodeHelix : definition->HELIXSPIRAL_ClockwiseArcCodeSpiral,
          helix ? definition->HELIXSPIRAL_CClockwiseArcCodeHelix : definition->HELIXSPIRAL_CClockwiseArcCodeSpiral));
  PPCircleSetSample(table, u"[CIR_PLANE]",
                    PPCirclePlaneSample(definition->CIRCLE_XYPlaneCode, definition->CIRCLE_ZXPlaneCode,
                                        definition->CIRCLE_YZPlaneCode));
}
