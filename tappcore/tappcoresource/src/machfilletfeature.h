// Fillets: corner features whose faces are rounded. A fillet part's
// cross-section is the circular arc from arcStart through arcMid to arcEnd;
// its height, widths and radius follow from it. Neighbouring fillet parts
// merge into one (Merge). Results are 0 or a negative code, failures
// reported.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machcornerfeature.h"

class CMachFilletFeaturePart : public CMachCornerFeaturePart {
 public:
  // The class part written today; 1 (the points not stored) is read too.
  static constexpr int32_t kVersion = 2;

  CMachFilletFeaturePart();
  // Takes the traces and boundary parts over; the points are copied.
  CMachFilletFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge, bool upperFlag, TRACE_t* startCap,
                         TRACE_t* endCap, const CornerBoundaryPartList& boundaryParts, const POINT3_t& arcStart,
                         const POINT3_t& arcMid, const POINT3_t& arcEnd);

  // |(arcEnd - arcStart) . axis|: the distance of arcEnd from the plane
  // through arcStart across the axis (0 for coinciding points).
  double GetHeight(const POINT3_t& axis) const override;
  // The distance from arcStart to the segment from arcEnd to arcEnd + axis
  // (one axis long, not the whole line). Both widths are this one.
  double GetMinWidth(const POINT3_t& axis) const override;
  double GetMaxWidth(const POINT3_t& axis) const override;
  // From the lower edge's box: its lowest Z to its highest Z + height;
  // without it from the upper edge's box: lowest Z - height to highest Z.
  // -2 null output; -9 without both edges.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, const POINT3_t& axis, double* bottom,
                                  double* top) const override;
  // int32 2, the corner part record, the three points. 0; -2; -17.
  [[nodiscard]] int32_t Write(FILE* file) override;
  // Version 1 (two doubles read and dropped) or 2. 0; -2; -18.
  [[nodiscard]] int32_t Read(FILE* file) override;

  // The radius of the arc through the three points; 0 when there is none.
  double GetRadius() const;
  // Joins the neighbouring part into this one: the caps joined pairwise at
  // their nearest ends (start caps with each other when they meet within
  // tol, else each with the other's opposite cap), arcEnd moved to the foot
  // of other's arcEnd on the arc's plane, other's lower edge (copied) and
  // flag taken, other's boundary parts moved here. The upper edge, its
  // flag, arcStart and arcMid stay. On failure both parts stay as they were.
  // 0; -2 null other or a missing cap; -1 caps that do not meet within tol;
  // the plane's codes.
  [[nodiscard]] int32_t Merge(CMachFilletFeaturePart* other, double tol);

  POINT3_t arcStart;
  POINT3_t arcMid;
  POINT3_t arcEnd;
};

class CMachFilletFeature : public CMachCornerFeature {
 public:
  // The class record written by a new fillet; 1 (without the flag) is read
  // and written back too.
  static constexpr int32_t kVersion = 2;

  // filletFlag 1.
  CMachFilletFeature();
  CMachFilletFeature(int32_t filletFlag, const POINT3_t& axis, double chainTolerance);
  // Takes the parts over.
  CMachFilletFeature(int32_t filletFlag, const CornerPartList& parts, const POINT3_t& axis, double chainTolerance);

  // int32 recordVersion, the corner record and, in version 2, int32
  // filletFlag (1 when nonzero). 0; -2; -1 a version it has no layout for
  // (nothing written); -17; the corner record's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Versions 1 and 2; recordVersion takes the version read. 0; -2; -18;
  // the corner record's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  int32_t GetType() const override { return MACHFEAT_FILLET; }
  int32_t GetKind() const override { return 2; }
  [[nodiscard]] int32_t WritePart(FILE* file, CMachCornerFeaturePart* part) override;
  [[nodiscard]] int32_t ReadPart(FILE* file, CMachCornerFeaturePart** part) override;

  // The largest part radius, from 0.
  double GetMaxRadius() const;

  // Given at construction, stored and written; not interpreted.
  int32_t filletFlag;
};

// Appends *src without its first vertex behind *dst; an empty *dst takes
// src; a null *src changes nothing. src is consumed. 0; -2 null dst.
[[nodiscard]] int32_t FilletAppendTrace(TRACE_t** src, TRACE_t** dst);
// Joins *a and *b (both consumed) into *out at the pairing TraceNearestEnds
// (a, b) reports: 0 a then b, 1 a then b reversed, 2 b reversed then a, 3 b
// then a. Another pairing hands *a on unchanged and leaves *b with the
// caller. -2 a missing trace or output.
[[nodiscard]] int32_t FilletJoinAtPairing(int32_t pairing, TRACE_t** a, TRACE_t** b, TRACE_t** out);
// *flag 1 when the end of p is not farther from trace a than its start. -2.
[[nodiscard]] int32_t FilletEndIsNearer(const TRACE_t* a, const TRACE_t* p, int32_t* flag);
// The end of p farther from trace a (the start on equal distances). -2.
[[nodiscard]] int32_t FilletFarEnd(const TRACE_t* a, const TRACE_t* p, POINT3_t* point);
