// Links between the passes of a finished toolpath: every provisional
// clearance link that the writers left (RETRACT, TRANSFER..., ENGAGE) is
// replaced by a direct move, a skim just above the part or a move through
// the clearance height, each with the retract lead of the ending pass and
// the engage lead of the next; the completion of a three-axis toolpath
// (links, first approach, last retract); and the ramped or arced links
// between finishing passes.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct ARRAY_t;
struct CLEARANCEPARAMS_t;
struct CLS_t;
struct CLSToolOp_t;
struct ENGRETPARAMS_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct PROJECTOR_t;
struct STOCK_t;

// Error of a toolpath without records or extents.
inline constexpr int32_t PATHOUTPUT_ERR_NO_EXTENTS = -1301;

// Completes a three-axis toolpath: a projector on the context, the
// clearance raised to the toolpath's top + 5 x tol2 when the top lies above
// it (tol2 = 2 x (inside + outside tolerance)), then the links (direct
// links allowed), the first approach and the last retract. stock is not
// read. 0; -2 null toolpath or context; -1301 no records or no extents; the
// first failing step's code.
[[nodiscard]] int32_t PathOutputAddLinksAndLeads(const STOCK_t* stock, MACHCTX_t* context, const ENGRETPARAMS_t* params,
                                                 const CLEARANCEPARAMS_t* clearance, double clearanceZ,
                                                 CLS_t* toolpath);
// Replaces every provisional link. The link height starts at clearanceZ and
// only rises (stretches reaching above it) within the call; in skim mode
// (transferMode 1, a projector given) every link gets its own height: the
// skim offset above the highest contact along the link and along its
// traverse, never below the higher end, or a direct link (directLinks set,
// the part below both ends, the ends closer than twice the tool's effective
// radius). A failed skim probe is reported and the link goes through the
// clearance height. Without a projector nothing is probed. The projector
// must append to an ARRAY_t of TOOLPOS_t. unused is not read. 0; -2 null or
// empty toolpath or null parameters; the first failing step's code (links
// replaced stay replaced).
[[nodiscard]] int32_t PathOutputInsertLinks(double tol2, const void* unused, PROJECTOR_t* projector,
                                            const ENGRETPARAMS_t* params, const CLEARANCEPARAMS_t* clearance,
                                            double clearanceZ, int32_t directLinks, CLS_t* toolpath);
// Replaces the CUT_TRANSITION spans between finishing passes by ramps
// (linkShape 1) or vertical arcs (2) out of the ending and into the next
// pass, joined by a blend arc when linkBlend is set; a shaped link that
// gouges leaves the span as it was. clearanceZ and stock are not read.
// 0 (at once for shape 0); -2 null or empty toolpath, null context or
// parameters; the first failing step's code.
[[nodiscard]] int32_t PathOutputShapeLinks(const STOCK_t* stock, MACHCTX_t* context, const ENGRETPARAMS_t* params,
                                           double clearanceZ, CLS_t* toolpath);
// The radius that decides whether two ends lie close enough for a direct
// link: the blend radius of a tapered tool, else the radius; 0 without a tool.
double PathOutputEffectiveRadius(const MILLTOOL_t* tool);
// The skim height above the highest contact: skimDistance, or the larger
// absolute tolerance of the context when it is exactly 0.
double PathOutputSkimOffset(const CLEARANCEPARAMS_t* clearance, const MACHCTX_t* context);
// Inserts after *cursor (which moves on) a CUT_TRANSITION marker and a
// position per point, a point equal within 1e-14 to the nearest position
// before the cursor left out. 0; -2 null or empty array, null cursor or
// toolpath; the inserts' codes.
[[nodiscard]] int32_t PathOutputInsertTransitionPoints(const ARRAY_t* points, CLSToolOp_t** cursor, CLS_t* toolpath);
// Into result (cleared): the half circle from a to b about their midpoint,
// bulging along the mean of the two unit directions, refined to the
// tolerance (at most PATHOUTPUT_ARC_POINT_LIMIT points; a tolerance not
// above 0 refines nothing). Empty when a direction is shorter than 1e-6, a
// and b lie within 1e-6 or the directions cancel. 0; -2 null argument; -7.
[[nodiscard]] int32_t PathOutputBlendArc(double tolerance, const POINT3_t* a, const POINT3_t* directionA,
                                         const POINT3_t* b, const POINT3_t* directionB, ARRAY_t* result);
