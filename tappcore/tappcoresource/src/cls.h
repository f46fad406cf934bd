// Toolpaths: a header (name, tool, machine coordinate system, rotary axis) and
// a ring of typed records, the cutter program in execution order. This module
// holds the records and their life cycle: creation, clearing, destruction,
// the per-toolpath free ring that recycles nodes, and deep copies.
//
// Ownership: a toolpath owns every node on its record ring and on its free
// ring; a node owns its payload; a CYCLE payload owns its expanded-motion
// toolpath; a MOP-info node owns its MOPINFO_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bslist.h"
#include "frame.h"
#include "mathutil.h"
#include "owned.h"

struct MOPINFO_t;

// Widths of the fixed text fields, terminator included.
constexpr int CLS_NAME_SIZE = 256;
constexpr int CLS_TOOLNAME_SIZE = 129;
constexpr int CLS_KEYWORD_SIZE = 32;
constexpr int CLS_PARAMS_SIZE = 1024;
constexpr int CLS_UNIT_SIZE = 10;
constexpr int CLS_PAINT_TEXT_SIZE = 12;
constexpr int CLS_ROTABL_TEXT_SIZE = 8;
constexpr int CLS_ROTAXIS_PRIMARY_NAME_SIZE = 10;
constexpr int CLS_ROTAXIS_TEXT_SIZE = 8;

enum ClsRecordType : int32_t {
  CLS_SPARE = 0,  // a node recycled onto a free ring
  CLS_RAPID = 1,
  CLS_FEDRAT = 2,
  CLS_GOTO = 3,
  CLS_CIRCLE = 4,
  CLS_PAINT = 5,
  CLS_TEXT = 6,
  CLS_CYCLE = 7,
  CLS_COLOR = 8,  // motion marker: the code sits in the payload slot
  CLS_ROTATE = 9,
  CLS_GOTOAXIS = 10,
  CLS_HELIX = 11,
  CLS_SPIRAL = 12,
  CLS_HPARMS = 13,
  CLS_SPARMS = 14,
  CLS_ROTABL = 15,
  CLS_RESERVED16 = 16,
  CLS_FEDSET = 17,
  CLS_STKBOX = 18,
  CLS_TLCHPT = 19,
  CLS_DWELL = 20,
  CLS_THREAD = 21,
  CLS_ROTAXIS = 22,
  CLS_GOTO5AX = 23,
  CLS_EXTRUSION = 24,
  CLS_FEEDCHANGE = 25,
  CLS_MOPINFO = 26,
};

// Node flag bits.
enum ClsRecordFlag : int32_t {
  CLS_FLAG_NO_EVENT = 2,     // the event queries ignore the record's event word
  CLS_FLAG_HEIGHT_EDIT = 4,  // cleared on the ends of a range whose heights change
  CLS_FLAG_SPLIT = 16,       // inserted to split a move
};

struct CLSToolOp_t;

struct CLS_t {
  int32_t id;     // UidGetNext; new on create and clear, the source's on a copy
  int32_t stamp;  // display cache stamp; 0 in a new toolpath
  char16_t name[CLS_NAME_SIZE];
  char16_t toolName[CLS_TOOLNAME_SIZE];  // at most 128 characters
  double toolRadius;
  double cornerRadius;
  double toolLength;
  double taperAngle;  // degrees
  double tipAngle;    // degrees
  double extraToolValue;
  FRAME_t msys;           // record coordinates are local to this frame; zero when new
  CLSToolOp_t* records;   // first record, null when empty; records->prev is the last
  CLSToolOp_t* freeRing;  // spare nodes kept for reuse
  POINT3_t rotaryAxisDir;
  POINT3_t rotaryAxisPoint;
  double reserved;
};

// The two ints side by side leave no padding: with a GOTO's inline payload a
// record takes a 96-byte glibc heap chunk, not 112 (fewer fresh pages and
// cache lines in every walk over a long toolpath: path2axis_holes_bench).
struct CLSToolOp_t : BSNODE_t {
  int32_t type;   // ClsRecordType
  int32_t flags;  // ClsRecordFlag bits
  void* payload;  // the type's payload; CLS_COLOR: the code in the low 32 bits
};

// Payloads, zero-filled when allocated. Every position payload (GOTO,
// GOTOAXIS, GOTO5AX) begins with its point.

struct CLSFEDRAT_t {  // CLS_FEDRAT and CLS_FEDSET
  double feed;
  int32_t kind;  // FEDSET: 1 PLUNGE .. 7 TRANSFER; 0 in FEDRAT records
  char16_t unit[CLS_UNIT_SIZE];
};

struct CLSGOTO_t {
  POINT3_t point;
  int32_t flags;  // 2: a hole position following a CYCLE record
  int32_t event;
  double reserved[3];
};

struct CLSGOTOAXIS_t {
  POINT3_t point;
  int32_t flags;
  int32_t event;
  POINT3_t axis;
  double reserved[3];
};

struct CLSCIRCLE_t {  // CLS_CIRCLE, CLS_HPARMS and CLS_SPARMS
  POINT3_t centre;
  POINT3_t axis;  // the arc runs counter-clockwise about it
  double radius;
  double reserved;
  int32_t event;
};

struct CLSPAINT_t {
  char16_t keyword[CLS_KEYWORD_SIZE];
  int32_t colour;
  char16_t text[CLS_PAINT_TEXT_SIZE];
};

struct CLSTEXT_t {
  char16_t keyword[CLS_KEYWORD_SIZE];
  char16_t params[CLS_PARAMS_SIZE];
};

struct CLSCYCLE_t {
  int32_t kind;        // 100 DRILL, 110 TAP, 120 BORE, 130 back boring
  int32_t variant;     // 1 plain drill, 2 DEEP, 3 CSINK ...
  int32_t tapVariant;  // 13 TAP ... 24 PECK TAPPING
  double depth;
  double pitch;
  double feed;
  double clearance;
  double increment;
  double dwell;
  double orientation;
  int32_t cycleMark;  // 1 when read from a CL text cycle line; an 8-byte slot
  int32_t cycleMarkHigh;
  double csinkAngle;     // degrees
  double csinkDiameter;  // 2 x depth x tan(angle / 2)
  CLS_t* motion;         // expanded motion, owned; may be null
  int32_t event;
};

struct CLSROTATE_t {
  int32_t axis;  // 0 A, 1 B, 2 C
  POINT3_t point;
  int32_t absolute;   // 1 absolute angle, 0 incremental
  int32_t clockwise;  // 1 CLW, 0 CCLW
  double angle;       // degrees
};

struct CLSHELIX_t {  // CLS_HELIX and CLS_SPIRAL
  double lead;
  double total;  // helix: total depth; spiral: total length
};

struct CLSROTABL_t {  // CLS_ROTABL and CLS_RESERVED16
  char16_t axis[CLS_ROTABL_TEXT_SIZE];
  char16_t mode[CLS_ROTABL_TEXT_SIZE];
  double angle;  // degrees
  char16_t direction[CLS_ROTABL_TEXT_SIZE];
  double fifth;
};

struct CLSSTKBOX_t {
  POINT3_t corner1;
  POINT3_t corner2;
};

struct CLSTLCHPT_t {
  POINT3_t point;
};

struct CLSDWELL_t {
  double time;
  double reserved;
};

struct CLSTHREAD_t {
  int32_t style;      // 0 AUTOMATIC, 1 BOXCYCLE, 2 SINGLEBLOCK, 3 G76DOUBLEBLOCK
  int32_t inside;     // 0 for "OD"
  int32_t clockwise;  // 0 for "CCLW"
  int32_t hand;       // 1 RIGHT, -1 otherwise
  int32_t reserved1[3];
  int32_t n2;
  int32_t n1;
  int32_t reserved2[5];
  double v6, v5, v1, v2, v8, v3, v7;
  double reserved3;
  double v9;
  double reserved4[2];
  double v11, v10, v4;
};

struct CLSROTAXIS_t {
  int32_t mode;  // 0 one rotary axis, 1 two
  char16_t primaryName[CLS_ROTAXIS_PRIMARY_NAME_SIZE];
  double primaryAngle;                               // degrees
  char16_t primaryDirection[CLS_ROTAXIS_TEXT_SIZE];  // "CLW", "CCLW" or "NONE"
  char16_t secondaryName[CLS_ROTAXIS_TEXT_SIZE];
  double secondaryAngle;  // degrees
  char16_t secondaryDirection[CLS_ROTAXIS_TEXT_SIZE];
  int32_t eventStatus;       // an event bit, or 32 / 64 / 96 from the rotation builders
  double altPrimaryAngle;    // degrees
  double altSecondaryAngle;  // degrees
};

struct CLSGOTO5AX_t {
  POINT3_t point;  // tool tip, part coordinates
  int32_t flags;
  int32_t event;
  POINT3_t axis;
  double angle1;       // radians when built in memory, degrees when read from CL text
  int32_t direction1;  // 1 CCLW, -1 CLW, 0 none
  double angle2;
  int32_t direction2;
  double altAngle1;
  double altAngle2;
  POINT3_t machinePoint;
  POINT3_t machineAxis;
};

struct CLSEXTRUSION_t {
  double amount;
  double reserved[3];
};

struct CLSFEEDCHANGE_t {
  double factor;  // 1.0 restores the programmed feed
};

// The payload of a record, typed by the caller who knows the record's type.
template <class Payload>
Payload* ClsPayload(const CLSToolOp_t* record) {
  return static_cast<Payload*>(record->payload);
}

// Position records (GOTO, GOTO with tool axis, GOTO4AX/GOTO5AX) and the
// point their payload begins with.
inline bool ClsIsPositionType(int32_t type) { return type == CLS_GOTO || type == CLS_GOTOAXIS || type == CLS_GOTO5AX; }
inline bool ClsIsPositionRecord(const CLSToolOp_t* record) {
  return ClsIsPositionType(record->type) && record->payload != nullptr;
}
inline POINT3_t* ClsPositionPoint(const CLSToolOp_t* record) { return static_cast<POINT3_t*>(record->payload); }

// The motion code of a CLS_COLOR record, kept in the low 32 bits of the slot.
inline int32_t ClsRecordColorCode(const CLSToolOp_t* record) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->payload)));
}
inline void ClsRecordSetColorCode(CLSToolOp_t* record, int32_t code) {
  record->payload = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(code)));
}

// Copies text into a fixed field, cut to the field and always terminated; a
// null text leaves the field empty. The tail behind the text is cleared:
// records store whole fields, which must not carry a longer earlier text.
template <int Size>
void ClsCopyText(char16_t (&field)[Size], const char16_t* text) {
  int count = 0;
  if (text != nullptr) {
    for (; count < Size - 1 && text[count] != 0; ++count) field[count] = text[count];
  }
  for (; count < Size; ++count) field[count] = 0;
}

// Bytes of the payload block of a type; 0 for the types without one (RAPID,
// COLOR, MOP-info and any unknown value).
size_t ClsPayloadSize(int32_t type);
// Bytes of a record's payload that hold its values: ClsPayloadSize of its
// type, for a text record only up to its parameter text's terminator (the
// block may end there, see ClsAllocTextRecord); 0 without a payload.
size_t ClsRecordPayloadSize(const CLSToolOp_t* record);

// Creates a zero toolpath (zero MSYS frame, new id) into *toolpath, or clears
// an existing one (ClsClear). 0; -2 for a null address; -7.
[[nodiscard]] int32_t ClsCreate(CLS_t** toolpath);
// Moves every record, payload released and zero-filled, to the free ring and
// draws a new id; the rest of the header stays. 0 (also for null).
int32_t ClsClear(CLS_t* toolpath);
// Frees both rings and the header, *toolpath = null. 0; -2 for a null address.
int32_t ClsDestroy(CLS_t** toolpath);
using ToolpathPtr = Owned<CLS_t, ClsDestroy>;
// Frees every node of a ring with its payload released by type; *ring = null.
void ClsFreeRing(CLSToolOp_t** ring);

// A lone node of the type with flags 0, taken from the toolpath's free ring
// first (its old payload released) or allocated; a zero-filled payload for
// the types with a payload block, null for the others (COLOR appenders write
// the code, MOP-info callers attach the object). Not linked in.
// 0; -2 for a null out; -7 (nothing taken from the free ring).
[[nodiscard]] int32_t ClsAllocRecord(int32_t type, CLS_t* toolpath, CLSToolOp_t** out);
// A lone text record as ClsAllocRecord(CLS_TEXT) makes, holding the keyword
// and the parameter text (each cut to its field): its payload block ends
// after the parameter text's terminator, so that a record takes room for the
// text it holds, not for the longest one. Its params field must not be
// written beyond that length (ClsTextSet needs a block of ClsAllocRecord).
// 0; -2 for a null out; -7 (nothing taken from the free ring).
[[nodiscard]] int32_t ClsAllocTextRecord(const char16_t* keyword, const char16_t* params, CLS_t* toolpath, CLSToolOp_t** out);
// Gives a text record a new parameter text (cut to its field) in a block
// sized for it, the keyword kept: a text record's block may be too short for
// a longer text. 0; -2 for a null record or one that is no text record; -7
// (the record unchanged).
[[nodiscard]] int32_t ClsTextRecordSetParams(CLSToolOp_t* record, const char16_t* params);
// Frees what a record's payload slot holds, by its type as ClsFreeRecord
// does, and nulls the slot; the record itself stays. Payload blocks are
// released only through here: a block may live inside its node.
void ClsReleaseRecordPayload(CLSToolOp_t* record);
// Frees a lone record (in no ring) with its payload by type: a CYCLE's
// expanded motion destroyed, a MOP-info object freed; *record = null. Null
// and a null *record are ignored.
void ClsFreeRecord(CLSToolOp_t** record);
using ClsRecordPtr = Owned<CLSToolOp_t, ClsFreeRecord>;
// The same, but a CYCLE's expanded motion is left alone (its owner is
// elsewhere); the payload block itself is freed for every type.
void ClsFreeRecordShallow(CLSToolOp_t** record);
// Releases the payload of a node already off the record ring (a COLOR code
// stays in its slot), sets type 0, keeps the flags, puts the node on the
// free ring and clears *node. 0; -2 for a null toolpath or node.
int32_t ClsRecycleRecord(CLS_t* toolpath, CLSToolOp_t** node);
// Moves the records strictly between after and end to the free ring with
// type and payload; stops before the ring's first record. *out = after.
void ClsDiscardRange(CLSToolOp_t* after, CLSToolOp_t* end, CLS_t* toolpath, CLSToolOp_t** out);
// Moves start and the records after it, up to end, to the free ring; a
// position record at end stays and becomes *out, any other end record is
// moved too and *out is the record after it. When the walk reaches the end
// of the ring first, *out is start if nothing moved, else the ring's last
// record (null when the ring is empty): never a node of the free ring.
void ClsDiscardRangeToPosition(CLSToolOp_t* start, CLSToolOp_t* end, CLS_t* toolpath, CLSToolOp_t** out);

// dst allocated with src's type takes src's type, flags and a deep copy of the
// payload (a CYCLE's expanded motion and a MOP-info object copied, a COLOR
// code copied; a text payload replaced by a block sized to src's text, as
// ClsAllocTextRecord makes). 0; -2 for a null record; -7 (dst then owns no
// copy).
[[nodiscard]] int32_t ClsCopyPayload(const CLSToolOp_t* src, CLSToolOp_t* dst);
// A deep copy of src allocated from target's free ring (target may be null);
// not linked in. 0; -2; -7 (nothing handed out).
[[nodiscard]] int32_t ClsCloneRecord(const CLSToolOp_t* src, CLS_t* target, CLSToolOp_t** out);
// Deep copy of src into *dst: an existing toolpath is cleared and takes the
// name, frame, tool name and tool values (its rotary fields and reserved
// value stay); a null *dst gets a new toolpath with src's whole header. The
// copy carries src's id and stamp. 0 (also for a null src); -2 for a null
// address; -7: a new destination is freed and *dst stays null, an existing
// one keeps the records copied so far.
[[nodiscard]] int32_t ClsCopy(const CLS_t* src, CLS_t** dst);
// A new toolpath with src's header (id and stamp too) and no records into
// *out. 0; -2 for a null argument; -7.
[[nodiscard]] int32_t ClsCopyHeader(const CLS_t* src, CLS_t** out);

// The version the binary toolpath archive writer writes: 5.
int32_t ClsGetArchiveVersion();
