// Geometry a skimming link is tested against when an operation works on
// curves and the part holds no meshes: horizontal planar meshes made from
// the curves (floors at every nesting depth, stepped floors at the curves'
// own heights, aprons around curves, the surround of regions). Also the tool
// dropped at one point and the ring sink of the V-carve point projector.
//
// Every builder adds its meshes to *geom, creating the geometry (source kind
// 99) on the first mesh when *geom is null. A builder stops at its first
// failing step and returns the code; meshes already added stay.
#pragma once

#include <cstdint>

#include "box.h"
#include "bslist.h"
#include "trace.h"
#include "tracenest.h"

struct GEOM_t;
struct MACHCTX_t;
struct TOOLPOS_t;
struct POINT3_t;

// A forest whose nodes only share their traces (the V-carve builds them
// too).
struct SharedNest {
  TRACENEST_t* nodes = nullptr;
  SharedNest() = default;
  ~SharedNest() { (void)TraceNestListRelease(&nodes); }
  SharedNest(const SharedNest&) = delete;
  SharedNest& operator=(const SharedNest&) = delete;
};

// A trace list whose nodes only share their traces.
struct SharedList {
  TRACELISTNODE_t* nodes = nullptr;
  SharedList() = default;
  ~SharedList() { BsListFreeAll(&nodes); }
  SharedList(const SharedList&) = delete;
  SharedList& operator=(const SharedList&) = delete;
};

// One mesh per nesting depth of the forest: the top list's loops, then the
// child nests of every node in turn, recursively. 0; -2 null forest or geom
// address; -7; the mesher's codes.
[[nodiscard]] int32_t Path2AxisFloorGeomFromNest(double tolerance, TRACENEST_t* forest, GEOM_t** geom);
// Stepped floors: for every distinct start height of the traces (merged
// within 0.001, top down) the traces starting at or above it, flattened to
// it, meshed region by region. 0; -2 null list or geom address; -7; the
// steps' codes.
[[nodiscard]] int32_t Path2AxisLevelFloorsGeom(double tolerance, TRACELISTNODE_t* list, GEOM_t** geom);
// Aprons of width distance: a clockwise closed curve gives its filled
// region, another closed curve a frame around it, an open curve a band on
// one side (none when it cannot be offset). 0; -2 null list or geom
// address; -7; the steps' codes.
[[nodiscard]] int32_t Path2AxisApronGeomFromTraces(double distance, TRACELISTNODE_t* list, GEOM_t** geom);
// One mesh of the ground around the forest's regions: a rectangle grown by
// (distance + 2c, distance + 3c) around every top region, the regions its
// islands (c the chord tolerance). The forest's traces move into the mesh's
// working list (its nodes no longer hold them). 0; -2 null forest or geom
// address; the steps' codes.
[[nodiscard]] int32_t Path2AxisSurroundGeomFromNest(double distance, TRACENEST_t* forest, GEOM_t** geom);
// Stepped floors of a copy of the list without its avoid curves and start
// points; on success *rest = the curves used and *markers = the avoid curves
// followed by the start points. 0; -79 null list or nothing left after
// either split; -2 null outputs; the floors' codes (nothing handed out).
[[nodiscard]] int32_t Path2AxisLevelFloorsFromRegions(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** rest,
                                                      TRACELISTNODE_t** markers, GEOM_t** geom);

// The ground a skim transfer around faces may travel on: for every top
// region of the nest its box grown by the engage distance (only when that
// exceeds twice the tolerance) and by the tool radius plus the engage
// distance, at the box's top, with the region's islands (and what lies in
// them) but not its outline; meshed as one piece at the chord tolerance and
// added to *geom (created with source kind 99 when null). The traces leave
// the nest (its nodes keep null traces). 0; -2 null nest or geom address;
// -7; the mesher's codes.
[[nodiscard]] int32_t Path2AxisFaceSkirtMesh(double tolerance, double toolRadius, double engageDistance,
                                             TRACENEST_t* regions, GEOM_t** geom);

// Meshes every top region of the forest (with its islands) on its own over
// the box (null: the region's own box) at the tolerance and adds each mesh
// to *geom (created with source kind 99 when null). The forest keeps its
// order. 0; -2 null forest pointer or geom address; -7; the mesher's codes.
[[nodiscard]] int32_t Path2AxisMeshRegionsApart(double tolerance, const BOX_t* box, TRACENEST_t** forest,
                                                GEOM_t** geom);

// The context's tool dropped at the point (a short diagonal segment through
// it, the tolerance sum x sqrt 2 to each side); out's query is the point,
// its found flag set when the tool touches. 0; -2 null context, point or
// output; the projector's codes.
[[nodiscard]] int32_t Path2AxisToolAtPoint(MACHCTX_t* context, const POINT3_t* point, TOOLPOS_t* out);
// Point sink of a projector: appends the position to the ring (a RING_t of
// TOOLPOS_t). 0; RingAppend's code.
[[nodiscard]] int32_t Path2AxisRingAppendSink(void* ring, TOOLPOS_t* position);
