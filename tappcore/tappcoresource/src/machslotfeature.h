// Slot features: a channel of constant cross-section cut along a path. The
// path runs along the middle of the slot at its top; the axis points out of
// the slot; each end of the path is open or closed; an optional slot
// boundary gives the outline at the top. CMachSlotFeature holds what the
// prismatic, T- and V-slot share: the record's slot part, the Z range, the
// top mesh of the boundary and the merging of two collinear pieces of one
// slot.
//
// Notation: P the start point of the path, T its unit tangent there, A the
// axis, w the width, d the depth, L the path's length; nR = unit(T x A) and
// nL = unit(A x T) run across the slot.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machfeatureboundary.h"
#include "machiningfeature.h"

class CMachSlotFeature : public CMachFeature {
 public:
  // The slot part written today; 1 is read too.
  static constexpr int32_t kSlotVersion = 2;

  CMachSlotFeature();
  // Takes the path and the boundary over; the axis is copied (null: zero).
  CMachSlotFeature(const POINT3_t* axis, TRACE_t* path, CSlotFeatureBoundary* boundary, double width, double depth,
                   bool openStart, bool openEnd);
  // Frees the path and deletes the boundary.
  ~CMachSlotFeature() override;

  // The slot part: int32 slot version 2, the base record, int32 hasPath,
  // [path, trace archive version 8], float64 width, depth, axis x, y, z,
  // int32 openStart, openEnd, int32 hasBoundary, [boundary record]. 0; -17;
  // the base's and the boundary's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Reads slot version 1 (the boundary stored as one trace) or 2; the fields
  // read before a failure stay (a boundary that failed to read too). 0; -1
  // another version; -18; the base's, trace archive's and boundary's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The boundary's outline triangulated in the plane of the axis. -2 null
  // output; -9 no boundary.
  [[nodiscard]] int32_t GetTopMesh(double tol, MESH_t** mesh) override;
  // top = z of the path's start in the frame (null: world), bottom = top -
  // depth, both rounded to 14 decimals. The path is not touched. -2 null
  // output; -9 no path.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;

  // The slot of this class that joins this one and other (new, the
  // caller's), or 0 without one when they do not merge. -100 in the base.
  [[nodiscard]] virtual int32_t MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged);
  // A new open trace across the start of the path (the caller's). -100 in
  // the base.
  [[nodiscard]] virtual int32_t GetCrossSection(TRACE_t** section);

  // The boundary's outline (new), in the frame when given. -2 null output;
  // -9 no boundary; the outline's codes.
  [[nodiscard]] int32_t GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline, bool markClasses) const;
  // First and last point of the path. -9 without a path.
  [[nodiscard]] int32_t GetStartPoint(POINT3_t* point) const;
  [[nodiscard]] int32_t GetEndPoint(POINT3_t* point) const;
  // Whether the path is straight (within 5e-7); then its first point and
  // its last minus first point.
  bool GetStraightVector(POINT3_t* first, POINT3_t* vector) const;
  // Equal width and depth, each slot open at one end at least, the same
  // axis, straight paths on one line.
  bool CanMergeWith(const CMachSlotFeature* other) const;
  // The path joining both slots at their nearest ends and its open flags;
  // *path stays null (result 0) when the nearest ends are not open as the
  // join needs. -2 null argument; the ends' and joining's codes.
  [[nodiscard]] int32_t JoinPaths(const CMachSlotFeature* other, TRACE_t** path, uint8_t* openStart,
                                  uint8_t* openEnd) const;
  // A copy of a (reversed when asked), a line from its end to the start of
  // a copy of b (reversed when asked) and that copy, joined; ends closer
  // than 1e-6 are joined without the line. a and b are not changed.
  // -2 null argument; the joining's codes.
  [[nodiscard]] static int32_t JoinTraces(const TRACE_t* a, const TRACE_t* b, bool reverseA, bool reverseB,
                                          TRACE_t** out);
  // A new boundary: the convex hull, in the outlines' plane, of the other
  // slot's and this slot's boundary outlines, as one piece of kind 2 with
  // this boundary's tolerance and auxValue. -2 null argument; -9 when either
  // slot has no boundary.
  [[nodiscard]] int32_t MergeBoundaries(const CMachSlotFeature* other, CSlotFeatureBoundary** out) const;
  // Moves every child into the merged slot's child list. -2 null merged.
  [[nodiscard]] int32_t HandOverChildren(CMachSlotFeature* merged);

  TRACE_t* path;
  double width;
  double depth;
  uint8_t openStart;
  uint8_t openEnd;
  POINT3_t axis;
  CSlotFeatureBoundary* boundary;
  // The slot part's version: what is written.
  int32_t slotVersion;

 protected:
  // The frame of the path's start: P, T, nR, nL and L. -9 without a path;
  // -3 for a tangent along the axis.
  struct SlotFrame {
    POINT3_t start;
    POINT3_t tangent;
    POINT3_t right;
    POINT3_t left;
    double length;
  };
  [[nodiscard]] int32_t GetSlotFrame(SlotFrame* frame) const;
  // Copies of the path moved by nL w/2 and by nR w/2, in a new list.
  [[nodiscard]] int32_t BuildTopEdges(TRACELISTNODE_t** list) const;
  // The V- and T-slot outline: the section, the section moved by T L, the
  // top edges, appended to outlineCache.
  [[nodiscard]] int32_t BuildSectionOutline();
  // The V- and T-slot mesh: the section swept along T by L, cached once.
  MESH_t* GetSectionMesh(double tol);
  // The outline of one trace triangulated in the plane of the axis.
  [[nodiscard]] static int32_t TriangulateOutline(const TRACE_t* outline, const POINT3_t& normal, double tol,
                                                  MESH_t** mesh);
  // Steps 3 and 4 of a merge, once the classes have agreed to it. With
  // passFailures a failing join or boundary merge is returned, else it is
  // reported and the result is 0 without a merged slot.
  [[nodiscard]] int32_t MergeSlots(CMachSlotFeature* other, CMachSlotFeature** merged, bool passFailures);
  // A new slot of this class with this slot's axis, width, depth and extra
  // fields and the given path, boundary and flags (taken over).
  virtual CMachSlotFeature* MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary, bool mergedOpenStart,
                                       bool mergedOpenEnd) const;
  // The class record: int32 class version (one of accepted), then the slot
  // part. -1 before anything else for another version.
  [[nodiscard]] int32_t ReadClassVersion(FILE* archive, int32_t lowest, int32_t highest);
};
