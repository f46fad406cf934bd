/*
 * Tests whether the numbers of a CL record's payload or of a post command can be written, and
 * reports the records that are turned down. The record path picks a structure by record type and
 * sums v - v over its fields; the command path parses the command's text into a local structure
 * and tests that, so the test itself is given no posting variable to change. Both only answer yes
 * or no: whoever asks has to skip the record and call PostRefuseRecord, which does the counting
 * and listing.
 */
#include "postrefuse.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cls.h"
#include "file.h"
#include "postcommand.h"
#include "postline.h"
#include "postslot.h"
#include "postvar.h"
#include "ustr.h"

namespace {

using View = std::u16string_view;

// v - v is 0 for a finite v and not a number for an infinite one or not a
// number: one sum and one test for a whole record (every record of a run is
// tested; postloop_bench).
bool AllFinite(std::initializer_list<double> values) {
  double zero = 0;
  // Once one difference is not a number the sum stays so: {1, infinity, 2} gives 0, then not a
  // number, and the comparison with 0 fails. Large finite values cannot overflow the sum, since
  // each adds exactly 0. This needs IEEE arithmetic: compiler options that assume finite math may
  // fold v - v to 0 and let every record pass.
  for (double value : values) zero += value - value;
  return zero == 0;
}

bool Finite(const POINT3_t& p) { return AllFinite({p.x, p.y, p.z}); }

template <size_t N>
bool Finite(const double (&values)[N]) {
  double zero = 0;
  for (double value : values) zero += value - value;
  return zero == 0;
}

// An infinite radius would pass the comparison with 1e-14, so it needs the finite test of its own.
bool ArcIsPostable(const CLSCIRCLE_t& arc) {
  return Finite(arc.centre) && Finite(arc.axis) && std::isfinite(arc.radius) && arc.radius > 1e-14;
}

bool CycleIsFinite(const CLSCYCLE_t& c) {
  return AllFinite(
      {c.depth, c.pitch, c.feed, c.clearance, c.increment, c.dwell, c.orientation, c.csinkAngle, c.csinkDiameter});
}

bool ThreadIsFinite(const CLSTHREAD_t& t) {
  return AllFinite({t.v6, t.v5, t.v1, t.v2, t.v8, t.v3, t.v7, t.reserved3, t.v9, t.reserved4[0], t.reserved4[1], t.v11,
                    t.v10, t.v4});
}

bool MultiAxisIsFinite(const CLSGOTO5AX_t& p) {
  return Finite(p.point) && Finite(p.axis) && AllFinite({p.angle1, p.angle2, p.altAngle1, p.altAngle2}) &&
         Finite(p.machinePoint) && Finite(p.machineAxis);
}

bool RotationIsFinite(const CLSROTAXIS_t& r) {
  return AllFinite({r.primaryAngle, r.secondaryAngle, r.altPrimaryAngle, r.altSecondaryAngle});
}

// The payload must not be null and must be the structure that goes with the type, because the
// casts check neither; PostPayloadIsPostable filters out null first. Record types that share a
// case are read through the same structure.
bool PayloadIsPostable(int32_t type, const void* payload) {
  switch (type) {
    case CLS_FEDRAT:
    case CLS_FEDSET: return std::isfinite(static_cast<const CLSFEDRAT_t*>(payload)->feed);
    case CLS_GOTOAXIS: {
      const auto* p = static_cast<const CLSGOTOAXIS_t*>(payload);
      // The reserved values count too: PostSetRotaryPosition reads them as a second position.
      return Finite(p->point) && Finite(p->axis) && Finite(p->reserved);
    }
    case CLS_GOTO5AX: return MultiAxisIsFinite(*static_cast<const CLSGOTO5AX_t*>(payload));
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: return ArcIsPostable(*static_cast<const CLSCIRCLE_t*>(payload));
    case CLS_CYCLE: return CycleIsFinite(*static_cast<const CLSCYCLE_t*>(payload));
    case CLS_ROTATE: {
      const auto* r = static_cast<const CLSROTATE_t*>(payload);
      return Finite(r->point) && std::isfinite(r->angle);
    }
    case CLS_HELIX:
    case CLS_SPIRAL: {
      const auto* h = static_cast<const CLSHELIX_t*>(payload);
      return AllFinite({h->lead, h->total});
    }
    case CLS_ROTABL:
    case CLS_RESERVED16: {
      const auto* r = static_cast<const CLSROTABL_t*>(payload);
      // The fifth value is tested with the angle because PostSetRotaryTable scales it into the
      // rotation feed.
      return AllFinite({r->angle, r->fifth});
    }
    case CLS_STKBOX: {
      const auto* box = static_cast<const CLSSTKBOX_t*>(payload);
      return Finite(box->corner1) && Finite(box->corner2);
    }
    case CLS_TLCHPT: return Finite(static_cast<const CLSTLCHPT_t*>(payload)->point);
    case CLS_DWELL: {
      const auto* dwell = static_cast<const CLSDWELL_t*>(payload);
      return AllFinite({dwell->time, dwell->reserved});
    }
    case CLS_THREAD: return ThreadIsFinite(*static_cast<const CLSTHREAD_t*>(payload));
    case CLS_ROTAXIS: return RotationIsFinite(*static_cast<const CLSROTAXIS_t*>(payload));
    case CLS_EXTRUSION: {
      const auto* extrusion = static_cast<const CLSEXTRUSION_t*>(payload);
      return std::isfinite(extrusion->amount) && Finite(extrusion->reserved);
    }
    case CLS_FEEDCHANGE: return std::isfinite(static_cast<const CLSFEEDCHANGE_t*>(payload)->factor);
    // GOTO has no case of its own because PostRecordIsPostable tests it inline and does not come
    // here for it.
    default: return true;
  }
}

// Every comma-separated number of the text (TOOLPATH_BOUNDS).
bool NumbersAreFinite(View text) {
  // The loop runs while at is no more than the size, so an empty text, or the empty field after a
  // closing comma, is still converted once. For "1,2" the fields start at 0 and 2, and at = 4 then
  // ends the loop.
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(u',', at);
    if (comma == View::npos) comma = text.size();
    const std::u16string number(text.substr(at, comma - at));
    if (!std::isfinite(UStrToDouble(number.c_str()))) return false;
    at = comma + 1;
  }
  return true;
}

}  // namespace

bool PostPayloadIsPostable(int32_t type, const void* payload) {
  return payload == nullptr || PayloadIsPostable(type, payload);
}

bool PostCommandIsPostable(const CLSTEXT_t* command) {
  if (command == nullptr) return true;
  const View keyword = PostFieldView(command->keyword);
  const char16_t* text = command->params;
  if (keyword == u"LOADTL") {
    // Init comes before Parse, here and for the other commands, so that a field the text does not
    // give is not tested uninitialised.
    LOADTLCMD_t load;
    PostCmdInitLoadtl(&load);
    int valueSlot = 0;
    PostCmdParseLoadtl(text, &load, &valueSlot);
    return AllFinite({load.length, load.radius, load.previousRadius});
  }
  if (keyword == u"SPINDL") {
    SPINDLCMD_t spindle;
    PostCmdInitSpindl(&spindle);
    PostCmdParseSpindl(text, &spindle);
    return AllFinite({spindle.lockValue, spindle.offValue, spindle.speed, spindle.maxSpeed, spindle.directionValue,
                      spindle.rangeValue});
  }
  if (keyword == u"COOLNT") {
    COOLNTCMD_t coolant;
    PostCmdInitCoolnt(&coolant);
    PostCmdParseCoolnt(text, &coolant);
    return std::isfinite(coolant.value);
  }
  if (keyword == u"CUTTER") {
    CUTTERCMD_t cutter;
    PostCmdInitCutter(&cutter);
    PostCmdParseCutter(text, &cutter);
    return AllFinite(
        {cutter.radius, cutter.second, cutter.third, cutter.fourth, cutter.sixth, cutter.fifth, cutter.height});
  }
  if (keyword == u"TEMPRE") {
    TEMPRECMD_t temperature;
    PostCmdInitTempre(&temperature);
    PostCmdParseTempre(text, &temperature);
    return std::isfinite(temperature.temperature);
  }
  if (keyword == u"TOOLPATH_BOUNDS") return NumbersAreFinite(PostFieldView(command->params));
  return true;
}

void PostRefuseRecord(int recordNumber, FILE* listing, POSTVAR_t** index) {
  PostVarCount(PostSlot(index, SLOT_TRANS_ERROR));
  if (listing != nullptr)
    FilePrintf(listing, "Record %d not posted: a value is not a finite number, or an arc has no radius\n\n",
               recordNumber);
}
