/*
 * Turns the sizes of a drill into a full record: a type chosen from the tip, defaulted diameters
 * and an owned outline. DToolInit and DToolSet gather their arguments in a DrillGeometry, check
 * them, apply them to a copy of the record and build the outline there; the copy replaces the
 * caller's record only after that succeeds. Since the replaced record's outline is freed, a record
 * must be zeroed or already filled before it is set. The outline builders share one path: sizes
 * from the record, the head vertices, then points at negative X down to the tip at the origin,
 * converted to a trace at the end.
 */
#include "dtool.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "toolnodes.h"
#include "tooloutline.h"
#include "uid.h"
#include "ustr.h"

namespace {

constexpr double kSmall = 1e-6;
// An absolute tolerance: from 64 upwards neighbouring doubles lie at least 1.4e-14 apart, so there
// every difference counts as a change.
constexpr double kChanged = 1e-14;
constexpr double kOldTypeShift = DRILL_POINTED - DRILL_OLD_FIRST;

// The arguments of DToolInit and DToolSet.
struct DrillGeometry {
  // DToolInit and DToolSet fill these fields by position and eleven of them are doubles, so a new
  // order here still compiles; change both initialisers with it.
  const char16_t* name;
  int32_t unitsFlag;
  double diameter;
  double fluteLength;
  double overallLength;
  double tipAngle;
  double tipCode;
  double pilotDiameter;
  double neckDiameter;
  double shankDiameter;
  double shoulderLength;
  double sideAngle;
  double auxValue;
};

int32_t UnitsOfFlag(int32_t unitsFlag) { return unitsFlag != 0 ? 1 : 2; }

// Shared by Init and Set. A flute length of 0 passes, one equal to the overall length does not.
int32_t CheckLengths(const DrillGeometry& g) {
  if (g.overallLength <= 0 || g.fluteLength < 0 || g.fluteLength >= g.overallLength) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

// The type from the tip; the flat-tip codes are compared exactly.
int32_t TypeOf(double tipAngle, double tipCode, double pilotDiameter) {
  // The angle decides first, so tipCode matters only for flat tips and the pilot only for pointed
  // ones: angle 118 with pilot 6 gives DRILL_STEPPED, angle 0 with pilot 6 and code -1 gives
  // DRILL_NECKED_ALT.
  if (tipAngle != 0) return pilotDiameter != 0 ? DRILL_STEPPED : DRILL_POINTED;
  if (tipCode == 0) return DRILL_NECKED;
  if (tipCode == -1) return DRILL_NECKED_ALT;
  if (tipCode == -2) return DRILL_FLAT_ALT;
  return DRILL_FLAT;
}

// Stores the arguments and the derived values in work (cornerRadius and
// the outline are the caller's).
void Apply(const DrillGeometry& g, DRILLTOOL_t* work) {
  // Fields without an argument, such as numFlutes, comment and coolant, keep what work already
  // holds; both callers start from a copy of the drill, so its own values survive.
  UStrCopyField(work->name, DTOOL_NAME_LEN, g.name);
  work->units = UnitsOfFlag(g.unitsFlag);
  work->fluteLength = g.fluteLength;
  work->overallLength = g.overallLength;
  work->tipAngle = g.tipAngle;
  work->tipCode = g.tipCode;
  work->pilotDiameter = g.pilotDiameter;
  work->neckDiameter = g.neckDiameter;
  work->shankDiameter = g.shankDiameter;
  work->shoulderLength = g.shoulderLength;
  work->sideAngle = g.sideAngle;
  work->auxValue = g.auxValue;
  const double r = g.diameter / 2;
  work->radius = r;
  work->bodyRadius = r;
  work->tipRadius = r;
  work->type = TypeOf(g.tipAngle, g.tipCode, g.pilotDiameter);
  if (work->type == DRILL_STEPPED) work->neckDiameter = 2 * r;
  // The defaults need bodyRadius, so they come after it is set. With diameter 10, fluteLength 30
  // and 0 for the other sizes, shank and neck become 10 and the shoulder 30.
  if (work->shankDiameter <= kSmall) work->shankDiameter = 2 * work->bodyRadius;
  if (work->neckDiameter <= kSmall) work->neckDiameter = 2 * work->bodyRadius;
  if (work->shoulderLength <= work->fluteLength + kSmall) work->shoulderLength = work->fluteLength;
}

bool Moved(double a, double b) { return std::fabs(a - b) > kChanged; }

// Flag and stored units are numbered differently: flag 1 matches units 1, flag 0 matches units 2.
bool UnitsChange(int32_t unitsFlag, int32_t units) {
  return (unitsFlag == 1 && units == 2) || (unitsFlag == 0 && units == 1);
}

bool GeometryChanges(const DrillGeometry& g, const DRILLTOOL_t* drill) {
  // The arguments are compared as given with stored values that already have their defaults, so a
  // shank of 0 against a stored 10 counts as a change.
  return UnitsChange(g.unitsFlag, drill->units) || Moved(g.fluteLength, drill->fluteLength) ||
         Moved(g.tipAngle, drill->tipAngle) || Moved(g.tipCode, drill->tipCode) ||
         Moved(g.pilotDiameter, drill->pilotDiameter) || Moved(g.neckDiameter, drill->neckDiameter) ||
         Moved(g.shankDiameter, drill->shankDiameter) || Moved(g.shoulderLength, drill->shoulderLength) ||
         Moved(g.auxValue, drill->auxValue) || Moved(g.sideAngle, drill->sideAngle);
}

// Builds the outline of work (whose profile pointer is not freed) and, on
// success, commits work over the drill, freeing the drill's old outline.
int32_t BuildAndCommit(DRILLTOOL_t* work, DRILLTOOL_t* drill) {
  // work is a plain copy, so its pointer still leads to the drill's outline. DToolBuildProfile
  // frees what it finds there, which would leave the drill with a dangling pointer if the build
  // then failed.
  work->profile = nullptr;
  ERR_PASS(DToolBuildProfile(work));
  // Freed before the assignment overwrites the drill's pointer to it. Afterwards the drill owns
  // the outline built in work.
  RingFree(&drill->profile);
  *drill = *work;
  return 0;
}

int32_t Init(const DrillGeometry& g, DRILLTOOL_t* drill) {
  if (drill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckLengths(g));
  // Tests the shoulder as given: with fluteLength 30 a shoulder of 0 is refused here, while Set
  // accepts it and Apply raises it to 30.
  if (g.shoulderLength > g.overallLength || g.fluteLength > g.shoulderLength) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  DRILLTOOL_t work = *drill;
  Apply(g, &work);
  work.cornerRadius = 0;
  ERR_PASS(BuildAndCommit(&work, drill));
  drill->id = UidGetNext();
  return 0;
}

int32_t Set(const DrillGeometry& g, DRILLTOOL_t* drill) {
  if (drill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckLengths(g));
  // Must run before BuildAndCommit, which overwrites the stored values compared here.
  const bool changed = GeometryChanges(g, drill);
  DRILLTOOL_t work = *drill;
  Apply(g, &work);
  ERR_PASS(BuildAndCommit(&work, drill));
  if (changed) drill->id = UidGetNext();
  return 0;
}

// ---- Outlines ----

struct OutlineSizes {
  double overall;      // L
  double shoulder;     // Ls
  double flute;        // F
  double shankRadius;  // rs
  double tipTan;       // t
};

OutlineSizes SizesOf(const DRILLTOOL_t* drill) {
  OutlineSizes s{};
  s.overall = drill->overallLength;
  s.shoulder = drill->shoulderLength;
  // The smallest of the three, so the top of the cutting part never lies above the shoulder or the
  // upper end: 50, 40 and 30 give 30.
  s.flute = std::min({drill->overallLength, drill->shoulderLength, drill->fluteLength});
  s.shankRadius = drill->shankDiameter / 2;
  // The cone's height per unit of radius: a 118 degree point gives tan(31°), about 0.601. A tip
  // angle of 0 gives the tangent of 90 degrees, a huge number that the flat and necked builders do
  // not use.
  s.tipTan = std::tan(MathDegToRad((180 - drill->tipAngle) / 2));
  return s;
}

// The last argument makes the step at the shoulder face down when the shank is at least as wide as
// the body below it.
void AddHead(const OutlineSizes& s, double bodyRadius, TOOLOUTLINE_t* outline) {
  ToolOutlineAddHead(outline, s.overall, s.shankRadius, s.shoulder, bodyRadius, s.shankRadius >= bodyRadius);
}

// The outward normal of a cone face from (-radius, height) to the tip.
TOOLNORMAL_t ConeNormal(double radius, double height) { return ToolOutlineUnitNormal(-height, -radius); }

// The outward normal of a face from (upperX, upperZ) down to (lowerX, lowerZ).
TOOLNORMAL_t TaperNormal(double upperX, double upperZ, double lowerX, double lowerZ) {
  // The face direction (dx, dz) turned into (dz, -dx), which points away from the axis: from (-5,
  // 10) down to (-3, 0) it is (-10, -2) before scaling to unit length.
  return ToolOutlineUnitNormal(lowerZ - upperZ, -(lowerX - upperX));
}

int32_t Hand(const TOOLOUTLINE_t& outline, TRACE_t** profile) {
  ERR_PASS(ToolOutlineToTrace(&outline, profile));
  return 0;
}

}  // namespace

int32_t DToolInit(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength, double overallLength,
                  double tipAngle, double tipCode, double pilotDiameter, double neckDiameter, double shankDiameter,
                  double shoulderLength, double sideAngle, double auxValue, DRILLTOOL_t* drill) {
  const DrillGeometry g{name,          unitsFlag,    diameter,      fluteLength,    overallLength, tipAngle, tipCode,
                        pilotDiameter, neckDiameter, shankDiameter, shoulderLength, sideAngle,     auxValue};
  ERR_PASS(Init(g, drill));
  return 0;
}

int32_t DToolCreate(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength, double overallLength,
                    double tipAngle, double tipCode, double pilotDiameter, double neckDiameter, double shankDiameter,
                    double shoulderLength, double sideAngle, double auxValue, DRILLTOOL_t** drill) {
  if (drill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory gives DToolInit a null outline pointer and leaves the fields it has no argument
  // for at 0.
  auto* record = static_cast<DRILLTOOL_t*>(AllocZeroed(1, sizeof(DRILLTOOL_t)));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t status =
      DToolInit(name, unitsFlag, diameter, fluteLength, overallLength, tipAngle, tipCode, pilotDiameter, neckDiameter,
                shankDiameter, shoulderLength, sideAngle, auxValue, record);
  // The caller has not seen the record yet, so it is freed here before the status is passed on.
  if (status < 0) {
    DToolFree(&record);
    ERR_PASS(status);
  }
  *drill = record;
  return 0;
}

int32_t DToolSet(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength, double overallLength,
                 double tipAngle, double tipCode, double pilotDiameter, double neckDiameter, double shankDiameter,
                 double shoulderLength, double sideAngle, double auxValue, DRILLTOOL_t* drill) {
  // name may point into the drill itself, as it does when the archive re-sets a record: Apply
  // copies it into the work record while the drill is still intact.
  const DrillGeometry g{name,          unitsFlag,    diameter,      fluteLength,    overallLength, tipAngle, tipCode,
                        pilotDiameter, neckDiameter, shankDiameter, shoulderLength, sideAngle,     auxValue};
  ERR_PASS(Set(g, drill));
  return 0;
}

int32_t DToolCopy(const DRILLTOOL_t* source, DRILLTOOL_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* profile = nullptr;
  // Copied first, so that a failure returns before destination is touched.
  if (source->profile != nullptr) ERR_PASS(TraceCopy(source->profile, &profile));
  *destination = *source;
  // The assignment brought over source's pointer; without this line both records would own the
  // same outline and it would be freed twice.
  destination->profile = profile;
  destination->id = UidGetNext();
  return 0;
}

int32_t DToolFree(DRILLTOOL_t** drill) {
  if (drill == nullptr || *drill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RingFree(&(*drill)->profile);
  AllocFree(*drill);
  *drill = nullptr;
  return 0;
}

int32_t DToolIsEqual(const DRILLTOOL_t* a, const DRILLTOOL_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Texts, ids, auxValue, coolant, zOffset and the register numbers do not count, so drills that
  // differ only in those are equal.
  const bool equal = a->units == b->units && a->type == b->type && a->radius == b->radius &&
                     a->cornerRadius == b->cornerRadius && a->fluteLength == b->fluteLength &&
                     a->overallLength == b->overallLength && a->sideAngle == b->sideAngle &&
                     a->tipAngle == b->tipAngle && a->tipCode == b->tipCode && a->numFlutes == b->numFlutes &&
                     a->pilotDiameter == b->pilotDiameter && a->neckDiameter == b->neckDiameter &&
                     a->shoulderLength == b->shoulderLength && a->shankDiameter == b->shankDiameter;
  return equal ? 1 : 0;
}

void DToolUpgradeOldType(DRILLTOOL_t* drill) {
  // The shift is 20 - 10 = 10, so an old 12 becomes 22. A code already in the new range is left
  // alone.
  if (drill->type >= DRILL_OLD_FIRST && drill->type <= DRILL_OLD_LAST) {
    drill->type += static_cast<int32_t>(kOldTypeShift);
  }
  // These resets apply whatever the type, so a call on a current stepped drill would lose its
  // pilot. The outline is not rebuilt here.
  drill->units = 1;
  drill->coolant = 0;
  drill->pilotDiameter = 0;
  drill->auxValue = 0;
  drill->neckDiameter = 2 * drill->radius;
}

int32_t DToolClearShank(DRILLTOOL_t* drill) {
  // Re-set the drill before building an outline from it: SizesOf takes the minimum with
  // shoulderLength, so a shoulder of 0 would put the flute top at 0.
  drill->shankDiameter = 0;
  drill->shoulderLength = 0;
  return 0;
}

int32_t DToolGetCutWidth(const DRILLTOOL_t* drill, double depth, double* width) {
  if (drill == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (width == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // With radius 5 and depth 2, rise is 3 and the width 2·sqrt(25 - 9) = 8. At depth 12 rise is -7
  // and the radicand -24, which the clamp turns into a width of 0 instead of a NaN.
  const double r = drill->radius;
  const double rise = r - depth;
  *width = 2 * std::sqrt(std::max(r * r - rise * rise, 0.0));
  return 0;
}

// ---- Lists ----

int32_t DToolListAppend(DRILLTOOL_t* drill, DRILLTOOLNODE_t** list) {
  ERR_PASS(ToolNodesAppend(drill, &DRILLTOOLNODE_t::drill, list));
  return 0;
}

int32_t DToolListFree(DRILLTOOLNODE_t** list) {
  // DToolFree reports a node without a drill; the walk goes on.
  return ToolNodesFree(&DRILLTOOLNODE_t::drill, DToolFree, list);
}

int32_t DToolListGetMaxId(const DRILLTOOLNODE_t* list) {
  return ToolNodesMaxId(list, &DRILLTOOLNODE_t::drill, [](const DRILLTOOL_t* d) { return d->id; });
}

// ---- Outlines ----

int32_t DToolBuildProfile(DRILLTOOL_t* drill) {
  if (drill == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The old outline goes before the new one is tried, so a direct call that fails loses it;
  // BuildAndCommit avoids this by building on its copy.
  RingFree(&drill->profile);
  switch (drill->type) {
    case DRILL_POINTED: ERR_PASS(DToolProfilePointed(drill, &drill->profile)); break;
    case DRILL_FLAT:
    case DRILL_FLAT_ALT: ERR_PASS(DToolProfileFlat(drill, &drill->profile)); break;
    case DRILL_NECKED:
    case DRILL_NECKED_ALT: ERR_PASS(DToolProfileNecked(drill, &drill->profile)); break;
    case DRILL_STEPPED: ERR_PASS(DToolProfileStepped(drill, &drill->profile)); break;
    // Also reached by the old codes 10..13: the result is 0 and the drill simply has no outline.
    default: break;
  }
  return 0;
}

// As in the other builders, a corner is added twice, once with the normal of each adjoining face,
// so that the edge stays sharp instead of sharing one normal.
int32_t DToolProfilePointed(const DRILLTOOL_t* drill, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const double body = drill->bodyRadius;
  const double r = drill->radius;
  // Radius 5 with a 118 degree point gives a cone about 3.0 high.
  const double coneHeight = r * s.tipTan;
  TOOLOUTLINE_t outline{};
  AddHead(s, body, &outline);
  ToolOutlineAdd(&outline, -body, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -r, coneHeight, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -r, coneHeight, ConeNormal(r, coneHeight));
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}

int32_t DToolProfileFlat(const DRILLTOOL_t* drill, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const double body = drill->bodyRadius;
  const double tip = drill->tipRadius;
  TOOLOUTLINE_t outline{};
  AddHead(s, body, &outline);
  ToolOutlineAdd(&outline, -body, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  // The wall runs from the body radius at F to tipRadius at height 0; Apply sets both to the same
  // radius, which makes it vertical.
  ToolOutlineAdd(&outline, -tip, 0, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -tip, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}

int32_t DToolProfileNecked(const DRILLTOOL_t* drill, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const double neck = drill->neckDiameter / 2;
  const double body = drill->bodyRadius;
  TOOLOUTLINE_t outline{};
  // The head ends at the neck radius, not the body radius. The ledge at F faces up, since the body
  // below is meant to be the wider part; with the default neck it has no width.
  AddHead(s, neck, &outline);
  ToolOutlineAdd(&outline, -neck, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -neck, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -body, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -body, s.flute, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -body, 0, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -body, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}

int32_t DToolProfileStepped(const DRILLTOOL_t* drill, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const double body = drill->radius;
  const double pilot = drill->pilotDiameter / 2;
  const double pilotHeight = pilot * s.tipTan;
  // Keeps the step from dropping below the top of the pilot's cone. Pilot 6 at 118 degrees has a
  // cone about 1.8 high: F = 20 puts the step at 20, F = 1 puts it at 1.8 and the pilot's straight
  // part shrinks to nothing.
  const double stepHeight = std::max(pilotHeight, s.flute);
  TOOLOUTLINE_t outline{};
  ToolOutlineAddHead(&outline, s.overall, s.shankRadius, s.shoulder, body, true);
  ToolOutlineAdd(&outline, -body, stepHeight, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -body, stepHeight, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, -pilot, stepHeight, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, -pilot, stepHeight, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -pilot, pilotHeight, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -pilot, pilotHeight, ConeNormal(pilot, pilotHeight));
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}

// The two radii come from the caller; the lengths and the shank come from the record. Both ends of
// the taper carry the same normal, so the face is flat in section.
int32_t DToolProfileTaperedEnd(const DRILLTOOL_t* drill, double bodyRadius, double endRadius, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const TOOLNORMAL_t taper = TaperNormal(-bodyRadius, s.flute, -endRadius, 0);
  TOOLOUTLINE_t outline{};
  AddHead(s, bodyRadius, &outline);
  ToolOutlineAdd(&outline, -bodyRadius, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -bodyRadius, s.flute, taper);
  ToolOutlineAdd(&outline, -endRadius, 0, taper);
  ToolOutlineAdd(&outline, -endRadius, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}

// The head must be wider than the body for the ledge at F to face up. Head 8, body 5 and F = 10
// give a taper from (-8, 10) back to (-5, 0).
int32_t DToolProfileFlaredHead(const DRILLTOOL_t* drill, double bodyRadius, double headRadius, TRACE_t** profile) {
  const OutlineSizes s = SizesOf(drill);
  const TOOLNORMAL_t taper = TaperNormal(-headRadius, s.flute, -bodyRadius, 0);
  TOOLOUTLINE_t outline{};
  AddHead(s, bodyRadius, &outline);
  ToolOutlineAdd(&outline, -bodyRadius, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -bodyRadius, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -headRadius, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -headRadius, s.flute, taper);
  ToolOutlineAdd(&outline, -bodyRadius, 0, taper);
  ToolOutlineAdd(&outline, -bodyRadius, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(Hand(outline, profile));
  return 0;
}
