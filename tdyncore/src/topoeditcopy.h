// Copies of whole shells and of single faces, loops, edges and trims, every
// NLib curve and surface copied into a given stack; and loop builders that
// make a whole loop (trims, edges, vertices) from par-curves or from a trace
// of (u, v) points in a face's parameter plane, the 3D edge curves derived
// on the face's surface.
//
// Results: 0 or a negative code, failures reported; the output (last
// argument) is cleared first and set only on success; a failing function
// releases what it made. The copies never change their source.
#pragma once

#include <cstdint>

#include "nlibinterface.h"
#include "topoedit.h"
#include "trace.h"

// A new shell with a stack of its own holding copies of everything; links
// are mapped by list position (a link to a record outside the source's list
// becomes null; such additions are skipped). Faces get their loops through
// ShellFaceAddLoop, which clears the natural flag of a face with a loop;
// meshes are copied (none when that fails); additions that fail are
// reported and skipped. The stamp is 0. -2 null shell; -7.
[[nodiscard]] int32_t ShellCopy(const SHELL_t* shell, SHELL_t** copy);
// A face in no shell: surface, natural flag, attributes, loops (a loop whose
// copy comes back empty is skipped) and mesh. -2 null face; -9 no surface or
// no loop list; -19 an empty loop list; a failing mesh copy fails it all.
[[nodiscard]] int32_t ShellFaceCopy(NLIBSTACK_t* stack, const SHELLFACE_t* face, SHELLFACE_t** copy);
// Edges and trims copied and paired; when their counts differ the loop is
// rebuilt from the trims' par-curves on the surface. The type is copied.
// -2 null loop (or no trim list); -9 no edge list; -19 an empty edge or
// trim list.
[[nodiscard]] int32_t ShellLoopCopy(NLIBSTACK_t* stack, const SHELLLOOP_t* loop, const NURBSSURFACE_t* surface,
                                    SHELLLOOP_t** copy);
// Curve copied, two new vertices at the ends' places (two for a closed edge
// too), carried values copied; no pairing, no trims. -2 null edge; -9 no
// curve, start or end vertex.
[[nodiscard]] int32_t ShellEdgeCopy(NLIBSTACK_t* stack, const SHELLEDGE_t* edge, SHELLEDGE_t** copy);
// Par-curve copied, flags and carried values copied; no links. -2 null trim;
// -9 no par-curve.
[[nodiscard]] int32_t ShellTrimCopy(NLIBSTACK_t* stack, const SHELLTRIM_t* trim, SHELLTRIM_t** copy);
// The display attributes; nothing for a null argument.
void ShellFaceCopyAttributes(const NLIBDISPLAYATTR_t* source, NLIBDISPLAYATTR_t* destination);

// A loop of one trim on the par-curve and one edge on its 3D curve over the
// surface (TOL_CHORD, in the stack); a closed edge has one vertex. The loop
// takes the par-curve over; on failure the par-curve is released too. -2
// unless the par-curve has an NLib curve and the surface an NLib surface.
[[nodiscard]] int32_t ShellLoopFromParCurve(NLIBSTACK_t* stack, NURBSCURVE_t* parCurve,
                                            const NURBSSURFACE_t* surface, SHELLLOOP_t** loop);
// A loop over the par-curves in array order, every edge with a start and an
// end vertex of its own. An entry is cleared once a trim holds it (a failure
// releases those, the others stay the caller's). -2 null array, count 0 or
// null surface; -7.
[[nodiscard]] int32_t ShellLoopFromParCurves(NLIBSTACK_t* stack, NURBSCURVE_t** parCurves, int32_t count,
                                             const NURBSSURFACE_t* surface, SHELLLOOP_t** loop);
// A one-edge loop from a trace of (u, v) points: degree-1 par-curve and
// edge curve through the surface points, in the default stack (released
// with the curves). -2 when either is null; -7.
[[nodiscard]] int32_t ShellLoopFromTrace(const TRACE_t* trace, const NURBSSURFACE_t* surface, SHELLLOOP_t** loop);
// One loop per trace of the list, in order, on the face's surface, in a new
// ring of loop pointers. -2 when either is null.
[[nodiscard]] int32_t ShellLoopsFromTraceList(const TRACELISTNODE_t* list, const SHELLFACE_t* face, RING_t** loops);
// Gives the loop new edges over its trims' par-curves on the face's surface
// (TOL_CHORD, in the stack), in trim order; the former edge list is released
// (not the edges it names); the trims are not paired with the new edges.
// -9 unless face, loop and surface are given.
[[nodiscard]] int32_t ShellLoopBuildEdges(const SHELLFACE_t* face, NLIBSTACK_t* stack, SHELLLOOP_t* loop);

// Releases a loop that belongs to no shell with its edges, trims and the
// vertices of its edges. Null ignored.
void ShellLooseLoopFree(SHELLLOOP_t** loop);
