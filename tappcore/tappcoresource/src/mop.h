// Machining operations: the record of one step of a job. An operation holds
// its type code, names and comment, a tool it does not own, its parameter
// blocks (mopparams.h), its selections (regions, surfaces, feature links,
// selection rules), its toolpath, a cut-simulation snapshot and a few small
// data objects for the simulation and G-code.
//
// Ownership: an operation owns every block, selection, data object, its
// toolpath and its snapshot, and frees them with itself (MopFree); its tool
// and its child operations belong to the caller, and copies share the tool.
//
// Change stamps. Every block and data object carries an int32 stamp drawn
// from UidGetNext; the toolpath's id serves as its stamp, the tool record's
// id and the tool holder's stamp as the tool's. A larger stamp is newer:
// comparing the block stamps with the operation's own `stamp` tells which
// parts changed since the operation was last brought into step
// (MopGetChangeFlags). Stamps are compared as signed int32: the counter
// stops before 2^31 - 1, but the stamp + 1 that MopBumpStamps and
// MopSyncStamps write wraps there to -2^31, which then reads as older than
// everything.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"
#include "feedparams.h"
#include "mopparams.h"
#include "owned.h"
#include "trace.h"
#include "winguid.h"

struct TOOL_t;
struct MOPINFO_t;
struct MOPREGIONS_t;
struct MOPSURFACES_t;
struct CUTSIMSNAPSHOT_t;
struct FRAME_t;
struct ARRAY_t;
struct RING_t;
struct TRACELISTNODE_t;
struct MOPSIMMETA_t;
struct MOPGCODE_t;
struct MACHINE_t;
struct BOX_t;
struct SETUP_t;
class CSelectionRules;
class CMopMachFeatures;
class CTypedMOpData;
class CMachFeature;

constexpr int MOP_NAME_SIZE = 259;
constexpr int MOP_COMMENT_SIZE = 1025;
constexpr int MOP_EXTRA_TEXT_SIZE = 257;
constexpr int MOP_EXTRA_CODE_SIZE = 33;

// The bits of `flags` that copies take over and operation files store.
constexpr uint32_t MOP_FLAGS_CARRIED = 0x6;

struct MOP_t {
  int32_t stamp;                       // change stamp (UidGetNext)
  char16_t name[MOP_NAME_SIZE];        // the CL text writes it as MOPNM
  char16_t partNumber[MOP_NAME_SIZE];  // PARTNO when not empty
  int32_t type;                        // operation type code
  int32_t paramSetKind;                // 1 made as milling, 2 as hole making, else 0; never stored
  char16_t comment[MOP_COMMENT_SIZE];  // lines separated by line feeds; one PPRINT each
  TOOL_t* tool;                        // not owned; may be null; shared by copies
  int32_t toolStamp;                   // stamp of the tool assignment
  OPPARAMS_t* params;                  // classes 1, 3 and 4
  HOLEPARAMS_t* holeParams;            // class 2
  HOLECYCLE_t* holeCycle;              // class 2
  TURNPARAMS_t* turnParams;            // class 5
  CLEARANCEPARAMS_t* clearance;        // classes 1 and 2
  TURNMOVES_t* turnMoves;              // class 5
  FEEDPARAMS_t* feeds;
  MOPREGIONS_t* regions;
  MOPSURFACES_t* surfaces;
  CUTSIMSNAPSHOT_t* simSnapshot;  // a fresh one on every create, set and copy
  ROTARYSETUP_t* rotarySetup;     // type 101
  FRAME_t* setupFrame;            // types 151 and 152
  ARRAY_t* auxArray;              // freed with the operation, never copied
  CLS_t* toolpath;                // its id is the toolpath's stamp
  // Class 1: 1 offsets toolpath positions along the tool axis by the corner
  // radius; turning: 0 means positions are the insert's reference point.
  int32_t toolReference;
  char16_t extraText[MOP_EXTRA_TEXT_SIZE];
  char16_t extraCode[MOP_EXTRA_CODE_SIZE];
  int32_t rotaryRepeat;  // factor of the angles of incremental table rotations in CL text
  RING_t* children;      // ring of MOP_t pointers; neither the ring nor the children are freed
  CSelectionRules* selectionRules;
  TRACELISTNODE_t* traceList;  // freed with the operation, never copied
  MOPSIMMETA_t* simMeta;
  CMopMachFeatures* machFeatures;
  MOPGCODE_t* gcode;
  CTypedMOpData* typedData;
  uint32_t flags;  // bits 1 and 2 are carried (MOP_FLAGS_CARRIED)
  GUID guid;       // identity of this record instance: new on every create and copy
};

// Operation classes of the type codes.
enum MopClass : int32_t {
  MOP_CLASS_NONE = -1,
  MOP_CLASS_TOOLPATH = 1,
  MOP_CLASS_HOLE_MAKING = 2,
  MOP_CLASS_SETUP = 3,
  MOP_CLASS_INSTANCING = 4,
  MOP_CLASS_TURNING = 5,
};

// Change flags (MopGetChangeFlags, MopCompareWithSnapshot) and the mask bits
// of MopBumpStamps.
enum MopChange : int32_t {
  MOP_CHANGE_TOOL = 0x1,            // no tool, or a newer tool assignment
  MOP_CHANGE_TOOL_RECORD = 0x2,     // a newer tool record or tool holder
  MOP_CHANGE_CUT = 0x4,             // cut parameters, first hole block, rotary set-up, second turning part
  MOP_CHANGE_ENGAGE = 0x8,          // engage/retract, second hole block, first turning part
  MOP_CHANGE_CLEARANCE = 0x10,      // clearance block or turning moves
  MOP_CHANGE_FEEDS = 0x20,          // feeds block
  MOP_CHANGE_SELECTIONS = 0x40,     // regions, surfaces, feature links
  MOP_CHANGE_TOOLPATH = 0x80,       // toolpath
  MOP_CHANGE_SURFACE_GROUPS = 0x200,  // surface-group part
  MOP_CHANGE_GCODE = 0x4000,        // G-code object (MopBumpStamps only)
};

// ---- Creation -----------------------------------------------------------------------------------
// Every creator clears *out first, allocates a zeroed record, copies the
// name (cut to 258 characters; null leaves it empty), sets the type, makes
// a fresh snapshot and a new guid and stamps the record; on a failure the
// partly built record is freed and *out stays null. 0; -2 for a null out
// (or a missing required block); -7; a callee's code.

[[nodiscard]] int32_t MopCreateEmpty(int32_t type, const char16_t* name, MOP_t** out);
// Plus a zeroed parameter block whose cut-parameter part is a copy of
// cutParams (when given); that part gets the record's stamp.
[[nodiscard]] int32_t MopCreateWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams,
                                             MOP_t** out);
// MopCreateWithCutParams plus a zeroed set-up frame (types 151, 152).
[[nodiscard]] int32_t MopCreateFramedSetup(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams,
                                           MOP_t** out);
// A rotary set-up block (a copy of rotary, zeroed when null) and a copy of
// the toolpath when given (type 101); the block, the toolpath id and the
// record share one new stamp.
[[nodiscard]] int32_t MopCreateRotarySetup(int32_t type, const char16_t* name, const ROTARYSETUP_t* rotary,
                                           const CLS_t* toolpath, MOP_t** out);
// A milling operation: the tool pointer, a parameter block with each given
// part copied in (surface groups with clones of their group objects), and
// clearance, feeds, regions and surfaces always present (copies of the
// given ones), copies of the feature links and the toolpath when given. One
// new stamp goes to every part but the feeds block, which keeps its own.
[[nodiscard]] int32_t MopCreateMilling(int32_t type, const char16_t* name, TOOL_t* tool, const CUTPARAMS_t* cutParams,
                                       const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                       const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions,
                                       const MOPSURFACES_t* surfaces, const SURFACEGROUPS_t* surfaceGroups,
                                       const CMopMachFeatures* machFeatures, const CLS_t* toolpath, MOP_t** out);
// A hole-making operation: the hole and hole-cycle blocks (both required:
// -2 without), clearance, feeds and regions always present, copies of the
// feature links and the toolpath and a clone of the typed data when given;
// no surface set. One new stamp as for milling, again not to the feeds.
[[nodiscard]] int32_t MopCreateHoleMaking(int32_t type, const char16_t* name, TOOL_t* tool,
                                          const HOLEPARAMS_t* holeParams, const HOLECYCLE_t* holeCycle,
                                          const CLEARANCEPARAMS_t* clearance, const FEEDPARAMS_t* feeds,
                                          const MOPREGIONS_t* regions, const CMopMachFeatures* machFeatures,
                                          const CTypedMOpData* typedData, const CLS_t* toolpath, MOP_t** out);

// ---- Setters ------------------------------------------------------------------------------------
// The same arguments with the record in *op: a null *op is created by the
// matching creator; an existing record takes the type and the name (when
// given), gets a new empty snapshot and new stamps (MopSetMilling and
// MopSetHoleMaking give the feeds block the common stamp too). On a failure
// an existing record stays the caller's, possibly partly updated.

[[nodiscard]] int32_t MopResetEmpty(int32_t type, const char16_t* name, MOP_t** op);
// Overwrite the cut-parameter part when given; every other field stays.
[[nodiscard]] int32_t MopSetWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams,
                                          MOP_t** op);
[[nodiscard]] int32_t MopSetFramedSetup(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams,
                                        MOP_t** op);
// Overwrites the rotary block (required: -2 without) and copies the
// toolpath when given.
[[nodiscard]] int32_t MopSetRotarySetup(int32_t type, const char16_t* name, const ROTARYSETUP_t* rotary,
                                        const CLS_t* toolpath, MOP_t** op);
// Replace the tool pointer, overwrite each given block, copy the region and
// surface sets when they are not the record's own, replace the feature
// links with a copy when given and different, copy the toolpath when given.
[[nodiscard]] int32_t MopSetMilling(int32_t type, const char16_t* name, TOOL_t* tool, const CUTPARAMS_t* cutParams,
                                    const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                    const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions,
                                    const MOPSURFACES_t* surfaces, const SURFACEGROUPS_t* surfaceGroups,
                                    const CMopMachFeatures* machFeatures, const CLS_t* toolpath, MOP_t** op);
// As MopSetMilling; always leaves typed data: a clone of the given one or
// new hole-making data with its defaults.
[[nodiscard]] int32_t MopSetHoleMaking(int32_t type, const char16_t* name, TOOL_t* tool,
                                       const HOLEPARAMS_t* holeParams, const HOLECYCLE_t* holeCycle,
                                       const CLEARANCEPARAMS_t* clearance, const FEEDPARAMS_t* feeds,
                                       const MOPREGIONS_t* regions, const CMopMachFeatures* machFeatures,
                                       const CTypedMOpData* typedData, const CLS_t* toolpath, MOP_t** op);

// ---- Copying and freeing ------------------------------------------------------------------------

// A deep copy of src into *dst (a new record when *dst is null): the blocks
// of src's class, clearance, feeds, regions, surfaces, the surface groups'
// objects (cloned), the toolpath when withToolpath is set (keeping its id),
// a new empty snapshot, bits 1 and 2 of flags, exactly src's selection
// rules, the feature links, simulation metadata, G-code and typed data, the
// texts, stamp and toolStamp, and a new guid. Not copied: children,
// traceList, auxArray, paramSetKind. Every owned object the copy replaces is
// freed first. 0; -2 for a null src or dst holder; -7; a callee's code. On a
// failure a record made here is freed (*dst stays null); a record of the
// caller stays valid and the caller's, possibly partly updated.
[[nodiscard]] int32_t MopCopyInto(const MOP_t* src, MOP_t** dst, int32_t withToolpath);
// MopCopyInto with the toolpath.
[[nodiscard]] int32_t MopCopy(const MOP_t* src, MOP_t** dst);
// A new ring of pointers holding a copy of every operation of ring,
// toolpaths included; a null ring gives a null *out and 0. On a failure the
// copies made so far are freed and *out stays null.
[[nodiscard]] int32_t MopListCopy(const RING_t* ring, RING_t** out);
// MopCopyInto with the toolpath into a new record, then a new children ring
// holding a copy of each child of src. On a failure every copy made so far
// is freed and *copy stays null.
[[nodiscard]] int32_t MopCopyWithChildren(const MOP_t* src, MOP_t** copy);
// Frees the toolpath first (its failure is returned and nothing else is
// freed), then regions, auxArray, the blocks, the snapshot, the selection
// rules, the trace list, the feature links, simMeta, G-code, the typed data,
// the surface groups' objects, the surfaces and the record; *op = null. The
// tool and the children are left alone. 0 (also for null).
int32_t MopFree(MOP_t** op);
using MopPtr = Owned<MOP_t, MopFree>;
// MopFree when *op is set; 0 otherwise.
int32_t MopFreeIfSet(MOP_t** op);
// RingFree of the ring when *ring is set: frees the ring of pointers, not
// the operations it points to.
void MopListFreeIfSet(RING_t** ring);

// ---- Type properties ----------------------------------------------------------------------------

// Class 1 to 5 of a type code; -1 for every code outside the classes.
int32_t MopClassOfType(int32_t type);
// MopClassOfType of the operation's type; -1 for null.
[[nodiscard]] int32_t MopGetTypeClass(const MOP_t* op);
// 1 when the type's toolpaths carry tool axes, 0 for fixed-axis types, -1
// for other types and for null.
[[nodiscard]] int32_t MopGetAxisGroup(const MOP_t* op);
// 1 milling, 2 hole making, 5 turning, -1 other (and null).
int32_t MopProcessKindOfType(int32_t type);
[[nodiscard]] int32_t MopGetProcessKind(const MOP_t* op);
// The cut tolerance by the type: the inside tolerance, or the mean of the
// inside and outside tolerance, of the cut parameters; for other types (and
// without cut parameters) defaultTolerance, where exactly 0 stands for the
// system chord tolerance.
[[nodiscard]] double MopGetCutTolerance(const MOP_t* op, double defaultTolerance);
// 1 or 0 by the type sets (0 for null).
[[nodiscard]] int32_t MopHasTwoSidedTolerance(const MOP_t* op);
int32_t MopIsInsideToleranceType(int32_t type);
[[nodiscard]] int32_t MopIsMultiAxisType(const MOP_t* op);
int32_t MopTypeHasInstances(int32_t type);
[[nodiscard]] int32_t MopIsType251To257(const MOP_t* op);

// ---- Queries ------------------------------------------------------------------------------------

// 1 for types 253-256 whose cut parameters have the surface option set, else 0.
[[nodiscard]] int32_t MopSurfaceOptionActive(const MOP_t* op);
// 1 for types 35, 40 and 61 whose cut parameters have the cut option set, else 0.
[[nodiscard]] int32_t MopCutOptionActive(const MOP_t* op);
// The coolant of the feed block: 0 none, 1 flood, 2 mist, 3 through, 4 air;
// 0 for null and without a feed block.
int32_t MopGetCoolant(const MOP_t* op);
// Class 2: top = the hole block's top offset, bottom = top - its depth;
// class 1: top = the cut parameters' top Z, bottom = top - their depth.
// 0; -2 for other classes, a missing block or a null argument.
[[nodiscard]] int32_t MopGetDepthRange(const MOP_t* op, double* top, double* bottom);
// The work-offset number of an instance: *number = -1 and *isLast = 0 first.
// Type 300 with work offsets on and instances: the first number plus
// instance x increment, *isLast = 1 for the last instance; types 151 and 152
// with work offsets on: their number, *isLast = 1. 1 with a number, else 0
// (also for null and without a parameter block).
int32_t MopGetFixtureOffset(const MOP_t* op, int32_t instance, int32_t* number, int32_t* isLast);
// Zeroes info and fills it from the operation: its type code and the cut
// parameters' stock allowance and inside and outside tolerance (0 without a
// parameter block; everything 0 for a null operation). Returns info (null
// for a null info).
MOPINFO_t* MopInfoFromOperation(MOPINFO_t* info, const MOP_t* op);
// The same without zeroing first. 0; -9 for a null info or operation or an
// operation without a parameter block.
[[nodiscard]] int32_t MopInfoFill(MOPINFO_t* info, const MOP_t* op);

// 1 / 0 by bit 0 (simulation) or bit 1 (clash) of the simulation metadata;
// 0 without metadata and for null.
[[nodiscard]] int32_t MopGetSimFlag(const MOP_t* op);
[[nodiscard]] int32_t MopGetClashFlag(const MOP_t* op);
// 1 when the G-code object is missing or newer than the operation, else 0
// (1 for null).
[[nodiscard]] int32_t MopHasGcodeChanged(const MOP_t* op);
// 0 when the snapshot holds a stock, its file exists, a toolpath exists and
// the snapshot's stamp is at least the operation's and the toolpath's; else
// 1 (also for null).
[[nodiscard]] int32_t MopIsSnapshotStale(const MOP_t* op);
// 1 when the snapshot holds a stock and its file exists, else 0.
[[nodiscard]] int32_t MopHasSnapshotFile(const MOP_t* op);
// 1 when a child operation has a non-empty rule set, else 0; -2 is reported
// (and 0 answered) for a null operation or children ring.
[[nodiscard]] int32_t MopChildrenHaveSelectionRules(const MOP_t* op);

// 1 when the feature links exist and hold a link, else 0.
[[nodiscard]] int32_t MopMachFeaturesHasAny(const CMopMachFeatures* links);

// A link from an operation to a machining feature: an id of its own, a copy
// of the feature's first outline trace (when it has one), the feature's
// GUID and the feature, which the link does not own.
struct MOPFEATURELINK_t {
  int32_t id;      // UidGetNext
  TRACE_t* trace;  // owned
  GUID featureId;
  CMachFeature* feature;
};
// A new link to the feature into *link (cleared first). 0; -2 for a null
// feature or link; -7.
[[nodiscard]] int32_t MopFeatureLinkCreate(CMachFeature* feature, MOPFEATURELINK_t** link);
// Frees the trace and the link; *link = null. Null allowed.
void MopFeatureLinkFree(MOPFEATURELINK_t** link);

// ---- CL text and RML-1 output of a job ---------------------------------------------------------
// The operations of a job one after another as CL text or as RML-1
// commands: the head of the output once, a tool-change decision per
// operation, the body by the toolpath writers (clsoutput.h, clsrml.h). Lines
// end in a line feed (CR LF through a stream opened in text mode), one byte
// a character, numbers in the C locale. Every write is checked: a failed one
// is reported and returned at once (-16 for the lines written here), the
// lines before it staying in the file.

// CL text of one set-up or one operation. When *headWritten is 0 the head
// goes first: "SEQNO/OFF" (sequenceNumbers 0), "PARTNM/", "STKBOX/" (the
// box in BOX_t order, zeros for null), "MODE/UNIT,4" (metric) or ",1", the
// machine head; then *headWritten = 1. A set-up writes its set-up lines
// (setupOption: the tool-change move of a type-1 set-up); an operation of
// type 151 or 152 its origin and work offset (*offsetWritten tells whether
// it was the last); any other operation its CL, with a tool change unless
// previous is an operation other than a set-up or pattern (101, 151, 152,
// 300 to 304) with the same tool record, and with the instance index,
// pattern operation and instance frame passed on. 0; -2 for a null file, or
// with neither a set-up nor an operation (after the head); the writer's code.
[[nodiscard]] int32_t MopWriteClItem(FILE* file, const char16_t* partName, const BOX_t* stockBox, int32_t metric,
                                     int32_t sequenceNumbers, int32_t options, int32_t clOption, MACHINE_t* machine,
                                     int32_t setupOption, int32_t* headWritten, int32_t* offsetWritten,
                                     const SETUP_t* setup, const MOP_t* previous, int32_t instanceIndex,
                                     const MOP_t* patternOperation, const FRAME_t* patternData,
                                     const MOP_t* operation);
// CL text of a ring of operations: the head without units and machine, each
// operation with a tool change unless the one before it in the ring has the
// same tool record (the first always changes), then "FINI". Nothing for a
// null or empty ring. 0; -2 for a null file; the first writer's code (no
// "FINI" then).
[[nodiscard]] int32_t MopListWriteCl(FILE* file, const char* partName, const BOX_t* stockBox, int32_t metric,
                                     int32_t sequenceNumbers, int32_t options, MACHINE_t* machine, int32_t clOption,
                                     const RING_t* operations);
// RML-1 of one set-up or one operation: when *headWritten is 0 the head
// "H;", "!MC1;", "^PA;", "!ZM0;" and *headWritten = 1; a set-up writes its
// rotary position; an operation its commands, with a tool change when it
// has a tool that previous (when given) does not share. lastA and lastB
// carry the writer's running values between calls (lastA goes first to
// ClsWriteRml). The three unused arguments are not read. 0 (also without an
// operation); -2 for a null file; the writer's code.
[[nodiscard]] int32_t MopWriteRmlItem(FILE* file, int32_t rmlOption, double stepsPerUnit, const MACHINE_t* machine,
                                      int32_t setupOption, int32_t* headWritten, const SETUP_t* setup,
                                      const MOP_t* previous, double* lastB, double* lastA, const void* unused1,
                                      const void* unused2, const void* unused3, const MOP_t* operation);
// RML-1 of a ring of operations: the head, then each operation with running
// values from -1.0; a tool change only in a ring of two or more where the
// operation has a tool the one before it does not share. Nothing for a null
// or empty ring. 0; -2 for a null file; the first writer's code.
[[nodiscard]] int32_t MopListWriteRml(FILE* file, int32_t rmlOption, double stepsPerUnit, const MACHINE_t* machine,
                                      const RING_t* operations);

// ---- Change stamps ------------------------------------------------------------------------------

// A parameter snapshot of an operation, compared byte for byte with it by
// MopCompareWithSnapshot. The snapshot owns nothing: the pointers only
// identify the objects the operation held.
struct MOPPARAMSNAPSHOT_t {
  uint8_t head[528];  // not compared
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engageRetract;
  HOLEPARAMS_t holeParams;
  HOLECYCLE_t holeCycle;
  SURFACEGROUPS_t surfaceGroups;  // the image and the group objects it named
  CLEARANCEPARAMS_t clearance;
  FEEDPARAMS_t feeds;
  const MOPREGIONS_t* regions;
  const MOPSURFACES_t* surfaces;
  uint8_t reserved8[8];
  uint8_t turnProfile[1240 - TURNPARAMS_PROFILE_OFFSET];  // the turning block's second part
  uint8_t turnSettings[TURNPARAMS_PROFILE_OFFSET];        // and its first
  TURNMOVES_t turnMoves;
  const TOOL_t* tool;
  uint8_t tail[104];  // not compared
  const CMopMachFeatures* machFeatures;
};

// The largest stamp of the operation, its tool (classes 1, 2, 5), the
// blocks of its class and its toolpath id; INT32_MIN for null.
[[nodiscard]] int32_t MopGetMaxStamp(const MOP_t* op);
// The largest stamp over the ring's operations: stamp, toolStamp, the
// class-1 parameter parts or class-2 hole blocks, the rotary block (101),
// the cut parameters (300, 301, 304), clearance, feeds, regions (classes 1
// and 2) and the toolpath id; the tool, the class-5 blocks and the feature
// links are not looked at. -1 for a null or empty ring.
[[nodiscard]] int32_t MopListGetMaxStamp(const RING_t* ring);
// The change flags (MopChange) of the blocks newer than `stamp`; 0 for null.
[[nodiscard]] int32_t MopGetChangeFlags(const MOP_t* op);
// *flags = the change flags of the operation against the snapshot, by
// comparing the blocks' bytes (classes 1, 2 and 5; 0 for the others): the
// blocks of the class, the clearance block (turning moves for class 5), the
// feeds, the tool pointer (then the tool's stamps against `stamp`), the
// surface groups when the snapshot's group stamp is not 0, and the
// selections whose snapshot stamp is newer. A missing block of the
// operation counts as changed. 0; a null argument leaves *flags 0 (when
// flags is given) and returns 0.
int32_t MopCompareWithSnapshot(const MOP_t* op, const MOPPARAMSNAPSHOT_t* snapshot, int32_t* flags);
// Gives every block of the operation's class, the toolpath id and `stamp`
// one new stamp, max(UidGetNext(), MopGetMaxStamp) + 1. Nothing for null.
void MopSyncStamps(MOP_t* op);
// Writes stamp + 1 into the blocks the mask (MopChange bits) selects;
// `stamp` stays, except for type 303, whose feature links and stamp both
// take it whatever the mask. Nothing for null.
void MopBumpStamps(int32_t mask, MOP_t* op);

// ---- Stamps, conversions and turning operations ------------------------------------------------

// Draws a new stamp and writes it into stamp, toolStamp, the three parameter
// part stamps, clearance, regions, surfaces, feeds, the feature links, the
// G-code object and the toolpath id (absent parts passed over). The stamp;
// -2 for null.
[[nodiscard]] int32_t MopRestamp(MOP_t* op);
// MopRestamp of every operation of the ring (each its own stamp); null
// entries passed over.
void MopListRestamp(RING_t* ring);
// Writes value into stamp, toolStamp and the stamp copies of the blocks of
// the operation's class (MopSetStampAll: of every block, plus the tool's).
// Nothing for null.
void MopSetStampByClass(MOP_t* op, int32_t value);
void MopSetStampAll(MOP_t* op, int32_t value);
// Class 2: hole depth = top - bottom, hole top = top; class 1: the cut
// parameters' top Z = top, depth and total depth = top - bottom, the Z
// limits and stepdown percentage cleared. 0; -2 for other classes or a
// missing block.
[[nodiscard]] int32_t MopSetDepthRange(double top, double bottom, MOP_t* op);
// Copies text (at most 256 characters) into extraText and code (at most 32)
// into extraCode; a null text or code leaves its field.
void MopSetExtraTexts(const char16_t* text, const char16_t* code, MOP_t* op);
void MopListSetExtraTexts(const char16_t* text, const char16_t* code, RING_t* ring);
// Sets (low byte of on not 0) or clears the clash (bit 1) or simulation
// (bit 0) flag of the simulation metadata; setting creates missing metadata.
// 0; -2 for null; -7.
[[nodiscard]] int32_t MopSetClashFlag(MOP_t* op, int32_t on);
[[nodiscard]] int32_t MopSetSimFlag(MOP_t* op, int32_t on);
// The offset of a saw blade along its axis for the operation: always 0 (no
// operation carries one yet). 0; -2 for a null out.
[[nodiscard]] int32_t MopGetSawOffset(const MOP_t* op, double* offset);
// Replaces the region set's link list with one node per node of list,
// pointing to the same trace, and gives the set a new stamp. 0; -2 for a
// null operation or one without a region set; -7 (the old links stay).
[[nodiscard]] int32_t MopSetRegionLinks(MOP_t* op, const TRACELISTNODE_t* list);
// A turning operation (class 5) with copies of the given blocks (928-byte
// profile into bytes 312.., 312-byte settings into bytes 0..311 of the
// turning parameters; three 56-byte moves; the 632-byte feeds), the region
// set and toolpath copied when given, a snapshot and one new stamp (not for
// the feeds). 0; -2 for a null out; -7; a callee's code (*out stays null).
[[nodiscard]] int32_t MopCreateTurning(int32_t type, const char16_t* name, TOOL_t* tool, const void* profileData,
                                       const void* settingsData, const void* moveA, const void* moveB,
                                       const void* moveC, const FEEDPARAMS_t* feedsData,
                                       const MOPREGIONS_t* regionsSource, const CLS_t* toolpathSource, MOP_t** out);
// Updates *op (creating it when null): the tool, the given blocks (a missing
// block is allocated first), the region set and the toolpath, a new
// snapshot, a new stamp also for the feeds. Type and name stay.
[[nodiscard]] int32_t MopSetTurning(int32_t type, const char16_t* name, TOOL_t* tool, const void* profileData,
                                    const void* settingsData, const void* moveA, const void* moveB,
                                    const void* moveC, const FEEDPARAMS_t* feedsData,
                                    const MOPREGIONS_t* regionsSource, const CLS_t* toolpathSource, MOP_t** op);
// Converts the parameters of older encodings of certain types in place
// (nothing without a parameter block; without a tool its radius is 0).
void MopApplyTypeDefaults(int32_t metric, MOP_t* op);
// 102 with a Z limit on and a stepdown type not 0 becomes 104; 150 gets a
// parameter block with work-offset defaults; 40 with a pocket pattern
// becomes 41. 0; -2 for null; -7.
[[nodiscard]] int32_t MopUpgradeLegacyType(MOP_t* op);
// 104 with a parameter block becomes 102; feed percentages below 1 become
// 100 and the coolant is taken from the tool (0 without one). Nothing for null.
void MopFixupAfterLoad(MOP_t* op);
// When pair[1] > 3: pair[1] = 0 if pair[0] > 3, else the two are swapped.
void MopNormalizeIntPair(int32_t* pair);
// Zeroes the snapshot record (which owns nothing). 0; -9 for null.
[[nodiscard]] int32_t MopParamSnapshotClear(MOPPARAMSNAPSHOT_t* snapshot);
[[nodiscard]] int32_t MopParamSnapshotHasFeatures(const MOPPARAMSNAPSHOT_t* snapshot);
[[nodiscard]] int32_t MopHasMachFeatures(const MOP_t* op);
// 0 for the set-up and instancing types 101, 151, 152 and 300-304, else 1.
[[nodiscard]] int32_t MopTypeIsMachining(int32_t type);
