// Queries over an assembled shell (the boxes of its face meshes), loop
// reversal, the checks and clean-up that keep only usable records, and the
// text dump of its topology.
#pragma once

#include <cstdint>
#include <map>

#include "box.h"
#include "frame.h"
#include "mesh.h"
#include "topoedit.h"
#include "trace.h"
#include "tracenest.h"

// The union of the stored boxes of the face meshes, from an empty box. 0; -2
// null shell or box; -1 when no face has a mesh (the box left empty).
[[nodiscard]] int32_t ShellMeshBox(const SHELL_t* shell, BOX_t* box);
// The same with each face mesh's box taken in the frame (MeshGetBoxInFrame),
// or the stored boxes without a frame. 0; -2 null shell or box; -1 when no
// face has a mesh; errors of MeshGetBoxInFrame. The box is set only on success.
[[nodiscard]] int32_t ShellMeshBoxInFrame(const FRAME_t* frame, const SHELL_t* shell, BOX_t* box);

// ---- Loop traces, loop classes and orientation ----

// The loop as one trace joined in trim order (TraceAppend): from the
// par-curves (parameter plane) when every trim has one, else from the edge
// curves in trim direction (3D). *trace null and 0 for a loop without trim
// list. -2 null loop; -9 (not reported) a trim without edge or edge curve;
// the stroking and append errors.
[[nodiscard]] int32_t ShellLoopTrace(double tolerance, const SHELLLOOP_t* loop, TRACE_t** trace);
// The same, always from the par-curves; -9 a trim without par-curve.
[[nodiscard]] int32_t ShellLoopParTrace(double tolerance, const SHELLLOOP_t* loop, TRACE_t** trace);
// 1 when every trim has a par-curve (also without trim list); 0 otherwise
// or for a null loop.
int32_t ShellLoopHasParCurves(const SHELLLOOP_t* loop);
// Which loop a trace was made of.
using ShellLoopTraceMap = std::map<const SHELLLOOP_t*, const TRACE_t*>;
// The loop whose trace it is, or null.
SHELLLOOP_t* ShellLoopTraceMapFind(const TRACE_t* trace, const ShellLoopTraceMap& association);
// The loop of the region's boundary becomes outer, those of its islands inner.
void ShellMarkRegionLoops(const TRACENEST_t* region, const ShellLoopTraceMap& association);
// Outer (1) and inner (2) loops by nesting of the loop traces; a face of one
// loop gets it outer without tracing; loops without a trace keep their type.
// -2 null face; -9 no or an empty loop list (neither reported); errors of
// the traces and the nesting.
[[nodiscard]] int32_t ShellFaceClassifyLoops(double tolerance, SHELLFACE_t* face);
// Outer loops counter-clockwise, inner loops clockwise in (u, v): a loop of
// par-curves turning the other way is reversed (ShellLoopReverse); type 0
// and loops without area stay. -2; -9 as above; the first failure (loops
// before it stay changed).
[[nodiscard]] int32_t ShellFaceOrientLoops(double tolerance, SHELLFACE_t* face);

// ---- Outward faces by ray parity ----

// The triangle's stored normal when a ray from its centroid along it meets
// the shell's face meshes (the triangle itself excepted) an even number of
// times, else the negated normal; hits at equal parameters (1e-14) count
// once. -2 null face or triangle; -9 a face without shell or a shell face
// without mesh; -7.
[[nodiscard]] int32_t ShellFaceOutwardDirection(const SHELLFACE_t* face, const MESHTRI_t* triangle,
                                                POINT3_t* direction);
// Every face with a mesh whose largest triangle points inward is turned over
// (ShellFaceReverse). -2 null shell (not reported); the first error of a
// step (faces before it stay turned).
[[nodiscard]] int32_t ShellOrientFacesOutward(SHELL_t* shell);

// ---- Extents of the face meshes ----

// The largest distance of a live triangle corner of any face mesh from the
// line through point along direction; 0 when there is none.
void ShellMeshDistanceFromLine(const SHELL_t* shell, const POINT3_t* point, const POINT3_t* direction,
                               double* distance);
// Over the face meshes: the largest distance from the line and the smallest
// and largest parameter along it, from 0, +DBL_MAX and -DBL_MAX.
void ShellMeshAxisExtent(const SHELL_t* shell, const POINT3_t* point, const POINT3_t* direction, double* distance,
                         double* minimum, double* maximum);
// The number of faces; 0 for a null shell or one without face list.
int32_t ShellFaceCount(const SHELL_t* shell);

// Reverses every par-curve of the loop in place and toggles those trims'
// reverse flags, then the order of the trim and edge lists; the vertices stay.
// 0; -2 null loop; -9 no trim or an empty trim list; the error of a reversal.
[[nodiscard]] int32_t ShellLoopReverse(SHELLLOOP_t* loop);

// ---- Checks and clean-up ----
// Records that fail a check are released, not reported; only -9 is. Vertex
// positions count as one within squared distance 1e-12.

// Checks every face, releases the failing ones and purges what is left
// without owner. 0; -9 null shell, a shell without any list, or no face left.
[[nodiscard]] int32_t ShellCheck(SHELL_t* shell);
// 0; -9 null face, no surface, neither natural nor loops, no NLib surface;
// else ShellLoopListCheck on its loops (0 for a natural face without loops).
[[nodiscard]] int32_t ShellFaceCheck(SHELLFACE_t* face);
// Releases every failing loop, then the loops that repeat an earlier one.
// 0, also for a null list; -9 when no loop survives.
[[nodiscard]] int32_t ShellLoopListCheck(RING_t* loops);
// Releases failing edges and trims, then pairs of trims running forth and
// back along one edge. 0; -9 null loop, no edge or trim list, or no valid
// edge or trim left.
[[nodiscard]] int32_t ShellLoopCheck(SHELLLOOP_t* loop);
// 0; -9 null edge, no curve or vertex, or a curve with no NLib data or parts.
[[nodiscard]] int32_t ShellEdgeCheck(const SHELLLOOP_t* loop, const SHELLEDGE_t* edge);
// 0; -9 null trim, no par-curve, or a par-curve with no NLib data or parts.
[[nodiscard]] int32_t ShellTrimCheck(const SHELLLOOP_t* loop, const SHELLTRIM_t* trim);
// Releases trims on degenerate edges and pairs of consecutive trims running
// forth and back along one edge (while at least two other trims remain),
// with their edges.
void ShellLoopRemoveDoubledEdges(SHELLLOOP_t* loop);
// Releases every loop, outer loops excepted, whose trims' edges an earlier
// loop of the list already holds.
void ShellLoopListRemoveDuplicates(RING_t* loops);
// 1 when every non-degenerate edge of other's trims is an edge of loop (or
// they are one loop, or other has no trim list); else 0.
int32_t ShellLoopContainsLoop(const SHELLLOOP_t* loop, const SHELLLOOP_t* other);
// 1 for the same record, or the same curve record between the same ends in
// either direction; else 0.
int32_t ShellEdgeEqual(const SHELLEDGE_t* edge, const SHELLEDGE_t* other);
// 1 when both ends coincide and the curve is missing or collapses to a point.
int32_t ShellEdgeIsDegenerate(const SHELLEDGE_t* edge);
// 1 when every trim is degenerate, or the proper trims run forth and back
// along one edge; else 0.
int32_t ShellLoopIsDegenerate(const SHELLLOOP_t* loop);
// Releases faces without shell, loops without face, trims without loop,
// edges without trims and vertices without edges, each taken out of every
// list of the shell first.
void ShellPurge(SHELL_t* shell);

// Writes the shell's records with the indices they refer to, curve sample
// points and the counts to a text file (CR LF line ends). Nothing for a null
// argument or a file that cannot be opened.
void ShellDumpText(const SHELL_t* shell, const char16_t* fileName);
