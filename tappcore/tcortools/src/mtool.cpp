/*
 * Creates, edits, copies, offsets, compares and frees milling tool records. The arguments are
 * packed into one geometry record and take one of two paths: the type is derived from diameter,
 * corner and taper, or the caller's type is kept. Both paths check the input, fill a working copy,
 * derive the taper values, build the outline traces and only then overwrite the tool, so a refused
 * edit leaves it as it was. A tool owns its two traces. Its id marks change: creation and copying
 * take a new one, an edit only when a compared value differs. Offsetting works on a copy and
 * adjusts its sizes directly.
 */
#include "mtool.h"

#include <cmath>

#include "alloc.h"
#include "error.h"
#include "matrix.h"
#include "mtoolprofile.h"
#include "toolnodes.h"
#include "uid.h"
#include "ustr.h"

namespace {

// Chord tolerances of the profiles: finer when a tool is created than when
// an existing one is edited.
constexpr double kCreateChordTolerance = 0.001;
constexpr double kSetChordTolerance = 0.005;
constexpr double kSmall = 1e-6;  // sizes at or below this are absent
constexpr double kZero = 1e-14;  // values that differ by this much are equal
// The tangent grows without bound towards 90 degrees; at 89 it is already about 57.3. Only the
// path that derives the type applies this limit.
constexpr double kMaxTaperAngle = 89.0;

// The arguments every creator and setter takes, in one record.
struct MillGeometry {
  // The wrappers below fill this record by position, so moving a field means changing each brace
  // list; two swapped doubles would still compile. The deriving path never reads the type.
  int32_t type;
  const char16_t* name;
  int32_t unitsFlag;
  // For a tapered tool on the deriving path this is the flat part of the tip, without the corner;
  // otherwise it is the full cutting diameter.
  double diameter;
  double cornerRadius;
  double fluteLength;
  double overallLength;
  double taperAngle;
  double tipAngle;
  int32_t recessFlag;
  double recessSize;
  double neckDiameter;
  double shankDiameter;
  double shoulderLength;
  double auxValue;
  // Borrowed for the build, never freed here under this name; null when the outline follows from
  // the sizes alone.
  const TRACE_t* userCurve;
};

// A zeroed record, or none when memory runs out.
MillToolPtr NewRecord() { return MillToolPtr(static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)))); }

int32_t UnitsOfFlag(int32_t unitsFlag) { return unitsFlag != 0 ? 1 : 2; }

// An old value other than 1 or 2 counts as not yet set, so it never reports a change: flag 1
// against units 2 does, flag 1 against units 0 does not.
bool UnitsChange(int32_t unitsFlag, int32_t oldUnits) {
  return (oldUnits == 1 || oldUnits == 2) && UnitsOfFlag(unitsFlag) != oldUnits;
}

// The tolerance is absolute. From 64 upwards neighbouring doubles lie more than 1e-14 apart, so
// there the test is as strict as plain inequality.
bool Differs(double a, double b) { return std::fabs(a - b) > kZero; }

// Checks common to every creator and setter.
int32_t CheckLengths(const MillGeometry& g) {
  if (g.overallLength <= 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The flute must be strictly shorter than the tool: 50 of 50 is refused. A user curve lifts this
  // limit, but not the demand for a positive overall length.
  const bool fluteOutside = g.fluteLength >= g.overallLength || g.fluteLength < 0;
  if (fluteOutside && g.userCurve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// A set recess flag with a size is kept when the size fits the radius.
int32_t ApplyRecess(const MillGeometry& g, MILLTOOL_t* work) {
  // Flag and size are cleared together, so a stored recess has both or neither. The radius must
  // already be in work, which is why this runs after StoreGeometry.
  if (g.recessSize <= 0 || g.recessFlag == 0) {
    work->recessFlag = 0;
    work->recessSize = 0;
    return 0;
  }
  if (g.recessSize > work->radius) ERR_RETURN(ERR_BAD_ARGUMENT);
  work->recessFlag = g.recessFlag;
  work->recessSize = g.recessSize;
  return 0;
}

// Type and taper values of a tapered tool from its tip radius and corner.
void DeriveTapered(const MillGeometry& g, MILLTOOL_t* work) {
  const double r = work->radius;
  const double rho = g.cornerRadius;
  if (rho > kSmall) {
    // A tip without a flat part is a ball, so the base radius is then only the arc's share, rho *
    // cos(angle).
    work->type = r <= kSmall ? MILL_TAPER_BALL : MILL_TAPER_BULL;
    work->cornerRadius = rho;
    work->taperBaseRadius = rho * std::cos(MathDegToRad(g.taperAngle));
    if (work->type == MILL_TAPER_BULL) work->taperBaseRadius += r;
  } else {
    work->cornerRadius = 0;
    work->type = r <= kSmall ? MILL_TAPER_POINT : MILL_TAPER_TIP;
    work->taperBaseRadius = work->type == MILL_TAPER_POINT ? 0 : r;
  }
  const double angle = MathDegToRad(g.taperAngle);
  const double base = work->taperBaseRadius;
  work->taperTan = std::tan(angle);
  work->taperCos = std::cos(angle);
  work->taperSin = std::sin(angle);
  work->cornerTopHeight = (1 - work->taperSin) * rho;
  work->fluteTopRadius = (g.fluteLength - rho + rho * work->taperSin) * work->taperTan + base;
  work->cornerOuterRadius = (1 - work->taperCos) * rho + base;
  work->taperHeight = g.fluteLength - work->cornerTopHeight;
}

// Type of an untapered tool: flat, ball or corner radius; -2 for a corner
// wider than the radius, and (when asked) for a radius that vanishes.
int32_t DeriveUntapered(const MillGeometry& g, bool rejectTinyRadius, MILLTOOL_t* work) {
  const double r = work->radius;
  const double rho = g.cornerRadius;
  // With a radius of 5, a corner of 0 gives a flat end, 5 a ball, 2 a corner-radius tool, and 6 is
  // refused. The ball test must come before the corner-radius one, as both allow a corner just
  // below the radius.
  if (rho <= kSmall) {
    work->type = MILL_FLAT;
    work->cornerRadius = 0;
  } else if (std::fabs(rho - r) <= kSmall) {
    work->type = MILL_BALL;
    // Takes the radius itself, not the nearly equal input, so that the two fields agree exactly.
    work->cornerRadius = r;
  } else if (r - rho >= kSmall) {
    work->type = MILL_BULL;
    work->cornerRadius = rho;
  } else {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  work->fluteTopRadius = r;
  work->taperBaseRadius = r;
  // Only creation asks for this; an edit may leave a radius of 0.
  if (rejectTinyRadius && r <= kZero) ERR_RETURN(ERR_BAD_ARGUMENT);
  work->cornerTopHeight = 0;
  work->cornerOuterRadius = 0;
  work->taperTan = 0;
  work->taperSin = 0;
  work->taperHeight = 0;
  // Sine, cosine and tangent of an angle of 0, so users of these fields need no special case for
  // an untapered tool.
  work->taperCos = 1;
  return 0;
}

// Builds the traces of work and moves work into tool. The traces work
// replaces are freed only after the build, since the user curve may be the
// tool's own exactProfile; when nothing is built the old exactProfile stays.
// On failure tool is unchanged.
int32_t RebuildInto(double tolerance, const TRACE_t* userCurve, MILLTOOL_t* work, MILLTOOL_t* tool) {
  // work began as a plain copy of tool and still points at the tool's traces. Without clearing
  // them, the clean-up after a failed build would free traces that the tool goes on using.
  work->profile = nullptr;
  work->exactProfile = nullptr;
  const int32_t status = MToolBuildProfile(tolerance, userCurve, work);
  if (status < 0) {
    RingFree(&work->profile);
    RingFree(&work->exactProfile);
    ERR_PASS(status);
  }
  // Saved now because the assignment below overwrites the tool's only pointers to them.
  TRACE_t* oldProfile = tool->profile;
  TRACE_t* oldExactProfile = tool->exactProfile;
  if (work->exactProfile == nullptr) {
    work->exactProfile = oldExactProfile;
    // The old trace now belongs to work, so it must not be freed with the other one.
    oldExactProfile = nullptr;
  }
  *tool = *work;
  RingFree(&oldProfile);
  RingFree(&oldExactProfile);
  return 0;
}

// The fields both geometry paths store before deriving.
void StoreGeometry(const MillGeometry& g, MILLTOOL_t* work) {
  UStrCopyField(work->name, MTOOL_NAME_LEN, g.name);
  work->units = UnitsOfFlag(g.unitsFlag);
  work->tipAngle = g.tipAngle;
  work->taperAngle = g.taperAngle;
  work->fluteLength = g.fluteLength;
  work->overallLength = g.overallLength;
  work->neckDiameter = g.neckDiameter;
  work->shankDiameter = g.shankDiameter;
  work->shoulderLength = g.shoulderLength;
  work->radius = g.diameter / 2;
}

// Whether a geometry edit changes the tool, so that it takes a new id.
bool GeometryEditChanges(const MillGeometry& g, const MILLTOOL_t& old) {
  return g.taperAngle != old.taperAngle || UnitsChange(g.unitsFlag, old.units) ||
         Differs(g.fluteLength, old.fluteLength) || Differs(g.overallLength, old.overallLength) ||
         Differs(g.neckDiameter, old.neckDiameter) || Differs(g.shankDiameter, old.shankDiameter) ||
         Differs(g.shoulderLength, old.shoulderLength) || Differs(g.cornerRadius, old.cornerRadius) ||
         Differs(g.diameter / 2, old.radius) || Differs(g.recessSize, old.recessSize) || g.recessFlag != old.recessFlag;
}

// Also compares auxValue, which only this path takes from the caller, and allows the taper angle
// the same small tolerance as the sizes.
bool KeepTypeEditChanges(const MillGeometry& g, const MILLTOOL_t& old) {
  return UnitsChange(g.unitsFlag, old.units) || Differs(g.taperAngle, old.taperAngle) ||
         Differs(g.fluteLength, old.fluteLength) || Differs(g.overallLength, old.overallLength) ||
         Differs(g.neckDiameter, old.neckDiameter) || Differs(g.shankDiameter, old.shankDiameter) ||
         Differs(g.shoulderLength, old.shoulderLength) || Differs(g.auxValue, old.auxValue) ||
         Differs(g.cornerRadius, old.cornerRadius) || Differs(g.diameter / 2, old.radius) ||
         Differs(g.recessSize, old.recessSize);
}

// Creating (isEdit false) or editing a tool whose type follows from D, ρ, θ.
int32_t FromGeometry(const MillGeometry& g, bool isEdit, MILLTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckLengths(g));
  // A new tool needs flute <= shoulder <= overall length. An edit skips this test, and a shoulder
  // that is too short is raised further down.
  if (!isEdit && (g.overallLength < g.shoulderLength || g.fluteLength > g.shoulderLength)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (g.taperAngle > kMaxTaperAngle) ERR_RETURN(ERR_BAD_ARGUMENT);

  // This also reads the record when creating, and RebuildInto frees the traces it points to, so a
  // caller of the init functions must pass a zeroed or complete record, never raw memory.
  MILLTOOL_t work = *tool;
  StoreGeometry(g, &work);
  // An edit keeps the stored value, as this path has no such argument of its own.
  if (!isEdit) work.auxValue = 0;
  if (g.taperAngle != 0) {
    DeriveTapered(g, &work);
  } else {
    ERR_PASS(DeriveUntapered(g, !isEdit, &work));
  }
  // An absent shank or neck takes the diameter at the top of the flute, so this has to wait until
  // the taper has been derived.
  if (work.shankDiameter <= kSmall) work.shankDiameter = 2 * work.fluteTopRadius;
  if (work.neckDiameter <= kSmall) work.neckDiameter = 2 * work.fluteTopRadius;
  // Keeps the shoulder from ending below the flute: a flute of 30 with a shoulder of 0 gives 30.
  if (work.shoulderLength <= work.fluteLength + kSmall) work.shoulderLength = work.fluteLength;
  ERR_PASS(ApplyRecess(g, &work));

  // Must be decided before RebuildInto, which overwrites the old values it compares with.
  const bool renewId = !isEdit || GeometryEditChanges(g, *tool);
  ERR_PASS(RebuildInto(isEdit ? kSetChordTolerance : kCreateChordTolerance, g.userCurve, &work, tool));
  // Taken only after success, so a failed build leaves the id alone.
  if (renewId) tool->id = UidGetNext();
  return 0;
}

// Taper values of a fixed type as the type-keeping setter derives them.
void DeriveKeptTaper(const MillGeometry& g, MILLTOOL_t* work) {
  const double halfDiameter = g.diameter / 2;
  const double rho = g.cornerRadius;
  if (g.taperAngle == 0) {
    work->fluteTopRadius = halfDiameter;
    work->taperTan = 0;
    work->taperSin = 0;
    work->cornerTopHeight = 0;
    work->cornerOuterRadius = 0;
    work->taperHeight = 0;
    work->taperCos = 1;
    return;
  }
  const double angle = MathDegToRad(g.taperAngle);
  work->taperTan = std::tan(angle);
  work->taperCos = std::cos(angle);
  work->taperSin = std::sin(angle);
  work->fluteTopRadius = (rho * work->taperSin + g.fluteLength - rho) * work->taperTan + halfDiameter;
  work->cornerTopHeight = (1 - work->taperSin) * rho;
  work->cornerOuterRadius = (1 - work->taperCos) * rho + halfDiameter;
  work->taperHeight = g.fluteLength - work->cornerTopHeight;
}

// Taper values of a fixed type as the type-keeping creator derives them.
void DeriveCreatedShape(const MillGeometry& g, MILLTOOL_t* work) {
  work->cornerOuterRadius = 0;
  work->cornerTopHeight = 0;
  work->taperHeight = 0;
  work->taperTan = 0;
  if (g.type == MILL_DOVETAIL) {
    work->neckDiameter = MToolDovetailTopRadius(g.cornerRadius, g.diameter / 2, g.fluteLength, g.taperAngle);
    work->taperTan = std::tan(MathDegToRad(g.taperAngle));
    // No corner height is taken off here, so the slanted side counts over the whole flute.
    work->taperHeight = g.fluteLength;
  } else if (g.type == MILL_LOLLIPOP) {
    // The cutting end is a full sphere radius whatever corner was passed: a diameter of 12 gives
    // 6.
    work->cornerRadius = g.diameter / 2;
  }
}

// Creating (isEdit false) or editing a tool of a type given by the caller.
int32_t KeepType(const MillGeometry& g, bool isEdit, MILLTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckLengths(g));
  const bool badSize = isEdit ? (g.diameter <= 0 || g.taperAngle < 0) : (g.diameter <= 0 && g.taperAngle < 0);
  if (badSize) ERR_RETURN(ERR_BAD_ARGUMENT);

  MILLTOOL_t work = *tool;
  StoreGeometry(g, &work);
  // The type is taken as given, and unlike in DeriveUntapered the corner is not checked against
  // the radius.
  work.type = g.type;
  work.cornerRadius = g.cornerRadius;
  work.auxValue = g.auxValue;
  work.taperBaseRadius = g.diameter / 2;
  if (isEdit) {
    DeriveKeptTaper(g, &work);
    if (work.shankDiameter <= kSmall) work.shankDiameter = g.diameter;
    // An edit accepts only positive diameters, so this second fallback matters just for one of
    // 1e-6 or less, which the line above would leave as absent.
    if (work.shankDiameter <= kSmall) work.shankDiameter = 2 * work.fluteTopRadius;
    if (work.neckDiameter <= kSmall) work.neckDiameter = 2 * work.fluteTopRadius;
  } else {
    work.fluteTopRadius = g.diameter / 2;
    DeriveCreatedShape(g, &work);
    if (work.shankDiameter <= kSmall) work.shankDiameter = g.diameter;
    if (work.neckDiameter <= kSmall) work.neckDiameter = g.diameter;
  }
  if (work.shoulderLength <= work.fluteLength + kSmall) work.shoulderLength = work.fluteLength;
  ERR_PASS(ApplyRecess(g, &work));

  const bool renewId = !isEdit || KeepTypeEditChanges(g, *tool);
  ERR_PASS(RebuildInto(isEdit ? kSetChordTolerance : kCreateChordTolerance, g.userCurve, &work, tool));
  if (renewId) tool->id = UidGetNext();
  return 0;
}

bool IsKeptTaperType(int32_t type) { return type == MILL_TAPER_POINT || type == MILL_TAPER_TIP; }

// Grows an untapered tool (|θ| <= 1e-6) in place; -101 when its radius vanishes.
int32_t GrowUntapered(const MILLTOOL_t* source, double allowance, MILLTOOL_t* grown) {
  grown->radius += allowance;
  grown->fluteTopRadius += allowance;
  grown->taperBaseRadius += allowance;
  // Neck and shank shrink with a negative allowance but do not grow with a positive one. The
  // factor 2 is there because they are diameters while the allowance is measured on the radius.
  if (allowance < kZero) {
    grown->neckDiameter += 2 * allowance;
    grown->shankDiameter += 2 * allowance;
  }
  // A radius of 5 with an allowance of -5 ends at 0 and is refused; the caller then drops the
  // copy.
  if (grown->radius < kZero) ERR_RETURN(MTOOL_ERR_RADIUS_VANISHES);
  if (grown->type == MILL_BALL) {
    grown->cornerRadius = grown->radius;
  } else if (grown->type == MILL_FLAT) {
    // A flat end grown outward gets the allowance as its corner.
    if (allowance >= kZero) {
      grown->type = MILL_BULL;
      grown->cornerRadius = allowance;
    } else {
      grown->cornerRadius = 0;
    }
  } else if (grown->type == MILL_BULL) {
    // The corner moves with the radius. Radius 5 and corner 2 become 4 and 1 at -1; at -3 the
    // corner would be -1, so the end turns flat with radius 2.
    const double corner = allowance + source->cornerRadius;
    if (corner < kZero) {
      grown->type = MILL_FLAT;
      grown->cornerRadius = 0;
    } else {
      grown->cornerRadius = corner;
    }
  }
  if (allowance > kSmall) {
    grown->fluteLength = source->overallLength + allowance;
    grown->shoulderLength = source->shoulderLength + allowance;
    grown->overallLength = source->overallLength + allowance;
  }
  return 0;
}

// Grows a tapered tool in place: the tip takes the allowance as a corner.
void GrowTapered(const MILLTOOL_t* source, double allowance, MILLTOOL_t* grown) {
  const double angle = MathDegToRad(source->taperAngle);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // The part of the allowance that widens the base radius, since the new corner arc meets the cone
  // at rho * cos(angle) from its centre.
  const double along = c * allowance;
  switch (source->type) {
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP:
      // The flat part of the tip stays and the allowance becomes its corner. Radius 3, allowance
      // 0.5 and 30 degrees give a base radius of 3 + 0.433 = 3.433, the same as DeriveTapered
      // would.
      if (allowance > kSmall) {
        grown->type = MILL_TAPER_BULL;
        grown->cornerRadius = allowance;
        grown->radius = source->radius;
        grown->fluteLength += allowance;
        grown->taperBaseRadius += along;
      }
      break;
    case MILL_TAPER_BALL:
    case MILL_TAPER_BULL:
      if (allowance > kSmall) {
        // The existing corner and the allowance share one centre, so the radii simply add up.
        grown->cornerRadius += allowance;
        grown->radius = source->radius;
        grown->taperBaseRadius += along;
        grown->fluteLength += allowance;
      }
      break;
    case MILL_TAPER_POINT:
      if (allowance >= kZero) {
        // A sharp point grown outward becomes a ball whose radius is the allowance, with no flat
        // part.
        grown->type = MILL_TAPER_BALL;
        grown->cornerRadius = allowance;
        grown->radius = 0;
        grown->taperBaseRadius = along;
        grown->fluteLength += allowance;
      } else {
        grown->cornerRadius = 0;
        grown->radius = 0;
        grown->taperBaseRadius = 0;
        grown->fluteLength -= along * (source->fluteTopRadius / source->fluteLength);
      }
      break;
    default: break;
  }
  // These follow from the corner, base radius and flute length, so they are recomputed after the
  // switch has settled those three. The relations are those of DeriveTapered.
  grown->cornerOuterRadius = (1 - c) * grown->cornerRadius + grown->taperBaseRadius;
  grown->cornerTopHeight = (1 - s) * grown->cornerRadius;
  grown->taperTan = std::tan(angle);
  grown->taperHeight = grown->fluteLength - grown->cornerTopHeight;
  grown->taperCos = c;
  grown->taperSin = s;
  grown->fluteTopRadius = grown->taperTan * grown->taperHeight + grown->taperBaseRadius;
  if (allowance > kSmall) {
    grown->shoulderLength = source->shoulderLength + allowance;
    grown->overallLength = source->overallLength + allowance;
  }
  if (allowance < kZero) {
    grown->neckDiameter += 2 * allowance;
    grown->shankDiameter += 2 * allowance;
  }
}

}  // namespace

// Works on ranges of type codes, so the order of the constants matters: any code from
// MILL_CONCAVE_RADIUS upwards keeps its type, and one outside the named cases is derived.
int32_t MToolTypeDerivesFromGeometry(int32_t type) {
  const bool fixed = type == MILL_NONE || type == MILL_RESERVED ||
                     (type >= MILL_STRAIGHT && type <= MILL_USER_PROFILE) || type >= MILL_CONCAVE_RADIUS;
  return fixed ? 0 : 1;
}

int32_t MToolInitFromGeometry(const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                              double fluteLength, double overallLength, double taperAngle, double tipAngle,
                              int32_t recessFlag, double recessSize, double neckDiameter, double shankDiameter,
                              double shoulderLength, const TRACE_t* userCurve, MILLTOOL_t* tool) {
  // The 0 for the type and the 0.0 for auxValue are fillers that FromGeometry does not read.
  ERR_PASS(FromGeometry({0, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle, tipAngle,
                         recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength, 0.0, userCurve},
                        false, tool));
  return 0;
}

int32_t MToolInitKeepType(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                          double fluteLength, double overallLength, double taperAngle, double tipAngle,
                          int32_t recessFlag, double recessSize, double neckDiameter, double shankDiameter,
                          double shoulderLength, double auxValue, const TRACE_t* userCurve, MILLTOOL_t* tool) {
  ERR_PASS(KeepType({type, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle, tipAngle,
                     recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength, auxValue, userCurve},
                    false, tool));
  return 0;
}

int32_t MToolSetFromGeometry(const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                             double fluteLength, double overallLength, double taperAngle, double tipAngle,
                             int32_t recessFlag, double recessSize, double neckDiameter, double shankDiameter,
                             double shoulderLength, const TRACE_t* userCurve, MILLTOOL_t* tool) {
  ERR_PASS(FromGeometry({0, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle, tipAngle,
                         recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength, 0.0, userCurve},
                        true, tool));
  return 0;
}

int32_t MToolSetKeepType(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                         double fluteLength, double overallLength, double taperAngle, double tipAngle,
                         int32_t recessFlag, double recessSize, double neckDiameter, double shankDiameter,
                         double shoulderLength, double auxValue, const TRACE_t* userCurve, MILLTOOL_t* tool) {
  ERR_PASS(KeepType({type, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle, tipAngle,
                     recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength, auxValue, userCurve},
                    true, tool));
  return 0;
}

// The type stands after recessSize here but first in MToolSet. Integers and doubles convert
// silently, so a call copied from one to the other can compile with shifted arguments.
int32_t MToolCreate(const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius, double fluteLength,
                    double overallLength, double taperAngle, double tipAngle, int32_t recessFlag, double recessSize,
                    int32_t type, double neckDiameter, double shankDiameter, double shoulderLength, double auxValue,
                    const TRACE_t* userCurve, MILLTOOL_t** tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MillToolPtr record = NewRecord();
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The record has an owner until release, so a failed init frees it and leaves *tool untouched.
  ERR_PASS(MToolTypeDerivesFromGeometry(type)
               ? MToolInitFromGeometry(name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle,
                                       tipAngle, recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength,
                                       userCurve, record.get())
               : MToolInitKeepType(type, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength,
                                   taperAngle, tipAngle, recessFlag, recessSize, neckDiameter, shankDiameter,
                                   shoulderLength, auxValue, userCurve, record.get()));
  // The derivation may have picked another type: a point requested with a diameter of 4 comes out
  // as a tip. The traces were already built with the derived type; only the field is put back.
  if (IsKeptTaperType(type)) record->type = type;
  *tool = record.release();
  return 0;
}

int32_t MToolSet(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                 double fluteLength, double overallLength, double taperAngle, double tipAngle, int32_t recessFlag,
                 double recessSize, double neckDiameter, double shankDiameter, double shoulderLength, double auxValue,
                 const TRACE_t* userCurve, MILLTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!MToolTypeDerivesFromGeometry(type)) {
    ERR_PASS(MToolSetKeepType(type, name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle,
                              tipAngle, recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength, auxValue,
                              userCurve, tool));
    return 0;
  }
  // The requested type has only chosen the path; the stored one follows from the new sizes, so an
  // edit can change it.
  ERR_PASS(MToolSetFromGeometry(name, unitsFlag, diameter, cornerRadius, fluteLength, overallLength, taperAngle,
                                tipAngle, recessFlag, recessSize, neckDiameter, shankDiameter, shoulderLength,
                                userCurve, tool));
  if (IsKeptTaperType(type)) tool->type = type;
  return 0;
}

int32_t MToolCreateTemporaryTapered(double taperAngle, const MILLTOOL_t* source, MILLTOOL_t** tool) {
  if (source == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (taperAngle <= 0 || source->taperAngle > kSmall) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The deriving path expects the flat part of the tip. Radius 5 with corner 2 gives 6, a flat end
  // the full 10 and a ball 0. The two tests snap nearly equal values, so no tiny flat is left
  // over.
  double tipDiameter = 2 * (source->radius - source->cornerRadius);
  if (std::fabs(source->cornerRadius) <= kSmall) {
    tipDiameter = 2 * source->radius;
  } else if (std::fabs(source->cornerRadius - source->radius) <= kSmall) {
    tipDiameter = 0;
  }
  MillToolPtr record = NewRecord();
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The flute length doubles as shoulder length to satisfy the creation check, and the zero neck
  // and shank become the flute top diameter. Recess and user curve of the source are not carried
  // over.
  ERR_PASS(MToolInitFromGeometry(u"Temporary", 0, tipDiameter, source->cornerRadius, source->fluteLength,
                                 source->overallLength, taperAngle, source->tipAngle, 0, 0, 0, 0, source->fluteLength,
                                 nullptr, record.get()));
  *tool = record.release();
  return 0;
}

int32_t MToolCopy(const MILLTOOL_t* source, MILLTOOL_t* target) {
  if (source == nullptr || target == nullptr) return ERR_BAD_ARGUMENT;
  // Both traces are duplicated before target is touched, so a failed copy leaves it intact. Its
  // former traces are overwritten, not freed; pass a record that owns none.
  TracePtr profile;
  TracePtr exactProfile;
  if (source->profile != nullptr) ERR_PASS(TraceCopy(source->profile, OwnedOut(profile)));
  if (source->exactProfile != nullptr) ERR_PASS(TraceCopy(source->exactProfile, OwnedOut(exactProfile)));
  *target = *source;
  target->profile = profile.release();
  target->exactProfile = exactProfile.release();
  target->id = UidGetNext();
  return 0;
}

int32_t MToolCreateOffset(const MILLTOOL_t* source, double allowance, MILLTOOL_t** tool) {
  if (source == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MillToolPtr grown = NewRecord();
  if (grown == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The copy brings its own traces and a fresh id. The growth below changes the numbers only; the
  // traces still show the source's outline.
  ERR_PASS(MToolCopy(source, grown.get()));
  if (std::fabs(source->taperAngle) <= kSmall) {
    ERR_PASS(GrowUntapered(source, allowance, grown.get()));
  } else {
    GrowTapered(source, allowance, grown.get());
  }
  grown->offsetAllowance = allowance;
  *tool = grown.release();
  return 0;
}

int32_t MToolFree(MILLTOOL_t** tool) {
  if (tool == nullptr || *tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The traces go first, because the record holds the pointers to them. Since the caller's pointer
  // is cleared at the end, a second call through it is refused.
  RingFree(&(*tool)->profile);
  RingFree(&(*tool)->exactProfile);
  AllocFree(*tool);
  *tool = nullptr;
  return 0;
}

// Sizes must match exactly, without the tolerance used for edits. Name, id, recess and traces are
// left out, and two null tools are not equal.
int32_t MToolIsEqual(const MILLTOOL_t* a, const MILLTOOL_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  const bool equal = a->units == b->units && a->type == b->type && a->radius == b->radius &&
                     a->cornerRadius == b->cornerRadius && a->fluteLength == b->fluteLength &&
                     a->overallLength == b->overallLength && a->taperAngle == b->taperAngle &&
                     a->tipAngle == b->tipAngle && a->auxValue == b->auxValue && a->numFlutes == b->numFlutes &&
                     a->neckDiameter == b->neckDiameter && a->shoulderLength == b->shoulderLength &&
                     a->shankDiameter == b->shankDiameter;
  return equal ? 1 : 0;
}

void MToolSetNeckDefaults(MILLTOOL_t* tool) {
  if (tool == nullptr) return;
  tool->coolant = 0;
  tool->neckDiameter = 2 * tool->radius;
}

// Run it once per record, as a second pass would subtract again and turn the angle back. For a
// tapered corner tool the base radius becomes the flat part: 5.866 with corner 1 at 30 degrees
// gives 5. A dovetail angle of 60 becomes 30.
void MToolUpgradeV6(MILLTOOL_t* tool) {
  if (tool == nullptr) return;
  tool->shankDiameter = 0;
  tool->shoulderLength = 0;
  switch (tool->type) {
    case MILL_TAPER_BALL:
    case MILL_TAPER_POINT: tool->radius = 0; break;
    case MILL_TAPER_BULL: tool->radius -= std::cos(MathDegToRad(tool->taperAngle)) * tool->cornerRadius; break;
    case MILL_DOVETAIL:
      tool->radius -= tool->cornerRadius;
      tool->taperAngle = 90 - tool->taperAngle;
      break;
    default: break;
  }
}

void MToolComputeShankSlope(MILLTOOL_t* tool) {
  if (tool == nullptr) return;
  tool->shankSlope = 0;
  // Besides skipping tools without a wider shank, this keeps the asin below valid: the edge then
  // lies farther from the origin than r, so the ratio stays under 1.
  if (tool->taperAngle != 0 || !(tool->shankDiameter > 2 * tool->radius)) return;
  const double shankRadius = tool->shankDiameter / 2;
  const double r = tool->radius;
  POINT3_t direction{};
  if (tool->type == MILL_FLAT) {
    // Shank radius 10, radius 5 and shoulder 12 give the direction (5, 12), of length 13, and so a
    // slope of 12 / 13 = 0.923.
    direction = {shankRadius - r, tool->shoulderLength, 0};
  } else if (tool->type == MILL_BALL || tool->type == MILL_BULL) {
    // The line from the shank edge that touches the rounded end.
    const double centreHeight = tool->type == MILL_BALL ? r : tool->cornerRadius;
    const POINT3_t edge{shankRadius, tool->shoulderLength - centreHeight, 0};
    const POINT3_t up{0, 0, 1};
    const POINT3_t origin{0, 0, 0};
    POINT3_t touch{};
    // A tangent to a circle of radius r from a point at distance d makes the angle asin(r / d)
    // with the line to the centre, so turning that line by this angle gives the tangent's
    // direction.
    MathRotatePointAboutLine(&origin, &edge, &up, std::asin(r / MathLength(edge)), &touch);
    direction = MathSub(edge, touch);
  } else {
    return;
  }
  if (MathNormalize(&direction) < 0) return;
  tool->shankSlope = std::fabs(direction.y);
}

int32_t MToolListAppend(MILLTOOL_t* tool, MILLTOOLNODE_t** list) {
  ERR_PASS(ToolNodesAppend(tool, &MILLTOOLNODE_t::tool, list));
  return 0;
}

int32_t MToolListFree(MILLTOOLNODE_t** list) {
  // MToolFree reports a node without a tool; the walk goes on.
  return ToolNodesFree(&MILLTOOLNODE_t::tool, MToolFree, list);
}

int32_t MToolListGetMaxId(const MILLTOOLNODE_t* list) {
  // The node walk is shared between tool kinds, so it gets the member that holds the tool and a
  // way to read its id.
  return ToolNodesMaxId(list, &MILLTOOLNODE_t::tool, [](const MILLTOOL_t* tool) { return tool->id; });
}
