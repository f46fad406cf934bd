/*
 * Turns one toolpath record into a keyword and a parameter text. ClsRecordToText wraps the
 * caller's two buffers in TextOut objects, and RecordText picks the wording by record type,
 * handing cycles, rotations and spindle starts to helpers that append piece by piece. The
 * operation supplies only what the record lacks, namely the cut feed and the spindle data. Text
 * that does not fit is cut off without an error, so a return of 1 does not promise that the text
 * is complete.
 */
#include "clstext.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "clsgrammar.h"
#include "clsmotion.h"
#include "mathutil.h"
#include "mop.h"
#include "ustr.h"

namespace {

constexpr double SAME_FACTOR = 1e-14;

// Formatted pieces appended to a caller's buffer, cut at its end.
class TextOut {
 public:
  // An unusable buffer is stored as null, which turns every later call into a no-op; callers may
  // thus ask for only one of the two texts.
  TextOut(char16_t* buffer, int32_t size) : buffer_(buffer != nullptr && size >= 1 ? buffer : nullptr), size_(size) {
    if (buffer_ != nullptr) buffer_[0] = 0;
  }

  template <class... Args>
  void Add(const char16_t* format, Args... args) {
    // One character stays reserved for the terminator: a buffer of size 8 is full at length 7, and
    // further pieces are dropped.
    if (buffer_ == nullptr || length_ >= size_ - 1) return;
    const int32_t written = UStrPrintf(buffer_ + length_, size_ - length_, format, args...);
    // length_ ends up on the terminator, so the next piece overwrites it and continues the same
    // string. A result of 0 or less leaves the position alone.
    if (written > 0) length_ += written;
  }
  // A stored text, whole and unchanged.
  void AddText(std::u16string_view text) { Add(u"%s", std::u16string(text).c_str()); }
  // The length has to be reset together with the text, or a later piece would be written behind
  // the new terminator and stay invisible.
  void Clear() {
    if (buffer_ != nullptr) buffer_[0] = 0;
    length_ = 0;
  }

 private:
  char16_t* buffer_;
  int32_t size_;
  int32_t length_ = 0;
};

bool HasNan(const POINT3_t& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// A missing operation or missing feeds show up in the cycle text as a feed of -1 and do not
// suppress the line.
double CutFeed(const MOP_t* operation) {
  return operation != nullptr && operation->feeds != nullptr ? operation->feeds->cutFeed : -1.0;
}

// Drilling: DRILL, the sub-kind word and the depth (neither for sub-kinds
// without a word, the plain drill excepted), feed, clearance, the peck
// increment of DEEP and BRKCHP, dwell.
void DrillText(const CLSCYCLE_t& cycle, double feed, TextOut& out) {
  out.Add(u"DRILL,");
  const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_DRILL, cycle.variant);
  if (word != nullptr) out.Add(u"%s,", word);
  // The plain drill has a depth but no word: depth 10 gives DRILL,10.000000 followed by the IPM
  // part. The depth is written without a trailing comma because the next piece begins with one.
  if (word != nullptr || cycle.variant == CLS_VARIANT_DRILL) out.Add(u"%f", cycle.depth);
  out.Add(u",IPM,%f,CLEAR,%f", feed, cycle.clearance);
  if (cycle.variant == CLS_VARIANT_DEEP || cycle.variant == CLS_VARIANT_BRKCHP) {
    out.Add(u",INCR,%f", cycle.increment);
  }
  out.Add(u",DWELL,%f", cycle.dwell);
}

// Tapping: the tap word for the known tap kinds only, the hand, depth,
// threads per inch and clearance; no dwell.
void TapText(const CLSCYCLE_t& cycle, TextOut& out) {
  const char16_t* userWord = ClsTapVariantWord(cycle.tapVariant);
  // The peck word stands in place of TAP, while other known kinds follow it as a second word. An
  // unknown kind writes neither, so the text then starts with the hand or the depth.
  if (cycle.tapVariant == CLS_TAP_PECK) {
    out.Add(u"%s,", userWord);
  } else if (cycle.tapVariant == CLS_TAP_PLAIN) {
    out.Add(u"TAP,");
  } else if (userWord != nullptr) {
    out.Add(u"TAP,%s,", userWord);
  }
  const char16_t* hand = ClsCycleVariantWord(CLS_CYCLE_TAP, cycle.variant);
  if (hand != nullptr) out.Add(u"%s,", hand);
  out.Add(u"%f,TPI,%f,CLEAR,%f", cycle.depth, cycle.pitch, cycle.clearance);
}

void BoreText(const CLSCYCLE_t& cycle, double feed, TextOut& out) {
  out.Add(u"BORE,");
  const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_BORE, cycle.variant);
  if (word != nullptr) out.Add(u"%s,", word);
  out.Add(u"%f,IPM,%f,CLEAR,%f,DWELL,%f", cycle.depth, feed, cycle.clearance, cycle.dwell);
  // Only the NODRAG variant carries the spindle orientation here; BackBoreText writes it for every
  // variant.
  if (cycle.variant == CLS_VARIANT_NODRAG) out.Add(u",ORIENT,%f", cycle.orientation);
}

void BackBoreText(const CLSCYCLE_t& cycle, double feed, TextOut& out) {
  const char16_t* word = ClsCycleVariantWord(CLS_CYCLE_BACKBORE, cycle.variant);
  // A variant with its own word gives BORE,BACK and that word, plain BACK gives the two words
  // alone, and any other variant starts directly with the depth.
  if (word != nullptr) {
    out.Add(u"BORE,BACK,%s,", word);
  } else if (cycle.variant == CLS_VARIANT_BACK) {
    out.Add(u"BORE,BACK,");
  }
  out.Add(u"%f,IPM,%f,CLEAR,%f,DWELL,%f,ORIENT,%f", cycle.depth, feed, cycle.clearance, cycle.dwell, cycle.orientation);
}

void CycleText(const CLSCYCLE_t& cycle, const MOP_t* operation, TextOut& out) {
  switch (cycle.kind) {
    case CLS_CYCLE_DRILL: DrillText(cycle, CutFeed(operation), out); break;
    // Tapping takes no cut feed because its text gives the pitch value under TPI instead. An
    // unknown kind appends nothing, and the record still reads CYCLE with empty parameters.
    case CLS_CYCLE_TAP: TapText(cycle, out); break;
    case CLS_CYCLE_BORE: BoreText(cycle, CutFeed(operation), out); break;
    case CLS_CYCLE_BACKBORE: BackBoreText(cycle, CutFeed(operation), out); break;
    default: break;
  }
}

// MOTION/START stands for the spindle start of an operation with a tool and
// feeds; the word is always CLW, and the speeds are truncated, signs kept.
bool SpindleText(const CLSTEXT_t& text, const MOP_t* operation, TextOut& keyword, TextOut& params) {
  // Both tests come before anything is written, so on false the buffers are untouched and the
  // caller can write the stored texts instead.
  if (ClsFieldText(text.keyword) != u"MOTION" || ClsFieldText(text.params) != u"START") return false;
  if (operation == nullptr || operation->tool == nullptr || operation->feeds == nullptr) return false;
  const FEEDPARAMS_t& feeds = *operation->feeds;
  const int32_t speed = ClsTruncatedInt(feeds.spindleSpeed);
  const int32_t maxSpeed = ClsTruncatedInt(feeds.maxSpindleSpeed);
  keyword.Add(u"SPINDL");
  // The CSS flag is tested first and so wins over the operation class. MAXRPM appears for CSS and
  // for turning; a speed of 1200.9 in any other class gives RPM,1200,CLW.
  if (feeds.cssFlag != 0) {
    params.Add(u"CSS,%d,CLW,MAXRPM,%d", speed, maxSpeed);
  } else if (MopGetTypeClass(operation) == MOP_CLASS_TURNING) {
    params.Add(u"RPM,%d,CLW,MAXRPM,%d", speed, maxSpeed);
  } else {
    params.Add(u"RPM,%d,CLW", speed);
  }
  return true;
}

void RotAxisText(const CLSROTAXIS_t& rotation, TextOut& out) {
  // Copied into a string because %s needs a terminated text, which a view of a field does not
  // guarantee.
  const std::u16string primary(ClsFieldText(rotation.primaryDirection));
  // Mode 0 names one axis. Mode 1 names two, each with its alternative angle in brackets: 30 with
  // the alternative -150 reads 30.00(-150.00). Any other mode leaves the parameters empty.
  if (rotation.mode == 0) {
    out.Add(u"PAXIS,%f,%s", rotation.primaryAngle, primary.c_str());
  } else if (rotation.mode == 1) {
    const std::u16string secondary(ClsFieldText(rotation.secondaryDirection));
    out.Add(u"PAXIS,%.2f(%.2f),%s,SAXIS,%.2f(%.2f),%s", rotation.primaryAngle, rotation.altPrimaryAngle,
            primary.c_str(), rotation.secondaryAngle, rotation.altSecondaryAngle, secondary.c_str());
  }
}

void RotateText(const CLSROTATE_t& rotate, TextOut& out) {
  // An axis without a word is left out together with its comma, so the text then starts at ABS or
  // INC.
  const char16_t* axis = ClsRotaryAxisWord(rotate.axis);
  if (axis != nullptr) out.Add(u"%s,", axis);
  out.Add(rotate.absolute != 0 ? u"ABS,%f," : u"INC,%f,", rotate.angle);
  out.Add(u"%s", ClsTurnWord(rotate.clockwise));
}

// The texts of one record; false for a record without them.
bool RecordText(const MOP_t* operation, const CLSToolOp_t* record, TextOut& keyword, TextOut& params) {
  // These two types are handled ahead of the payload test below, so they get their text even when
  // the payload is null.
  switch (record->type) {
    case CLS_RAPID: keyword.Add(u"RAPID"); return true;
    case CLS_COLOR: {
      char16_t name[CLS_MOTION_NAME_SIZE];
      ClsMotionCodeName(ClsRecordColorCode(record), name);
      keyword.Add(u"MARKER");
      params.Add(u"%s", name);
      return true;
    }
    default: break;
  }
  if (record->payload == nullptr) return false;
  switch (record->type) {
    case CLS_FEDRAT: {
      const auto* fedrat = ClsPayload<CLSFEDRAT_t>(record);
      keyword.Add(u"FEDRAT");
      // With a unit the feed is rounded to two decimals, as in IPM, 12.50; without one it is
      // printed alone in full %f form.
      if (fedrat->unit[0] != 0) {
        params.AddText(ClsFieldText(fedrat->unit));
        params.Add(u", %.2f", fedrat->feed);
      } else {
        params.Add(u"%f", fedrat->feed);
      }
      return true;
    }
    case CLS_GOTO: {
      const POINT3_t& p = ClsPayload<CLSGOTO_t>(record)->point;
      // The NaN test comes before the first Add, so a refused position has written nothing.
      if (HasNan(p)) return false;
      keyword.Add(u"GOTO");
      params.Add(u"%f,%f,%f", p.x, p.y, p.z);
      return true;
    }
    case CLS_GOTOAXIS: {
      const auto* position = ClsPayload<CLSGOTOAXIS_t>(record);
      const POINT3_t &p = position->point, &a = position->axis;
      if (HasNan(p)) return false;
      keyword.Add(u"GOTO");
      params.Add(u"%f,%f,%f,%f,%f,%f", p.x, p.y, p.z, a.x, a.y, a.z);
      return true;
    }
    case CLS_GOTO5AX: {
      const auto* position = ClsPayload<CLSGOTO5AX_t>(record);
      if (HasNan(position->point)) return false;
      const POINT3_t& m = position->machinePoint;
      keyword.Add(u"GOTO");
      // The angles are stored in radians and shown in degrees: pi / 2 prints as 90.000. The
      // coordinates are those of machinePoint.
      params.Add(u"%f,%f,%f,%.3f,%.3f", m.x, m.y, m.z, MathRadToDeg(position->angle1), MathRadToDeg(position->angle2));
      return true;
    }
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: {
      const auto* arc = ClsPayload<CLSCIRCLE_t>(record);
      const POINT3_t &c = arc->centre, &a = arc->axis;
      keyword.Add(u"CIRCLE");
      params.Add(u"%f,%f,%f,%f,%f,%f,%f", c.x, c.y, c.z, a.x, a.y, a.z, arc->radius);
      return true;
    }
    case CLS_PAINT:
      keyword.Add(u"FEDRAT");  // as it has always been labelled
      params.AddText(ClsFieldText(ClsPayload<CLSPAINT_t>(record)->text));
      return true;
    case CLS_TEXT: {
      const auto* text = ClsPayload<CLSTEXT_t>(record);
      if (!SpindleText(*text, operation, keyword, params)) {
        // Stored texts go through AddText, which passes them as a %s argument, so a percent sign
        // inside them is printed and not read as a format.
        keyword.AddText(ClsFieldText(text->keyword));
        params.AddText(ClsFieldText(text->params));
      }
      return true;
    }
    case CLS_CYCLE:
      keyword.Add(u"CYCLE");
      CycleText(*ClsPayload<CLSCYCLE_t>(record), operation, params);
      return true;
    case CLS_ROTATE:
      keyword.Add(u"ROTABL");
      RotateText(*ClsPayload<CLSROTATE_t>(record), params);
      return true;
    case CLS_HELIX:
    case CLS_SPIRAL: {
      const auto* helix = ClsPayload<CLSHELIX_t>(record);
      keyword.Add(record->type == CLS_HELIX ? u"HELIX" : u"SPIRAL");
      params.Add(u"%f,%f", helix->lead, helix->total);
      return true;
    }
    case CLS_ROTAXIS:
      keyword.Add(u"ROTAXIS");
      RotAxisText(*ClsPayload<CLSROTAXIS_t>(record), params);
      return true;
    case CLS_FEEDCHANGE: {
      const double factor = ClsPayload<CLSFEEDCHANGE_t>(record)->factor;
      keyword.Add(u"FEED CHANGE");
      // A factor of 1 within the tolerance means the normal feed is back in force and reads
      // RESTORE; 0.5 prints as a number.
      if (std::fabs(factor - 1.0) <= SAME_FACTOR) {
        params.Add(u"RESTORE");
      } else {
        params.Add(u"%f", factor);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

int32_t ClsRecordToText(const MOP_t* operation, const CLSToolOp_t* record, char16_t* keyword, int32_t keywordSize,
                        char16_t* params, int32_t paramsSize) {
  TextOut keywordOut(keyword, keywordSize);
  TextOut paramsOut(params, paramsSize);
  // Tested only after the two TextOut objects exist, since constructing them is what empties the
  // caller's buffers.
  if (record == nullptr) return 0;
  if (RecordText(operation, record, keywordOut, paramsOut)) return 1;
  // Holds the promise of empty buffers on 0 whatever RecordText may have appended before giving
  // up.
  keywordOut.Clear();
  paramsOut.Clear();
  return 0;
}
