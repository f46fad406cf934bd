// Knife compensation, one cut at a time. A drag knife's cutting point
// trails the controlled point by the blade offset d and its blade must face
// the direction of cut: at the start of each cut and at each corner the
// controlled point moves d ahead of the cutting point, a swivel arc of
// radius d is made around the cutting point and a knife rotation record
// turns the blade; turns larger than the lift threshold are made above the
// material at the cut height (retract, swivel, transfer, plunge).
//
// The driver (ClsOrientKnife) works on a copy and keeps a map from each
// record of the copy to the record at its place in the input toolpath: all
// geometry is read from the input records, all changes go to the copy.
// Insertions follow one another after the record named; positions are
// inserted with the duplicate test of ClsInsertGoto, the repeats without it.
#pragma once

#include <cstdint>
#include <map>

#include "cls.h"
#include "clsrange.h"

// Filled by the knife driver of the 2.5-axis operations.
struct KNIFEPARAMS_t {
  int32_t knifeMode;   // not read here
  double bladeOffset;  // d
  double cutHeight;    // h, an absolute Z: turns above the threshold are made there
  int32_t twoEdged;    // nonzero: the blade cuts both ways and may reverse instead of turning
  double liftAngle;    // degrees; a larger turn lifts the knife
  double reserved1;    // the driver's 0.035
  double reserved2;    // the driver's 0.07
};

// A record of the working copy to the record at its place in the input.
using ClsRecordMap = std::map<const CLSToolOp_t*, const CLSToolOp_t*>;

// The corner at the copy's GOTO K from direction u to v: K moves d along u,
// then the swivel arc, the rotation to v and the move to the point d along v
// follow K, in the material or (turn above the threshold) lifted; with
// repeat, that point once more (it starts the arc that follows). A turn of
// no angle only moves K. 0; -2 for a null argument; the failing step's code.
[[nodiscard]] int32_t ClsOrientKnifeAtCorner(CLSToolOp_t* corner, const POINT3_t* oldDirection,
                                             const POINT3_t* newDirection, bool repeat, const KNIFEPARAMS_t* params,
                                             CLS_t* copy);
// One cut (a range of the copy from ClsCollectCutRanges): its start turned
// from the previous direction (zero for the first cut), every corner, and
// its end. *previousOut (may be previousIn) gets the cut's last direction.
// A cut with fewer than two cut records, or whose points all coincide, is
// left as it is. 0; -9 for a null copy; -2 for null parameters or
// directions; -6 for a record missing from the map or a cut without
// approach; -1 when an arc tangent cannot be taken; other codes passed on.
// The changes made before a failure stay in the copy.
[[nodiscard]] int32_t ClsOrientKnifeLevel(const KNIFEPARAMS_t* params, const CLSRANGE_t& cut, const ClsRecordMap& map,
                                          CLS_t* copy, const POINT3_t* previousIn, POINT3_t* previousOut);
