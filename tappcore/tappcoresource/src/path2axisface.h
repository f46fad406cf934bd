// Facing: flat faces cleared level by level from their top, each level's
// face grown so that the tool overlaps its border and cleared with lines,
// facing passes or the wavefront; and the face-top operation, which cuts the
// rectangle around the stock's outline down from the stock top.
//
// Of the cutting parameters, the top height is topZ, the absolute bottom
// lowerZ, the face-top level count stepdownCount and the step-down between
// face levels stepdownDistance.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;

// Face patterns.
enum Path2AxisFacePattern : int32_t {
  P2A_FACE_LINES = 0,
  P2A_FACE_FACING = 1,
  P2A_FACE_FACING_B = 2,
  P2A_FACE_WAVEFRONT = 5,
};

// Face machining of the regions (*regions: face curves, containment curves
// with node flag 0x1, start points with 0x2; the caller's list comes back as
// it went in), of the features' regions or, with face-the-stock, of the
// stock's outline. The caller's context is taken over (freed, pointer
// cleared). unused is not read. 0; -2 a missing block, the follow-part flag
// without a caller's context or with a height buffer holding no height; -33
// a tolerance below 1e-6; -79 no source, nothing left after taking out the
// containment curves or start points, or after containment; -26 an open
// containment curve; -20 cancelled; the callees' codes. On failure the
// toolpath is empty.
[[nodiscard]] int32_t Path2AxisFaceMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const MILLTOOL_t* tool,
                                             CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                             const CLEARANCEPARAMS_t* clearance, MACHCTX_t** callerContext,
                                             void* unused, TRACELISTNODE_t** regions, CMopMachFeatures* features,
                                             CLS_t* toolpath);

// Face-top machining: the rectangle around the stock's outline (turned to
// its narrowest direction or to the pattern angle, grown by the extensions)
// cut with line passes at the rectangle's angle from the top (stock top or
// top height) down to the bottom (the part's top or the absolute bottom) in
// steps by count (0), distance (1) or percentage of the tool diameter (2).
// Less than one step makes no level and no pass (0). The three unused slots
// are not read; the caller's context is taken over. 0; -2 a missing block,
// a bad step-down type or a step below 1e-14; -33; -1001 no stock or a
// stock without geometry; -20; the callees' codes.
[[nodiscard]] int32_t Path2AxisFaceTopMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                                CVGEOM_t* curveGeometry, const MILLTOOL_t* tool,
                                                CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                const CLEARANCEPARAMS_t* clearance, MACHCTX_t** callerContext,
                                                void* unusedA, TRACELISTNODE_t** unusedRegions,
                                                CMopMachFeatures* unusedFeatures, CLS_t* toolpath);
