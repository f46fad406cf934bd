#include "clsread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "alloc.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"
#include "ustr.h"

namespace {

// Delimiter sets of the line grammar: the keyword ends at "/", "," or the line
// end; values are separated by commas (a run of them counts as one, so an
// empty field is no field); the rest of a line is everything after the last
// delimiter taken.
constexpr char16_t KEYWORD_DELIMITERS[] = u"/\n,";
constexpr char16_t VALUE_DELIMITERS[] = u",\n";
constexpr char16_t COMMA[] = u",";
constexpr char16_t WORD_DELIMITERS[] = u" ,\n";
constexpr char16_t REST_OF_LINE[] = u"\n";

constexpr double PI = 3.141592653589793;

// What a line handler returns besides a failure code.
constexpr int32_t LINE_DONE = 0;
constexpr int32_t STREAM_ENDED = 1;  // a TOOL line met the end of the stream

// A text of any length, grown through the core allocator so that running out
// of memory is a code the reader can return.
struct TextBuffer {
  AllocPtr<char16_t[]> text;
  size_t capacity = 0;
  size_t length = 0;

  // Room for one more unit and the terminator; false when memory runs out.
  bool Reserve() {
    if (length + 1 < capacity) return true;
    const size_t grown = capacity == 0 ? 256 : capacity * 2;
    if (!AllocResizeOwned(grown * sizeof(char16_t), &text)) return false;
    capacity = grown;
    return true;
  }
};

bool IsWhiteSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next line whole, its line end and any carriage returns before it
// removed. 1; 0 at the end of the stream; -7.
int32_t ReadLine(FILE* stream, TextBuffer& line) {
  line.length = 0;
  int c = getc_unlocked(stream);
  if (c == EOF) return 0;
  for (; c != EOF && c != '\n'; c = getc_unlocked(stream)) {
    if (!line.Reserve()) ERR_RETURN(ERR_OUT_OF_MEMORY);
    line.text[line.length++] = static_cast<unsigned char>(c);
  }
  while (line.length > 0 && line.text[line.length - 1] == u'\r') --line.length;
  if (!line.Reserve()) ERR_RETURN(ERR_OUT_OF_MEMORY);
  line.text[line.length] = 0;
  return 1;
}

// The next word of the stream, white space before it skipped; the white space
// after it stays in the stream. 1; 0 at the end of the stream; -7.
int32_t ReadWord(FILE* stream, TextBuffer& word) {
  word.length = 0;
  int c = getc_unlocked(stream);
  while (c != EOF && IsWhiteSpace(c)) c = getc_unlocked(stream);
  if (c == EOF) return 0;
  for (; c != EOF && !IsWhiteSpace(c); c = getc_unlocked(stream)) {
    if (!word.Reserve()) ERR_RETURN(ERR_OUT_OF_MEMORY);
    word.text[word.length++] = static_cast<unsigned char>(c);
  }
  if (c != EOF) ungetc(c, stream);
  if (!word.Reserve()) ERR_RETURN(ERR_OUT_OF_MEMORY);
  word.text[word.length] = 0;
  return 1;
}

struct ClReader {
  FILE* stream;
  CLS_t* toolpath;
  TextBuffer line;
  TextBuffer word;
  const char16_t* keyword;
  const char16_t* afterKeyword;  // the line behind the keyword's delimiter, untouched until tokenised
};

// The next token of the line being read, or null when it has run out.
char16_t* Next(const char16_t* delimiters) { return UStrTok(nullptr, delimiters); }

bool Is(const char16_t* token, const char16_t* word) { return token != nullptr && UStrCmp(token, word) == 0; }

// Reads count numbers; false when the line runs out before the last.
bool ReadNumbers(double* values, int32_t count, const char16_t* delimiters) {
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* token = Next(delimiters);
    if (token == nullptr) return false;
    values[i] = UStrToDouble(token);
  }
  return true;
}

// Reads at most limit numbers; the number read.
int32_t ReadUpTo(double* values, int32_t limit, const char16_t* delimiters) {
  int32_t count = 0;
  for (const char16_t* token; count < limit && (token = Next(delimiters)) != nullptr; ++count) {
    values[count] = UStrToDouble(token);
  }
  return count;
}

// Links a record of the type at the end, its zero payload filled by fill.
template <class Payload, class Fill>
int32_t AppendFilled(int32_t type, CLS_t* toolpath, Fill fill) {
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(type, toolpath, &node));
  if constexpr (!std::is_void_v<Payload>) fill(*ClsPayload<Payload>(node));
  BsListAppend(node, &toolpath->records);
  return 0;
}

int32_t AppendRecord(int32_t type, CLS_t* toolpath) {
  ERR_PASS(AppendFilled<void>(type, toolpath, [] {}));
  return 0;
}

POINT3_t Point(const double* values) { return {values[0], values[1], values[2]}; }

// The TOOL line takes the next word of the stream, whatever line it is on:
// "<ignored>/<toolpath name>,TOOL,<tool name>".
int32_t ReadTool(ClReader& reader) {
  const int32_t found = ReadWord(reader.stream, reader.word);
  ERR_PASS(found);
  if (found == 0) return STREAM_ENDED;
  if (UStrTok(reader.word.text.get(), u"/") == nullptr) return LINE_DONE;
  const char16_t* name = Next(VALUE_DELIMITERS);
  if (name == nullptr) return LINE_DONE;
  ClsCopyText(reader.toolpath->name, name);
  if (Is(Next(VALUE_DELIMITERS), u"TOOL")) {
    const char16_t* toolName = Next(VALUE_DELIMITERS);
    if (toolName != nullptr) ClsCopyText(reader.toolpath->toolName, toolName);
  }
  return LINE_DONE;
}

int32_t ReadCutter(ClReader& reader) {
  char16_t params[CLS_PARAMS_SIZE];
  ClsCopyText(params, reader.afterKeyword);
  double values[7];
  if (!ReadNumbers(values, 6, COMMA) || !ReadNumbers(values + 6, 1, VALUE_DELIMITERS)) return LINE_DONE;
  CLS_t* toolpath = reader.toolpath;
  toolpath->toolRadius = values[0] * 0.5;
  toolpath->cornerRadius = values[1];
  toolpath->tipAngle = values[4];
  toolpath->taperAngle = values[5];
  toolpath->toolLength = values[6];
  ERR_PASS(ClsAppendText(u"CUTTER", params, toolpath));
  return LINE_DONE;
}

int32_t ReadMsys(ClReader& reader) {
  double values[12];
  if (!ReadNumbers(values, 12, VALUE_DELIMITERS)) return LINE_DONE;
  FRAME_t& msys = reader.toolpath->msys;
  msys.origin = Point(values);
  msys.xAxis = Point(values + 3);
  msys.yAxis = Point(values + 6);
  // Not normalised; adding 0 turns a -0 component into 0, written "0.000000".
  msys.zAxis = MathAdd(MathCross(msys.xAxis, msys.yAxis), POINT3_t{0.0, 0.0, 0.0});
  char16_t text[CLS_PARAMS_SIZE];
  UStrPrintf(text, CLS_PARAMS_SIZE, u"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", msys.origin.x, msys.origin.y, msys.origin.z,
             msys.xAxis.x, msys.xAxis.y, msys.xAxis.z, msys.yAxis.x, msys.yAxis.y, msys.yAxis.z, msys.zAxis.x,
             msys.zAxis.y, msys.zAxis.z);
  ERR_PASS(ClsAppendText(u"MSYS", text, reader.toolpath));
  return LINE_DONE;
}

int32_t ReadRapid(ClReader& reader) {
  ERR_PASS(AppendRecord(CLS_RAPID, reader.toolpath));
  return LINE_DONE;
}

// A first value that reads as 0 is the unit word and the rest of the line the feed.
int32_t ReadFedrat(ClReader& reader) {
  const char16_t* first = Next(COMMA);
  if (first == nullptr) return LINE_DONE;
  const char16_t* unit = u"";
  double feed = UStrToDouble(first);
  if (feed == 0.0) {
    unit = first;
    const char16_t* rest = Next(REST_OF_LINE);
    feed = rest != nullptr ? UStrToDouble(rest) : 0.0;
  }
  ERR_PASS(ClsAppendFedrat(unit, feed, reader.toolpath));
  return LINE_DONE;
}

int32_t ReadFedset(ClReader& reader) {
  const int32_t kind = ClsFedsetKindOfWord(Next(COMMA));
  if (kind == 0) return LINE_DONE;
  const char16_t* value = Next(COMMA);
  const char16_t* unit = value != nullptr ? Next(REST_OF_LINE) : nullptr;
  if (unit == nullptr) return LINE_DONE;
  ERR_PASS(AppendFilled<CLSFEDRAT_t>(CLS_FEDSET, reader.toolpath, [&](CLSFEDRAT_t& fedset) {
    fedset.feed = UStrToDouble(value);
    fedset.kind = kind;
    ClsCopyText(fedset.unit, unit);
  }));
  return LINE_DONE;
}

int32_t ReadTlchpt(ClReader& reader) {
  double values[3];
  if (!ReadNumbers(values, 3, VALUE_DELIMITERS)) return LINE_DONE;
  ERR_PASS(AppendFilled<CLSTLCHPT_t>(CLS_TLCHPT, reader.toolpath,
                                     [&](CLSTLCHPT_t& change) { change.point = Point(values); }));
  return LINE_DONE;
}

int32_t ReadStkbox(ClReader& reader) {
  double values[6];
  if (!ReadNumbers(values, 6, VALUE_DELIMITERS)) return LINE_DONE;
  ERR_PASS(AppendFilled<CLSSTKBOX_t>(CLS_STKBOX, reader.toolpath, [&](CLSSTKBOX_t& box) {
    box.corner1 = Point(values);
    box.corner2 = Point(values + 3);
  }));
  return LINE_DONE;
}

// PAINT/COLOR,n becomes the motion marker of the colour's motion kind.
int32_t ReadPaint(ClReader& reader) {
  if (!Is(Next(COMMA), u"COLOR")) return LINE_DONE;
  const char16_t* colour = Next(REST_OF_LINE);
  if (colour == nullptr) return LINE_DONE;
  const int32_t code = ClsMotionKindToColor(ClsPaintColorToMotionKind(UStrToInt(colour)));
  ERR_PASS(ClsAppendColor(code, reader.toolpath));
  return LINE_DONE;
}

// Three values: a position; six or more: a position with its tool axis.
int32_t ReadGoto(ClReader& reader) {
  double values[6];
  const int32_t count = ReadUpTo(values, 6, VALUE_DELIMITERS);
  const POINT3_t point = Point(values);
  if (count == 3) ERR_PASS(ClsAppendGoto(&point, nullptr, reader.toolpath));
  if (count == 6) {
    const POINT3_t axis = Point(values + 3);
    ERR_PASS(ClsAppendGotoAxis(&point, &axis, reader.toolpath));
  }
  return LINE_DONE;
}

// GOTO4AX: tip, angle, direction word; GOTO5AX the second pair too. The
// angles stay as written (degrees).
int32_t ReadMultiAxisGoto(ClReader& reader, bool twoAxes) {
  double values[4];
  if (!ReadNumbers(values, 4, VALUE_DELIMITERS)) return LINE_DONE;
  const char16_t* direction1 = Next(VALUE_DELIMITERS);
  if (direction1 == nullptr) return LINE_DONE;
  double angle2 = 0.0;
  const char16_t* direction2 = nullptr;
  if (twoAxes) {
    if (!ReadNumbers(&angle2, 1, VALUE_DELIMITERS)) return LINE_DONE;
    direction2 = Next(VALUE_DELIMITERS);
    if (direction2 == nullptr) return LINE_DONE;
  }
  ERR_PASS(AppendFilled<CLSGOTO5AX_t>(CLS_GOTO5AX, reader.toolpath, [&](CLSGOTO5AX_t& position) {
    position.flags = twoAxes ? 1 : 0;
    position.point = Point(values);
    position.angle1 = values[3];
    position.direction1 = ClsDirectionOfWord(direction1);
    if (twoAxes) {
      position.angle2 = angle2;
      position.direction2 = ClsDirectionOfWord(direction2);
    }
  }));
  return LINE_DONE;
}

int32_t ReadGoto4Ax(ClReader& reader) { return ReadMultiAxisGoto(reader, false); }
int32_t ReadGoto5Ax(ClReader& reader) { return ReadMultiAxisGoto(reader, true); }

int32_t ReadArcRecord(ClReader& reader, int32_t type) {
  double values[7];
  if (!ReadNumbers(values, 7, VALUE_DELIMITERS)) return LINE_DONE;
  const POINT3_t centre = Point(values);
  const POINT3_t axis = Point(values + 3);
  if (type == CLS_HPARMS) {
    ERR_PASS(ClsAppendHParms(&centre, &axis, values[6], reader.toolpath));
  } else if (type == CLS_SPARMS) {
    ERR_PASS(ClsAppendSParms(&centre, &axis, values[6], reader.toolpath));
  } else {
    ERR_PASS(ClsAppendArc(&centre, &axis, values[6], reader.toolpath, nullptr));
  }
  return LINE_DONE;
}

int32_t ReadCircle(ClReader& reader) { return ReadArcRecord(reader, CLS_CIRCLE); }
int32_t ReadHparms(ClReader& reader) { return ReadArcRecord(reader, CLS_HPARMS); }
int32_t ReadSparms(ClReader& reader) { return ReadArcRecord(reader, CLS_SPARMS); }

// Every field present is set; the line always makes a record.
int32_t ReadRotabl(ClReader& reader) {
  ERR_PASS(AppendFilled<CLSROTABL_t>(CLS_ROTABL, reader.toolpath, [](CLSROTABL_t& table) {
    const char16_t* token = Next(VALUE_DELIMITERS);
    if (token == nullptr) return;
    ClsCopyText(table.axis, token);
    if ((token = Next(VALUE_DELIMITERS)) == nullptr) return;
    ClsCopyText(table.mode, token);
    if ((token = Next(VALUE_DELIMITERS)) == nullptr) return;
    table.angle = UStrToDouble(token);
    if ((token = Next(COMMA)) == nullptr) return;
    ClsCopyText(table.direction, token);
    if ((token = Next(VALUE_DELIMITERS)) == nullptr) return;
    table.fifth = UStrToDouble(token);
  }));
  return LINE_DONE;
}

int32_t ReadRot4Axis(ClReader& reader) {
  ERR_PASS(AppendFilled<CLSROTAXIS_t>(CLS_ROTAXIS, reader.toolpath, [](CLSROTAXIS_t& rotation) {
    const char16_t* token = Next(COMMA);
    if (token == nullptr) return;
    rotation.primaryAngle = UStrToDouble(token);
    if ((token = Next(VALUE_DELIMITERS)) == nullptr) return;
    ClsCopyText(rotation.primaryDirection, token);
  }));
  return LINE_DONE;
}

int32_t ReadRot5Axis(ClReader& reader) {
  ERR_PASS(AppendFilled<CLSROTAXIS_t>(CLS_ROTAXIS, reader.toolpath, [](CLSROTAXIS_t& rotation) {
    rotation.mode = 1;
    const char16_t* token = Next(VALUE_DELIMITERS);
    if (token == nullptr) return;
    rotation.primaryAngle = UStrToDouble(token);
    if ((token = Next(COMMA)) == nullptr) return;
    ClsCopyText(rotation.primaryDirection, token);
    if ((token = Next(COMMA)) == nullptr) return;
    rotation.secondaryAngle = UStrToDouble(token);
    if ((token = Next(COMMA)) == nullptr) return;
    ClsCopyText(rotation.secondaryDirection, token);
  }));
  return LINE_DONE;
}

// ROTATE/<ignored>,<axis>,<ABSOL or other>,<angle>,<CLW or other>.
int32_t ReadRotate(ClReader& reader) {
  if (Next(VALUE_DELIMITERS) == nullptr) return LINE_DONE;
  const char16_t* axis = Next(VALUE_DELIMITERS);
  const char16_t* mode = axis != nullptr ? Next(WORD_DELIMITERS) : nullptr;
  const char16_t* angle = mode != nullptr ? Next(VALUE_DELIMITERS) : nullptr;
  const char16_t* direction = angle != nullptr ? Next(VALUE_DELIMITERS) : nullptr;
  if (direction == nullptr) return LINE_DONE;
  ERR_PASS(AppendFilled<CLSROTATE_t>(CLS_ROTATE, reader.toolpath, [&](CLSROTATE_t& rotate) {
    rotate.axis = std::max(ClsRotaryAxisOfWord(axis), 0);
    rotate.absolute = Is(mode, u"ABSOL") ? 1 : 0;
    rotate.angle = UStrToDouble(angle);
    rotate.clockwise = Is(direction, u"CLW") ? 1 : 0;
  }));
  return LINE_DONE;
}

// Exactly two values: lead and total.
int32_t ReadHelixRecord(ClReader& reader, bool spiral) {
  double values[3];
  if (ReadUpTo(values, 3, VALUE_DELIMITERS) != 2) return LINE_DONE;
  if (spiral) {
    ERR_PASS(ClsAppendSpiral(values[0], values[1], reader.toolpath));
  } else {
    ERR_PASS(ClsAppendHelix(values[0], values[1], reader.toolpath));
  }
  return LINE_DONE;
}

int32_t ReadHelix(ClReader& reader) { return ReadHelixRecord(reader, false); }
int32_t ReadSpiral(ClReader& reader) { return ReadHelixRecord(reader, true); }

int32_t ReadDwell(ClReader& reader) {
  double time = 0.0;
  if (!ReadNumbers(&time, 1, VALUE_DELIMITERS)) return LINE_DONE;
  ERR_PASS(ClsAppendDwell(time, reader.toolpath));
  return LINE_DONE;
}

int32_t ThreadStyle(const char16_t* word) {
  constexpr const char16_t* STYLES[] = {u"AUTOMATIC", u"BOXCYCLE", u"SINGLEBLOCK", u"G76DOUBLEBLOCK"};
  for (int32_t style = 0; style < 4; ++style) {
    if (UStrCmp(word, STYLES[style]) == 0) return style;
  }
  return 0;
}

// CYCLE/THREAD,style,side,V1..V9,hand,direction,N1,V10,V11,N2; a line that
// runs out before N2 makes nothing.
int32_t ReadThread(ClReader& reader) {
  const char16_t* style = Next(COMMA);
  if (style == nullptr) return LINE_DONE;
  if (UStrCmp(style, u"END") == 0) {
    ERR_PASS(ClsAppendText(u"THREAD", u"END", reader.toolpath));
    return LINE_DONE;
  }
  const char16_t* side = Next(COMMA);
  double v[9];
  if (side == nullptr || !ReadNumbers(v, 9, COMMA)) return LINE_DONE;
  const char16_t* hand = Next(COMMA);
  const char16_t* direction = hand != nullptr ? Next(COMMA) : nullptr;
  const char16_t* n1 = direction != nullptr ? Next(COMMA) : nullptr;
  double v10v11[2];
  if (n1 == nullptr || !ReadNumbers(v10v11, 2, COMMA)) return LINE_DONE;
  const char16_t* n2 = Next(COMMA);
  if (n2 == nullptr) return LINE_DONE;
  ERR_PASS(AppendFilled<CLSTHREAD_t>(CLS_THREAD, reader.toolpath, [&](CLSTHREAD_t& thread) {
    thread.style = ThreadStyle(style);
    thread.inside = UStrCmp(side, u"OD") == 0 ? 0 : 1;
    thread.v1 = v[0];
    thread.v2 = v[1];
    thread.v3 = v[2];
    thread.v4 = v[3];
    thread.v5 = v[4];
    thread.v6 = v[5];
    thread.v7 = v[6];
    thread.v8 = v[7];
    thread.v9 = v[8];
    thread.hand = UStrCmp(hand, u"RIGHT") == 0 ? 1 : -1;
    thread.clockwise = UStrCmp(direction, u"CCLW") == 0 ? 0 : 1;
    thread.n1 = UStrToInt(n1);
    thread.v10 = v10v11[0];
    thread.v11 = v10v11[1];
    thread.n2 = UStrToInt(n2);
  }));
  return LINE_DONE;
}

// The sub-kind word of a drilling, tapping or boring cycle and its depth.
// False when the line runs out before a word or value the kind needs.
bool ReadCycleVariantAndDepth(const char16_t* word, CLSCYCLE_t& cycle) {
  const int32_t variant = ClsCycleVariantOfWord(cycle.kind, word);
  const char16_t* depth = nullptr;
  switch (cycle.kind) {
    case CLS_CYCLE_DRILL:
      if (variant == CLS_VARIANT_CSINK) {
        const char16_t* angle = Next(COMMA);
        if (angle == nullptr || (depth = Next(COMMA)) == nullptr) return false;
        cycle.csinkAngle = UStrToDouble(angle);
        cycle.depth = UStrToDouble(depth);
        cycle.csinkDiameter = 2.0 * cycle.depth * std::tan(cycle.csinkAngle * 0.5 * PI / 180.0);
        cycle.variant = variant;
        return true;
      }
      cycle.variant = variant != CLS_VARIANT_NONE ? variant : CLS_VARIANT_DRILL;
      depth = variant != CLS_VARIANT_NONE ? Next(COMMA) : word;  // a plain drill has its depth here
      break;
    case CLS_CYCLE_TAP:
      if (variant != CLS_VARIANT_NONE) {
        cycle.variant = variant;
        depth = Next(COMMA);
      } else if (const int32_t tapVariant = ClsTapVariantOfWord(word); tapVariant != -1) {
        cycle.tapVariant = tapVariant;
        const char16_t* hand = Next(COMMA);
        if (hand == nullptr) return false;
        cycle.variant = ClsCycleVariantOfWord(CLS_CYCLE_TAP, hand);
        depth = Next(COMMA);
      } else {
        return true;
      }
      break;
    case CLS_CYCLE_BORE:
      if (variant == CLS_VARIANT_NONE) return true;
      cycle.variant = variant;
      depth = Next(COMMA);
      break;
    case CLS_CYCLE_BACKBORE:
      cycle.variant = variant != CLS_VARIANT_NONE ? variant : CLS_VARIANT_BACK;
      depth = variant != CLS_VARIANT_NONE ? Next(COMMA) : word;  // plain back boring has its depth here
      break;
    default: return true;
  }
  if (depth == nullptr) return false;
  cycle.depth = UStrToDouble(depth);
  return true;
}

// Key and value pairs up to the end of the line; a key without a value ends them.
void ReadCyclePairs(CLSCYCLE_t& cycle) {
  struct Pair {
    const char16_t* key;
    double CLSCYCLE_t::*field;
  };
  constexpr Pair PAIRS[] = {{u"IPM", &CLSCYCLE_t::feed},        {u"TPI", &CLSCYCLE_t::pitch},
                            {u"CLEAR", &CLSCYCLE_t::clearance}, {u"INCR", &CLSCYCLE_t::increment},
                            {u"DWELL", &CLSCYCLE_t::dwell},     {u"ORIENT", &CLSCYCLE_t::orientation}};
  for (;;) {
    const char16_t* key = Next(VALUE_DELIMITERS);
    const char16_t* value = key != nullptr ? Next(VALUE_DELIMITERS) : nullptr;
    if (value == nullptr) return;
    for (const Pair& pair : PAIRS) {
      if (UStrCmp(key, pair.key) == 0) cycle.*pair.field = UStrToDouble(value);
    }
  }
}

// CYCLE/<kind word>,<sub-kind word>,<depth>,<key>,<value>,... The record is
// marked as read from a cycle line.
int32_t ReadDrillCycle(ClReader& reader, const char16_t* kindWord) {
  CLSCYCLE_t cycle;
  std::memset(&cycle, 0, sizeof cycle);  // the record is copied whole, padding too
  cycle.variant = CLS_VARIANT_NONE;
  cycle.cycleMark = 1;
  const char16_t* word = nullptr;
  if (UStrCmp(kindWord, ClsTapVariantWord(CLS_TAP_PECK)) == 0) {
    // Written for peck tapping in the place of "TAP": the hand word follows.
    cycle.kind = CLS_CYCLE_TAP;
    cycle.tapVariant = CLS_TAP_PECK;
    const char16_t* hand = Next(COMMA);
    const char16_t* depth = hand != nullptr ? Next(COMMA) : nullptr;
    if (depth == nullptr) return LINE_DONE;
    cycle.variant = ClsCycleVariantOfWord(CLS_CYCLE_TAP, hand);
    cycle.depth = UStrToDouble(depth);
  } else {
    cycle.kind = ClsCycleKindOfWord(kindWord);
    if ((word = Next(COMMA)) == nullptr) return LINE_DONE;
    if (cycle.kind == CLS_CYCLE_BORE && UStrCmp(word, u"BACK") == 0) {
      cycle.kind = CLS_CYCLE_BACKBORE;
      if ((word = Next(COMMA)) == nullptr) return LINE_DONE;
    }
    if (!ReadCycleVariantAndDepth(word, cycle)) return LINE_DONE;
  }
  ReadCyclePairs(cycle);
  ERR_PASS(AppendFilled<CLSCYCLE_t>(CLS_CYCLE, reader.toolpath, [&](CLSCYCLE_t& record) { record = cycle; }));
  return LINE_DONE;
}

int32_t ReadCycle(ClReader& reader) {
  const char16_t* first = Next(VALUE_DELIMITERS);
  if (first == nullptr) return LINE_DONE;
  if (UStrCmp(first, u"OFF") == 0) {
    ERR_PASS(AppendFilled<CLSCYCLE_t>(CLS_CYCLE, reader.toolpath, [](CLSCYCLE_t&) {}));
    return LINE_DONE;
  }
  if (UStrCmp(first, u"ON") == 0) {
    ERR_PASS(ClsAppendText(u"CYCLE", u"ON", reader.toolpath));
    return LINE_DONE;
  }
  if (UStrCmp(first, u"THREAD") == 0) {
    ERR_PASS(ReadThread(reader));
    return LINE_DONE;
  }
  ERR_PASS(ReadDrillCycle(reader, first));
  return LINE_DONE;
}

// Any other keyword: a text record of the keyword and the rest of the line.
int32_t ReadText(ClReader& reader) {
  const char16_t* params = Next(REST_OF_LINE);
  if (params == nullptr) return LINE_DONE;
  ERR_PASS(ClsAppendText(reader.keyword, params, reader.toolpath));
  return LINE_DONE;
}

struct Keyword {
  const char16_t* word;
  int32_t (*read)(ClReader&);
};

// The position lines first: they make up most of a file.
constexpr Keyword KEYWORDS[] = {
    {u"GOTO", ReadGoto},       {u"CIRCLE", ReadCircle},     {u"FEDRAT", ReadFedrat},     {u"RAPID", ReadRapid},
    {u"GOTO5AX", ReadGoto5Ax}, {u"GOTO4AX", ReadGoto4Ax},   {u"PAINT", ReadPaint},       {u"CYCLE", ReadCycle},
    {u"TOOL", ReadTool},       {u"CUTTER", ReadCutter},     {u"MSYS", ReadMsys},         {u"FEDSET", ReadFedset},
    {u"TLCHPT", ReadTlchpt},   {u"STKBOX", ReadStkbox},     {u"HPARMS", ReadHparms},     {u"SPARMS", ReadSparms},
    {u"ROTABL", ReadRotabl},   {u"ROT4AXIS", ReadRot4Axis}, {u"ROT5AXIS", ReadRot5Axis}, {u"ROTATE", ReadRotate},
    {u"HELIX", ReadHelix},     {u"SPIRAL", ReadSpiral},     {u"DWELL", ReadDwell},
};

int32_t ReadStatement(ClReader& reader) {
  char16_t* line = reader.line.text.get();
  char16_t* keyword = UStrTok(line, KEYWORD_DELIMITERS);
  if (keyword == nullptr) return LINE_DONE;  // blank, or delimiters only
  const size_t keywordEnd = static_cast<size_t>(keyword - line) + static_cast<size_t>(UStrLen(keyword));
  reader.keyword = keyword;
  reader.afterKeyword = keywordEnd < reader.line.length ? line + keywordEnd + 1 : u"";
  for (const Keyword& entry : KEYWORDS) {
    if (UStrCmp(keyword, entry.word) == 0) return entry.read(reader);
  }
  return ReadText(reader);
}

int32_t ReadAll(ClReader& reader) {
  for (;;) {
    const int32_t read = ReadLine(reader.stream, reader.line);
    ERR_PASS(read);
    if (read == 0) return 0;
    const int32_t result = ReadStatement(reader);
    ERR_PASS(result);
    if (result == STREAM_ENDED) return 0;
  }
}

void SetIdentity(FRAME_t& frame) {
  frame = FRAME_t{};
  frame.xAxis.x = 1.0;
  frame.yAxis.y = 1.0;
  frame.zAxis.z = 1.0;
}

// The frame of an MSYS text record: origin and X, Y, Z axes as written.
// False when it holds fewer than twelve values.
bool FrameFromMsysText(const char16_t* params, FRAME_t& frame) {
  char16_t text[CLS_PARAMS_SIZE];
  ClsCopyText(text, params);
  double values[12];
  const char16_t* token = UStrTok(text, COMMA);
  int32_t count = 0;
  for (; token != nullptr && count < 12; token = Next(COMMA)) values[count++] = UStrToDouble(token);
  if (count < 12) return false;
  frame = {Point(values), Point(values + 3), Point(values + 6), Point(values + 9)};
  return true;
}

void SetMsysFromRecords(CLS_t* piece) {
  SetIdentity(piece->msys);
  if (piece->records == nullptr) return;
  const CLSToolOp_t* record = piece->records;
  do {
    if (record->type == CLS_TEXT) {
      const auto* text = ClsPayload<CLSTEXT_t>(record);
      if (UStrCmp(text->keyword, u"MSYS") == 0) {
        FRAME_t frame;
        if (FrameFromMsysText(text->params, frame)) piece->msys = frame;
        return;
      }
    }
    record = BsListNext(record);
  } while (record != piece->records);
}

}  // namespace

int32_t ClsReadClText(FILE* stream, CLS_t** out) {
  if (out != nullptr) *out = nullptr;
  if (stream == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Allocated here rather than by ClsCreate: a toolpath read from text draws no id.
  auto* toolpath = static_cast<CLS_t*>(AllocZeroed(1, sizeof(CLS_t)));
  if (toolpath == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  SetIdentity(toolpath->msys);
  ClReader reader{stream, toolpath, {}, {}, nullptr, nullptr};
  flockfile(stream);
  const int32_t result = ReadAll(reader);
  funlockfile(stream);
  if (result < 0) {
    ClsDestroy(&toolpath);
    ERR_RETURN(result);
  }
  *out = toolpath;
  return 0;
}

CLS_t* ClsOpenClText(const char16_t* fileName) {
  FILE* file = UStrFOpen(fileName, u"r");
  if (file == nullptr) return nullptr;
  CLS_t* toolpath = nullptr;
  const int32_t result = ClsReadClText(file, &toolpath);
  if (result < 0) ErrorReport(result, __FILE__, __LINE__);
  std::fclose(file);
  return toolpath;
}

int32_t ClsSetPieceHeaders(const CLS_t* parent, PTRARRAY_t* pieces) {
  if (parent == nullptr || pieces == nullptr) return 0;
  for (int32_t index = 0; index < pieces->count; ++index) {
    auto* piece = static_cast<CLS_t*>(pieces->items[index]);
    if (piece == nullptr) continue;
    UStrPrintf(piece->name, CLS_NAME_SIZE, u"%s%d", parent->name, index);
    piece->id = parent->id;
    piece->stamp = parent->stamp;
    SetMsysFromRecords(piece);
  }
  return 0;
}
