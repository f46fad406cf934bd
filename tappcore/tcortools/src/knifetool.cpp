/*
 * Models a bevelled knife blade as a handful of size fields on top of the specific-tool base.
 * Bevel widths are worked out from height and angle at each request, while the total width is
 * stored and goes stale until someone sets or recomputes it. Read and CopyFrom finish by
 * rebuilding the outline; the setters change fields only. The edge count is held twice, as the
 * two-edged flag and as the base flute count, and both setters for it update the pair.
 */
#include "knifetool.h"

#include <algorithm>
#include <cmath>

#include "archive.h"
#include "error.h"

namespace {

constexpr int32_t kKnifeVersion = 2;
constexpr int32_t kTwoEdgedVersion = 2;
// The blade box's fixed half-width across the blade.
constexpr double kBladeHalfThickness = 0.5;
constexpr double kRightAngle = 90;

struct KnifeDefaults {
  double width, bladeLength, bevelHeight, bevelAngle;
};
constexpr KnifeDefaults kMetric{25, 62.5, 12.5, 30};
constexpr KnifeDefaults kInch{1.0, 2.5, 0.5, 30};

// height / tan(90 - angle); at 90 degrees and beyond the bevel has no
// finite width, and no box or width may hold an infinity.
double BevelWidth(double height, double angleDegrees) {
  if (angleDegrees >= kRightAngle) return 0;
  // Same as height times tan(angle): a height of 12.5 at 30 degrees gives 12.5 / tan(60) = 7.217.
  const double width = height / std::tan(MathDegToRad(kRightAngle - angleDegrees));
  return std::isfinite(width) ? width : 0;
}

}  // namespace

// The base constructor took the id, which the full Reset would clear.
CKnifeTool::CKnifeTool() { ApplyDefaults(0); }

// A constructor cannot report: only memory running out leaves the profile unbuilt.
CKnifeTool::CKnifeTool(const CKnifeTool& other) : CSpecificTool(other) { (void)CKnifeTool::CopyFrom(other); }

// A blade longer than the tool leaves no shank: length 50 with a blade of 62.5 gives 0, not -12.5.
double CKnifeTool::GetShankLength() const { return std::max(length_ - bladeLength_, 0.0); }

void CKnifeTool::SetNumFlutes(int32_t count) {
  twoEdged_ = count == 2 ? 1 : 0;
  numFlutes_ = count == 2 ? 2 : 1;
}

int32_t CKnifeTool::Write(FILE* file) const {
  // The order of this list is the order in the record, so Read must name the fields in the same
  // sequence.
  ERR_PASS(WriteWithTail(
      file, kKnifeVersion,
      {width_, bladeLength_, leftBevelHeight_, rightBevelHeight_, leftBevelAngle_, rightBevelAngle_, bladeOffset_}));
  ERR_PASS(ArchiveWriteUInt8(twoEdged_, file));
  return 0;
}

int32_t CKnifeTool::Read(FILE* file) {
  int32_t version = 0;
  ERR_PASS(ReadWithTailVersion(file, &version));
  ERR_PASS(ArchiveReadDoubles({&width_, &bladeLength_, &leftBevelHeight_, &rightBevelHeight_, &leftBevelAngle_,
                               &rightBevelAngle_, &bladeOffset_},
                              file));
  // A version 1 record ends after the seven doubles; reading a flag there would consume a byte of
  // whatever follows.
  if (version >= kTwoEdgedVersion) {
    ERR_PASS(ArchiveReadUInt8(&twoEdged_, file));
  } else {
    // Read may run on a knife already in use, so the old flag must not survive.
    twoEdged_ = 0;
  }
  ERR_PASS(BuildProfile());
  return 0;
}

void CKnifeTool::GetBox(BOX_t* box) const {
  // With the metric defaults and an offset of 2, x runs from -2 - 7.217 = -9.217 to 7.217 - 2 =
  // 5.217.
  GetBoxWithBlade({-bladeOffset_ - GetLeftBevelWidth(), -kBladeHalfThickness, 0, GetRightBevelWidth() - bladeOffset_,
                   kBladeHalfThickness, bladeLength_},
                  box);
}

void CKnifeTool::Reset(int32_t unitsFlag) {
  // The base goes first, so that the knife's own values are the ones that remain.
  CSpecificTool::Reset(unitsFlag);
  ApplyDefaults(unitsFlag);
}

void CKnifeTool::ApplyDefaults(int32_t unitsFlag) {
  const KnifeDefaults& d = unitsFlag != 0 ? kMetric : kInch;
  width_ = d.width;
  bladeLength_ = d.bladeLength;
  leftBevelHeight_ = d.bevelHeight;
  rightBevelHeight_ = d.bevelHeight;
  leftBevelAngle_ = d.bevelAngle;
  rightBevelAngle_ = d.bevelAngle;
  bladeOffset_ = 0;
  twoEdged_ = 0;
  // The qualified call sets the base flute count without entering this class's override, which
  // would also write twoEdged_.
  CSpecificTool::SetNumFlutes(1);
}

int32_t CKnifeTool::GetTypeCode() const { return SPECTOOL_TYPE_KNIFE; }

bool CKnifeTool::IsEqual(const CSpecificTool& other) const {
  const auto* knife = dynamic_cast<const CKnifeTool*>(&other);
  if (knife == nullptr) return false;
  return SizesEqual({width_, bladeLength_, leftBevelHeight_, rightBevelHeight_, leftBevelAngle_, rightBevelAngle_,
                     bladeOffset_},
                    {knife->width_, knife->bladeLength_, knife->leftBevelHeight_, knife->rightBevelHeight_,
                     knife->leftBevelAngle_, knife->rightBevelAngle_, knife->bladeOffset_}) &&
         twoEdged_ == knife->twoEdged_;
}

int32_t CKnifeTool::CopyFrom(const CKnifeTool& other) {
  CopyBaseFrom(other);
  width_ = other.width_;
  bladeLength_ = other.bladeLength_;
  leftBevelHeight_ = other.leftBevelHeight_;
  rightBevelHeight_ = other.rightBevelHeight_;
  leftBevelAngle_ = other.leftBevelAngle_;
  rightBevelAngle_ = other.rightBevelAngle_;
  bladeOffset_ = other.bladeOffset_;
  twoEdged_ = other.twoEdged_;
  CSpecificTool::SetNumFlutes(twoEdged_ != 0 ? 2 : 1);
  // The outline is built last because it has to reflect the sizes just copied.
  ERR_PASS(BuildProfile());
  return 0;
}

double CKnifeTool::GetLeftBevelAngle(bool inDegrees) const {
  return inDegrees ? leftBevelAngle_ : MathDegToRad(leftBevelAngle_);
}

double CKnifeTool::GetRightBevelAngle(bool inDegrees) const {
  return inDegrees ? rightBevelAngle_ : MathDegToRad(rightBevelAngle_);
}

double CKnifeTool::GetLeftBevelWidth() const { return BevelWidth(leftBevelHeight_, leftBevelAngle_); }

double CKnifeTool::GetRightBevelWidth() const { return BevelWidth(rightBevelHeight_, rightBevelAngle_); }

void CKnifeTool::SetTwoEdged(bool twoEdged) {
  twoEdged_ = twoEdged ? 1 : 0;
  numFlutes_ = twoEdged_ + 1;
}

void CKnifeTool::ComputeWidth() { width_ = GetLeftBevelWidth() + GetRightBevelWidth(); }
