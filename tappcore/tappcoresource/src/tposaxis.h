// The drop-cutter along a tool axis: how far back along a tilted axis the
// tool tip must stay, from a query point, so that the tool touches the part's
// triangles without cutting into them, optionally not below a floor.
//
// Both drops work in the local frame of the axis: origin the query point,
// rows X, Y, Z of Mat3FromZAxis(axis), so that the tool stands on the local Z
// axis and the vertical shape tests (tposplane, tposline) apply there. Every
// triangle corner is brought into that frame before use; the floor is a
// height along the axis, (F - O) . Z for a floor point F. The result (tip,
// contact, normal) is turned back into world coordinates; the tip includes
// the tool's offsetAllowance. Both take a visit key from the part: two drops
// on one part must not run at once.
#pragma once

#include <cstdint>

#include "darray.h"
#include "mathutil.h"
#include "mtool.h"
#include "ring.h"
#include "tpos.h"

struct GEOM_t;

// The tool along the axis against the candidate triangles (MESHTRI_t
// pointers, e.g. from a collision query) and the sides of those whose face
// does not carry it. pos gives the query point (the origin); out receives
// the result and may be pos. noFloor non-zero: no floor, else the floor
// through floorPoint. Without a contact TPOS_FOUND is clear and the tip is
// left as it was; with one above the floor TPOS_FOUND is set; a contact
// below the floor puts the tip on the floor with TPOS_FOUND clear. 0; -2 null
// tool, pos, axis, floor point, part or out; -3 an axis of length 1e-6 or
// less; failures of the plane tests.
[[nodiscard]] int32_t TPosAlongAxis(int32_t noFloor, const TOOLPOS_t* pos, const POINT3_t* axis,
                                    const POINT3_t* floorPoint, const MILLTOOL_t* tool, GEOM_t* part,
                                    DPTRARRAY_t* triangles, TOOLPOS_t* out);
// The same over the triangle lists of the grid cells of the ring (elements:
// GRIDCELL_t pointers, e.g. from Grid4axCellsNear), always with the floor;
// triangles out of the tool's reach in the local plane are passed over, and
// the sides of faces that do not carry the tool are tried after all faces.
// 0; -2 as above or a ring of another element size; -3; -7; failures of the
// plane tests and of the edge list.
[[nodiscard]] int32_t TPosAlongAxisOverGridCells(const TOOLPOS_t* pos, const POINT3_t* axis,
                                                 const POINT3_t* floorPoint, const MILLTOOL_t* tool, GEOM_t* part,
                                                 const RING_t* cells, TOOLPOS_t* out);
