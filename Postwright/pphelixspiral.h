// The Helix/Spiral page: for helical and spiral interpolation a clockwise
// and a counter-clockwise code and a block per plane, six blocks in all. Two
// lists choose the kind and the plane that the code edits, the block edit
// and the output example show.
#pragma once

#include <cstdint>
#include <string>

#include "pwrpage.h"
#include "tab.h"

struct POSTDEF_t;

// Interpolation kinds: the rows of the kind list.
enum PPHelixSpiralKind : int32_t { PPHELIX_HELIX = 0, PPHELIX_SPIRAL = 1 };

class CPPHelixSpiral : public CPWRPage {
 public:
  CPPHelixSpiral();
  // The chosen block's default (PPHelixSpiralStandardBlock from the record).
  std::u16string StandardBlock(int32_t buttonId) const override;
  // "[G_CODE]" from the chosen kind's codes, "[CIR_PLANE]" from the circle plane codes.
  void SetSampleVariables(int32_t exampleId) override;
  // Rebuilds all six blocks.
  void OnStandard(int32_t buttonId) override;
  // Counts the change; the example follows the next choice in a list.
  void OnValueChanged() override;
  // A choice in either list shows its codes, block and example.
  void OnListSelect(int32_t listId, int32_t row, bool opening) override;
  int32_t ListSelection(int32_t listId) const override;

  int32_t ChosenKind() const { return m_nKind; }
  int32_t ChosenPlane() const { return m_nPlane; }

 private:
  void ShowChoice();
  int32_t m_nKind = PPHELIX_HELIX;
  int32_t m_nPlane = 0;
};

// The record field of a kind's block in a plane (planes as on the Circle
// page); null when kind or plane is out of range.
const char16_t* PPHelixSpiralBlockField(int32_t kind, int32_t plane);
// The record fields of a kind's clockwise and counter-clockwise codes; null out of range.
const char16_t* PPHelixSpiralClockwiseField(int32_t kind);
const char16_t* PPHelixSpiralCClockwiseField(int32_t kind);
// A list's choice: its selected row, 0 when none is selected.
int32_t PPHelixSpiralChoiceFromRow(int32_t selectedRow, int32_t rowCount);
// The default block: "[CIR_PLANE]", a line end, "[G_CODE]" and X, Y, Z, the
// plane's centre offsets and radius as CIRCLE_Format says, then the lead
// ("K[HELIX_LEAD]" or "Q[SPIRAL_LEAD]").
std::u16string PPHelixSpiralStandardBlock(int32_t kind, int32_t plane, int32_t circleFormat);
// "[G_CODE]" from the record's codes of the kind and "[CIR_PLANE]" from its
// circle plane codes.
void PPHelixSpiralSetSamples(const POSTDEF_t* definition, int32_t kind, POSTVARTABLE_t* table);
