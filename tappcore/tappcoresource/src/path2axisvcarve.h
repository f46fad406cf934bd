// V-carving: closed regions (letters, logos) engraved with a tapered mill
// whose depth follows the width of the stroke. The passes are offsets of the
// regions at the cone radius of each depth level, joined along the medial
// axis, where the tool rises and falls with the local width.
//
// Three drivers share the 2.5-axis frame (log lines, checks, output tail,
// clean-up): Path2AxisVCarve recomputes the Voronoi diagram at every level
// and has no floor; Path2AxisVCarveMachining builds it once per group and
// keeps the levels above top - cutting length; Path2AxisVCarveMachine nests
// the regions into one group per outer region. None polls the monitor.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"
#include "vronikit.h"

class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct STOCK_t;
struct TOOL_t;

// The drivers: the passes of the regions written into the toolpath; with
// marked curves only what lies inside them is carved. 0; -2
// null tool or parameter block, a null or empty region list, a tool that is
// not a tapered mill (types 6, 7, 13, 14); -79 no region after taking out
// the marked (and, for the machine driver, start-point) curves or after the
// trim by the marked curves; the trim's code (-26 an open marked curve);
// -7; the callees' codes. On failure the toolpath is empty. The caller's
// region list is never changed.
[[nodiscard]] int32_t Path2AxisVCarve(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                                      TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                      CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CLS_t* toolpath);
[[nodiscard]] int32_t Path2AxisVCarveMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                               CVGEOM_t* curves, TOOL_t* tool, CUTPARAMS_t* cutParams,
                                               ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                               TRACELISTNODE_t* regions, CLS_t* toolpath);
[[nodiscard]] int32_t Path2AxisVCarveMachine(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                                             TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                             CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CLS_t* toolpath);

// The flat top around the regions at height z, as planar meshes added to
// *geom (created when null), and *context = a machining context of the
// tool over it. With frameFlag 1 a rectangle twice the tool's radius wider
// than the regions frames them, so the geometry is the material around
// them. 0; -2 null region list, tool or outputs; -7; the callees' codes
// (*context not set; a geometry made here is freed).
[[nodiscard]] int32_t Path2AxisVCarveFlatContext(CProgressMonitor* progress, int32_t frameFlag, double insideTolerance,
                                                 double outsideTolerance, double allowance, double z,
                                                 const TOOL_t* tool, TRACELISTNODE_t* regions, GEOM_t** geom,
                                                 MACHCTX_t** context);

// *axis = the edges of the regions' Voronoi diagram (within *bound of the
// input) joined into chains, small pieces dropped, simplified at t / 4;
// *context = the loaded context (free with VroniFreeContext). 0; -2 null
// outputs; -7 no context; the callees' codes (nothing handed out).
[[nodiscard]] int32_t Path2AxisVCarveMedialAxis(double tolerance, const double* bound, TRACELISTNODE_t* regions,
                                                TRACELISTNODE_t** axis, VRONICONTEXT_t** context);

// Cuts the traces of *list at the boundaries and keeps the pieces whose
// half-length point lies inside material or on a boundary (keepOutside 0)
// or outside (keepOutside 1); the others are freed. 0 and nothing done for a
// null argument; the callees' codes.
[[nodiscard]] int32_t Path2AxisVCarveKeepByNest(int32_t keepOutside, TRACELISTNODE_t* boundaries,
                                                TRACELISTNODE_t** list);
