/*
 * Turns motion records into the numbers and texts of post variables and marks as pending those
 * that are due for output. A coordinate or feed is scaled and rounded, then compared with what its
 * variable still holds, and only afterwards stored, so the comparison has to come before the
 * store. The handlers meet in the slot index: PostSetPosition leaves the NEXT, CURR and absolute
 * values that the arc centre words and polar values read, and PostGetMotionCode reads back the
 * motion text set by the rapid, feed and arc handlers. The marker handler instead follows the
 * motion kind from marker to marker to place the cut macros, and the cycle look-ahead edits the
 * record list itself.
 */
#include "postmotion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cls.h"
#include "clsmotion.h"
#include "file.h"
#include "mathutil.h"
#include "postline.h"
#include "postslot.h"
#include "postvar.h"
#include "postwriters.h"
#include "pwr.h"

namespace {

using View = std::u16string_view;
using namespace std::string_view_literals;

// Looks at the first character only, so "1" and "10" both switch the offset on; an unset variable
// leaves it off.
bool ToolLengthOffsetsZ() {
  const char* value = std::getenv("TXPOST_ZOFFSETBYTOOLLENGTH");
  return value != nullptr && value[0] == '1';
}

// Compares the bytes, not the numbers: +0 and -0 count as different here although == calls them
// equal, so text made for one is not reused for the other.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The variable that last took a value with PostSetMotionNumber while one
// axis of a position is set: the next, absolute and work-coordinate
// variables mostly take the same value, whose text is made once.
struct LastMotionNumber {
  const POSTVAR_t* var = nullptr;
  double value = 0;
};

void SetMotionNumber(POSTVAR_t* var, double value, const POSTDEF_t& def, LastMotionNumber* last) {
  if (var == nullptr) return;
  // On a match last keeps pointing at the earlier variable, which still holds this value. Nothing
  // may overwrite that variable while last is in use, or the copy would carry the wrong number.
  if (last->var != nullptr && SameBits(last->value, value)) {
    PostVarCopyNumber(var, last->var);
    return;
  }
  PostSetMotionNumber(var, value, def);
  *last = {var, value};
}

// NEXT (or NEXT_WCS) of one axis takes a new value when it changed by more
// than the change tolerance, or whenever every coordinate is to be output.
int UpdateNext(int nextSlot, int absSlot, int nonModalSlot, double value, bool outputAll, const bool* force,
               const POSTDEF_t& def, POSTVAR_t** index, LastMotionNumber* last) {
  // Without a NEXT variable the absolute one is not updated either, and the axis counts as not
  // output.
  POSTVAR_t* next = PostSlot(index, nextSlot);
  if (next == nullptr) return 0;
  POSTVAR_t* absolute = PostSlot(index, absSlot);
  // The absolute variable is the memory for the change test, because NEXT holds only an increment
  // in incremental mode.
  const double previous = absolute != nullptr ? absolute->DoubleValue : 0.0;
  // With a previous value of 10 and a new one of 12.5, incremental mode puts 2.5 in NEXT while the
  // absolute variable gets 12.5.
  const double output = def.GENERAL_Mode == 1 ? value - previous : value;
  const double tolerance = PostChangeTolerance(def.MOTION_NumOfDecimalPlaces);
  // The absolute value stays put while an axis counts as unchanged, so small moves add up instead
  // of getting lost: with a tolerance of 0.001, two steps of 0.0006 are skipped once and then
  // output as 0.0012.
  if (outputAll || def.GENERAL_ModalXYZ == 0 || std::fabs(value - previous) > tolerance) {
    PostVarMarkPending(next);
    SetMotionNumber(next, output, def, last);
    SetMotionNumber(absolute, value, def, last);
    if (POSTVAR_t* nonModal = PostSlot(index, nonModalSlot)) TabCopyValue(nonModal, next);
    return 1;
  }
  if (force != nullptr && *force) {
    // An increment output again would move the tool again: in incremental
    // mode an unchanged axis is output as the increment it now is (0).
    if (def.GENERAL_Mode == 1) {
      SetMotionNumber(next, output, def, last);
      if (POSTVAR_t* nonModal = PostSlot(index, nonModalSlot)) TabCopyValue(nonModal, next);
    }
    // In absolute mode the variable needs no new number: it is only made due again with the value
    // it last took.
    PostVarMarkPending(next);
    return 1;
  }
  // Clears a mark left from an earlier position, so that an unchanged axis is not output.
  PostVarMarkDone(next);
  return 0;
}

// Matches the two plain arc texts only; helix and spiral codes are not taken as arcs here.
bool IsArcCode(View code) { return code == u"[CCW_ARC]"sv || code == u"[CW_ARC]"sv; }

// "[NEXT_NONMDL_L]" and "[NEXT_NONMDL_E]": the distance of the output point
// from the Z axis and its accumulated angle about it.
void SetPolarValues(int positionSeen, const POSTDEF_t& def, POSTVAR_t** index) {
  // Before any position has been seen the reference is the positive X axis, so the first angle is
  // measured from there.
  const POINT3_t previous =
      positionSeen != 0 ? POINT3_t{PostSlotValue(index, SLOT_CURR_X, 0), PostSlotValue(index, SLOT_CURR_X + 1, 0), 0}
                        : POINT3_t{1, 0, 0};
  const POINT3_t next{PostSlotValue(index, SLOT_NEXT_X, 0), PostSlotValue(index, SLOT_NEXT_Y, 0), 0};
  const double angleScale = def.GENERALMOTION_ScaleFactor;
  // The slot holds the scaled angle, so the scale is divided out before the turn is added and
  // multiplied in again on storing. The sum is not wrapped at a full circle.
  double angle = PostSlotValue(index, SLOT_NEXT_NONMDL_E, 0) / angleScale;
  POINT3_t normal{0, 0, -1};
  // For a straight move the Z sign of the cross product tells the turning sense. For a plain arc
  // the normal stays at -Z, so its turn is always subtracted below.
  if (!IsArcCode(PostVarText(PostSlot(index, SLOT_G_CODE)))) normal = MathCross(previous, next);
  // A point on the Z axis, or two points on one ray from it, give no normal; the accumulated angle
  // then stays as it was.
  if (MathLength(normal) >= 1e-14) {
    normal = MathScale(normal, 1.0 / MathLength(normal));
    double turn = 0;
    // The normal was checked above; a zero move turns by 0.
    (void)MathAngleBetweenVectors(&previous, &next, &normal, &turn);
    angle += normal.z < 0 ? -turn : turn;
  }
  const int decimals = def.MOTION_NumOfDecimalPlaces;
  const double radius = std::sqrt(next.x * next.x + next.y * next.y) * def.MOTION_ScaleFactorX * PostUnitScale(index);
  PostSetMotionNumber(PostSlot(index, SLOT_NEXT_NONMDL_L), MathRoundToDecimals(radius, decimals), def);
  PostSetMotionNumber(PostSlot(index, SLOT_NEXT_NONMDL_E), MathRoundToDecimals(angle * angleScale, decimals), def);
}

// Rounds a feed to the definition's decimals and keeps it within its limits;
// each limit goes to the listing with its note.
struct FeedLimits {
  const POSTDEF_t& def;
  FILE* listing;

  // Compares the feed as given, so the caller rounds it first. With limits of 10 and 1000, a feed
  // of 1200 gives 1000 and one of 5 gives 10. The flag is only ever raised, so the caller must
  // start it at false.
  double Limit(double feed, const char16_t* note, bool* limited) const {
    double bound = feed;
    if (feed > def.FEEDRATE_HighValue) {
      bound = def.FEEDRATE_HighValue;
    } else if (feed < def.FEEDRATE_LowValue) {
      bound = def.FEEDRATE_LowValue;
    } else {
      // A feed within the limits, the bounds included, leaves before the note is written and the
      // flag set.
      return feed;
    }
    if (listing != nullptr) FileWPrintf(listing, note, feed, bound);
    if (limited != nullptr) *limited = true;
    return bound;
  }
};

// A new feed value: pending block when it changed (or feeds are not modal).
bool FeedChanged(double feed, const POSTVAR_t* var, const POSTDEF_t& def, int decimals) {
  // Reads the number still stored in var, which must not be null, so it has to run before the new
  // feed is set. Unlike the test for coordinates, a difference of exactly the tolerance counts as
  // a change.
  return std::fabs(feed - var->DoubleValue) >= PostChangeTolerance(decimals) || def.GENERAL_ModalFeedrate == 0;
}

void SetFeedUnitsCode(View unit, const POSTDEF_t& def, POSTVAR_t** index) {
  POSTVAR_t* code = PostSlot(index, SLOT_FEEDRATE_UNITS_CODE);
  if (code == nullptr) return;
  // Any unit other than these two, an unknown one included, gets the per-minute code.
  const bool perRevolution = unit == u"MMPR" || unit == u"IPR";
  PostVarSetText(code, perRevolution ? PostFieldView(def.FEEDRATE_UnitsPerRevolution)
                                     : PostFieldView(def.FEEDRATE_UnitsPerMinute));
}

// The principal plane of an arc axis: 0 XY, 1 ZX, 2 YZ; -1 for none.
int ArcPlane(const POINT3_t& axis) {
  // Absolute values make the plane independent of the axis direction: (0, 0, -1) is XY just like
  // (0, 0, 1), while (0, 0.7, 0.7) has two large components and gives -1. The limits are absolute,
  // as the axis is not normalised here.
  const double i = std::fabs(axis.x);
  const double j = std::fabs(axis.y);
  const double k = std::fabs(axis.z);
  if (i > 1e-5 && j < 2e-5 && k < 2e-5) return 2;
  if (j > 1e-5 && i < 2e-5 && k < 2e-5) return 1;
  if (k > 1e-5 && i < 2e-5 && j < 2e-5) return 0;
  return -1;
}

View PlaneCode(const POSTDEF_t& def, int plane) {
  switch (plane) {
    case 0: return PostFieldView(def.CIRCLE_XYPlaneCode);
    case 1: return PostFieldView(def.CIRCLE_ZXPlaneCode);
    // Takes plane 2, which is also what SetArcPlane passes for an arc without a principal plane.
    default: return PostFieldView(def.CIRCLE_YZPlaneCode);
  }
}

// The product of the scale factors of the plane an axis turns in: a
// negative one mirrors the arc.
double PlaneScaleSign(const POINT3_t& axis, const POSTDEF_t& def) {
  // PostSetArc uses only the sign. For an axis along Z, factors -1 and 1 give -1 and reverse the
  // arc; -1 and -1 give 1, a half turn of the plane that keeps the sense. An axis with several
  // components uses the XY product.
  const bool iOff = std::fabs(axis.x) > 1e-6;
  const bool jOff = std::fabs(axis.y) > 1e-6;
  const bool kOff = std::fabs(axis.z) > 1e-6;
  if (iOff && !jOff && !kOff) return def.MOTION_ScaleFactorY * def.MOTION_ScaleFactorZ;
  if (jOff && !iOff && !kOff) return def.MOTION_ScaleFactorZ * def.MOTION_ScaleFactorX;
  return def.MOTION_ScaleFactorX * def.MOTION_ScaleFactorY;
}

const char16_t* ArcCode(int arcFlags, bool counterClockwise) {
  // Helix is tested first, so it wins when both flags are set.
  if ((arcFlags & POST_ARC_HELIX) != 0) return counterClockwise ? u"[HELIX_CCW_ARC]" : u"[HELIX_CW_ARC]";
  if ((arcFlags & POST_ARC_SPIRAL) != 0) return counterClockwise ? u"[SPIRAL_CCW_ARC]" : u"[SPIRAL_CW_ARC]";
  return counterClockwise ? u"[CCW_ARC]" : u"[CW_ARC]";
}

void SetArcPlane(const CLSCIRCLE_t& arc, POSTDEF_t& def, POSTVAR_t** index, FILE* listing) {
  const int principal = ArcPlane(arc.axis);
  const int plane = principal < 0 ? 2 : principal;
  if (POSTVAR_t* code = PostSlot(index, SLOT_CIR_PLANE)) {
    PostVarSetText(code, PlaneCode(def, plane));
    // The definition remembers the plane only when the plane variable exists, so the two stay in
    // step.
    def.CIRCLE_CurrentPlane = plane;
  }
  if (principal < 0) {
    // Written in the YZ plane such an arc is wrong: the run must report it
    // (skew arcs are to be linearised before posting).
    PostVarCount(PostSlot(index, SLOT_TRANS_ERROR));
    if (listing != nullptr) FileWPrintf(listing, u"Arc not in a principal plane\n\n");
  }
}

// I, J or K of one axis as CIRCLE_ArcCenterCoordinate asks; false for a
// mode that sets nothing.
bool CenterWord(int axis, double centre, double unitScale, bool scalesDiffer, const POSTDEF_t& def, POSTVAR_t** index,
                double* word) {
  const int decimals = def.MOTION_NumOfDecimalPlaces;
  const double scale = PostAxisScale(def, axis);
  double offset = axis == POST_AXIS_Z ? PostSlotValue(index, SLOT_TOOL_ZOFFSET, 0) : 0.0;
  // The centre as it is output: scaled, with the tool offset added for Z alone. It goes to the
  // CENTER variable in every mode, even one that sets no I, J or K.
  const double h = MathRoundToDecimals(scale * centre * unitScale + offset, decimals);
  PostSetMotionNumber(PostSlot(index, SLOT_CENTER_X + axis), h, def);
  // The last absolute position serves as the start of the arc, so the arc must be handled before
  // its end position is set.
  const double start = PostSlotValue(index, SLOT_NEXT_ABS_X + axis, 0);
  const double t = MathRoundToDecimals(start / scale, decimals);
  // When the axis scales differ in size, the distance is taken without them. For scale 2, centre
  // 10 and an output start of 8, t is 4 and w is 10, so mode 1 gives 6; with equal scales it is 20
  // - 8 = 12.
  const double w = MathRoundToDecimals(unitScale * centre, decimals);
  // With scale 1, centre 4 and start 10, mode 0 gives the absolute centre 4, mode 1 gives -6 from
  // start to centre, mode 2 gives 6, and mode 3 the unsigned 6.
  switch (def.CIRCLE_ArcCenterCoordinate) {
    case 0: *word = h; return true;
    case 1: *word = scalesDiffer ? w - t : h - start; return true;
    case 2: *word = scalesDiffer ? t - w : start - h; return true;
    case 3: *word = scalesDiffer ? std::fabs(t - w) : std::fabs(start - h); return true;
    default: return false;
  }
}

void SetArcRadius(int arcFlags, const CLSCIRCLE_t& arc, int radiusUnscaled, const POSTDEF_t& def, POSTVAR_t** index,
                  double tolerance) {
  POSTVAR_t* radiusVar = PostSlot(index, SLOT_NEXT_R);
  if (radiusVar == nullptr) return;
  // Formats 0 and 2 take a radius for every arc; in the others only an arc with a helix or spiral
  // flag sets one.
  if (def.CIRCLE_Format != 0 && def.CIRCLE_Format != 2 && arcFlags == 0) return;
  double radius = PostUnitScale(index) * arc.radius;
  // The flag leaves out the X factor only; the unit scale applies either way. The absolute value
  // keeps a mirrored X from turning the radius negative.
  if (radiusUnscaled == 0) radius *= std::fabs(def.MOTION_ScaleFactorX);
  radius = MathRoundToDecimals(radius, def.MOTION_NumOfDecimalPlaces);
  // The sign carries the axis direction: a radius of 5 about (0, 0, -1) becomes -5. It is applied
  // before the change test, so a reversed arc of the same size counts as a change.
  if (def.CIRCLE_SignedRadius != 0 && arc.axis.x + arc.axis.y + arc.axis.z < 0) radius = -radius;
  if (std::fabs(radius - radiusVar->DoubleValue) > tolerance || def.CIRCLE_Modal == 0) {
    for (int slot : {SLOT_NEXT_R, SLOT_NEXT_NONMDL_R}) {
      POSTVAR_t* var = PostSlot(index, slot);
      PostSetMotionNumber(var, radius, def);
      PostVarMarkPending(var);
    }
  }
  // These take the radius even when it did not change, as they stand outside the modal test above.
  if ((arcFlags & POST_ARC_HELIX) != 0) {
    PostSetMotionNumber(PostSlot(index, SLOT_HELIX_RADIUS), radius, def);
  } else if ((arcFlags & POST_ARC_SPIRAL) != 0) {
    PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_END_RADIUS), radius, def);
  }
}

// Lead and length (or depth) of a helix or spiral in output units.
struct HelixValues {
  double lead;
  double total;
  double revolutions;  // 0 for a lead too small to divide by
};

HelixValues ScaledHelix(const CLSHELIX_t& helix, const POSTDEF_t& def, POSTVAR_t** index) {
  const double scale = std::fabs(def.MOTION_ScaleFactorX) * PostUnitScale(index);
  const int decimals = def.MOTION_NumOfDecimalPlaces;
  // Revolutions come from the unscaled values, since the common scale cancels out and rounding
  // would falsify the ratio: a total of 10 with a lead of 4 gives 2.5. A negative lead also falls
  // under the limit and gives 0.
  return {MathRoundToDecimals(scale * helix.lead, decimals), MathRoundToDecimals(scale * helix.total, decimals),
          helix.lead > 1e-6 ? helix.total / helix.lead : 0.0};
}

}  // namespace

int PostSetAxisValues(int axis, double first, double second, int positionSeen, const bool* force, const POSTDEF_t& def,
                      POSTVAR_t** index) {
  // The axis is added to slot numbers below, so a value out of range would reach some other
  // variable.
  if (axis < POST_AXIS_X || axis > POST_AXIS_Z) return 0;
  LastMotionNumber last;
  POSTVAR_t* start = PostSlot(index, SLOT_START_X + axis);
  // A pending START variable is waiting for the first position; marking it done keeps later
  // positions from overwriting it. The WCS start follows this mark, not its own.
  if (PostVarIsPending(start)) {
    PostVarMarkDone(start);
    SetMotionNumber(start, first, def, &last);
    POSTVAR_t* startWcs = PostSlot(index, SLOT_START_X_WCS + axis);
    PostVarMarkDone(startWcs);
    SetMotionNumber(startWcs, second, def, &last);
  }
  // CURR holds the output before this position.
  for (int offset : {0, SLOT_NEXT_X_WCS - SLOT_NEXT_X}) {
    POSTVAR_t* current = PostSlot(index, SLOT_CURR_X + offset + axis);
    const POSTVAR_t* next = PostSlot(index, SLOT_NEXT_X + offset + axis);
    if (current != nullptr && next != nullptr) TabCopyValue(current, next);
  }
  const bool outputAll = positionSeen == 0;
  int count = UpdateNext(SLOT_NEXT_X + axis, SLOT_NEXT_ABS_X + axis, SLOT_NEXT_NONMDL_X + axis, first, outputAll, force,
                         def, index, &last);
  // Passing the same last on lets the WCS variables copy the text made for the position when both
  // points agree.
  count += UpdateNext(SLOT_NEXT_X_WCS + axis, SLOT_NEXT_ABS_X_WCS + axis, SLOT_NEXT_NONMDL_X_WCS + axis, second,
                      outputAll, force, def, index, &last);
  return count;
}

int PostSetPosition(const CLSGOTO_t* position, double zScale, int positionSeen, const POSTDEF_t* def, POSTVAR_t** index,
                    const bool* force) {
  if (!PostReady(def, index) || position == nullptr) return 0;
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  const double unitScale = PostUnitScale(index);
  const POINT3_t second{position->reserved[0], position->reserved[1], position->reserved[2]};
  double zOffset = PostSlotValue(index, SLOT_TOOL_ZOFFSET, 0);
  // Adding a tool length of +0 changes no offset but -0: the environment is
  // asked only when the sum can differ.
  const double toolLength = PostSlotValue(index, SLOT_TOOL_LENGTH, 0);
  const bool lengthChangesNothing = SameBits(toolLength, 0.0) && !std::signbit(zOffset);
  if (!lengthChangesNothing && ToolLengthOffsetsZ()) zOffset += toolLength;
  int count = 0;
  for (int axis = POST_AXIS_X; axis <= POST_AXIS_Z; ++axis) {
    const double scale = PostAxisScale(*def, axis);
    double first = scale * PostAxisComponent(position->point, axis) * unitScale;
    double other = scale * PostAxisComponent(second, axis) * unitScale;
    if (axis == POST_AXIS_Z) {
      // The offset is added after the unit and axis factors but is multiplied by zScale: a scaled
      // Z of 10 with an offset of 5 and a zScale of 2 gives 30.
      first = (first + zOffset) * zScale;
      other = (other + zOffset) * zScale;
    }
    // Rounding comes first, so the change test compares numbers as they will be output.
    count += PostSetAxisValues(axis, MathRoundToDecimals(first, decimals), MathRoundToDecimals(other, decimals),
                               positionSeen, force, *def, index);
  }
  // Has to follow the loop, which has just moved the old X and Y to CURR and set the new ones in
  // NEXT.
  SetPolarValues(positionSeen, *def, index);
  return count;
}

int PostSetRapid(const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index)) return 0;
  PostVarSetText(PostSlot(index, SLOT_G_CODE), u"[RAPID]");
  const int decimals = def->FEEDRATE_NumOfDecimalPlaces;
  const double feed = MathRoundToDecimals(def->FEEDRATE_HighValue, decimals);
  POSTVAR_t* block = PostSlot(index, SLOT_FEEDRATE_BLK);
  if (POSTVAR_t* feedVar = PostSlot(index, SLOT_FEEDRATE)) {
    // Either feed alone can make the shared feed block due; the test runs before the store, which
    // would make the difference 0.
    if (FeedChanged(feed, feedVar, *def, decimals)) PostVarMarkPending(block);
    PostSetFeedNumber(feedVar, feed, *def);
  }
  if (POSTVAR_t* zFeedVar = PostSlot(index, SLOT_ZFEEDRATE)) {
    const double zFeed = MathRoundToDecimals(feed * def->FEEDRATE_ZScaleFactor, decimals);
    if (FeedChanged(zFeed, zFeedVar, *def, decimals)) PostVarMarkPending(block);
    PostSetFeedNumber(zFeedVar, zFeed, *def);
  }
  return 1;
}

int PostSetFeed(const CLSFEDRAT_t* feed, const POSTDEF_t* def, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index) || feed == nullptr) return 0;
  POSTVAR_t* motion = PostSlot(index, SLOT_G_CODE);
  const POSTVAR_t* lastMode = PostSlot(index, SLOT_BEF_URMODE);
  // Brings back the mode text kept in the BEF_URMODE variable, so a feed after a rapid does not
  // leave the rapid code standing. The test for -1 comes next because it must override this.
  if (motion != nullptr && lastMode != nullptr) PostVarSetText(motion, PostVarText(lastMode));
  if (std::fabs(feed->feed + 1) <= 1e-14) PostVarSetText(motion, u"[RAPID]");

  const FeedLimits limits{*def, listing};
  const double unitScale = PostUnitScale(index);
  const int decimals = def->FEEDRATE_NumOfDecimalPlaces;
  POSTVAR_t* block = PostSlot(index, SLOT_FEEDRATE_BLK);
  int due = 0;
  double limited = feed->feed;
  if (POSTVAR_t* feedVar = PostSlot(index, SLOT_FEEDRATE)) {
    const double value = MathRoundToDecimals(unitScale * def->FEEDRATE_ScaleFactor * feed->feed, decimals);
    if (FeedChanged(value, feedVar, *def, decimals)) {
      PostVarMarkPending(block);
      due = 1;
    }
    bool wasLimited = false;
    limited = limits.Limit(value, u"Feedrate Value %f -> %f\n\n", &wasLimited);
    if (wasLimited) PostVarCount(PostSlot(index, SLOT_TRANS_WARNING));
    PostSetFeedNumber(feedVar, limited, *def);
  }
  if (POSTVAR_t* zFeedVar = PostSlot(index, SLOT_ZFEEDRATE)) {
    // Derived from the main feed after limiting: 1200 held to 1000 with a Z factor of 0.5 gives
    // 500, which is then limited in its own right.
    const double value = MathRoundToDecimals(limited * def->FEEDRATE_ZScaleFactor, decimals);
    if (FeedChanged(value, zFeedVar, *def, decimals)) {
      PostVarMarkPending(block);
      due = 1;
    }
    PostSetFeedNumber(zFeedVar, limits.Limit(value, u"ZFeedrate Value %f -> %f\n\n", nullptr), *def);
  }
  if (POSTVAR_t* rotationVar = PostSlot(index, SLOT_ROTATION_FEEDVALUE)) {
    // Starts again from the record's feed with its own factor and decimals. It is marked pending
    // at every call but does not make the feed block due.
    const double value = MathRoundToDecimals(unitScale * def->FEEDRATE_FeedScaleFactor * feed->feed,
                                             def->FEEDRATE_FeedNumOfDecimalPlaces);
    PostVarMarkPending(rotationVar);
    PostSetRotationFeedNumber(rotationVar, limits.Limit(value, u"Angular Feedrate Value %f -> %f\n\n", nullptr), *def);
  }
  SetFeedUnitsCode(PostFieldView(feed->unit), *def, index);
  return due;
}

int PostSetFeedSet(const CLSFEDRAT_t* feed, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || feed == nullptr) return 0;
  double value = feed->feed;
  // The limits apply here to the record's value, before the unit and feed factors; PostSetFeed
  // applies them to the scaled value.
  value = value > def->FEEDRATE_HighValue ? def->FEEDRATE_HighValue : std::max(value, def->FEEDRATE_LowValue);
  value =
      MathRoundToDecimals(value * PostUnitScale(index) * def->FEEDRATE_ScaleFactor, def->FEEDRATE_NumOfDecimalPlaces);
  // Kinds 1 plunge to 7 transfer, in the order of their slots.
  if (feed->kind >= 1 && feed->kind <= 7)
    PostSetFeedNumber(PostSlot(index, SLOT_PLUNGE_FEED + feed->kind - 1), value, *def);
  // Set for every kind, also for one outside 1 to 7, whose value went into no slot.
  SetFeedUnitsCode(PostFieldView(feed->unit), *def, index);
  return 0;
}

int PostSetArc(int arcFlags, const CLSCIRCLE_t* arc, POSTDEF_t* def, POSTVAR_t** index, int radiusUnscaled,
               FILE* listing) {
  if (!PostReady(def, index) || arc == nullptr) return 0;
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  // Without decimals the words are whole numbers, and 0.1 is enough to tell two of them apart.
  const double tolerance = decimals <= 0 ? 0.1 : PostChangeTolerance(decimals);
  // Only sizes are compared, so a mirrored axis (-1 beside 1) does not count as a different scale;
  // mirroring is dealt with in the motion code below.
  const double sx = std::fabs(def->MOTION_ScaleFactorX);
  const bool scalesDiffer = sx != std::fabs(def->MOTION_ScaleFactorY) || sx != std::fabs(def->MOTION_ScaleFactorZ);
  SetArcPlane(*arc, *def, index, listing);

  const double unitScale = PostUnitScale(index);
  for (int axis = POST_AXIS_X; axis <= POST_AXIS_Z; ++axis) {
    double word = 0;
    if (!CenterWord(axis, PostAxisComponent(arc->centre, axis), unitScale, scalesDiffer, *def, index, &word)) continue;
    POSTVAR_t* var = PostSlot(index, SLOT_NEXT_I + axis);
    if (var == nullptr) continue;
    if (std::fabs(word - var->DoubleValue) > tolerance || def->CIRCLE_Modal == 0) {
      PostSetMotionNumber(var, word, *def);
      PostVarMarkPending(var);
      POSTVAR_t* nonModal = PostSlot(index, SLOT_NEXT_NONMDL_I + axis);
      PostSetMotionNumber(nonModal, word, *def);
      PostVarMarkPending(nonModal);
    }
  }
  SetArcRadius(arcFlags, *arc, radiusUnscaled, *def, index, tolerance);

  if (POSTVAR_t* motion = PostSlot(index, SLOT_G_CODE)) {
    // The sum gives the direction for an axis along X, Y or Z: (0, 0, 1) is counter-clockwise and
    // (0, 0, -1) clockwise. A sum of exactly 0 counts as clockwise.
    bool counterClockwise = arc->axis.x + arc->axis.y + arc->axis.z > 0;
    if (PlaneScaleSign(arc->axis, *def) < 0) counterClockwise = !counterClockwise;
    PostVarSetText(motion, ArcCode(arcFlags, counterClockwise));
  }
  return 1;
}

int PostSetHelixParams(const CLSHELIX_t* helix, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || helix == nullptr) return 0;
  const HelixValues values = ScaledHelix(*helix, *def, index);
  PostSetMotionNumber(PostSlot(index, SLOT_HELIX_LEAD), values.lead, *def);
  PostSetMotionNumber(PostSlot(index, SLOT_HELIX_TOTAL_DEPTH), values.total, *def);
  PostSetCountNumber(PostSlot(index, SLOT_HELIX_NUM_REV), values.revolutions, *def);
  return 1;
}

// The angle is the revolutions times 360: a total of 10 with a lead of 4 makes 2.5 turns and 900
// degrees.
int PostSetSpiralParams(const CLSHELIX_t* spiral, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || spiral == nullptr) return 0;
  const HelixValues values = ScaledHelix(*spiral, *def, index);
  PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_LEAD), values.lead, *def);
  PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_TOTAL_LENGTH), values.total, *def);
  // A lead of 0 makes no turns: 0 rather than a division by zero.
  PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_ANGLE),
                      MathRoundToDecimals(values.revolutions * 360, def->GENERALMOTION_NumOfDecimalPlaces), *def);
  PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_NUM_REV), values.revolutions, *def);
  return 1;
}

int PostSetHelixAngle(const CLSHELIX_t* helix, double arcRadius, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || helix == nullptr) return 0;
  double angle = 0;
  // The radius only decides whether there is an angle at all; its size does not enter the result.
  // Otherwise 0 is stored, which also replaces the value of an earlier helix.
  if (arcRadius > 0 && helix->lead > 1e-6) angle = 360 * helix->total / helix->lead;
  PostSetMotionNumber(PostSlot(index, SLOT_HELIX_ANGLE),
                      MathRoundToDecimals(angle, def->GENERALMOTION_NumOfDecimalPlaces), *def);
  return 1;
}

int PostSetSpiralStartRadius(const CLSHELIX_t* spiral, double arcRadius, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || spiral == nullptr) return 0;
  const double radius =
      std::max(0.0, arcRadius - spiral->lead) * std::fabs(def->MOTION_ScaleFactorX) * PostUnitScale(index);
  PostSetMotionNumber(PostSlot(index, SLOT_SPIRAL_START_RADIUS),
                      MathRoundToDecimals(radius, def->MOTION_NumOfDecimalPlaces), *def);
  return 1;
}

int PostGetMotionCode(POSTVAR_t** index) {
  // The return value is the place in this table plus one, so the order must not change and new
  // codes belong at the end.
  static constexpr View kCodes[] = {u"[RAPID]",         u"[LINEAR]",       u"[CCW_ARC]",        u"[CW_ARC]",
                                    u"[HELIX_CCW_ARC]", u"[HELIX_CW_ARC]", u"[SPIRAL_CCW_ARC]", u"[SPIRAL_CW_ARC]"};
  const View code = PostVarText(PostSlot(index, SLOT_G_CODE));
  const View* found = std::find(std::begin(kCodes), std::end(kCodes), code);
  return found != std::end(kCodes) ? static_cast<int>(found - std::begin(kCodes)) + 1 : 0;
}

void PostApplyMotionMarker(const CLSToolOp_t* marker, int* lastKind, int nextCode, const POSTDEF_t* def,
                           POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!PostReady(def, index) || marker == nullptr || lastKind == nullptr) return;
  const int kind = ClsColorToMotionKind(ClsRecordColorCode(marker));
  const int nextKind = ClsColorToMotionKind(nextCode);
  const int last = *lastKind;
  const bool cutting = ClsIsCuttingKind(kind) == 1;
  const bool wasCutting = ClsIsCuttingKind(last) == 1;
  const bool leftMove = last == CLS_KIND_DEPART || last == CLS_KIND_RETRACT;

  // With the option on, the first marker other than a transfer opens the cut, be it an approach or
  // a plunge; otherwise the change from a non-cutting to a cutting kind does.
  const bool start = def->MOTION_OutputCutMacroBeforePlunge == 1
                         ? kind != CLS_KIND_TRANSFER && (last == -1 || last == CLS_KIND_TRANSFER)
                         : cutting && !wasCutting;
  if (start) PostWriteCutMotionStart(def, table, nc, listing, index);

  const bool transfer = kind == CLS_KIND_TRANSFER;
  // For cut, retract, transfer: with the option on, the end macro comes at the transfer; otherwise
  // already at the retract, because the next marker is a transfer. A transfer straight after a cut
  // ends it in both cases.
  const bool end = def->MOTION_OutputCutEndMacroAfterRetract == 1
                       ? transfer && (wasCutting || leftMove)
                       : (transfer && wasCutting) ||
                             (nextKind == CLS_KIND_TRANSFER && (kind == CLS_KIND_DEPART || kind == CLS_KIND_RETRACT));
  // Tested after the start macro was written, so a marker that does both opens before it closes. A
  // marker that writes neither and whose kind gives -1 leaves lastKind alone, and the next marker
  // is compared with the one before it.
  if (end) {
    PostWriteCutMotionEnd(def, table, nc, listing, index);
    *lastKind = kind;
  } else if (start || ClsIsCuttingKind(kind) != -1) {
    *lastKind = kind;
  }
}

int PostOptimizeCycleLinks(const POSTDEF_t* def, CLSToolOp_t** records, POSTVAR_t** index) {
  if (!PostReady(def, index) || records == nullptr) return -1;
  // One unit of the last decimal place: 3 decimals give 0.001.
  const double tolerance = 1.0 / std::pow(10.0, def->MOTION_NumOfDecimalPlaces);
  const double zScale = PostUnitScale(index) * def->MOTION_ScaleFactorZ;
  const double clear = PostSlotValue(index, SLOT_CYCL_CLEAR, 0);
  const double depth = PostSlotValue(index, SLOT_CYCL_DEPTH, 0);
  const double nextZ = PostSlotValue(index, SLOT_NEXT_Z, 0);
  enum class Scan { Going, Linked, Unchanged };
  Scan scan = Scan::Going;
  // Records taken from the list wait here in their order, so that they can either be freed
  // together or be put back.
  CLSToolOp_t* collected = nullptr;
  bool cycleOff = false;
  while (scan == Scan::Going) {
    CLSToolOp_t* record = nullptr;
    if (*records == nullptr || BsListPopFirst(records, &record) != 0) {
      // At the end of the list the links can go, unless a cycle was switched off and not started
      // again.
      scan = cycleOff ? Scan::Unchanged : Scan::Linked;
      break;
    }
    switch (record->type) {
      case CLS_RAPID:
      case CLS_COLOR: BsListAppend(record, &collected); break;
      case CLS_CYCLE: {
        BsListAppend(record, &collected);
        const CLSCYCLE_t* cycle = ClsPayload<CLSCYCLE_t>(record);
        // A mark of 0 switches the cycle off. That alone does not end the search, because a later
        // cycle with the same clearance and depth takes it back.
        if (cycle->cycleMark == 0) {
          cycleOff = true;
        } else if (std::fabs(clear - zScale * cycle->clearance) <= tolerance &&
                   std::fabs(depth - zScale * cycle->depth) <= tolerance) {
          cycleOff = false;
        } else {
          scan = Scan::Unchanged;
        }
        break;
      }
      case CLS_GOTO:
        // A position while the cycle is off is a link move and is collected. So cycle off, move,
        // same cycle, hole at the same height ends as Linked, and the first three are freed.
        if (cycleOff) {
          BsListAppend(record, &collected);
        } else if (std::fabs(nextZ - zScale * ClsPayload<CLSGOTO_t>(record)->point.z) <= tolerance) {
          // The hole goes back to the front of the list, which keeps it out of the freeing below.
          BsListPrepend(record, records);
          scan = Scan::Linked;
        } else {
          BsListAppend(record, &collected);
          scan = Scan::Unchanged;
        }
        break;
      default:
        // Any other record type ends the search. It returns to the front of the list, so the
        // concatenation below puts it behind the collected ones, where it was.
        BsListPrepend(record, records);
        scan = Scan::Unchanged;
        break;
    }
  }
  if (scan == Scan::Linked) {
    ClsFreeRing(&collected);
    return 0;
  }
  // The rest of the list is hung behind the collected records, which restores the original order;
  // the list must then start at collected.
  BsListConcat(*records, &collected);
  *records = collected;
  return -1;
}
