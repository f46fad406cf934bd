#include "clsarchive.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "alloc.h"
#include "archive.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmopinfo.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"

namespace {

// Stored widths of the texts, in units (bytes in the narrow layouts).
constexpr int32_t NAME_UNITS = 256;
constexpr int32_t OLD_TOOL_NAME_UNITS = 32;  // versions 1 to 3 and the narrow layouts
constexpr int32_t TOOL_NAME_UNITS = 129;
constexpr int32_t UNIT_TEXT_UNITS = 8;
constexpr int32_t KEYWORD_UNITS = 32;
constexpr int32_t PAINT_TEXT_UNITS = 12;
constexpr int32_t PARAMS_UNITS = 257;
constexpr int32_t OLD_TEXT_LEAD_UNITS = 32;  // versions 1 and 2: stored, never kept
constexpr int32_t OLD_TEXT_UNITS = 129;      // the keyword, then the start of the parameter text
constexpr int32_t ROTAXIS_TEXT_UNITS = 8;
// Five doubles and five int32 behind every GOTO4AX/GOTO5AX record, all zero.
constexpr size_t GOTO5AX_RESERVED_BYTES = 5 * 8 + 5 * 4;
// The fields of a GOTO4AX/GOTO5AX record.
constexpr size_t GOTO5AX_BYTES = 204;
// The early layout's type 13: two int32 and seven doubles, read and dropped.
constexpr size_t EARLY_DROPPED_BYTES = 64;
// The early layout's text record with stored lengths.
constexpr int32_t EARLY_TEXT = -6;
// The most bytes of one raw text (the name).
constexpr int32_t RAW_TEXT_BYTES = NAME_UNITS;

// The direction of a GOTO4AX/GOTO5AX record as its stored unit.
constexpr char16_t DIRECTION_CLW_UNIT = u'1';   // -1
constexpr char16_t DIRECTION_CCLW_UNIT = u'0';  // 1
constexpr char16_t DIRECTION_NONE_UNIT = u'U';

enum class TextCoding {
  kWide,    // 16-bit units
  kNarrow,  // one byte a character
  kRaw,     // the bytes of 16-bit units, two a unit
};

struct Layout {
  int32_t version;  // 1 to 5; the narrow layouts follow version 1
  TextCoding coding;
  bool early;
};

constexpr Layout WIDE_V5{5, TextCoding::kWide, false};

// What the record readers need: the layout, the stream and the MSYS frame
// that nested toolpaths take over.
struct Reading {
  Layout layout;
  FILE* stream;
  const FRAME_t* msys;
};

// ---- Texts ----

// stored bytes copied into the start of the field as they lie, two a unit
// (low byte first).
int32_t ReadRawText(char16_t* field, int32_t fieldLength, int32_t stored, FILE* stream) {
  uint8_t bytes[RAW_TEXT_BYTES] = {};
  if (stored < 0 || stored > RAW_TEXT_BYTES) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadBytes(bytes, static_cast<size_t>(stored), stream));
  const int32_t units = std::min(fieldLength, (stored + 1) / 2);
  for (int32_t i = 0; i < units; ++i) field[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::fill(field + units, field + fieldLength, char16_t{0});
  field[fieldLength - 1] = 0;
  return 0;
}

// A text stored in stored units of the coding into its field.
template <int Size>
int32_t ReadText(TextCoding coding, char16_t (&field)[Size], int32_t stored, FILE* stream) {
  switch (coding) {
    case TextCoding::kWide: ERR_PASS(ArchiveReadWideField(field, Size, stored, stream)); break;
    case TextCoding::kNarrow: ERR_PASS(ArchiveReadNarrowField(field, Size, stored, stream)); break;
    case TextCoding::kRaw: ERR_PASS(ReadRawText(field, Size, stored, stream)); break;
  }
  return 0;
}

size_t StoredUnitBytes(TextCoding coding) { return coding == TextCoding::kWide ? 2 : 1; }

bool IsMotionStart(const CLSTEXT_t& text) {
  return ClsFieldText(text.keyword) == u"MOTION" && ClsFieldText(text.params) == u"START";
}

// ---- Fields shared by reading and writing ----

int32_t ReadFrame(FRAME_t* frame, FILE* stream) {
  ERR_PASS(ArchiveReadPoint(&frame->origin, stream));
  ERR_PASS(ArchiveReadPoint(&frame->xAxis, stream));
  ERR_PASS(ArchiveReadPoint(&frame->yAxis, stream));
  ERR_PASS(ArchiveReadPoint(&frame->zAxis, stream));
  return 0;
}

int32_t WriteFrame(const FRAME_t& frame, FILE* stream) {
  ERR_PASS(ArchiveWritePoint(frame.origin, stream));
  ERR_PASS(ArchiveWritePoint(frame.xAxis, stream));
  ERR_PASS(ArchiveWritePoint(frame.yAxis, stream));
  ERR_PASS(ArchiveWritePoint(frame.zAxis, stream));
  return 0;
}

char16_t DirectionUnit(int32_t direction) {
  if (direction == -1) return DIRECTION_CLW_UNIT;
  if (direction == 1) return DIRECTION_CCLW_UNIT;
  return DIRECTION_NONE_UNIT;
}

int32_t DirectionOfUnit(char16_t unit) {
  if (unit == DIRECTION_CLW_UNIT) return -1;
  if (unit == DIRECTION_CCLW_UNIT) return 1;
  return 0;
}

int32_t WriteDirection(int32_t direction, FILE* stream) {
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(DirectionUnit(direction)), stream));
  return 0;
}

// ---- Writing (version 5) ----

int32_t WriteHeader(const CLS_t& toolpath, FILE* stream) {
  ERR_PASS(ArchiveWriteInt32s({toolpath.id, toolpath.stamp}, stream));
  ERR_PASS(ArchiveWriteWideText(toolpath.name, NAME_UNITS, stream));
  ERR_PASS(WriteFrame(toolpath.msys, stream));
  ERR_PASS(ArchiveWriteWideText(toolpath.toolName, TOOL_NAME_UNITS, stream));
  ERR_PASS(ArchiveWriteDoubles(
      {toolpath.toolRadius, toolpath.cornerRadius, toolpath.toolLength, toolpath.taperAngle, toolpath.tipAngle},
      stream));
  return 0;
}

int32_t WriteGoto(const CLSGOTO_t& p, FILE* stream) {
  ERR_PASS(ArchiveWritePoint(p.point, stream));
  ERR_PASS(ArchiveWriteInt32s({p.flags, p.event}, stream));
  return 0;
}

int32_t WriteGotoAxis(const CLSGOTOAXIS_t& p, FILE* stream) {
  ERR_PASS(ArchiveWritePoint(p.point, stream));
  ERR_PASS(ArchiveWritePoint(p.axis, stream));
  ERR_PASS(ArchiveWriteInt32s({p.flags, p.event}, stream));
  return 0;
}

int32_t WriteGoto5Ax(const CLSGOTO5AX_t& p, FILE* stream) {
  ERR_PASS(ArchiveWritePoint(p.point, stream));
  ERR_PASS(ArchiveWriteInt32(p.event, stream));
  ERR_PASS(ArchiveWritePoint(p.axis, stream));
  ERR_PASS(ArchiveWriteDouble(p.angle1, stream));
  ERR_PASS(WriteDirection(p.direction1, stream));
  ERR_PASS(ArchiveWriteDouble(p.angle2, stream));
  ERR_PASS(WriteDirection(p.direction2, stream));
  ERR_PASS(ArchiveWriteDoubles({p.altAngle1, p.altAngle2}, stream));
  ERR_PASS(ArchiveWritePoint(p.machinePoint, stream));
  ERR_PASS(ArchiveWritePoint(p.machineAxis, stream));
  ERR_PASS(ArchiveWriteInt32s({p.flags, p.event}, stream));
  ERR_PASS(ArchiveWriteZeros(GOTO5AX_RESERVED_BYTES, stream));
  return 0;
}

int32_t WriteCircle(const CLSCIRCLE_t& p, FILE* stream) {
  ERR_PASS(ArchiveWritePoint(p.centre, stream));
  ERR_PASS(ArchiveWritePoint(p.axis, stream));
  ERR_PASS(ArchiveWriteDoubles({p.radius, p.reserved}, stream));
  return 0;
}

int32_t WriteFedrat(const CLSFEDRAT_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteDouble(p.feed, stream));
  ERR_PASS(ArchiveWriteWideText(p.unit, UNIT_TEXT_UNITS, stream));
  return 0;
}

int32_t WritePaint(const CLSPAINT_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteWideText(p.keyword, KEYWORD_UNITS, stream));
  ERR_PASS(ArchiveWriteInt32(p.colour, stream));
  ERR_PASS(ArchiveWriteWideText(p.text, PAINT_TEXT_UNITS, stream));
  return 0;
}

// A text record's block may end after its parameter text's terminator, so
// the field is written up to there and filled with zeros.
int32_t WriteText(const CLSTEXT_t& p, FILE* stream) {
  const int32_t units = static_cast<int32_t>(std::min<size_t>(ClsFieldText(p.params).size() + 1, PARAMS_UNITS));
  ERR_PASS(ArchiveWriteWideText(p.params, units, stream));
  ERR_PASS(ArchiveWriteZeros(2 * static_cast<size_t>(PARAMS_UNITS - units), stream));
  ERR_PASS(ArchiveWriteWideText(p.keyword, KEYWORD_UNITS, stream));
  return 0;
}

int32_t WriteCycle(const CLSCYCLE_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteInt32s({p.kind, p.variant, p.tapVariant}, stream));
  ERR_PASS(ArchiveWriteDoubles({p.depth, p.pitch, p.feed, p.clearance, p.increment, p.dwell, p.orientation}, stream));
  if (ClsWriteNestedArchive(stream, p.motion) != 0) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

int32_t WriteRotate(const CLSROTATE_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteInt32(p.axis, stream));
  ERR_PASS(ArchiveWritePoint(p.point, stream));
  ERR_PASS(ArchiveWriteInt32(p.absolute, stream));
  ERR_PASS(ArchiveWriteDouble(p.angle, stream));
  return 0;
}

int32_t WriteHelix(const CLSHELIX_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteDoubles({p.lead, p.total}, stream));
  return 0;
}

int32_t WriteRotAxis(const CLSROTAXIS_t& p, FILE* stream) {
  ERR_PASS(ArchiveWriteWideText(p.primaryName, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveWriteDouble(p.primaryAngle, stream));
  ERR_PASS(ArchiveWriteWideText(p.primaryDirection, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveWriteWideText(p.secondaryName, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveWriteDouble(p.secondaryAngle, stream));
  ERR_PASS(ArchiveWriteWideText(p.secondaryDirection, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveWriteInt32(p.eventStatus, stream));
  return 0;
}

int32_t WriteMopInfo(const MOPINFO_t* info, FILE* stream) {
  ERR_PASS(ArchiveWriteInt32(info != nullptr ? 1 : 0, stream));
  if (info != nullptr) ERR_PASS(MopInfoWrite(info, stream));
  return 0;
}

// The fields of a record of a type with a layout.
int32_t WriteFields(const CLSToolOp_t* record, FILE* stream) {
  switch (record->type) {
    case CLS_RAPID: return 0;
    case CLS_FEDRAT: ERR_PASS(WriteFedrat(*ClsPayload<CLSFEDRAT_t>(record), stream)); return 0;
    case CLS_GOTO: ERR_PASS(WriteGoto(*ClsPayload<CLSGOTO_t>(record), stream)); return 0;
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: ERR_PASS(WriteCircle(*ClsPayload<CLSCIRCLE_t>(record), stream)); return 0;
    case CLS_PAINT: ERR_PASS(WritePaint(*ClsPayload<CLSPAINT_t>(record), stream)); return 0;
    case CLS_TEXT: ERR_PASS(WriteText(*ClsPayload<CLSTEXT_t>(record), stream)); return 0;
    case CLS_CYCLE: ERR_PASS(WriteCycle(*ClsPayload<CLSCYCLE_t>(record), stream)); return 0;
    case CLS_COLOR: ERR_PASS(ArchiveWriteInt32(ClsRecordColorCode(record), stream)); return 0;
    case CLS_ROTATE: ERR_PASS(WriteRotate(*ClsPayload<CLSROTATE_t>(record), stream)); return 0;
    case CLS_GOTOAXIS: ERR_PASS(WriteGotoAxis(*ClsPayload<CLSGOTOAXIS_t>(record), stream)); return 0;
    case CLS_HELIX:
    case CLS_SPIRAL: ERR_PASS(WriteHelix(*ClsPayload<CLSHELIX_t>(record), stream)); return 0;
    case CLS_ROTAXIS: ERR_PASS(WriteRotAxis(*ClsPayload<CLSROTAXIS_t>(record), stream)); return 0;
    case CLS_GOTO5AX: ERR_PASS(WriteGoto5Ax(*ClsPayload<CLSGOTO5AX_t>(record), stream)); return 0;
    case CLS_FEEDCHANGE: ERR_PASS(ArchiveWriteDouble(ClsPayload<CLSFEEDCHANGE_t>(record)->factor, stream)); return 0;
    case CLS_MOPINFO: ERR_PASS(WriteMopInfo(ClsPayload<MOPINFO_t>(record), stream)); return 0;
    default: return 0;
  }
}

// Whether a record goes into the archive: its type has a layout, and it is
// no MOTION/START marker (the readers place that one themselves). Operation
// files rely on the types without a layout being left out.
bool IsArchived(const CLSToolOp_t* record) {
  switch (record->type) {
    case CLS_TEXT: return !IsMotionStart(*ClsPayload<CLSTEXT_t>(record));
    case CLS_RAPID:
    case CLS_FEDRAT:
    case CLS_GOTO:
    case CLS_CIRCLE:
    case CLS_PAINT:
    case CLS_CYCLE:
    case CLS_COLOR:
    case CLS_ROTATE:
    case CLS_GOTOAXIS:
    case CLS_HELIX:
    case CLS_SPIRAL:
    case CLS_HPARMS:
    case CLS_SPARMS:
    case CLS_ROTAXIS:
    case CLS_GOTO5AX:
    case CLS_FEEDCHANGE:
    case CLS_MOPINFO: return true;
    default: return false;
  }
}

// The types a nested toolpath holds.
bool IsNestedType(int32_t type) {
  return type == CLS_GOTO || type == CLS_GOTOAXIS || type == CLS_GOTO5AX || type == CLS_COLOR;
}

// A provisional count, the records of the ring that keep passes (type number
// and fields), then the number written in the count's place; the stream ends
// after the records.
template <class Keep>
int32_t WriteCountedRecords(const CLS_t* toolpath, FILE* stream, Keep keep) {
  const int32_t countAt = ArchiveTell(stream);
  if (countAt < 0) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(0, stream));
  int32_t count = 0;
  const CLSToolOp_t* first = toolpath != nullptr ? toolpath->records : nullptr;
  for (const CLSToolOp_t* record = first; record != nullptr;) {
    if (keep(record)) {
      ERR_PASS(ArchiveWriteInt32(record->type, stream));
      ERR_PASS(WriteFields(record, stream));
      ++count;
    }
    record = BsListNext(record);
    if (record == first) break;
  }
  const int32_t endAt = ArchiveTell(stream);
  if (endAt < 0 || ArchiveSeek(stream, countAt, SEEK_SET) != 0) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(count, stream));
  if (ArchiveSeek(stream, endAt, SEEK_SET) != 0) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

// ---- Reading ----

int32_t NewRecord(int32_t type, ClsRecordPtr* record) {
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(type, nullptr, &node));
  record->reset(node);
  return 0;
}

int32_t ReadHeader(const Layout& layout, FILE* stream, CLS_t* toolpath, int32_t* count) {
  ERR_PASS(ArchiveReadUid(&toolpath->id, stream));
  ERR_PASS(ArchiveReadInt32(&toolpath->stamp, stream));
  ERR_PASS(ReadText(layout.coding, toolpath->name, NAME_UNITS, stream));
  ERR_PASS(ReadFrame(&toolpath->msys, stream));
  const int32_t toolNameUnits = layout.version >= 4 ? TOOL_NAME_UNITS : OLD_TOOL_NAME_UNITS;
  ERR_PASS(ReadText(layout.coding, toolpath->toolName, toolNameUnits, stream));
  ERR_PASS(ArchiveReadDoubles({&toolpath->toolRadius, &toolpath->cornerRadius, &toolpath->toolLength,
                               &toolpath->taperAngle, &toolpath->tipAngle},
                              stream));
  ERR_PASS(ArchiveReadInt32(count, stream));
  return 0;
}

// The fixed-size fields of a motion record, read from the stream in one
// piece and taken apart in order: a stream call a field would halve the
// reading speed of large toolpaths (clsarchive_bench).
class FieldBlock {
 public:
  int32_t Read(size_t size, FILE* stream) {
    if (size > sizeof(bytes_)) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(ArchiveReadBytes(bytes_, size, stream));
    at_ = 0;
    return 0;
  }
  int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Take(4))); }
  double Double() { return std::bit_cast<double>(Take(8)); }
  char16_t Unit() { return static_cast<char16_t>(Take(2)); }
  POINT3_t Point() {
    const double x = Double();
    const double y = Double();
    return {x, y, Double()};
  }

 private:
  uint64_t Take(size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += count;
    return value;
  }

  uint8_t bytes_[GOTO5AX_BYTES];
  size_t at_ = 0;
};

// Flags and event from version 2 on.
size_t FlagsBytes(const Layout& layout) { return layout.version >= 2 ? 8 : 0; }

int32_t ReadGoto(const Layout& layout, FILE* stream, CLSGOTO_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(24 + FlagsBytes(layout), stream));
  p->point = block.Point();
  if (layout.version >= 2) {
    p->flags = block.Int32();
    p->event = block.Int32();
  }
  return 0;
}

int32_t ReadGotoAxis(const Layout& layout, FILE* stream, CLSGOTOAXIS_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(48 + FlagsBytes(layout), stream));
  p->point = block.Point();
  p->axis = block.Point();
  if (layout.version >= 2) {
    p->flags = block.Int32();
    p->event = block.Int32();
  }
  return 0;
}

// The event stands twice from version 2 on; the later one wins.
int32_t ReadGoto5Ax(const Layout& layout, FILE* stream, CLSGOTO5AX_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(GOTO5AX_BYTES - 8 + FlagsBytes(layout), stream));
  p->point = block.Point();
  p->event = block.Int32();
  p->axis = block.Point();
  p->angle1 = block.Double();
  p->direction1 = DirectionOfUnit(block.Unit());
  p->angle2 = block.Double();
  p->direction2 = DirectionOfUnit(block.Unit());
  p->altAngle1 = block.Double();
  p->altAngle2 = block.Double();
  p->machinePoint = block.Point();
  p->machineAxis = block.Point();
  if (layout.version >= 2) {
    p->flags = block.Int32();
    p->event = block.Int32();
  }
  return 0;
}

int32_t ReadCircle(FILE* stream, CLSCIRCLE_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(64, stream));
  p->centre = block.Point();
  p->axis = block.Point();
  p->radius = block.Double();
  p->reserved = block.Double();
  return 0;
}

int32_t ReadFedrat(const Layout& layout, FILE* stream, CLSFEDRAT_t* p) {
  ERR_PASS(ArchiveReadDouble(&p->feed, stream));
  ERR_PASS(ReadText(layout.coding, p->unit, UNIT_TEXT_UNITS, stream));
  return 0;
}

int32_t ReadPaint(const Layout& layout, FILE* stream, CLSPAINT_t* p) {
  ERR_PASS(ReadText(layout.coding, p->keyword, KEYWORD_UNITS, stream));
  ERR_PASS(ArchiveReadInt32(&p->colour, stream));
  ERR_PASS(ReadText(layout.coding, p->text, PAINT_TEXT_UNITS, stream));
  return 0;
}

// Versions 1 and 2 and the narrow layouts: leading units that are never
// kept, then one area holding the keyword and the start of the parameter
// text. Raw bytes fill the keyword's 16-bit units two at a time.
int32_t ReadOldText(const Layout& layout, FILE* stream, CLSTEXT_t* p) {
  ERR_PASS(ArchiveSkipBytes(StoredUnitBytes(layout.coding) * OLD_TEXT_LEAD_UNITS, stream));
  const int32_t keywordUnits = layout.coding == TextCoding::kRaw ? 2 * KEYWORD_UNITS : KEYWORD_UNITS;
  ERR_PASS(ReadText(layout.coding, p->keyword, keywordUnits, stream));
  ERR_PASS(ReadText(layout.coding, p->params, OLD_TEXT_UNITS - keywordUnits, stream));
  return 0;
}

int32_t ReadTextRecord(const Layout& layout, FILE* stream, CLSTEXT_t* p) {
  if (layout.version <= 2) {
    ERR_PASS(ReadOldText(layout, stream, p));
    return 0;
  }
  ERR_PASS(ReadText(layout.coding, p->params, PARAMS_UNITS, stream));
  ERR_PASS(ReadText(layout.coding, p->keyword, KEYWORD_UNITS, stream));
  return 0;
}

int32_t ReadCycle(const Reading& r, CLSCYCLE_t* p) {
  ERR_PASS(ArchiveReadInt32s({&p->kind, &p->variant}, r.stream));
  if (r.layout.version >= 3) ERR_PASS(ArchiveReadInt32(&p->tapVariant, r.stream));
  ERR_PASS(ArchiveReadDoubles(
      {&p->depth, &p->pitch, &p->feed, &p->clearance, &p->increment, &p->dwell, &p->orientation}, r.stream));
  if (r.layout.version >= 2) ERR_PASS(ClsReadNestedArchive(r.stream, r.msys, &p->motion));
  return 0;
}

int32_t ReadRotate(FILE* stream, CLSROTATE_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(40, stream));
  p->axis = block.Int32();
  p->point = block.Point();
  p->absolute = block.Int32();
  p->angle = block.Double();
  return 0;
}

int32_t ReadHelix(FILE* stream, CLSHELIX_t* p) {
  FieldBlock block;
  ERR_PASS(block.Read(16, stream));
  p->lead = block.Double();
  p->total = block.Double();
  return 0;
}

int32_t ReadRotAxis(FILE* stream, CLSROTAXIS_t* p) {
  constexpr TextCoding wide = TextCoding::kWide;
  ERR_PASS(ReadText(wide, p->primaryName, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveReadDouble(&p->primaryAngle, stream));
  ERR_PASS(ReadText(wide, p->primaryDirection, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ReadText(wide, p->secondaryName, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveReadDouble(&p->secondaryAngle, stream));
  ERR_PASS(ReadText(wide, p->secondaryDirection, ROTAXIS_TEXT_UNITS, stream));
  ERR_PASS(ArchiveReadInt32(&p->eventStatus, stream));
  return 0;
}

// The record owns its object from the start, so a failed read frees both.
int32_t ReadMopInfo(FILE* stream, ClsRecordPtr* record) {
  int32_t present = 0;
  ERR_PASS(ArchiveReadInt32(&present, stream));
  ERR_PASS(NewRecord(CLS_MOPINFO, record));
  if (present == 0) return 0;
  MOPINFO_t* info = nullptr;
  ERR_PASS(MopInfoCreate(&info));
  (*record)->payload = info;
  ERR_PASS(MopInfoRead(info, stream));
  return 0;
}

// A PAINT record of the archive becomes the motion marker of its colour.
int32_t ReadPaintAsColor(const Layout& layout, FILE* stream, ClsRecordPtr* record) {
  CLSPAINT_t paint{};
  ERR_PASS(ReadPaint(layout, stream, &paint));
  ERR_PASS(NewRecord(CLS_COLOR, record));
  ClsRecordSetColorCode(record->get(), ClsMotionKindToColor(ClsPaintColorToMotionKind(paint.colour)));
  return 0;
}

// Allocates the record of the type and reads its fields with read(payload).
template <class Payload, class Read>
int32_t ReadInto(int32_t type, ClsRecordPtr* record, Read read) {
  ERR_PASS(NewRecord(type, record));
  ERR_PASS(read(ClsPayload<Payload>(record->get())));
  return 0;
}

// A text record read with read(text) into a scratch block, then put into a
// block that takes the room of its text only.
template <class Read>
int32_t ReadSizedText(ClsRecordPtr* record, Read read) {
  CLSTEXT_t text{};
  ERR_PASS(read(&text));
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocTextRecord(text.keyword, text.params, nullptr, &node));
  record->reset(node);
  return 0;
}

// The fields after a type number of the wide versions and the narrow
// version-1 layouts; *record stays empty for a type the layout does not know.
int32_t ReadRecord(const Reading& r, int32_t type, ClsRecordPtr* record) {
  const Layout& layout = r.layout;
  FILE* stream = r.stream;
  switch (type) {
    case CLS_RAPID: ERR_PASS(NewRecord(type, record)); return 0;
    case CLS_FEDRAT:
      ERR_PASS(ReadInto<CLSFEDRAT_t>(type, record, [&](auto* p) { return ReadFedrat(layout, stream, p); }));
      return 0;
    case CLS_GOTO:
      ERR_PASS(ReadInto<CLSGOTO_t>(type, record, [&](auto* p) { return ReadGoto(layout, stream, p); }));
      return 0;
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS:
      ERR_PASS(ReadInto<CLSCIRCLE_t>(type, record, [&](auto* p) { return ReadCircle(stream, p); }));
      return 0;
    case CLS_PAINT: ERR_PASS(ReadPaintAsColor(layout, stream, record)); return 0;
    case CLS_TEXT:
      ERR_PASS(ReadSizedText(record, [&](auto* p) { return ReadTextRecord(layout, stream, p); }));
      return 0;
    case CLS_CYCLE: ERR_PASS(ReadInto<CLSCYCLE_t>(type, record, [&](auto* p) { return ReadCycle(r, p); })); return 0;
    case CLS_COLOR: {
      int32_t code = 0;
      ERR_PASS(ArchiveReadInt32(&code, stream));
      ERR_PASS(NewRecord(type, record));
      ClsRecordSetColorCode(record->get(), code);
      return 0;
    }
    case CLS_ROTATE:
      ERR_PASS(ReadInto<CLSROTATE_t>(type, record, [&](auto* p) { return ReadRotate(stream, p); }));
      return 0;
    case CLS_GOTOAXIS:
      ERR_PASS(ReadInto<CLSGOTOAXIS_t>(type, record, [&](auto* p) { return ReadGotoAxis(layout, stream, p); }));
      return 0;
    case CLS_HELIX:
    case CLS_SPIRAL:
      ERR_PASS(ReadInto<CLSHELIX_t>(type, record, [&](auto* p) { return ReadHelix(stream, p); }));
      return 0;
    case CLS_ROTAXIS:
      if (layout.version < 3) return 0;
      ERR_PASS(ReadInto<CLSROTAXIS_t>(type, record, [&](auto* p) { return ReadRotAxis(stream, p); }));
      return 0;
    case CLS_GOTO5AX:
      if (layout.coding != TextCoding::kWide) return 0;
      ERR_PASS(ReadInto<CLSGOTO5AX_t>(type, record, [&](auto* p) { return ReadGoto5Ax(layout, stream, p); }));
      return 0;
    case CLS_FEEDCHANGE:
      ERR_PASS(ReadInto<CLSFEEDCHANGE_t>(type, record, [&](auto* p) { return ArchiveReadDouble(&p->factor, stream); }));
      return 0;
    case CLS_MOPINFO:
      if (layout.version < 5) return 0;
      ERR_PASS(ReadMopInfo(stream, record));
      return 0;
    default: return 0;
  }
}

// The early layout's texts with stored lengths: what fits each field is
// kept and the rest read past; nothing is allocated by a stored length.
int32_t ReadEarlyText(FILE* stream, CLSTEXT_t* p) {
  int32_t length = 0;
  ERR_PASS(ArchiveReadInt32(&length, stream));
  if (length < 0) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(ArchiveReadNarrowField(p->keyword, CLS_KEYWORD_SIZE, length, stream));
  ERR_PASS(ArchiveReadInt32(&length, stream));
  if (length < 0) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(ArchiveReadNarrowField(p->params, CLS_PARAMS_SIZE, length, stream));
  return 0;
}

int32_t ReadEarlyRecord(const Reading& r, int32_t type, ClsRecordPtr* record) {
  FILE* stream = r.stream;
  switch (type) {
    case CLS_PAINT:
      ERR_PASS(ReadInto<CLSPAINT_t>(type, record, [&](auto* p) { return ReadPaint(r.layout, stream, p); }));
      return 0;
    case CLS_HPARMS: ERR_PASS(ArchiveSkipBytes(EARLY_DROPPED_BYTES, stream)); return 0;
    case CLS_SPARMS: return 0;
    case CLS_DWELL:
      ERR_PASS(ReadInto<CLSDWELL_t>(type, record, [&](auto* p) { return ArchiveReadDouble(&p->time, stream); }));
      return 0;
    case EARLY_TEXT: ERR_PASS(ReadSizedText(record, [&](auto* p) { return ReadEarlyText(stream, p); })); return 0;
    default: ERR_PASS(ReadRecord(r, type, record)); return 0;
  }
}

// The stored types before whose first record the reader puts MOTION/START.
bool StartsMotion(int32_t type) {
  switch (type) {
    case CLS_GOTO:
    case CLS_CIRCLE:
    case CLS_PAINT:
    case CLS_GOTOAXIS:
    case CLS_HELIX:
    case CLS_SPIRAL:
    case CLS_HPARMS:
    case CLS_SPARMS:
    case CLS_GOTO5AX: return true;
    default: return false;
  }
}

// The reading procedure every layout shares: a zeroed toolpath (not
// ClsCreate: the stored id is kept), the header, then the records in stream
// order. A count of 0 or below reads no record; a count larger than the
// records present runs short, so nothing is allocated ahead of the stream.
int32_t ReadToolpath(const Layout& layout, FILE* stream, CLS_t** out) {
  if (out == nullptr || !ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ToolpathPtr toolpath(static_cast<CLS_t*>(AllocZeroed(1, sizeof(CLS_t))));
  if (toolpath == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t count = 0;
  ERR_PASS(ReadHeader(layout, stream, toolpath.get(), &count));
  const Reading reading{layout, stream, &toolpath->msys};
  bool motionStarted = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    ERR_PASS(ArchiveReadInt32(&type, stream));
    ClsRecordPtr record;
    if (layout.early) {
      ERR_PASS(ReadEarlyRecord(reading, type, &record));
    } else {
      ERR_PASS(ReadRecord(reading, type, &record));
    }
    if (record == nullptr) continue;
    if (!motionStarted && StartsMotion(type)) {
      ERR_PASS(ClsAppendText(u"MOTION", u"START", toolpath.get()));
      motionStarted = true;
    }
    BsListAppend(record.release(), &toolpath->records);
  }
  *out = toolpath.release();
  return 0;
}

// Reads through the plain file operations for one call, whatever redirect
// stands for the archives; the redirect before is put back afterwards.
class CPlainFileRedirect : public CStreamRedirect {
 public:
  explicit CPlainFileRedirect(FILE* file) : file_(file), before_(ArchiveGetRedirect()) { ArchiveSetRedirect(this); }
  ~CPlainFileRedirect() override { ArchiveSetRedirect(before_); }
  CPlainFileRedirect(const CPlainFileRedirect&) = delete;
  CPlainFileRedirect& operator=(const CPlainFileRedirect&) = delete;

  int32_t Seek(int32_t offset, int32_t whence) override { return std::fseek(file_, offset, whence); }
  int32_t Tell() override { return static_cast<int32_t>(std::ftell(file_)); }
  size_t Read(void* buffer, size_t size, size_t count) override { return std::fread(buffer, size, count, file_); }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    return std::fwrite(buffer, size, count, file_);
  }

 private:
  FILE* file_;
  CStreamRedirect* before_;
};

}  // namespace

int32_t ClsWriteArchive(const CLS_t* toolpath, FILE* stream) {
  if (toolpath == nullptr) return 0;
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteHeader(*toolpath, stream));
  ERR_PASS(WriteCountedRecords(toolpath, stream, IsArchived));
  return 0;
}

int32_t ClsWriteNestedArchive(FILE* stream, const CLS_t* nested) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteCountedRecords(nested, stream, [](const CLSToolOp_t* record) { return IsNestedType(record->type); }));
  return 0;
}

int32_t ClsReadArchive(FILE* stream, int32_t version, CLS_t** out) {
  switch (version) {
    case 2: ERR_PASS(ClsReadArchiveV2(stream, out)); return 0;
    case 3: ERR_PASS(ClsReadArchiveV3(stream, out)); return 0;
    case 4: ERR_PASS(ClsReadArchiveV4(stream, out)); return 0;
    case 5: ERR_PASS(ClsReadArchiveV5(stream, out)); return 0;
    default: ERR_PASS(ClsReadArchiveV1(stream, out)); return 0;
  }
}

int32_t ClsReadArchiveV1(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({1, TextCoding::kWide, false}, stream, out));
  return 0;
}

int32_t ClsReadArchiveV2(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({2, TextCoding::kWide, false}, stream, out));
  return 0;
}

int32_t ClsReadArchiveV3(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({3, TextCoding::kWide, false}, stream, out));
  return 0;
}

int32_t ClsReadArchiveV4(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({4, TextCoding::kWide, false}, stream, out));
  return 0;
}

int32_t ClsReadArchiveV5(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath(WIDE_V5, stream, out));
  return 0;
}

int32_t ClsReadNestedArchive(FILE* stream, const FRAME_t* parentMsys, CLS_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (parentMsys == nullptr || !ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, stream));
  if (count == 0) return 0;
  CLS_t* created = nullptr;
  ERR_PASS(ClsCreate(&created));
  ToolpathPtr nested(created);
  nested->msys = *parentMsys;
  const Reading reading{WIDE_V5, stream, &nested->msys};
  for (int32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    ERR_PASS(ArchiveReadInt32(&type, stream));
    if (!IsNestedType(type)) continue;
    ClsRecordPtr record;
    ERR_PASS(ReadRecord(reading, type, &record));
    BsListAppend(record.release(), &nested->records);
  }
  *out = nested.release();
  return 0;
}

int32_t ClsReadLegacyV1(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({1, TextCoding::kNarrow, false}, stream, out));
  return 0;
}

int32_t ClsReadLegacyEarly(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({1, TextCoding::kNarrow, true}, stream, out));
  return 0;
}

int32_t ClsReadLegacyV1Raw(FILE* stream, CLS_t** out) {
  if (stream == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CPlainFileRedirect plain(stream);
  ERR_PASS(ClsReadStreamV1Raw(stream, out));
  return 0;
}

int32_t ClsReadStreamV1Raw(FILE* stream, CLS_t** out) {
  ERR_PASS(ReadToolpath({1, TextCoding::kRaw, false}, stream, out));
  return 0;
}
