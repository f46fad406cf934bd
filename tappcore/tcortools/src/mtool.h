// Mill tools: the record of one rotating milling cutter, its type, creation,
// editing, copying, growing by an allowance, comparison and freeing, and
// lists of mill tools.
//
// Lengths are in the record's length unit, angles in degrees. The cutting
// geometry (radius, corner radius, flute length, overall length, taper) sets
// the derived taper values and the two profile traces (mtoolprofile.h) that
// the queries (mtoolquery.h) read. The archive record is in mtoolarchive.h.
//
// Ownership: a record comes from AllocZeroed and owns its two profile
// traces; MToolFree releases both with the record.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "trace.h"

// The value of MILLTOOL_t::type.
enum MillToolType : int32_t {
  MILL_NONE = 0,              // fixed; no profile
  MILL_FLAT = 1,              // flat end; derived from the geometry
  MILL_BALL = 2,              // ball end; derived
  MILL_BULL = 3,              // corner radius; derived
  MILL_RESERVED = 4,          // fixed; no profile
  MILL_TAPER_FLAT_INPUT = 5,  // tapered flat as an input; the setters store 13 or 14
  MILL_TAPER_BALL = 6,        // tapered side ending in a ball; derived
  MILL_TAPER_BULL = 7,        // tapered side, corner radius and flat tip; derived
  MILL_STRAIGHT = 8,          // fixed; straight-sided like type 1
  MILL_KEYSEAT = 9,           // fixed; a disc under a thinner neck
  MILL_DOVETAIL = 10,         // fixed; dovetail with a rounded lower edge
  MILL_LOLLIPOP = 11,         // fixed; a ball or torus on a thinner neck
  MILL_USER_PROFILE = 12,     // fixed; outline from a user curve
  MILL_TAPER_POINT = 13,      // tapered, pointed tip; derived, kept when asked for
  MILL_TAPER_TIP = 14,        // tapered, flat tip; derived, kept when asked for
  MILL_CONCAVE_RADIUS = 15,   // fixed; concave corner-rounding cutter
};

// Module failure code: an allowance makes the radius of an untapered tool vanish.
inline constexpr int32_t MTOOL_ERR_RADIUS_VANISHES = -101;

// Text lengths in 16-bit units, terminator included (the last unit is always 0).
inline constexpr int32_t MTOOL_NAME_LEN = 129;
inline constexpr int32_t MTOOL_USER_TEXT_LEN = 1024;
inline constexpr int32_t MTOOL_COMMENT_LEN = 258;
inline constexpr int32_t MTOOL_NOTES_LEN = 1024;

struct MILLTOOL_t {
  int32_t id;  // UidGetNext; renewed on creation, copy, offset and geometry edits
  char16_t name[MTOOL_NAME_LEN];
  char16_t userProfileText[MTOOL_USER_TEXT_LEN];  // archived for MILL_USER_PROFILE only
  int32_t type;                                   // MillToolType
  // Tapered types 6, 7, 13, 14: the radius of the flat tip (0 for pointed and ball tips).
  double radius;
  // Equals radius for a ball; the ball or torus radius of a lollipop; the concave radius.
  double cornerRadius;
  double fluteLength;
  double overallLength;
  double taperAngle;  // from the tool axis; 0 untapered
  double tipAngle;    // carried to toolpath headers; no geometry uses it
  double zOffset;
  int32_t units;  // 1 for a non-zero units flag, 2 for zero
  int32_t numFlutes;
  int32_t number;
  int32_t adjustRegister;
  int32_t cutcomRegister;
  int32_t customCode;  // archived, no meaning here
  char16_t comment[MTOOL_COMMENT_LEN];
  // Derived by the setters.
  double fluteTopRadius;     // radius at the top of the flutes
  double taperBaseRadius;    // where the tapered side starts above the tip
  double cornerOuterRadius;  // taperBaseRadius + (1 - cos)·cornerRadius
  double cornerTopHeight;    // (1 - sin)·cornerRadius: where the corner arc meets the side
  double taperHeight;        // fluteLength - cornerTopHeight
  double taperTan;
  double taperCos;
  double taperSin;
  TRACE_t* profile;        // owned: the outline with arcs replaced by lines
  TRACE_t* exactProfile;   // owned: the outline with arcs; the user's curve for type 12
  double offsetAllowance;  // the allowance MToolCreateOffset grew this tool by
  int32_t recessFlag;      // non-zero: the bottom has a recessed centre
  double recessSize;       // its width and depth; 0 without a recess
  int32_t coolant;
  char16_t notes[MTOOL_NOTES_LEN];
  double auxValue;        // archived and compared, no meaning here
  double neckDiameter;    // MILL_DOVETAIL: the flute-top radius of the dovetail
  double shoulderLength;  // height above the tip where the shank begins
  double shankSlope;      // MToolComputeShankSlope; not archived
  double shankDiameter;
  int32_t profileOption;  // non-zero: the simulation builds the tool from its profile; not archived
};

// A node of a list of mill tools; the list owns its tools.
struct MILLTOOLNODE_t : BSNODE_t {
  MILLTOOL_t* tool;
};

// 0 for the fixed types (0, 4, 8 to 12, 15 and above), 1 for the others.
int32_t MToolTypeDerivesFromGeometry(int32_t type);

// ---- Creation and setting ----------------------------------------------------
// The geometry arguments: diameter D, cornerRadius ρ, fluteLength Lf,
// overallLength L, taperAngle θ, shoulderLength Ls; a neck or shank diameter
// or a shoulder length of 0 asks for its default. userCurve is read by
// MILL_USER_PROFILE only (an open planar curve in XY). name may be null.

// *tool = a new record: MToolInitKeepType for the fixed types, else
// MToolInitFromGeometry, which keeps 13 or 14 when that type is asked for.
// 0; -2 bad argument (also a null tool pointer); -7; the profile builders'
// codes. On failure nothing is handed out and *tool is unchanged.
[[nodiscard]] int32_t MToolCreate(const char16_t* name, int32_t unitsFlag, double diameter, double cornerRadius,
                                  double fluteLength, double overallLength, double taperAngle, double tipAngle,
                                  int32_t recessFlag, double recessSize, int32_t type, double neckDiameter,
                                  double shankDiameter, double shoulderLength, double auxValue,
                                  const TRACE_t* userCurve, MILLTOOL_t** tool);
// Fills a zeroed record, deriving the type from D, ρ and θ (auxValue 0,
// chord tolerance 0.001, new id). -2 null record, L <= 0, Lf >= L or Lf < 0
// without a user curve, L < Ls, Lf > Ls, θ > 89, ρ above the radius of an
// untapered tool, a radius of 1e-14 or less, a set recess wider than the
// radius; the builders' codes. On failure the record is left as it was.
[[nodiscard]] int32_t MToolInitFromGeometry(const char16_t* name, int32_t unitsFlag, double diameter,
                                            double cornerRadius, double fluteLength, double overallLength,
                                            double taperAngle, double tipAngle, int32_t recessFlag, double recessSize,
                                            double neckDiameter, double shankDiameter, double shoulderLength,
                                            const TRACE_t* userCurve, MILLTOOL_t* tool);
// Fills a zeroed record keeping the given type. -2 null record, L <= 0, Lf >= L
// or Lf < 0 without a user curve, D <= 0 together with θ < 0, a set recess
// wider than the radius; the builders' codes. On failure the record is left
// as it was.
[[nodiscard]] int32_t MToolInitKeepType(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter,
                                        double cornerRadius, double fluteLength, double overallLength,
                                        double taperAngle, double tipAngle, int32_t recessFlag, double recessSize,
                                        double neckDiameter, double shankDiameter, double shoulderLength,
                                        double auxValue, const TRACE_t* userCurve, MILLTOOL_t* tool);
// Re-sets an existing record: MToolSetKeepType for the fixed types, else
// MToolSetFromGeometry, then 13 or 14 restored when asked for. -2 null tool;
// the setters' codes.
[[nodiscard]] int32_t MToolSet(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter,
                               double cornerRadius, double fluteLength, double overallLength, double taperAngle,
                               double tipAngle, int32_t recessFlag, double recessSize, double neckDiameter,
                               double shankDiameter, double shoulderLength, double auxValue, const TRACE_t* userCurve,
                               MILLTOOL_t* tool);
// The setters rebuild both traces at chord tolerance 0.005 and keep the id
// unless the edit changes the geometry (each setter compares its own fields
// within 1e-14; the name alone never renews it). The replaced traces are
// freed after the rebuild, so userCurve may be the tool's own exactProfile;
// when nothing is rebuilt (type 12 without a curve) exactProfile stays.
// On failure the record is left as it was.
// -2 null record, L <= 0, Lf >= L or Lf < 0 without a user curve, θ > 89, ρ
// above the radius of an untapered tool, a set recess wider than the radius.
[[nodiscard]] int32_t MToolSetFromGeometry(const char16_t* name, int32_t unitsFlag, double diameter,
                                           double cornerRadius, double fluteLength, double overallLength,
                                           double taperAngle, double tipAngle, int32_t recessFlag, double recessSize,
                                           double neckDiameter, double shankDiameter, double shoulderLength,
                                           const TRACE_t* userCurve, MILLTOOL_t* tool);
// -2 null record, L <= 0, Lf >= L or Lf < 0 without a user curve, D <= 0 or
// θ < 0, a set recess wider than the radius.
[[nodiscard]] int32_t MToolSetKeepType(int32_t type, const char16_t* name, int32_t unitsFlag, double diameter,
                                       double cornerRadius, double fluteLength, double overallLength, double taperAngle,
                                       double tipAngle, int32_t recessFlag, double recessSize, double neckDiameter,
                                       double shankDiameter, double shoulderLength, double auxValue,
                                       const TRACE_t* userCurve, MILLTOOL_t* tool);
// *tool = a new tool "Temporary" tapered by taperAngle with the source's tip
// (flat, ball or corner radius), shoulder at the source's flute length.
// 0; -2 angle <= 0, a tapered source, a null source or tool pointer; -7; the
// creator's codes.
[[nodiscard]] int32_t MToolCreateTemporaryTapered(double taperAngle, const MILLTOOL_t* source, MILLTOOL_t** tool);

// ---- Copying, growing, freeing, comparing -------------------------------------

// Copies every field into target (whose old traces are not freed: pass a
// record that owns none), gives it its own profile copies and a new id.
// 0; -2 (not reported) null source or target; -7 with target unchanged.
[[nodiscard]] int32_t MToolCopy(const MILLTOOL_t* source, MILLTOOL_t* target);
// *tool = a copy grown by allowance (negative shrinks); the profiles are the
// source's, not rebuilt. 0; -2 null source or tool pointer; -7; -101 when the
// radius of an untapered tool falls below 1e-14. *tool is set only on success.
[[nodiscard]] int32_t MToolCreateOffset(const MILLTOOL_t* source, double allowance, MILLTOOL_t** tool);
// Frees both traces and the record; *tool becomes null. 0; -2 null address or pointer.
int32_t MToolFree(MILLTOOL_t** tool);
using MillToolPtr = Owned<MILLTOOL_t, MToolFree>;
// 1 when both exist and units, type, the cutting and length values, auxValue,
// numFlutes, neck, shoulder and shank are exactly equal; else 0.
int32_t MToolIsEqual(const MILLTOOL_t* a, const MILLTOOL_t* b);
// coolant 0, neckDiameter 2·radius (records from before neck sizes were stored).
void MToolSetNeckDefaults(MILLTOOL_t* tool);
// Converts geometry stored before archive version 7: shank and shoulder 0
// (their defaults follow on re-setting), tapered tip radii, the dovetail's
// radius and angle.
void MToolUpgradeV6(MILLTOOL_t* tool);
// shankSlope: the |Y| of the unit direction from the cutter to the shank edge
// for untapered types 1 to 3 whose shank is wider than the cutter, else 0.
void MToolComputeShankSlope(MILLTOOL_t* tool);

// ---- Lists -------------------------------------------------------------------

// Appends a new node holding tool (owned by the list from then on).
// 0; -2 null tool or list pointer; -7 (the tool stays the caller's).
[[nodiscard]] int32_t MToolListAppend(MILLTOOL_t* tool, MILLTOOLNODE_t** list);
// Frees every node's tool (a node without one reports -2 and the walk goes
// on) and every node; *list becomes null. Returns 0.
int32_t MToolListFree(MILLTOOLNODE_t** list);
using MillToolListPtr = Owned<MILLTOOLNODE_t, MToolListFree>;
// The largest id of the list's tools; -1 for an empty list.
int32_t MToolListGetMaxId(const MILLTOOLNODE_t* list);
