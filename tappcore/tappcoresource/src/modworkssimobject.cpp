/*
 * Drives a ModuleWorks verifier from the program's own stock, part, tool and toolpath data. The
 * free functions convert meshes, holders, mills and tool axes into the kit's types; the class
 * feeds them to the verifier and turns the kit's exceptions into error codes through Guarded. A
 * usable run needs the stock set, then a tool through SetTool, then moves through CutMove.
 * hasTool_ decides whether moves cut at all, and partMesh_ whether the part comparison can be
 * switched on. The verifier is passed in and is not deleted here.
 */
#include "modworkssimobject.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "frame.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "mop.h"
#include "mtool.h"
#include "ring.h"
#include "sim.h"
#include "stock.h"
#include "tool.h"
#include "toolowner.h"
#include "trace.h"

namespace {

constexpr float kMeshMergeTolerance = 1e-6f;
constexpr int32_t kMotionRapid = 5;
// Machining modes of the verifier.
constexpr int32_t kVerifierThreeAxis = 1;
constexpr int32_t kVerifierFiveAxis = 3;
// Beyond these a vector's largest component is divided out before its length is taken.
constexpr double kNormalizeHuge = 6.1489145076e18;
constexpr double kNormalizeTiny = 1.084202172e-19;
// acos is snapped to 0 or pi this close to 1 or -1.
constexpr double kAcosSnap = 1e-10;
// An axis whose XY length is at most this is taken as +Z or -Z.
constexpr double kAxisXYTolerance = 1e-5;

// Catches the kit's exceptions of one operation: the message is fetched and dropped.
template <class Operation>
int32_t Guarded(int32_t failure, Operation&& operation) {
  // Only mwException is turned into a code; an exception of another type passes on to the caller.
  // Work done before the throw is not undone, so callers update their own members after success.
  try {
    return operation();
  } catch (const mwException& error) {
    (void)error.GetCompleteErrorMessage();
    return failure;
  }
}

// The list node holds the address of a mesh pointer, hence the double indirection. Further meshes
// in the geom are not looked at.
const MESH_t* FirstMesh(const GEOM_t* geom) {
  if (geom == nullptr || geom->meshes == nullptr || geom->meshes->first == nullptr) return nullptr;
  return *static_cast<MESH_t* const*>(geom->meshes->first->data);
}

// Three zero axes mark a frame that was not filled in. Using it would collapse every point onto
// the origin, so CutMove then works without it.
bool FrameIsUnset(const FRAME_t& frame) {
  return MathPointIsZero(&frame.xAxis) != 0 && MathPointIsZero(&frame.yAxis) != 0 &&
         MathPointIsZero(&frame.zAxis) != 0;
}

// Turns a direction only: the frame's origin is left out, as it must not shift an axis. With xAxis
// (0, 1, 0), the vector (2, 0, 0) becomes (0, 2, 0).
POINT3_t TurnByFrame(const FRAME_t& frame, const POINT3_t& v) {
  return MathAdd(MathAdd(MathScale(frame.xAxis, v.x), MathScale(frame.yAxis, v.y)), MathScale(frame.zAxis, v.z));
}

// Gives null when there is no stepper, no current node or no operation; MwSimToolFromTool then
// refuses the null tool.
const TOOL_t* CurrentTool(const SIMSTEPPER_t* stepper) {
  if (stepper == nullptr || stepper->currentNode == nullptr) return nullptr;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  return op != nullptr ? op->tool : nullptr;
}

// A string must not be built from a null pointer, so a null name becomes an empty one.
std::u16string WideName(const char16_t* name) { return name != nullptr ? std::u16string(name) : std::u16string(); }

mwPoint3df ToFloat(const POINT3_t& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

// Hamilton product a b (scalar first).
std::array<double, 4> Compose(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

}  // namespace

// Any flag other than 1 counts as inches.
int32_t MwSimUnits(int32_t unitsFlag) { return unitsFlag == 1 ? kMwUnitsMetric : kMwUnitsInch; }

int32_t MwSimMeshFromMesh(const MESH_t* mesh, int32_t unitsFlag, mwSharedPtr<mwTMesh>* out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return Guarded(ERR_FAILED, [&]() -> int32_t {
    mwTriangleList list(kMeshMergeTolerance);
    for (int32_t i = 0; i < mesh->triangleCount; ++i) {
      const MESHTRI_t& triangle = mesh->triangles[i];
      // Dead triangles stay in the array with a flag, so triangleCount includes them and they have
      // to be skipped.
      if (!MeshIsLive(triangle.flags)) continue;
      MESHVERTEX_t* corners[3] = {};
      if (MeshTriangleGetVertices(&triangle, corners) != 0) ERR_RETURN(ERR_NULL_OBJECT);
      POINT3_t p[3];
      for (int32_t k = 0; k < 3; ++k) p[k] = {corners[k]->x, corners[k]->y, corners[k]->z};
      // Follows the corner order by the right-hand rule: (0,0,0), (1,0,0), (0,1,0) gives (0, 0,
      // 1). It is passed on without being scaled to unit length.
      const POINT3_t normal = MathCross(MathSub(p[2], p[1]), MathSub(p[0], p[1]));
      list.AddTriangle(ToFloat(p[0]), ToFloat(p[1]), ToFloat(p[2]), ToFloat(normal));
    }
    // A mesh with no live triangle is an error, so *out is never given an empty mesh.
    if (list.TriangleCount() == 0) ERR_RETURN(ERR_FAILED);
    mwSharedPtr<mwTMesh> made(new mwTMesh(MwSimUnits(unitsFlag)));
    made->Fill(list);
    *out = made;
    return 0;
  });
}

int32_t MwSimHolderFromOwner(const TOOL_t* tool, int32_t units, mwHolderDefinition* holder) {
  if (tool == nullptr || holder == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::shared_ptr<CToolOwner> owner = tool->owner.lock();  // held for the whole conversion
  if (owner == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const RING_t* profile = owner->GetHolderProfile();
  std::vector<mwPoint2d> points;
  // The profile is a ring, so the loop stops on returning to its first node. The test for a first
  // node is needed because the body runs before the condition is checked.
  if (profile != nullptr && profile->first != nullptr) {
    const RINGNODE_t* node = profile->first;
    do {
      const auto* vertex = static_cast<const TRACEVERTEX_t*>(node->data);
      // The holder is defined by a flat profile: x and z are taken and y is dropped.
      points.push_back({vertex->x, vertex->z});
      node = BsListNext(node);
    } while (node != profile->first);
  }
  if (points.empty()) ERR_RETURN(ERR_FAILED);
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    *holder = mwHolderDefinition::CreateHolderFromPoints(points, units);
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t MwSimToolFromTool(const TOOL_t* tool, int32_t unitsFlag, mwSharedPtr<mwTool>* out) {
  if (tool == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Cleared first, so that a tool which cannot be shown returns 0 with a null *out. Callers must
  // test for null as well as for the code.
  out->Reset();
  if (tool->kind != TOOLKIND_MILL || tool->mill == nullptr) return 0;
  const int32_t units = MwSimUnits(unitsFlag);
  mwHolderDefinition holder(units);
  // The holder is required: a mill whose owner is gone or has no profile fails here instead of
  // being built without one.
  ERR_PASS(MwSimHolderFromOwner(tool, units, &holder));
  const MILLTOOL_t& mill = *tool->mill;
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    // The arbor takes up what the flutes leave of the tool: an overall length of 80 with flutes of
    // 30 gives a cylinder 50 long.
    const mwArborDefinition arbor =
        mwArborDefinition::CreateArborAsCylinder(mill.shankDiameter, mill.overallLength - mill.fluteLength);
    // The kit takes diameters, hence the 2 * r below. The flute length is passed for both length
    // arguments.
    const double r = mill.radius, length = mill.fluteLength;
    switch (mill.type) {
      case MILL_FLAT:
        *out = mwSharedPtr<mwTool>(new mwEndMill(2 * r, holder, length, length, arbor, units));
        break;
      case MILL_BALL:
        *out = mwSharedPtr<mwTool>(new mwSphereMill(2 * r, holder, length, length, arbor, units));
        break;
      case MILL_BULL:
        *out = mwSharedPtr<mwTool>(new mwBullMill(2 * r, holder, length, length, arbor, mill.cornerRadius, units));
        break;
      // All tapered types share one shape. Its diameter includes the corner radius: radius 3 with
      // corner radius 1 gives 2 * (3 + 1) = 8.
      case MILL_TAPER_FLAT_INPUT:
      case MILL_TAPER_BALL:
      case MILL_TAPER_BULL:
      case MILL_TAPER_POINT:
      case MILL_TAPER_TIP:
        *out = mwSharedPtr<mwTool>(
            new mwTaperMill(2 * (r + mill.cornerRadius), holder, length, length, arbor, 0, mill.taperAngle, 0, units));
        break;
      // A mill type without a counterpart leaves *out null, just like a tool that is not a mill.
      default:
        break;
    }
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

void MwSimNormalize(mwPoint3df* vector) {
  mwPoint3df& v = *vector;
  const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  // A zero vector has no direction, and the division below would give NaN. This throws instead of
  // returning a code, so it has to be called where exceptions are handled, as CutMove does.
  if (largest == 0) throw mwcadcamException(mwcadcamException::ZERO_VECTOR, "zero vector cannot be normalised");
  if (largest > kNormalizeHuge || largest < kNormalizeTiny) {
    // largest is a copy, so it stays fixed while the components change, and dividing all three by
    // it keeps the direction.
    for (float& c : v) c /= largest;
  }
  // The squares are summed in double, which has far more range than the float components. For (0,
  // 3, 4) the length is 5 and the result (0, 0.6, 0.8).
  const double length = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                  static_cast<double>(v[2]) * v[2]);
  for (float& c : v) c = static_cast<float>(c / length);
}

// Builds the turn that takes +Z to the given axis, preceded by a spin about the tool's own axis.
// The axis must have unit length, since its z is used as a cosine. Axis (1, 0, 0) with 0 degrees
// gives about (0.707, 0, 0.707, 0), a quarter turn about Y.
std::array<float, 4> MwSimAxisQuaternion(const mwPoint3df& axis, double degrees) {
  const double x = axis[0], y = axis[1], z = axis[2];
  std::array<double, 4> tilt{1, 0, 0, 0};
  const std::array<double, 4> halfTurnX{0, 1, 0, 0};
  // On the Z line the direction of the turning axis would be 0 / 0. +Z needs no turn, and -Z gets
  // a half turn about X.
  if (x == 0 && y == 0) {
    if (z < 0) tilt = halfTurnX;
  } else {
    // Rounding can leave z slightly beyond 1 or -1, where acos gives NaN; the snap covers that as
    // well.
    const double angle = z >= 1 - kAcosSnap ? 0.0 : z <= -1 + kAcosSnap ? M_PI : std::acos(z);
    const double half = angle / 2;
    const double xy = std::hypot(x, y);
    if (xy <= kAxisXYTolerance) {
      // This close to the Z line the angle is near 0 or near pi, so the cosine of its half is near
      // 1 or 0. The limit of 0.5 separates the two cleanly.
      if (std::cos(half) < 0.5) tilt = halfTurnX;
    } else {
      const double s = std::sin(half) / xy;
      // The turning axis is (-y, x, 0) / xy, at right angles to both +Z and the tool axis.
      tilt = {std::cos(half), -y * s, x * s, 0};
    }
  }
  const double spin = degrees * M_PI / 360;  // half the angle, in radians
  // The order matters: the right-hand factor acts first, so the spin is about Z before the tool is
  // tilted.
  const std::array<double, 4> q = Compose(tilt, {std::cos(spin), 0, 0, std::sin(spin)});
  return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

CModWorksSimObject::CModWorksSimObject(mwVerifier* verifier, int32_t mode, const GEOM_t* partGeom,
                                       const STOCK_t* stock, int32_t unitsFlag, int32_t quality)
    : unitsFlag_(unitsFlag), verifier_(verifier), mode_(mode), quality_(quality) {
  const MESH_t* stockMesh = stock != nullptr ? FirstMesh(stock->shape) : nullptr;
  // The box is taken from the program's own mesh, so it is filled even when there is no verifier.
  if (stockMesh != nullptr) (void)MeshGetBox(stockMesh, &stockBox_);  // fails only for a null mesh
  if (verifier_ != nullptr) {
    const int32_t prepared = Guarded(ERR_FAILED, [&]() -> int32_t {
      // Read before Initialize and before ApplyQuality changes it, because the destructor puts
      // this value back.
      savedPrecision_ = verifier_->GetPrecision();
      verifier_->Initialize();
      return 0;
    });
    if (prepared != 0) ErrorReport(prepared, __FILE__, __LINE__);
    // Mode and quality follow Initialize, so that they act on a prepared verifier, and come before
    // the stock is handed over.
    ApplyMode();
  }
  (void)ApplyQuality();  // clamps the quality even without verifier; failures are reported inside
  // The constructor cannot return a code, so the outcome of the stock is kept in creationStatus_.
  // Failures of the other steps do not enter it.
  creationStatus_ = SetStockMesh(stock);
  (void)SetPartMesh(partGeom);  // a part the verifier refuses is simply not compared
}

CModWorksSimObject::~CModWorksSimObject() {
  // Puts back the precision found at construction. Guarded also keeps a kit exception from leaving
  // the destructor, which would end the program.
  if (verifier_ != nullptr) {
    (void)Guarded(ERR_FAILED, [&]() -> int32_t {
      verifier_->SetPrecision(savedPrecision_);
      return 0;
    });
  }
  stockBox_ = {};
}

// The mode is stored before it is applied, and CutMove reads the stored value to choose the tool
// axes. A kit failure in ApplyMode is reported but does not change the 0 returned here.
int32_t CModWorksSimObject::SetMode(int32_t mode) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  mode_ = mode;
  ApplyMode();
  return 0;
}

void CModWorksSimObject::ApplyMode() {
  if (verifier_ == nullptr) return;
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    // Any other mode leaves the verifier's setting alone, and CutMove then refuses the move.
    if (mode_ == MWSIM_MODE_FIXED_AXIS) verifier_->SetMachiningMode(kVerifierThreeAxis);
    if (mode_ == MWSIM_MODE_TOOL_AXIS) verifier_->SetMachiningMode(kVerifierFiveAxis);
    return 0;
  });
  if (code != 0) ErrorReport(code, __FILE__, __LINE__);
}

int32_t CModWorksSimObject::ApplyQuality() {
  quality_ = std::clamp(quality_, 1, 10);
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    float p = verifier_->GetPrecision();
    // Works on the precision the verifier has at that moment, so a second call would scale an
    // already scaled value.
    if (unitsFlag_ == 0) p /= 25;
    // Falls in a straight line from p at quality 1 to half of p at quality 10. With a precision of
    // 0.5 and unitsFlag_ 0, p is 0.02, and quality 10 sets 0.01.
    verifier_->SetPrecision(static_cast<float>(p - (quality_ - 1) * p * 0.5 / 9));
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::SetStockMesh(const STOCK_t* stock) {
  if (verifier_ == nullptr || stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  mwSharedPtr<mwTMesh> mesh;
  // Conversion comes before the verifier is touched, so a stock without a usable mesh leaves the
  // previous one in place. A missing shape arrives as a null mesh and is refused there.
  ERR_PASS(MwSimMeshFromMesh(FirstMesh(stock->shape), unitsFlag_, &mesh));
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    verifier_->SetStockMesh(mesh, -1.0, {0, 0, 0}, {0, 0, 0});
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::SetPartMesh(const GEOM_t* partGeom) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const MESH_t* first = FirstMesh(partGeom);
  // The part is optional: a missing one, or one that cannot be converted, gives 0 and simply
  // leaves partMesh_ as it is.
  if (first == nullptr) return 0;
  mwSharedPtr<mwTMesh> mesh;
  if (MwSimMeshFromMesh(first, unitsFlag_, &mesh) != 0) return 0;
  (void)Guarded(ERR_FAILED, [&]() -> int32_t {
    // partMesh_ is set only once the verifier has accepted the model, because SetPartCompare takes
    // it as proof that there is something to compare with.
    if (verifier_->SetDesignModel(mesh, true) == 0) partMesh_ = mesh;
    return 0;
  });
  return 0;
}

int32_t CModWorksSimObject::SetTool(const SIMSTEPPER_t* stepper) {
  // Also covers a missing verifier, so the lambda below can use the pointer untested. The tool
  // change is signalled even if the tool has no counterpart in the kit.
  const int32_t code = SetToolFrom(CurrentTool(stepper));
  if (code != 0) ERR_RETURN(code);
  const int32_t changed = Guarded(ERR_FAILED, [&]() -> int32_t {
    verifier_->ToolChange(1, 0, 0, 0);
    verifier_->Refresh(0);
    return 0;
  });
  if (changed != 0) ERR_RETURN(changed);
  return 0;
}

int32_t CModWorksSimObject::SetToolFrom(const TOOL_t* tool) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  mwSharedPtr<mwTool> made;
  // An error leaves the previous tool and hasTool_ as they were; only a null result with code 0
  // switches cutting off.
  ERR_PASS(MwSimToolFromTool(tool, unitsFlag_, &made));
  if (made.IsNull()) {
    // The verifier keeps whatever tool it had; the moves must not cut with it.
    hasTool_ = false;
    return 0;
  }
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    verifier_->SetTool(made);
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  // Recorded after the verifier has taken the tool, so tool_ and hasTool_ do not claim one that
  // was refused. Clear looks at tool_, CutMove at hasTool_.
  tool_ = made;
  hasTool_ = true;
  return 0;
}

int32_t CModWorksSimObject::CutMove(const SIMSTEPPER_t* stepper) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stepper == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without a usable tool the move is skipped and counts as a success, so a toolpath can run on
  // past operations that cannot be shown.
  if (!hasTool_) return 0;
  const FRAME_t* msys =
      stepper->toolpath != nullptr && !FrameIsUnset(stepper->toolpath->msys) ? &stepper->toolpath->msys : nullptr;
  POINT3_t start = stepper->previousFrame.origin, end = stepper->currentFrame.origin;
  POINT3_t startAxis{}, endAxis{};
  // With a fixed axis the tool stands along +Z in the verifier's space; the msys still moves the
  // end points but does not tilt the tool.
  if (mode_ == MWSIM_MODE_FIXED_AXIS) {
    startAxis = endAxis = {0, 0, 1};
  } else if (mode_ == MWSIM_MODE_TOOL_AXIS) {
    startAxis = stepper->previousFrame.zAxis;
    endAxis = stepper->currentFrame.zAxis;
    if (msys != nullptr) {
      startAxis = TurnByFrame(*msys, startAxis);
      endAxis = TurnByFrame(*msys, endAxis);
    }
    // A stepper frame without a Z axis falls back to +Z, as MwSimNormalize would throw on a zero
    // vector.
    if (MathPointIsZero(&startAxis) != 0) startAxis = {0, 0, 1};
    if (MathPointIsZero(&endAxis) != 0) endAxis = {0, 0, 1};
  } else {
    ERR_RETURN(ERR_FAILED);
  }
  if (msys != nullptr) {
    (void)FrameToWorld(&start, msys, &start);  // always 0
    (void)FrameToWorld(&end, msys, &end);
  }
  // The flag goes to both calls below, so that the verifier treats the move as a rapid or as a
  // cut.
  const bool rapid = stepper->motionKind == kMotionRapid;
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    verifier_->SetRapidMode(rapid);
    verifier_->SetMoveOptions(rapid, true, true, true);
    mwPoint3df a = ToFloat(startAxis), b = ToFloat(endAxis);
    MwSimNormalize(&a);
    MwSimNormalize(&b);
    // The spin is 0 because a turning mill looks the same at any angle about its own axis.
    const mwToolFrame from{ToFloat(start), MwSimAxisQuaternion(a, 0)};
    const mwToolFrame to{ToFloat(end), MwSimAxisQuaternion(b, 0)};
    return verifier_->LinearMove(from, to) ? 0 : ERR_FAILED;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::Clear() {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    mwSharedPtr<mwTMesh> old = verifier_->GetStockMesh(nullptr);
    old.Reset();
    // The verifier's stock is emptied only if a tool has been set since the last Clear; otherwise
    // it stays until SetStockMesh replaces it.
    if (!tool_.IsNull()) {
      verifier_->SetStockMesh(mwSharedPtr<mwTMesh>(), -1.0, {0, 0, 0}, {0, 0, 0});
      tool_.Reset();
      hasTool_ = false;  // the next operation sets its tool again
    }
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::Translate(const STOCK_t* stock) {
  // Clear has to come first, as it would otherwise drop the new stock. It may also forget the
  // tool, so SetTool must follow before moves cut again.
  ERR_PASS(Clear());
  ERR_PASS(SetStockMesh(stock));
  return 0;
}

int32_t CModWorksSimObject::GetBounds(BOX_t* box) {
  if (verifier_ == nullptr || box == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // *box is written only after the bounds have been fetched, so it keeps its old content on
  // failure.
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    const mwSharedPtr<mwTMesh> mesh = verifier_->GetStockMesh(nullptr);
    const std::array<float, 6> b = mesh->GetBoundingBox();  // a verifier without stock throws here
    *box = {b[0], b[1], b[2], b[3], b[4], b[5]};
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::ExportSTL(double /*tolerance*/, const char16_t* fileName) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const std::u16string name = WideName(fileName);
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    // Passing a name makes the mesh request write the file as well; a null mesh in return counts
    // as failure.
    return verifier_->GetStockMesh(&name).IsNull() ? ERR_FAILED : 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::SaveSnapshot(const char16_t* fileName) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The kit answers with a bool, which is turned into the same codes that an exception gives.
  const int32_t code =
      Guarded(ERR_FAILED, [&]() -> int32_t { return verifier_->SaveState(WideName(fileName), 0) ? 0 : ERR_FAILED; });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::RestoreSnapshot(const char16_t* fileName) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Loads state into the verifier only: tool_, hasTool_ and partMesh_ keep the values they had
  // before the call.
  const int32_t code =
      Guarded(ERR_FAILED, [&]() -> int32_t { return verifier_->LoadState(WideName(fileName), 0) ? 0 : ERR_FAILED; });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

// Archiving through a stream is not supported, so both directions fail without touching it. State
// is kept through SaveSnapshot and RestoreSnapshot.
int32_t CModWorksSimObject::ReadArchive(FILE* /*stream*/) { return ERR_FAILED; }

int32_t CModWorksSimObject::WriteArchive(FILE* /*stream*/) const { return ERR_FAILED; }

int32_t CModWorksSimObject::SetPartCompare(bool on) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Switching on needs a part that the verifier accepted; switching off is allowed without one.
  if (on && partMesh_.IsNull()) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    verifier_->SetPartCompare(on);
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t CModWorksSimObject::SetColors(int32_t percentage, const COLOR_t* stockColour, const COLOR_t* cutColour) {
  if (verifier_ == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stockColour == nullptr || cutColour == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto rgba = [](const COLOR_t& c, float opacity) {
    // Colour parts run from 0 to 255 and the kit takes 0 to 1, so 255 becomes 1.0. Dividing by a
    // float avoids integer division.
    return std::array<float, 4>{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, opacity};
  };
  // percentage is a transparency: 30 gives an opacity of 0.7. The lower limit of 1 keeps 100
  // percent at 0.01 instead of fully invisible, and negative values end at 1.0.
  const float opacity = static_cast<float>(std::clamp(100 - percentage, 1, 100)) / 100.0f;
  // Gouge, excess within tolerance, on the part, and excess beyond: the comparison's bands.
  static constexpr std::array<std::array<float, 4>, 4> kScheme{
      {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0.6f, 1, 1}, {1, 1, 0, 1}}};
  const int32_t code = Guarded(ERR_FAILED, [&]() -> int32_t {
    // Only the uncut stock becomes see-through; cut faces stay opaque at 1.0.
    verifier_->SetColors(rgba(*stockColour, opacity), rgba(*cutColour, 1.0f), kScheme);
    return 0;
  });
  if (code != 0) ERR_RETURN(code);
  return 0;
}
