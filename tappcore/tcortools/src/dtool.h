// Drill tools: the record of a drilling tool, its type derived from the
// geometry, creation, re-setting, copying, comparison and freeing, lists of
// drills, and the outline (a trace in the XZ plane, tooloutline.h
// conventions) that the simulation revolves about the tool axis. The
// archive record is in dtoolarchive.h.
//
// Lengths in the record's unit, angles in degrees. The outline always
// belongs to the current geometry: DToolInit, DToolSet and the readers
// rebuild it.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "trace.h"

// The value of DRILLTOOL_t::type, derived from the tip.
enum DrillType : int32_t {
  DRILL_POINTED = 20,     // tipAngle != 0, no pilot
  DRILL_FLAT = 21,        // tipAngle 0, tipCode none of 0, -1, -2
  DRILL_NECKED = 22,      // tipAngle 0, tipCode 0
  DRILL_NECKED_ALT = 23,  // tipAngle 0, tipCode -1
  DRILL_STEPPED = 24,     // tipAngle != 0 with a pilot
  DRILL_FLAT_ALT = 25,    // tipAngle 0, tipCode -2
};
// Old records store 10..13 for 20..23 (DToolUpgradeOldType).
inline constexpr int32_t DRILL_OLD_FIRST = 10;
inline constexpr int32_t DRILL_OLD_LAST = 13;

// Text lengths in 16-bit units, terminator included.
inline constexpr int32_t DTOOL_NAME_LEN = 129;
inline constexpr int32_t DTOOL_COMMENT_LEN = 258;
inline constexpr int32_t DTOOL_NOTES_LEN = 1024;

struct DRILLTOOL_t {
  int32_t id;  // UidGetNext; renewed on creation, copy and a changing DToolSet
  char16_t name[DTOOL_NAME_LEN];
  int32_t type;  // DrillType
  double radius;
  double cornerRadius;  // 0 from DToolInit, kept by DToolSet; stored and compared
  double fluteLength;   // 0 <= fluteLength < overallLength
  double overallLength;
  double sideAngle;  // for the toolpath header; the outline does not use it
  double tipAngle;   // point angle; 0 is a flat tip
  double tipCode;    // flat tips: 0, -1, -2 or another value select the type (exact tests)
  int32_t units;     // 1 for a non-zero units flag, 2 for zero
  int32_t numFlutes;
  int32_t number;
  int32_t adjustRegister;
  int32_t cutcomRegister;
  double zOffset;
  int32_t customCode;  // stored and read back only
  char16_t comment[DTOOL_COMMENT_LEN];
  double bodyRadius;  // radius above the flutes (= radius)
  double tipRadius;   // radius at a flat tip (= radius)
  TRACE_t* profile;   // owned; null for a type without an outline
  int32_t coolant;
  char16_t notes[DTOOL_NOTES_LEN];
  double pilotDiameter;   // non-zero with a pointed tip: a stepped drill
  double neckDiameter;    // types 22 and 23; 2·bodyRadius by default and for type 24
  double shoulderLength;  // where the shank begins; fluteLength by default
  double auxValue;        // stored and read back only
  double shankDiameter;   // 2·bodyRadius by default
};

// A node of a list of drills (24 bytes); the list owns its drills.
struct DRILLTOOLNODE_t : BSNODE_t {
  DRILLTOOL_t* drill;
};

// ---- Creation and setting ------------------------------------------------------
// The arguments of the drill: name (at most 128 characters; null is empty),
// units flag, diameter D, fluteLength, overallLength, tipAngle, tipCode,
// pilotDiameter, neckDiameter, shankDiameter, shoulderLength, sideAngle,
// auxValue. A neck or shank diameter of 1e-6 or less becomes 2·bodyRadius, a
// shoulder up to fluteLength + 1e-6 becomes fluteLength.

// Fills a zeroed record (corner radius 0, outline, new id). 0; -2 null drill,
// overallLength <= 0, fluteLength < 0, fluteLength >= overallLength,
// shoulderLength > overallLength or fluteLength > shoulderLength (checked as
// given, before the defaults); the outline's codes. On failure the record is
// left as it was.
[[nodiscard]] int32_t DToolInit(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength,
                                double overallLength, double tipAngle, double tipCode, double pilotDiameter,
                                double neckDiameter, double shankDiameter, double shoulderLength, double sideAngle,
                                double auxValue, DRILLTOOL_t* drill);
// *drill = a new record set by DToolInit. 0; -2 null out pointer; -7;
// DToolInit's codes. *drill is set only on success.
[[nodiscard]] int32_t DToolCreate(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength,
                                  double overallLength, double tipAngle, double tipCode, double pilotDiameter,
                                  double neckDiameter, double shankDiameter, double shoulderLength, double sideAngle,
                                  double auxValue, DRILLTOOL_t** drill);
// Re-sets an existing drill as DToolInit does, keeping cornerRadius; the
// shoulder is not checked. A new id only when the units, fluteLength,
// tipAngle, tipCode or a pilot, neck, shank, shoulder, aux or side value
// moves by more than 1e-14 (diameter, length and name alone keep it).
// 0; -2 null drill, overallLength <= 0, fluteLength < 0 or >= overallLength;
// the outline's codes. On failure the drill is left as it was.
[[nodiscard]] int32_t DToolSet(const char16_t* name, int32_t unitsFlag, double diameter, double fluteLength,
                               double overallLength, double tipAngle, double tipCode, double pilotDiameter,
                               double neckDiameter, double shankDiameter, double shoulderLength, double sideAngle,
                               double auxValue, DRILLTOOL_t* drill);

// ---- Copying, comparing, freeing -------------------------------------------------

// Copies every field into destination (whose old outline is not freed),
// with its own copy of the outline and a new id. 0; -2 null argument; -7
// with destination unchanged.
[[nodiscard]] int32_t DToolCopy(const DRILLTOOL_t* source, DRILLTOOL_t* destination);
// Frees the outline and the record; *drill becomes null. 0; -2 null address or drill.
int32_t DToolFree(DRILLTOOL_t** drill);
using DrillToolPtr = Owned<DRILLTOOL_t, DToolFree>;
// 1 when both exist and units, type, radius, cornerRadius, the lengths,
// sideAngle, tipAngle, tipCode, numFlutes, pilot, neck, shoulder and shank
// are exactly equal; else 0.
int32_t DToolIsEqual(const DRILLTOOL_t* a, const DRILLTOOL_t* b);
// Old type codes 10..13 become 20..23 (others stay); units 1, coolant,
// pilotDiameter and auxValue 0, neckDiameter 2·radius.
void DToolUpgradeOldType(DRILLTOOL_t* drill);
// shankDiameter and shoulderLength 0 (their defaults follow on re-setting). 0.
int32_t DToolClearShank(DRILLTOOL_t* drill);
// The chord 2·sqrt(r² - (r - depth)²) cut at depth below the lowest point;
// outside 0 <= depth <= 2r the radicand counts as 0. 0; -9 null drill; -2
// null width.
[[nodiscard]] int32_t DToolGetCutWidth(const DRILLTOOL_t* drill, double depth, double* width);

// ---- Lists -------------------------------------------------------------------------

// Appends a new node holding drill (owned by the list from then on).
// 0; -2 null drill or list pointer; -7 (the drill stays the caller's).
[[nodiscard]] int32_t DToolListAppend(DRILLTOOL_t* drill, DRILLTOOLNODE_t** list);
// Frees every node's drill (a node without one reports -2 and the walk
// goes on) and every node; *list becomes null. 0.
int32_t DToolListFree(DRILLTOOLNODE_t** list);
using DrillToolListPtr = Owned<DRILLTOOLNODE_t, DToolListFree>;
// The largest id of the list's drills; -1 for an empty list.
int32_t DToolListGetMaxId(const DRILLTOOLNODE_t* list);

// ---- Outlines ------------------------------------------------------------------------
// Every outline starts with the seven head vertices (ToolOutlineAddHead)
// down to its body radius at the shoulder; the vertex at the top of the
// cutting part carries TRACEVTX_FLUTE_TOP. F = min(overallLength,
// shoulderLength, fluteLength); t = tan((180 - tipAngle) / 2). Each builder
// hands out a new trace: 0; -7 (nothing handed out); the ring's codes.

// Rebuilds drill->profile by type (20 pointed, 21 and 25 flat, 22 and 23
// necked, 24 stepped); other types get none. 0; -2 null drill; the
// builders' codes (the drill then has no outline).
[[nodiscard]] int32_t DToolBuildProfile(DRILLTOOL_t* drill);
// Body to F, then a cone of height radius·t to the tip: eleven vertices.
[[nodiscard]] int32_t DToolProfilePointed(const DRILLTOOL_t* drill, TRACE_t** profile);
// Body to F, then straight down to a flat tip of tipRadius.
[[nodiscard]] int32_t DToolProfileFlat(const DRILLTOOL_t* drill, TRACE_t** profile);
// A neck of neckDiameter to F, out to the body radius, down to a flat tip.
[[nodiscard]] int32_t DToolProfileNecked(const DRILLTOOL_t* drill, TRACE_t** profile);
// The body of radius down to max(F, hp), in to the pilot radius rp, down to
// hp = rp·t and a cone to the tip; the shoulder step always faces down.
[[nodiscard]] int32_t DToolProfileStepped(const DRILLTOOL_t* drill, TRACE_t** profile);
// Body radius Rb to F, then a taper to an end radius Re at the tip height.
[[nodiscard]] int32_t DToolProfileTaperedEnd(const DRILLTOOL_t* drill, double bodyRadius, double endRadius,
                                             TRACE_t** profile);
// A head of radius Rh from F on a body of radius Rb, tapering back to Rb at
// the tip height.
[[nodiscard]] int32_t DToolProfileFlaredHead(const DRILLTOOL_t* drill, double bodyRadius, double headRadius,
                                             TRACE_t** profile);
