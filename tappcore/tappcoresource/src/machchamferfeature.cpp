/*
 * Adds a bevel's cross-section line to the generic corner part and derives height, width and angle
 * from it. A part's measures take the axis as an argument, since the part does not store its
 * feature's direction. Archiving is layered: the feature writes its version and hands over to the
 * corner record, which calls back into WritePart and ReadPart for each part. That callback is how
 * chamfer parts get created while the base handles only the general corner part type.
 */
#include "machchamferfeature.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <numbers>

#include "archive.h"
#include "error.h"
#include "mathutil.h"

namespace {

// The angle in radians between the unit direction from lineEnd to
// lineStart and the axis; false when the points coincide.
bool AngleToAxis(const POINT3_t& lineStart, const POINT3_t& lineEnd, const POINT3_t& axis, double* angle) {
  // Pointing from lineEnd to lineStart makes the angle smaller than 90 degrees when lineStart is
  // the higher end along the axis.
  POINT3_t direction = MathSub(lineStart, lineEnd);
  if (MathNormalize(&direction) != 0) return false;
  // An axis longer than a unit can take the product past 1.
  *angle = std::acos(std::clamp(MathDot(direction, axis), -1.0, 1.0));
  return true;
}

}  // namespace

// ---- Parts ---------------------------------------------------------------------------

CMachChamferFeaturePart::CMachChamferFeaturePart() : lineStart{0, 0, 0}, lineEnd{0, 0, 0} {}

CMachChamferFeaturePart::CMachChamferFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge,
                                                 bool upperFlag, TRACE_t* startCap, TRACE_t* endCap,
                                                 const CornerBoundaryPartList& boundaryParts,
                                                 const POINT3_t& lineStart, const POINT3_t& lineEnd)
    : CMachCornerFeaturePart(lowerEdge, lowerFlag, upperEdge, upperFlag, startCap, endCap, boundaryParts),
      lineStart(lineStart),
      lineEnd(lineEnd) {}

double CMachChamferFeaturePart::GetHeight(const POINT3_t& axis) const {
  return MathDot(MathSub(lineStart, lineEnd), axis);
}

double CMachChamferFeaturePart::GetMaxWidth(const POINT3_t& axis) const {
  double angle = 0.0;
  if (!AngleToAxis(lineStart, lineEnd, axis, &angle)) return 0.0;
  // Example: lineStart - lineEnd = (3, 0, 4) and axis (0, 0, 1) give height 4, an angle of about
  // 36.87 degrees and a width of 0.75 x 4 = 3. With (3, 0, -4) the tangent and the height are both
  // negative, so the width is 3 again.
  return std::tan(angle) * GetHeight(axis);
}

double CMachChamferFeaturePart::GetMinWidth(const POINT3_t& axis) const { return GetMaxWidth(axis); }

double CMachChamferFeaturePart::GetAngle(const POINT3_t& axis) const {
  double angle = 0.0;
  if (!AngleToAxis(lineStart, lineEnd, axis, &angle)) return 0.0;
  return angle * 180.0 / std::numbers::pi;
}

int32_t CMachChamferFeaturePart::GetZRange(const FRAME_t* frame, const POINT3_t& axis, double* bottom,
                                           double* top) const {
  if (bottom == nullptr || top == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double low = 0.0;
  double high = 0.0;
  // Taken into locals, so bottom and top stay untouched when the part has no lower edge. An edge
  // flat at z 2 with height 4 gives 2 and 6.
  ERR_PASS(EdgeZExtent(lowerEdge, frame, axis, &low, &high));
  *bottom = low;
  *top = high + GetHeight(axis);
  return 0;
}

int32_t CMachChamferFeaturePart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kVersion, file));
  ERR_PASS(CMachCornerFeaturePart::Write(file));
  ERR_PASS(ArchiveWritePoint(lineStart, file));
  ERR_PASS(ArchiveWritePoint(lineEnd, file));
  return 0;
}

int32_t CMachChamferFeaturePart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != 1 && version != kVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(CMachCornerFeaturePart::Read(file));
  // lineStart and lineEnd keep their values in this case, both (0, 0, 0) in a new part, which then
  // has height, width and angle 0.
  if (version == 1) {
    POINT3_t dropped{};
    ERR_PASS(ArchiveReadPoint(&dropped, file));
    return 0;
  }
  ERR_PASS(ArchiveReadPoint(&lineStart, file));
  ERR_PASS(ArchiveReadPoint(&lineEnd, file));
  return 0;
}

// ---- Feature -------------------------------------------------------------------------

CMachChamferFeature::CMachChamferFeature() { recordVersion = kVersion; }

CMachChamferFeature::CMachChamferFeature(const POINT3_t& axis, double chainTolerance)
    : CMachCornerFeature(axis, chainTolerance) {
  recordVersion = kVersion;
}

CMachChamferFeature::CMachChamferFeature(const CornerPartList& parts, const POINT3_t& axis, double chainTolerance)
    : CMachCornerFeature(parts, axis, chainTolerance) {
  recordVersion = kVersion;
}

int32_t CMachChamferFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Tested before anything is written, so a refused version adds no bytes to the archive.
  if (recordVersion != 1 && recordVersion != kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachCornerFeature::Write(archive));
  return 0;
}

int32_t CMachChamferFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version != 1 && version != kVersion) ERR_RETURN(ERR_BINARY_READ);
  // Stored only once accepted, so an unknown version in the archive leaves recordVersion as it
  // was.
  recordVersion = version;
  ERR_PASS(CMachCornerFeature::Read(archive));
  return 0;
}

int32_t CMachChamferFeature::WritePart(FILE* file, CMachCornerFeaturePart* part) {
  ERR_PASS(WritePartEntry(file, part));
  return 0;
}

int32_t CMachChamferFeature::ReadPart(FILE* file, CMachCornerFeaturePart** part) {
  // The allocation may give null, which ReadPartEntry turns into ERR_OUT_OF_MEMORY; otherwise it
  // owns the new part until the read has succeeded.
  ERR_PASS(ReadPartEntry(file, new (std::nothrow) CMachChamferFeaturePart(), part));
  return 0;
}

double CMachChamferFeature::GetAngle(const POINT3_t* about) const {
  // Without parts there is no angle to read.
  if (parts.empty()) return 0.0;
  // The list stores base pointers and AddPart accepts any corner part, so the type is checked; a
  // first part of another type gives 0.
  const auto* first = dynamic_cast<const CMachChamferFeaturePart*>(parts.front());
  if (first == nullptr) return 0.0;
  return first->GetAngle(about != nullptr ? *about : axis);
}

double CMachChamferFeature::GetMaxChamferHeight() const {
  // Starting from -DBL_MAX lets negative heights through: parts of -2 and -5 give -2, where the
  // base's GetMaxHeight gives 0.
  double height = -DBL_MAX;
  for (const CMachCornerFeaturePart* part : parts) height = std::max(height, part->GetHeight(axis));
  return height;
}

double CMachChamferFeature::GetMaxChamferWidth() const {
  double width = -DBL_MAX;
  for (const CMachCornerFeaturePart* part : parts) width = std::max(width, part->GetMaxWidth(axis));
  return width;
}

double CMachChamferFeature::GetMinChamferWidth() const {
  double width = DBL_MAX;
  for (const CMachCornerFeaturePart* part : parts) width = std::min(width, part->GetMinWidth(axis));
  return width;
}
