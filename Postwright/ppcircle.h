// The Circle page: arc and plane codes, the output format of arcs and their
// centre, modal output, the signed radius, the angle limit and one block
// format per plane; a list of the planes chooses the block shown. The
// Helix/Spiral page shares the block shape and the sample rules.
#pragma once

#include <cstdint>
#include <string>

#include "pwrpage.h"
#include "tab.h"

struct POSTDEF_t;

// Plane numbers: the rows of the plane list.
enum PPCirclePlane : int32_t { PPCIRCLE_XY = 0, PPCIRCLE_ZX = 1, PPCIRCLE_YZ = 2 };

class CPPCircle : public CPWRPage {
 public:
  CPPCircle();
  // The arc centre buttons for formats 0 and 1, the angle while arcs are limited.
  bool IsControlEnabled(int32_t id) const override;
  // The chosen plane's default block (PPCircleStandardBlock from the record).
  std::u16string StandardBlock(int32_t buttonId) const override;
  // "[G_CODE]" and "[CIR_PLANE]" as the samples of all codes.
  void SetSampleVariables(int32_t exampleId) override;
  // Rebuilds all three plane blocks.
  void OnStandard(int32_t buttonId) override;
  // A new output format rebuilds the blocks.
  void OnValueChanged() override;
  // The plane list: every click counts as a change; one that leaves no row
  // selected keeps the plane shown.
  void OnListSelect(int32_t listId, int32_t row, bool opening) override;
  int32_t ListSelection(int32_t listId) const override;

  int32_t SelectedPlane() const;

 private:
  // Points the block edit, its example and "Standard" at the selected plane's block.
  void ShowPlaneBlock();
  // The output format the blocks were last built or shown for.
  int32_t m_nBlocksFormat = -1;
};

// The record field of a plane's block; null for a number that is no plane.
const char16_t* PPCircleBlockField(int32_t plane);
// The plane a list click leaves: the selected row, or the plane shown before
// when no row is selected.
int32_t PPCirclePlaneFromRow(int32_t selectedRow, int32_t previousPlane);
// "[CIR_PLANE]", a line end, then "[G_CODE]", the axes, the plane's centre
// offsets for formats 0 and 1 and "[NEXT_R]" for formats 0 and 2.
std::u16string PPCircleArcBlock(int32_t plane, const std::u16string& axes, int32_t format);
// The default block of a plane: the arc block with the axes in MOTION_Order.
std::u16string PPCircleStandardBlock(int32_t plane, int32_t motionOrder, int32_t format);
// The plane code sample: the distinct non-empty codes in the order XY, ZX,
// YZ joined by "/", in braces when there are two or more.
std::u16string PPCirclePlaneSample(const std::u16string& xy, const std::u16string& zx, const std::u16string& yz);
// Sets a sample variable's text when the table holds the variable.
void PPCircleSetSample(POSTVARTABLE_t* table, const char16_t* name, const std::u16string& text);
// "[G_CODE]" and "[CIR_PLANE]" from the record's circle codes.
void PPCircleSetSamples(const POSTDEF_t* definition, POSTVARTABLE_t* table);
// The arc centre buttons are enabled for output formats 0 and 1.
bool PPCircleArcCenterEnabled(int32_t format);
