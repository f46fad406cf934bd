#include "clslist.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "clsgrammar.h"
#include "clsmotion.h"
#include "file.h"
#include "fixedtext.h"
#include "textconv.h"

namespace {

// The field in one byte a character, units above 255 as '?'.
template <int Size>
std::string Narrow(const char16_t (&field)[Size]) {
  return TextConvWideToBytes(ClsFieldText(field));
}

template <int Size>
std::u16string Wide(const char16_t (&field)[Size]) {
  return std::u16string(ClsFieldText(field));
}

std::string Narrow(const char16_t* text) { return TextConvWideToBytes(text != nullptr ? text : u""); }

// What FilePrintf(file, "<head>%f,%f,...\n", values...) writes, built
// without the C library's formatter: the motion records of a listing come by
// the million. For a head of at most 32 characters and up to 8 values.
void ListNumbers(FILE* file, std::string_view head, std::initializer_list<double> values) {
  char line[32 + 8 * (FIXED_TEXT_SIZE + 1) + 1];
  size_t length = head.copy(line, 32);
  const char* separator = "";
  for (double value : values) {
    if (length + FIXED_TEXT_SIZE + 2 > sizeof line) break;
    if (*separator != 0) line[length++] = *separator;
    length = static_cast<size_t>(FixedTextWrite(value, 6, line + length) - line);
    separator = ",";
  }
  line[length++] = '\n';
  fwrite_unlocked(line, 1, length, file);
}

void ListRotabl(const char* majorWord, const CLSROTABL_t* table, FILE* file) {
  if (table == nullptr || file == nullptr) return;
  FilePrintf(file, "%s/%s,%s,%f,%s,%f\n", majorWord, Narrow(table->axis).c_str(), Narrow(table->mode).c_str(),
             table->angle, Narrow(table->direction).c_str(), table->fifth);
}

void ListRot4Axis(const CLSROTAXIS_t* rotation, FILE* file) {
  FilePrintf(file, "ROT4AXIS/%f,%s\n", rotation->primaryAngle, Narrow(rotation->primaryDirection).c_str());
}

const char* ThreadStyleWord(int32_t style) {
  switch (style) {
    case 0: return "AUTOMATIC,";
    case 1: return "BOXCYCLE,";
    case 2: return "SINGLE,";
    default: return "";
  }
}

void DumpRecord(const CLSToolOp_t* record, FILE* file) {
  switch (record->type) {
    case CLS_RAPID: FileWPrintf(file, u"RAPID\n"); break;
    case CLS_FEDRAT: {
      const auto* fedrat = ClsPayload<CLSFEDRAT_t>(record);
      FileWPrintf(file, u"FEDRAT/");
      if (fedrat->unit[0] != 0) FileWPrintf(file, u"%s,", Wide(fedrat->unit).c_str());
      FileWPrintf(file, u"%f\n", fedrat->feed);
      break;
    }
    case CLS_GOTO: {
      const POINT3_t& p = ClsPayload<CLSGOTO_t>(record)->point;
      FileWPrintf(file, u"GOTO/%f,%f,%f\n", p.x, p.y, p.z);
      break;
    }
    case CLS_GOTOAXIS: {
      const auto* position = ClsPayload<CLSGOTOAXIS_t>(record);
      const POINT3_t &p = position->point, &a = position->axis;
      FileWPrintf(file, u"GOTO/%f,%f,%f,%f,%f,%f\n", p.x, p.y, p.z, a.x, a.y, a.z);
      break;
    }
    case CLS_GOTO5AX: {
      // The secondary angle comes first here, unlike the listing line.
      const auto* position = ClsPayload<CLSGOTO5AX_t>(record);
      const POINT3_t& p = position->point;
      FileWPrintf(file, u"GOTO5AX/%f,%f,%f,%f,%d,%f,%d\n", p.x, p.y, p.z, position->angle2, position->direction2,
                  position->angle1, position->direction1);
      break;
    }
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: {
      const auto* arc = ClsPayload<CLSCIRCLE_t>(record);
      const POINT3_t &c = arc->centre, &a = arc->axis;
      FileWPrintf(file, u"CIRCLE/%f,%f,%f,%f,%f,%f,%f\n", c.x, c.y, c.z, a.x, a.y, a.z, arc->radius);
      break;
    }
    case CLS_PAINT: FileWPrintf(file, u"PAINT/COLOR,%d\n", ClsPayload<CLSPAINT_t>(record)->colour); break;
    case CLS_TEXT: {
      const auto* text = ClsPayload<CLSTEXT_t>(record);
      FileWPrintf(file, u"%s/%s\n", Wide(text->keyword).c_str(), Wide(text->params).c_str());
      break;
    }
    case CLS_ROTATE: {
      const auto* rotate = ClsPayload<CLSROTATE_t>(record);
      const char16_t* axis = ClsRotaryAxisWord(rotate->axis);
      FileWPrintf(file, u"ROTABL/");
      if (axis != nullptr) FileWPrintf(file, u"%s,", axis);
      FileWPrintf(file, rotate->absolute != 0 ? u"ABS,%f," : u"INC,%f,", rotate->angle);
      FileWPrintf(file, u"%s\n", ClsTurnWord(rotate->clockwise));
      break;
    }
    case CLS_HELIX:
    case CLS_SPIRAL: {
      const auto* helix = ClsPayload<CLSHELIX_t>(record);
      FileWPrintf(file, record->type == CLS_HELIX ? u"HELIX/%f,%f\n" : u"SPIRAL/%f,%f\n", helix->lead, helix->total);
      break;
    }
    case CLS_DWELL: FileWPrintf(file, u"DWELL/%f\n", ClsPayload<CLSDWELL_t>(record)->time); break;
    default: break;
  }
}

void WriteSimpleRecord(const CLSToolOp_t* record, FILE* file) {
  switch (record->type) {
    case CLS_GOTO: ClsListingGoto(ClsPayload<CLSGOTO_t>(record), file); break;
    case CLS_GOTOAXIS: ClsListingGotoAxis(ClsPayload<CLSGOTOAXIS_t>(record), file); break;
    case CLS_CIRCLE: ClsListingCircle(ClsPayload<CLSCIRCLE_t>(record), file); break;
    case CLS_RAPID: ClsListingRapid(file); break;
    case CLS_COLOR: {
      char16_t name[CLS_MOTION_NAME_SIZE];
      ClsMotionCodeName(ClsRecordColorCode(record), name);
      FilePrintf(file, "MARKER/%s\n", Narrow(name).c_str());
      break;
    }
    default: break;
  }
}

// Every record from the first to the last; records without a payload block
// where their type has one are passed over.
template <class Visit>
void ForEachRecord(const CLS_t* toolpath, Visit visit) {
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return;
  do {
    if (record->payload != nullptr || ClsPayloadSize(record->type) == 0) visit(record);
    record = BsListNext(record);
  } while (record != toolpath->records);
}

}  // namespace

void ClsListingRapid(FILE* file) {
  if (file != nullptr) std::fputs("RAPID\n", file);
}

void ClsListingFedrat(const CLSFEDRAT_t* fedrat, FILE* file) {
  if (fedrat == nullptr || file == nullptr) return;
  if (fedrat->unit[0] != 0) {
    FilePrintf(file, "FEDRAT/%s,", Narrow(fedrat->unit).c_str());
    ListNumbers(file, "", {fedrat->feed});
  } else {
    ListNumbers(file, "FEDRAT/", {fedrat->feed});
  }
}

void ClsListingGoto(const CLSGOTO_t* position, FILE* file) {
  if (position == nullptr || file == nullptr) return;
  const POINT3_t& p = position->point;
  ListNumbers(file, "GOTO/", {p.x, p.y, p.z});
}

void ClsListingCircle(const CLSCIRCLE_t* arc, FILE* file) {
  if (arc == nullptr || file == nullptr) return;
  const POINT3_t &c = arc->centre, &a = arc->axis;
  ListNumbers(file, "CIRCLE/", {c.x, c.y, c.z, a.x, a.y, a.z, arc->radius});
}

void ClsListingPaint(const CLSPAINT_t* /*paint*/, FILE* file) {
  if (file != nullptr) std::fputc('\n', file);
}

void ClsListingText(const CLSTEXT_t* text, FILE* file) {
  if (text == nullptr || file == nullptr) return;
  FilePrintf(file, "%s/%s\n", Narrow(text->keyword).c_str(), Narrow(text->params).c_str());
}

void ClsListingCycle(const CLSCYCLE_t* /*cycle*/, FILE* /*file*/) {}

void ClsListingGotoAxis(const CLSGOTOAXIS_t* position, FILE* file) {
  if (position == nullptr || file == nullptr) return;
  const POINT3_t &p = position->point, &a = position->axis;
  ListNumbers(file, "GOTO/", {p.x, p.y, p.z, a.x, a.y, a.z});
}

void ClsListingHelix(const CLSHELIX_t* helix, FILE* file) {
  if (helix == nullptr || file == nullptr) return;
  ListNumbers(file, "HELIX/", {helix->lead, helix->total});
}

void ClsListingSpiral(const CLSHELIX_t* spiral, FILE* file) {
  if (spiral == nullptr || file == nullptr) return;
  ListNumbers(file, "SPIRAL/", {spiral->lead, spiral->total});
}

void ClsListingRotabl(const CLSROTABL_t* table, FILE* file) { ListRotabl("ROTABL", table, file); }

void ClsListingRothed(const CLSROTABL_t* head, FILE* file) { ListRotabl("ROTHED", head, file); }

void ClsListingFedset(const CLSFEDRAT_t* fedset, FILE* file) {
  if (fedset == nullptr || file == nullptr) return;
  const char16_t* kind = ClsFedsetKindWord(fedset->kind);
  FilePrintf(file, "FEDSET/");
  // The listing has always written APPROACH with a blank before it.
  if (kind != nullptr) FilePrintf(file, "%s%s,", fedset->kind == 2 ? " " : "", Narrow(kind).c_str());
  FilePrintf(file, "%f,", fedset->feed);
  if (fedset->unit[0] != 0) FilePrintf(file, "%s", Narrow(fedset->unit).c_str());
  FilePrintf(file, "\n");
}

void ClsListingStkbox(const CLSSTKBOX_t* box, FILE* file) {
  if (box == nullptr || file == nullptr) return;
  const POINT3_t &a = box->corner1, &b = box->corner2;
  FilePrintf(file, "STKBOX/%f,%f,%f,%f,%f,%f\n", a.x, a.y, a.z, b.x, b.y, b.z);
}

void ClsListingTlchpt(const CLSTLCHPT_t* point, FILE* file) {
  if (point == nullptr || file == nullptr) return;
  const POINT3_t& p = point->point;
  FilePrintf(file, "TLCHPT/%f,%f,%f\n", p.x, p.y, p.z);
}

void ClsListingThread(const CLSTHREAD_t* thread, FILE* file) {
  if (thread == nullptr || file == nullptr) return;
  FilePrintf(file, "CYCLE/THREAD,%s%s", ThreadStyleWord(thread->style), thread->inside == 0 ? "OD," : "ID,");
  FilePrintf(file, "%f,%f,%f,%f,%f,%f,%f,%f,", thread->v1, thread->v2, thread->v3, thread->v5, thread->v6, thread->v7,
             thread->v8, thread->v9);
  FilePrintf(file, "%s%s", thread->hand == 1 ? "RIGHT," : "LEFT,", thread->clockwise != 0 ? "CLW," : "CCLW,");
  FilePrintf(file, "%d,%f,%f,%d\n", thread->n1, thread->v10, thread->v11, thread->n2);
}

void ClsListingRotAxisFor(int32_t rotaryAxes, const CLSROTAXIS_t* rotation, FILE* file) {
  if (rotation == nullptr || file == nullptr) return;
  if (rotaryAxes == 0 || rotaryAxes == 1) {
    ListRot4Axis(rotation, file);
  } else if (rotaryAxes == 2) {
    ClsListingRotAxis(rotation, file);
  }
}

void ClsListingRotAxis(const CLSROTAXIS_t* rotation, FILE* file) {
  if (rotation == nullptr || file == nullptr) return;
  if (rotation->mode == 0) {
    ListRot4Axis(rotation, file);
    return;
  }
  FilePrintf(file, "ROT5AXIS/%f,%s,%f,%s\n", rotation->primaryAngle, Narrow(rotation->primaryDirection).c_str(),
             rotation->secondaryAngle, Narrow(rotation->secondaryDirection).c_str());
}

void ClsListingGoto5Ax(const CLSGOTO5AX_t* position, FILE* file) {
  if (position == nullptr || file == nullptr) return;
  const POINT3_t& p = position->point;
  FilePrintf(file, "GOTO5AX/%f,%f,%f,%f,%d,%f,%d\n", p.x, p.y, p.z, position->angle1, position->direction1,
             position->angle2, position->direction2);
}

int32_t ClsDump(const CLS_t* toolpath, FILE* file) {
  if (toolpath == nullptr || file == nullptr) return 0;
  ForEachRecord(toolpath, [&](const CLSToolOp_t* record) { DumpRecord(record, file); });
  return 0;
}

int32_t ClsWriteSimpleCl(const void* /*unused1*/, const CLS_t* toolpath, const void* /*unused2*/,
                         int32_t sequenceNumbers, const void* context, FILE* file) {
  if (toolpath == nullptr || context == nullptr || file == nullptr) return 0;
  if (sequenceNumbers == 0) FilePrintf(file, "SEQNO/OFF\n");
  ForEachRecord(toolpath, [&](const CLSToolOp_t* record) { WriteSimpleRecord(record, file); });
  return 0;
}
