// The Helix/Spiral page's own rules: which fields a chosen kind and plane
// stand for, the six "Standard" blocks and the sample text of its codes.
#pragma once

#include <cstdint>
#include <string>

#include "tab.h"

struct POSTDEF_t;

// Interpolation kinds: the rows of the kind list.
enum PPHelixSpiralKind : int32_t { PPHELIX_HELIX = 0, PPHELIX_SPIRAL = 1 };

// The record field of a kind's block in a plane (planes as on the Circle
// page); null when kind or plane is out of range.
const char16_t* PPHelixSpiralBlockField(int32_t kind, int32_t plane);
// The record fields of a kind's clockwise and counter-clockwise codes; null out of range.
const char16_t* PPHelixSpiralClockwiseField(int32_t kind);
const char16_t* PPHelixSpiralCClockwiseField(int32_t kind);
// A list's choice: its first selected row, 0 when none is selected.
int32_t PPHelixSpiralChoiceFromRow(int32_t selectedRow, int32_t rowCount);
// The default block: "[CIR_PLANE]", a line end, "[G_CODE]" and X, Y, Z, the
// plane's centre offsets and radius as CIRCLE_Format says, then the lead
// ("K[HELIX_LEAD]" or "Q[SPIRAL_LEAD]").
std::u16string PPHelixSpiralStandardBlock(int32_t kind, int32_t plane, int32_t circleFormat);
// "[G_CODE]" from the record's codes of the kind and "[CIR_PLANE]" from its
// circle plane codes.
void PPHelixSpiralSetSamples(const POSTDEF_t* definition, int32_t kind, POSTVARTABLE_t* table);
