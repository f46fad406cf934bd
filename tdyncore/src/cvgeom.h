// The curve container: curve geometry as traces in a trace list and as NURBS
// curves in a ring, with the NLib stack that owns the NURBS data, a box of
// the traces and a change stamp. The container owns its traces, curves and
// stack.
//
// The box comes from the traces; curves enter it only through
// CvGeomTransform and through the boxes that copies and merges carry. The id
// of the first trace-list node is the list's own stamp (renewed by the
// trace-list transforms); the container's stamp is renewed by the transforms
// as their lines say, never by the adders. Transforms move the curves with
// the traces (a composite curve part by part) so that the two stay one
// picture.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "nlibinterface.h"
#include "trace.h"

// Bytes of the name, terminator included.
inline constexpr int32_t CVGEOM_NAME_LENGTH = 512;
// Ends of open traces that CvGeomJoinTraces joins lie within this (a length).
inline constexpr double CVGEOM_JOIN_TOLERANCE = 1e-6;

struct CVGEOM_t {
  char name[CVGEOM_NAME_LENGTH];  // zero-terminated; empty at creation
  int32_t sourceKind;             // GeomSourceKind
  int32_t tolerancePreset;        // as in GEOM_t
  TRACELISTNODE_t* traces;        // null when empty
  RING_t* curves;                 // NURBSCURVE_t*; null until the first curve
  NLIBSTACK_t* nurbsStack;        // null until CvGeomCreateNurbsStack
  BOX_t box;                      // of the traces; empty at creation
  uint32_t stamp;                 // UidGetNext at creation and after each transform
};

// ---- Records ----

// An empty container with an empty box and a fresh stamp. 0; -2 null out; -7.
[[nodiscard]] int32_t CvGeomCreate(int32_t tolerancePreset, int32_t sourceKind, CVGEOM_t** out);
// Frees the traces, the curves (each through its own stack), the stack and
// the record; clears the pointer. Null address or container ignored.
void CvGeomFree(CVGEOM_t** container);
// A deep copy: preset, kind, name, traces, a stack of its own when the
// source has one, copies of the curves in it, the box; a stamp of its own.
// A curve without NLib curve, parts or polyline is left out. 0; -9 null
// source or out; errors of CvGeomCreate, TraceListCopy, NLIBStackCreate,
// NLIBCurveCopy, CvGeomAddCurve: on failure nothing is made and *out is null.
[[nodiscard]] int32_t CvGeomCopy(const CVGEOM_t* source, CVGEOM_t** out);
// Gives the container a stack; one already there is kept. 0; -2 null
// container; errors of NLIBStackCreate.
[[nodiscard]] int32_t CvGeomCreateNurbsStack(CVGEOM_t* container);
// Moves the curves and traces of *source behind the target's, the NURBS data
// of its stack into the target's stack (the target takes the source's stack
// when it has none), unites the boxes, releases the source record (*source
// null) and renews the target's stamp. A null *target takes the source over
// unchanged. 0; -2 null source address, source or target address, or a
// container merged into itself; errors of RingAppendRing, BsListConcat
// (*source kept, with what it still holds).
[[nodiscard]] int32_t CvGeomMerge(CVGEOM_t** source, CVGEOM_t** target);

// ---- Adding and removing ----

// Grows the box by the trace's box and adds the trace (taken over) as a new
// node with a fresh id at the end of the trace list; the stamp stays.
// 0 (null trace ignored); -2 null container; -7.
[[nodiscard]] int32_t CvGeomAddTrace(TRACE_t* trace, CVGEOM_t* container);
// A non-null list replaces the traces (the list held before stays the
// caller's: it is not freed) and the box is taken from it; a null list
// changes nothing. 0; -2 null container.
[[nodiscard]] int32_t CvGeomSetTraces(CVGEOM_t* container, TRACELISTNODE_t* list);
// Appends the curve (the container takes it over); box and stamp stay.
// 0 (null curve ignored); -2 null container; -7.
[[nodiscard]] int32_t CvGeomAddCurve(NURBSCURVE_t* curve, CVGEOM_t* container);
// Appends *curve when the container, the address and the curve ring exist;
// otherwise nothing. 0; errors of RingAppend.
[[nodiscard]] int32_t CvGeomAppendCurveRef(NURBSCURVE_t** curve, CVGEOM_t* container);
// Frees trace index and curve index (from 0) where the list or ring is long
// enough; box and stamp stay. Always 0; a null container or a negative index
// is ignored.
int32_t CvGeomRemoveAt(int32_t index, CVGEOM_t* container);
// Traces plus curves; 0 for null.
int32_t CvGeomCount(const CVGEOM_t* container);

// ---- Boxes and measures ----

// The stored box. 0; -2 null container or out.
[[nodiscard]] int32_t CvGeomGetBox(const CVGEOM_t* container, BOX_t* box);
// From an empty box, the union of the traces' boxes in the frame (world for
// null). Nothing for a null container or one without traces.
void CvGeomGetBoxInFrame(const FRAME_t* frame, const CVGEOM_t* container, BOX_t* box);
// Box = union of the traces' boxes (empty without traces). Null ignored.
void CvGeomUpdateBox(CVGEOM_t* container);
// *distance = the largest distance of a trace vertex from the ray's line
// (0 without traces). Nothing for a null container.
void CvGeomGetMaxRayDistance(const CVGEOM_t* container, const POINT3_t* origin, const POINT3_t* direction,
                             double* distance);

// ---- Whole-container edits (box and stamp stay) ----

// Every curve stroked at the tolerance into a trace added to the container.
// 0; -2 null container; errors of NLIBCvGeomStrokeCurves.
[[nodiscard]] int32_t CvGeomStrokeCurves(double tolerance, CVGEOM_t* container);
// Open traces whose ends meet within CVGEOM_JOIN_TOLERANCE joined into
// chains; the list is replaced. 0 (also for null); errors of
// TraceGraphJoinChains.
[[nodiscard]] int32_t CvGeomJoinTraces(CVGEOM_t* container);
// Every trace and every curve reversed (a composite curve part by part, the
// parts in reverse order). 0; -9 null container; errors of TraceListReverse,
// NLIBCurveReverse (the first failure stops).
[[nodiscard]] int32_t CvGeomReverse(CVGEOM_t* container);

// ---- Transforms ----
// Each does nothing at all for a null container or argument and, unless its
// line says otherwise, for a container without traces. Curves move with the
// traces by the same affine map.

// Traces and curves moved by vector; the box moved with them; new stamp.
void CvGeomTranslate(CVGEOM_t* container, const POINT3_t* vector);
// The box's anchor (GeomAnchor mode) at its bottom (bottom non-zero) or top
// moved to the origin by CvGeomTranslate.
void CvGeomMoveToOrigin(CVGEOM_t* container, int32_t bottom, uint32_t mode);
// Turned right-handed by angle (radians) about the axis through point; box
// from the traces; new stamp. Nothing for an axis the traces refuse.
void CvGeomRotate(CVGEOM_t* container, const POINT3_t* point, const POINT3_t* direction, double angle);
// Scaled about the origin; box from the traces; new stamp. Nothing at all
// for a factor equal to 1 or a container with neither traces nor curves.
void CvGeomScale(CVGEOM_t* container, double factor);
// Scaled per axis about the origin; box from the traces; new stamp.
void CvGeomScaleXYZ(CVGEOM_t* container, double fx, double fy, double fz);
// Mapped into the frame at origin with axes unit X, unit Y, X x Y; box from
// the traces; new stamp. Nothing for axes that make no frame.
void CvGeomTransformAxes(CVGEOM_t* container, const POINT3_t* origin, const POINT3_t* xAxis, const POINT3_t* yAxis);
// mode 1 local to world, 0 world to local by the frame, traces and curves;
// also without traces. Box: the traces' boxes joined with the curves'.
// With renew non-zero the first trace-list node and the container get fresh
// stamps; without, both stay.
void CvGeomTransform(int32_t mode, CVGEOM_t* container, const FRAME_t* frame, int32_t renew);
// Mirrors through the plane through point normal to z (kind 0), y (1) or x
// (2): with copy 0 the traces and curves in place; otherwise a mirrored
// copy of each trace there was is added (curves untouched), stopping at the
// first failure. Box from the traces and a new stamp after success.
// 0 (also without traces); -2 null container or point; errors of TraceCopy,
// CvGeomAddTrace.
[[nodiscard]] int32_t CvGeomMirror(int32_t copy, CVGEOM_t* container, int32_t kind, const POINT3_t* point);
// Adds count copies of each trace of the list (its count taken first), the
// k-th moved by k vector. Count 0 moves the list's traces instead, then box
// from the traces and a new stamp. 0; -2 null container, list or vector, or
// a negative count; errors of TraceCopy, CvGeomAddTrace (the first stops;
// the copies added before it stay).
[[nodiscard]] int32_t CvGeomAddTranslatedCopies(int32_t count, CVGEOM_t* container, const POINT3_t* vector,
                                                TRACELISTNODE_t* list);
// The first trace-list node's id and the stamp set to 1. Always 0; null ignored.
int32_t CvGeomResetStamps(CVGEOM_t* container);
