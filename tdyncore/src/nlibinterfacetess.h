// A face handed to NLib's tessellator and back: the face's surface and trim
// loops laid out as the trimmed-surface arrays the tessellator takes, the
// mesh built from the point, edge and triangle arrays it returns, the input
// checks, and the guarded tessellation of one face with its retries.
//
// Counts in the trimmed-surface arrays are highest indices (count - 1), as
// NLib takes them. Results: 0 or a negative code, failures reported; an NLib
// input check passes its status on sign-extended.
#pragma once

#include <cstdint>

#include "mesh.h"
#include "nlibinterface.h"
#include "topoedit.h"

// The trimmed-surface arrays of the face, all from the stack (default when
// null): the NLib surface; one outer loop (*highestOuter 0, the face's first
// loop whatever its type) as (*outer)[0] with its highest curve index
// (*outerCounts)[0]; the inner loops' highest index (*innerCounts)[0], -1
// without one; (*innerCurveCounts)[0][j] and (*inner)[0][j] the highest
// curve index and the curve array of inner loop j (both null without an inner
// loop). A loop's curves are its trims' par-curves in ring order, a composite
// par-curve's parts in their place. 0; -2 null face or output; -9 no surface;
// -7 (outputs unset).
[[nodiscard]] int32_t NLIBFaceTrimArrays(const SHELLFACE_t* face, NSURF** surface, NCURVE**** outer,
                                         NCURVE***** inner, int32_t* highestOuter, int32_t** outerCounts,
                                         int32_t** innerCounts, int32_t*** innerCurveCounts, NLIBSTACK_t* stack);
// A packed topological mesh of the arrays: vertex i at points[i] rounded to
// single precision, edge i from edgeFirst[i] to edgeSecond[i], triangle i
// over the edges joining its corners in order (the first edge listed by both
// vertices). A vertex without edge, an edge without triangle and a triangle
// with a missing edge or collinear corners get the removed flag. Box from the
// triangles, a new meshId, no name. -2 null output, a null array with a
// non-zero count, a negative count or an index out of range; -7; the box
// update's codes (nothing handed out).
[[nodiscard]] int32_t NLIBMeshFromArrays(const NPOINT* points, const int32_t* edgeFirst, const int32_t* edgeSecond,
                                         const int32_t* triFirst, const int32_t* triSecond, const int32_t* triThird,
                                         int32_t pointCount, int32_t edgeCount, int32_t triangleCount,
                                         MESH_t** mesh);
// NLib's input check of every trim's par-curve (of every part of a
// composite) in the ring of loops; the first non-zero status. 0 for an empty
// ring; -9 null ring.
[[nodiscard]] int32_t ResolveFaceLoopTopology(const RING_t* loops);
// NLib's input check of the surface. -9 null record or no NLib surface.
[[nodiscard]] int32_t NLIBCheckSurface(const NURBSSURFACE_t* surface);

// One N_tessur call inside the process-wide critical section, on the arrays
// of NLIBFaceTrimArrays; outputs from the stack (default when null). When it
// answers 1 or no triangles, a surface that NLib changed is put back as it
// was: -1, or -53 when that copy fails. A failing backup copy is -53; another
// NLib status is passed on sign-extended.
[[nodiscard]] int32_t NLIBTessellateSurface(NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                                            int32_t* outerCounts, int32_t* innerCounts, int32_t** innerCurveCounts,
                                            double tolerance1, double tolerance2, double tolerance3, double** u,
                                            double** v, int32_t* highestPoint, NTESDATA** triangles,
                                            NTESDATA** edges, NLIBSTACK_t* stack);
// The surface as the backup holds it, when NLib changed it: values in place
// for a surface of the backup's shape, else new arrays from the stack (the
// record itself is kept, whoever holds it). 0; -2 null argument; -53.
[[nodiscard]] int32_t NLIBRestoreSurface(const NSURF* backup, NSURF* surface, NLIBSTACK_t* stack);
// The mesh of a tessellation: triangles and edges read out of NLib's records
// and every point evaluated on the surface, all in the stack (default when
// null). -53 failing NLib calls; the mesh builder's codes.
[[nodiscard]] int32_t NLIBMeshFromTessellation(const NSURF* surface, const double* u, const double* v,
                                               int32_t highestPoint, const NTESDATA* triangles,
                                               const NTESDATA* edges, NLIBSTACK_t* stack, MESH_t** mesh);
// The face's mesh through the tessellator, in a stack of its own: both
// tolerances the given one, the point tolerance 1e-9 and, after each failure,
// ten times more, four times at most. *mesh is cleared first and set only on
// success. -2 null face or output; -9 no surface; the last code after four
// failures; -53 a point that cannot be evaluated; the mesh builder's codes.
[[nodiscard]] int32_t NLIBTessellateFace(double tolerance, const SHELLFACE_t* face, MESH_t** mesh);
