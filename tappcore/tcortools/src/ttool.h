// Turning tools: the record of a lathe insert, its creation, re-setting,
// copying, comparison and freeing, lists of inserts, the code tests, and the
// offset from a tool position to the nose centre. The outline builders and
// the holder outline are in ttoolgeometry.h, the archive record in
// ttoolarchive.h.
//
// Lengths in the record's unit, angles in degrees. The insert's outline lies
// in the XY plane, counter-clockwise, measured from the reference point; it
// always belongs to the current parameters.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "feedparams.h"
#include "trace.h"

// The value of TURNTOOL_t::insertCode.
enum TurnInsertCode : int32_t {
  TTOOL_ROUND = 31,            // circular
  TTOOL_RHOMBIC = 32,          // rhombus: icSize, insertAngle, rotation
  TTOOL_TRIANGULAR = 33,       // triangle: icSize, rotation
  TTOOL_TRIGON = 34,           // trigon: icSize, insertAngle, rotation
  TTOOL_SQUARE = 35,           // square: length, rotation
  TTOOL_OBLONG = 36,           // rectangle: length, width, rotation
  TTOOL_PARALLELOGRAM = 37,    // length, width, insertAngle, rotation
  TTOOL_POINTED_BAR = 41,      // grooveWidth, length, insertAngle
  TTOOL_POINTED_BAR2 = 42,     // width, length, insertAngle
  TTOOL_GROOVE = 43,           // grooveWidth, grooveDepth, width, length
  TTOOL_ANGLED_GROOVE = 44,    // as 43 and frontAngle
  TTOOL_THREAD = 45,           // as 43, insertAngle, threadHeight
  TTOOL_FULL_RADIUS = 46,      // full-radius groove: r, grooveWidth, grooveDepth, width, length
  TTOOL_FULL_RADIUS_ALT = 47,  // as 46
  TTOOL_PLAIN_RECTANGLE = 48,  // width, length, referenceSide
};

// Text lengths in 16-bit units, terminator included.
inline constexpr int32_t TTOOL_NAME_LEN = 129;
inline constexpr int32_t TTOOL_TEXT_LEN = 1024;
inline constexpr int32_t TTOOL_COMMENT_LEN = 258;
inline constexpr int32_t TTOOL_NOTES_LEN = 1024;

struct TURNTOOL_t {
  int32_t id;  // UidGetNext; renewed on creation, copy and every TToolSet
  char16_t name[TTOOL_NAME_LEN];
  char16_t text[TTOOL_TEXT_LEN];
  int32_t extra1;      // carried, not interpreted
  int32_t customCode;  // compared by TToolIsEqualFull
  int32_t insertCode;  // TurnInsertCode
  int32_t number;
  int32_t extra2;  // carried, not interpreted
  char16_t comment[TTOOL_COMMENT_LEN];
  TRACE_t* outline;  // owned: the insert outline, counter-clockwise
  int32_t coolant;
  char16_t notes[TTOOL_NOTES_LEN];
  double noseRadius;    // r: the corner radius rolled into the outline
  double icSize;        // inscribed-circle diameter of 32, 33, 34
  double thickness;     // not used by the outline
  double grooveWidth;   // W of 41 and 43 to 47
  double grooveDepth;   // H1 of 43 to 47
  double width;         // second side of 36, 37; width of 42, 48; step X2 of 43 to 47
  double length;        // side of 35 to 37; length of 41, 42; H2 of 43 to 47; height of 48
  double frontAngle;    // front edge of 44
  double insertAngle;   // included angle of 32, 34, 37, 41, 42, 45
  double rotation;      // of 32 to 37 about the tip
  double holderAngle;   // the holder outline's
  double threadHeight;  // height of the V tip of 45
  int32_t orientation;  // 0..3: the nose offset of 31 to 37
  double referenceX;    // reference point of the outline
  double referenceY;
  int32_t adjustRegister;
  int32_t cutcomRegister;
  double zOffset;
  int32_t referenceSide;  // 0 left, 1 centre, 2 right (43 to 48)
  TRACE_t* polyline;      // owned: outline with arcs tessellated at the chord tolerance
};

// A node of a list of turning tools (24 bytes); the list owns its tools.
struct TURNTOOLNODE_t : BSNODE_t {
  TURNTOOL_t* tool;
};

// ---- Creation and setting --------------------------------------------------------
// The parameters, in this order: name (at most 128 characters; null is
// empty), noseRadius, icSize, thickness, grooveDepth, grooveWidth, length,
// width, threadHeight, frontAngle, insertAngle, rotation, holderAngle,
// orientation, referenceSide, insertCode. The outline is built at the
// global chord tolerance (TOL_CHORD); see TToolBuildGeometry for its codes.

// Fills a zeroed record, builds its outline and gives it a new id. 0; -2
// null tool; -33 chord tolerance below 1e-6; the builder's codes. On failure
// the record is left as it was.
[[nodiscard]] int32_t TToolInit(const char16_t* name, double noseRadius, double icSize, double thickness,
                                double grooveDepth, double grooveWidth, double length, double width,
                                double threadHeight, double frontAngle, double insertAngle, double rotation,
                                double holderAngle, int32_t orientation, int32_t referenceSide, int32_t insertCode,
                                TURNTOOL_t* tool);
// *tool = a new record set by TToolInit. 0; -2 null out pointer; -7;
// TToolInit's codes. *tool is set only on success.
[[nodiscard]] int32_t TToolCreate(const char16_t* name, double noseRadius, double icSize, double thickness,
                                  double grooveDepth, double grooveWidth, double length, double width,
                                  double threadHeight, double frontAngle, double insertAngle, double rotation,
                                  double holderAngle, int32_t orientation, int32_t referenceSide, int32_t insertCode,
                                  TURNTOOL_t** tool);
// Re-sets the existing *tool: every parameter stored, the outline rebuilt,
// always a new id; texts, registers and the rest are kept. 0; -2 null
// address or tool; TToolInit's codes. On failure the tool is left as it was.
[[nodiscard]] int32_t TToolSet(const char16_t* name, double noseRadius, double icSize, double thickness,
                               double grooveDepth, double grooveWidth, double length, double width, double threadHeight,
                               double frontAngle, double insertAngle, double rotation, double holderAngle,
                               int32_t orientation, int32_t referenceSide, int32_t insertCode, TURNTOOL_t** tool);

// ---- Copying, comparing, freeing, lists ------------------------------------------------

// Copies every field into destination (whose traces are not freed), with its
// own copies of outline and polyline and a new id. 0; -2 null argument; -7
// with destination unchanged.
[[nodiscard]] int32_t TToolCopy(const TURNTOOL_t* source, TURNTOOL_t* destination);
// Frees outline, polyline and the record; *tool becomes null. 0; -2 null
// address or tool.
int32_t TToolFree(TURNTOOL_t** tool);
using TurnToolPtr = Owned<TURNTOOL_t, TToolFree>;
// Frees every node's tool (a node without one reports -2 and the walk goes
// on) and every node; *list becomes null. 0.
int32_t TToolListFree(TURNTOOLNODE_t** list);
// The largest id of the list's tools; -1 for an empty list.
int32_t TToolListGetMaxId(const TURNTOOLNODE_t* list);
// 1 when both exist and the fifteen shape parameters (noseRadius to
// referenceSide, and insertCode) are exactly equal; else 0.
int32_t TToolIsEqual(const TURNTOOL_t* a, const TURNTOOL_t* b);
// TToolIsEqual and an equal name (unit by unit), number, customCode,
// adjustRegister and cutcomRegister.
int32_t TToolIsEqualFull(const TURNTOOL_t* a, const TURNTOOL_t* b);
// 1 when the feed blocks are exactly equal on the fields FeedBlockIsEqual
// compares (tool.h), the three percentages left out; 0 also for null.
int32_t TToolFeedBlockIsEqual(const FEEDPARAMS_t* a, const FEEDPARAMS_t* b);

// ---- Code tests: 1 or 0 (0 for a null tool) ---------------------------------------------
int32_t TToolIsGroove(const TURNTOOL_t* tool);          // 43 to 47
int32_t TToolIsPlainRectangle(const TURNTOOL_t* tool);  // 48
int32_t TToolIsPointedBar(const TURNTOOL_t* tool);      // 41, 42
int32_t TToolCodeIsNot44Or47(const TURNTOOL_t* tool);

// ---- Nose offset ------------------------------------------------------------------------

// *offset = (x, 0, z) from a tool position to the nose centre for the
// turning operation's reference mode (0, 1, 2): by referenceSide for codes
// 43 to 48, by orientation for the others; the zero vector for codes 41 and
// 42, a nose radius of 1e-14 or less, and every combination without an
// offset. 0; -2 null tool or offset.
[[nodiscard]] int32_t TToolGetNoseOffset(int32_t mode, const TURNTOOL_t* tool, POINT3_t* offset);

// Of the traces closed in XY takes out the one of largest area (the first of
// equal areas) into *trace and frees the list. 0 (also for a null list
// address, with nothing handed out); -1 when no trace is closed (*trace
// untouched); the area's codes.
[[nodiscard]] int32_t TToolPickLargestLoop(TRACELISTNODE_t** list, TRACE_t** trace);
