/*
 * Keeps a saw's sizes, saves them as a tail behind the base record, and derives an outline trace
 * and a blade frame from them. The outline is a cached result: the size setters do not touch it,
 * and GetSawProfile builds one only when the holder is empty, so BuildSawProfile has to run after
 * a size change for the trace to follow. Copying takes the sizes over and then rebuilds the
 * outline from them.
 */
#include "sawtool.h"

#include "archive.h"
#include "error.h"
#include "tooloutline.h"

namespace {

constexpr int32_t kSawVersion = 2;

struct SawDefaults {
  double radius, length, diameter, thickness, flangeDiameter, cuttingLength;
};
// Values stand in the field order of SawDefaults. The inch set gives a shank length of 4 - 1.75 =
// 2.25, the metric set 100 - 50 = 50.
constexpr SawDefaults kInch{2, 4, 0.5, 0.15, 1.25, 1.75};
constexpr SawDefaults kMetric{50, 100, 12, 10, 30, 50};
constexpr double kDefaultTilt = -90;

}  // namespace

// The base constructor took the id, which the full Reset would clear.
CSawTool::CSawTool() { ApplyDefaults(0); }

// A profile that cannot be built now stays empty and is built when asked for.
CSawTool::CSawTool(const CSawTool& other) : CSpecificTool(other) { (void)CSawTool::CopyFrom(other); }

CSawTool::~CSawTool() { sawProfile_.Reset(); }

double CSawTool::GetShankLength() const { return length_ - GetCuttingLength(); }

double CSawTool::GetCuttingLength() const { return cuttingLength_; }

double CSawTool::GetRadius() const { return radius_; }

int32_t CSawTool::Write(FILE* file) const {
  // The order of this list is the order in the file, and ReadSawFields and ReadSawVersion2 must
  // read it back in the same order.
  ERR_PASS(WriteWithTail(file, kSawVersion, {cuttingLength_, flangeDiameter_, thickness_, radius_, bladeAngle_}));
  return 0;
}

int32_t CSawTool::Read(FILE* file) {
  int32_t version = 0;
  ERR_PASS(ReadWithTailVersion(file, &version));
  if (version > kSawVersion) ERR_RETURN(ERR_FAILED);
  // A version 1 tail ends at the radius, so bladeAngle_ keeps the value it had before the read.
  if (version == 1) {
    ERR_PASS(ReadSawFields(file));
  } else {
    ERR_PASS(ReadSawVersion2(file));
  }
  ERR_PASS(BuildProfile());
  return 0;
}

int32_t CSawTool::ReadSawFields(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadDoubles({&cuttingLength_, &flangeDiameter_, &thickness_, &radius_}, file));
  return 0;
}

int32_t CSawTool::ReadSawVersion2(FILE* file) {
  ERR_PASS(ReadSawFields(file));
  ERR_PASS(ArchiveReadDouble(&bladeAngle_, file));
  return 0;
}

void CSawTool::GetBox(BOX_t* box) const {
  const double r = GetRadius();
  GetBoxWithBlade({-r, 0, 0, r, 0, 0}, box);
}

void CSawTool::Reset(int32_t unitsFlag) {
  // The base reset has to come first, because ApplyDefaults then overwrites base fields such as
  // length_ and diameter_.
  CSpecificTool::Reset(unitsFlag);
  ApplyDefaults(unitsFlag);
}

void CSawTool::ApplyDefaults(int32_t unitsFlag) {
  const SawDefaults& d = unitsFlag != 0 ? kInch : kMetric;
  radius_ = d.radius;
  length_ = d.length;
  diameter_ = d.diameter;
  thickness_ = d.thickness;
  flangeDiameter_ = d.flangeDiameter;
  cuttingLength_ = d.cuttingLength;
  tiltAngle_ = kDefaultTilt;
  bladeAngle_ = 0;
  SetNumFlutes(1);
}

int32_t CSawTool::GetTypeCode() const { return SPECTOOL_TYPE_SAW; }

bool CSawTool::IsEqual(const CSpecificTool& other) const {
  const auto* saw = dynamic_cast<const CSawTool*>(&other);
  if (saw == nullptr) return false;
  return SizesEqual(
      {flangeDiameter_, thickness_, radius_, cuttingLength_, bladeAngle_},
      {saw->flangeDiameter_, saw->thickness_, saw->GetRadius(), saw->GetCuttingLength(), saw->bladeAngle_});
}

int32_t CSawTool::CopyFrom(const CSawTool& other) {
  CopyBaseFrom(other);
  thickness_ = other.thickness_;
  radius_ = other.GetRadius();
  flangeDiameter_ = other.flangeDiameter_;
  cuttingLength_ = other.GetCuttingLength();
  tiltAngle_ = other.tiltAngle_;
  bladeAngle_ = other.bladeAngle_;
  // The outline is rebuilt from the copied sizes, so a trace given to the other saw by
  // SetSawProfile is not carried over. When building fails, the sizes are already copied.
  ERR_PASS(BuildSawProfile());
  return 0;
}

TRACE_t* CSawTool::GetSawProfile() {
  if (sawProfile_.IsEmpty() && BuildSawProfile() < 0) return nullptr;
  return sawProfile_.Get();
}

void CSawTool::SetSawProfile(const TRACE_t* trace) { sawProfile_ = CTraceHolder::CreateFromTrace(trace); }

int32_t CSawTool::GetBladeFrame(FRAME_t* out) const {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t origin{0, 0, 0};
  const POINT3_t xAxis{1, 0, 0};
  const POINT3_t zAxis{0, 0, 1};
  const FRAME_t identity{origin, xAxis, {0, 1, 0}, zAxis};
  FRAME_t tilted{};
  ERR_PASS(FrameRotateAboutLine(&identity, &origin, &xAxis, MathDegToRad(tiltAngle_), &tilted));
  FRAME_t turned{};
  // The tilt must precede this turn. At a tilt of -90 the frame's Z axis lies along the Y line,
  // and turning about the fixed Z axis then swings it within the XY plane. In the other order the
  // blade angle would leave the Z axis where it was.
  ERR_PASS(FrameRotateAboutLine(&tilted, &origin, &zAxis, MathDegToRad(bladeAngle_), &turned));
  *out = turned;
  return 0;
}

int32_t CSawTool::BuildSawProfile() {
  const double shankRadius = diameter_ / 2;
  const double flangeRadius = flangeDiameter_ / 2;
  const double top = GetCuttingLength();
  const double r = GetRadius();
  TOOLOUTLINE_t outline{};
  ToolOutlineAddHead(&outline, length_, shankRadius, top, flangeRadius, shankRadius >= flangeRadius);
  // A corner is added twice, once with the normal of each face that meets there. With the metric
  // defaults (-15, 10) ends the flange wall facing out and starts the blade's upper face, which
  // runs up to (-50, 10).
  ToolOutlineAdd(&outline, -flangeRadius, thickness_, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -flangeRadius, thickness_, TOOLNORMAL_UP, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -r, thickness_, TOOLNORMAL_UP, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -r, thickness_, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -r, 0, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -r, 0, TOOLNORMAL_DOWN, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN, TRACEVTX_FLUTE_TOP);

  sawProfile_ = CTraceHolder::CreateEmpty();
  if (sawProfile_.IsEmpty()) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i < outline.count; ++i) {
    const int32_t status = sawProfile_.AppendVertex(&outline.vertices[i]);
    if (status < 0) {
      // A partial outline would pass for the saw's shape.
      sawProfile_.Reset();
      ERR_PASS(status);
    }
  }
  return 0;
}
