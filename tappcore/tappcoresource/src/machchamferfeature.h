// Chamfers: corner features whose faces are bevelled. A chamfer part's
// cross-section is the straight line from lineStart to lineEnd; its signed
// height, widths and angle to the axis follow from it. Results are 0 or a
// negative code, failures reported.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machcornerfeature.h"

class CMachChamferFeaturePart : public CMachCornerFeaturePart {
 public:
  // The class part written today; 1 (the points not stored) is read too.
  static constexpr int32_t kVersion = 2;

  CMachChamferFeaturePart();
  // Takes the traces and boundary parts over; the points are copied.
  CMachChamferFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge, bool upperFlag, TRACE_t* startCap,
                          TRACE_t* endCap, const CornerBoundaryPartList& boundaryParts, const POINT3_t& lineStart,
                          const POINT3_t& lineEnd);

  // (lineStart - lineEnd) . axis, signed.
  double GetHeight(const POINT3_t& axis) const override;
  // tan(angle) x height; 0 for coinciding points. Both widths are this one.
  double GetMinWidth(const POINT3_t& axis) const override;
  double GetMaxWidth(const POINT3_t& axis) const override;
  // From the lower edge's box: its lowest Z to its highest Z + height (the
  // top below the edge for a negative height). -2 null output; -9 without
  // a lower edge.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, const POINT3_t& axis, double* bottom,
                                  double* top) const override;
  // int32 2, the corner part record, the two points. 0; -2; -17.
  [[nodiscard]] int32_t Write(FILE* file) override;
  // Version 1 (three doubles read and dropped) or 2. 0; -2; -18.
  [[nodiscard]] int32_t Read(FILE* file) override;

  // The angle in degrees between lineStart - lineEnd and the axis; 0 for
  // coinciding points.
  double GetAngle(const POINT3_t& axis) const;

  POINT3_t lineStart;
  POINT3_t lineEnd;
};

class CMachChamferFeature : public CMachCornerFeature {
 public:
  // The class record written by a new chamfer; 1 (same layout) is read and
  // written back too.
  static constexpr int32_t kVersion = 2;

  CMachChamferFeature();
  CMachChamferFeature(const POINT3_t& axis, double chainTolerance);
  // Takes the parts over.
  CMachChamferFeature(const CornerPartList& parts, const POINT3_t& axis, double chainTolerance);

  // int32 recordVersion, the corner record. 0; -2; -1 a version it has no
  // layout for (nothing written); -17; the corner record's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Versions 1 and 2. 0; -2; -18; the corner record's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  int32_t GetType() const override { return MACHFEAT_CHAMFER; }
  int32_t GetKind() const override { return 2; }
  [[nodiscard]] int32_t WritePart(FILE* file, CMachCornerFeaturePart* part) override;
  [[nodiscard]] int32_t ReadPart(FILE* file, CMachCornerFeaturePart** part) override;

  // The first part's angle to the given axis (null: the feature's); 0
  // without parts.
  double GetAngle(const POINT3_t* about) const;
  // Largest part height and width for the feature's axis, from -DBL_MAX;
  // smallest width, from DBL_MAX.
  double GetMaxChamferHeight() const;
  double GetMaxChamferWidth() const;
  double GetMinChamferWidth() const;
};
