/*
 * Turns the drilling, boring, tapping and threading cycles of a toolpath into lines of an NC
 * program. A cycle type, the row number in kCycleKeys, picks the code text and code lines from the
 * post definition, while the working values live in variable slots shared through the index array.
 * For hole cycles PostApplyCycleRecord must run first: it stores type, code and scaled values,
 * which PostWriteCycleBlock reads back, combines with the next Z and writes. CPost::OutputCycle
 * does a thread in one call, filling the thread slots and then taking records off the toolpath
 * until the thread ends.
 */
#include "postcycle.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "array.h"
#include "cls.h"
#include "clslist.h"
#include "error.h"
#include "file.h"
#include "mathutil.h"
#include "postblock.h"
#include "postengine.h"
#include "postline.h"
#include "postmotion.h"
#include "postrewrite.h"
#include "postslot.h"
#include "postvar.h"
#include "postwriters.h"
#include "pwr.h"

namespace {

using View = std::u16string_view;

// The CycleOff row of kCycleKeys. PostApplyCycleRecord stores it for an off record, and
// PostWriteCycleBlock writes nothing while it stands.
constexpr int kCycleOff = 30;

// The definition's code text and code lines of each cycle type.
struct CycleKeys {
  // Pointers to members, so one constant table serves any definition; they are applied to a
  // POSTDEF_t at the time of use.
  char16_t (POSTDEF_t::*text)[PWR_TEXT_SIZE];
  PTRARRAY_t* POSTDEF_t::*lines;
};

// The row number is the cycle type, so the order is fixed: CycleTypeOf returns these numbers,
// OutputCycle adds the thread style to 31, and PostCycleInForce tests ranges of them.
constexpr CycleKeys kCycleKeys[] = {
    {nullptr, nullptr},  // 0: no cycle
    {&POSTDEF_t::CYCLES_DrillDwell, &POSTDEF_t::CYCLES_DrillDwellCode},
    {&POSTDEF_t::CYCLES_DrillNoDwell, &POSTDEF_t::CYCLES_DrillNoDwellCode},
    {&POSTDEF_t::CYCLES_Deep, &POSTDEF_t::CYCLES_DeepCode},
    {&POSTDEF_t::CYCLES_BreakChip, &POSTDEF_t::CYCLES_BreakChipCode},
    {&POSTDEF_t::CYCLES_CounterSink, &POSTDEF_t::CYCLES_CounterSinkCode},
    {&POSTDEF_t::CYCLES_BoreDragDwell, &POSTDEF_t::CYCLES_BoreDragDwellCode},
    {&POSTDEF_t::CYCLES_BoreDragNoDwell, &POSTDEF_t::CYCLES_BoreDragNoDwellCode},
    {&POSTDEF_t::CYCLES_BoreNoDragDwellOrient, &POSTDEF_t::CYCLES_BoreNoDragDOCode},
    {&POSTDEF_t::CYCLES_BoreNoDragDwellNoOrient, &POSTDEF_t::CYCLES_BoreNoDragDNOCode},
    {&POSTDEF_t::CYCLES_BoreNoDragNoDwellOrient, &POSTDEF_t::CYCLES_BoreNoDragNDOCode},
    {&POSTDEF_t::CYCLES_BoreNoDragNoDwellNoOrient, &POSTDEF_t::CYCLES_BoreNoDragNDNOCode},
    {&POSTDEF_t::CYCLES_BoreManualDwell, &POSTDEF_t::CYCLES_BoreManualDwellCode},
    {&POSTDEF_t::CYCLES_BoreManualNoDwell, &POSTDEF_t::CYCLES_BoreManualNoDwellCode},
    {&POSTDEF_t::CYCLES_BoreReverseDwell, &POSTDEF_t::CYCLES_BoreReverseDwellCode},
    {&POSTDEF_t::CYCLES_BoreReverseNoDwell, &POSTDEF_t::CYCLES_BoreReverseNoDwellCode},
    {&POSTDEF_t::CYCLES_TapClockwise, &POSTDEF_t::CYCLES_TapCWCode},
    {&POSTDEF_t::CYCLES_TapCClockwise, &POSTDEF_t::CYCLES_TapCCWode},
    {&POSTDEF_t::CYCLES_UDDrill01, &POSTDEF_t::CYCLES_UDDrill01Code},
    {&POSTDEF_t::CYCLES_UDDrill02, &POSTDEF_t::CYCLES_UDDrill02Code},
    {&POSTDEF_t::CYCLES_UDDrill03, &POSTDEF_t::CYCLES_UDDrill03Code},
    {&POSTDEF_t::CYCLES_UDDrill04, &POSTDEF_t::CYCLES_UDDrill04Code},
    {&POSTDEF_t::CYCLES_UDTap01, &POSTDEF_t::CYCLES_UDTap01Code},
    {&POSTDEF_t::CYCLES_UDTap02, &POSTDEF_t::CYCLES_UDTap02Code},
    {&POSTDEF_t::CYCLES_UDTap03, &POSTDEF_t::CYCLES_UDTap03Code},
    {&POSTDEF_t::CYCLES_UDTap04, &POSTDEF_t::CYCLES_UDTap04Code},
    {&POSTDEF_t::CYCLES_UDBore01, &POSTDEF_t::CYCLES_UDBore01Code},
    {&POSTDEF_t::CYCLES_UDBore02, &POSTDEF_t::CYCLES_UDBore02Code},
    {&POSTDEF_t::CYCLES_UDRBore01, &POSTDEF_t::CYCLES_UDRBore01Code},
    {&POSTDEF_t::CYCLES_UDRBore02, &POSTDEF_t::CYCLES_UDRBore02Code},
    {&POSTDEF_t::CYCLES_CycleOff, &POSTDEF_t::CYCLES_CycleOffCode},
    {&POSTDEF_t::CYCLES_TurnCycleThreadAutomatic, &POSTDEF_t::CYCLES_TurnCycleThreadAutomaticCode},
    {&POSTDEF_t::CYCLES_TurnCycleThreadBoxCycle, &POSTDEF_t::CYCLES_TurnCycleThreadBoxCycleCode},
    {&POSTDEF_t::CYCLES_TurnCycleThreadSingleBlock, &POSTDEF_t::CYCLES_TurnCycleThreadSingleBlockCode},
    {&POSTDEF_t::CYCLES_MachineControlCycle1, &POSTDEF_t::CYCLES_MachControlCycle1Code},
    {&POSTDEF_t::CYCLES_MachineControlCycle2, &POSTDEF_t::CYCLES_MachControlCycle2Code},
    {&POSTDEF_t::CYCLES_MachineControlCycle3, &POSTDEF_t::CYCLES_MachControlCycle3Code},
    {&POSTDEF_t::CYCLES_MachineControlCycle4, &POSTDEF_t::CYCLES_MachControlCycle4Code},
    {&POSTDEF_t::CYCLES_PeckTapClockwise, &POSTDEF_t::CYCLES_PeckTapCWCode},
    {&POSTDEF_t::CYCLES_PeckTapCClockwise, &POSTDEF_t::CYCLES_PeckTapCCWCode},
};
constexpr int kLastCycleType = static_cast<int>(std::size(kCycleKeys)) - 1;
// Stops the build when a row is added or lost, since the numbers used below must then be checked.
// Two rows that changed places are not noticed.
static_assert(kLastCycleType == 39);

// Needs a type from 1 to kLastCycleType: row 0 holds null member pointers, which must not be
// applied.
View CycleCodeText(const POSTDEF_t& def, int cycleType) { return PostFieldView(def.*(kCycleKeys[cycleType].text)); }

// The user-defined taps 1 to 4: a tap keeps UD1..UD4 as its tap variant
// (14, 15, 22, 23) and its hand as its variant, so they are found by the tap
// variant. 0 for any other.
int UserTapTypeOf(const CLSCYCLE_t& cycle) {
  if (cycle.kind != 110) return 0;
  switch (cycle.tapVariant) {
    case 14: return 22;
    case 15: return 23;
    case 22: return 24;
    case 23: return 25;
    default: return 0;
  }
}

// The cycle type of an on record by its variant; 0 for none.
int CycleTypeOf(const CLSCYCLE_t& cycle) {
  const bool dwell = cycle.dwell > 0;
  const bool orient = cycle.orientation > 0;
  const bool peckTap = cycle.tapVariant == 24;
  // Must come before the switch. A user tap has its hand in the variant, so with tapVariant 14 and
  // variant 9 the switch would give 16, the plain clockwise tap, and not 22.
  if (const int userTap = UserTapTypeOf(cycle); userTap != 0) return userTap;
  switch (cycle.variant) {
    case 2: return 3;
    case 3: return 5;
    case 4: return 4;
    case 5: return dwell ? 6 : 7;
    // Dwell and orientation split one variant into several types: variant 6 with orientation 90
    // gives 8 with a dwell and 10 without.
    case 6: return orient ? (dwell ? 8 : 10) : (dwell ? 9 : 11);
    case 7: return dwell ? 12 : 13;
    case 8: return dwell ? 14 : 15;
    case 9: return peckTap ? 38 : 16;
    case 10: return peckTap ? 39 : 17;
    case 11: return 18;
    case 12: return 19;
    case 14: return 22;
    case 15: return 23;
    case 16: return 28;
    case 17: return 29;
    case 18: return 26;
    case 19: return 27;
    case 20: return 20;
    case 21: return 21;
    case 22: return 24;
    case 23: return 25;
    // A variant without its own case is a plain drill if the kind is 100. Anything else gives 0,
    // which PostApplyCycleRecord reports as a bad argument.
    default: return cycle.kind == 100 ? (dwell ? 1 : 2) : 0;
  }
}

// "[CYCL_CODE]" from the code text; an empty one ends the cycle type and is
// noted. 0, or -3.
int SetCycleCode(View code, POSTVAR_t* type, FILE* listing, POSTVAR_t** index) {
  POSTVAR_t* codeVar = PostSlot(index, SLOT_CYCL_CODE);
  if (codeVar == nullptr) return 0;
  if (code.empty()) {
    PostVarSetText(codeVar, u"");
    // Type 0 makes PostWriteCycleBlock return before it writes, so later positions do not come out
    // with an empty cycle code.
    TabSetInt(type, 0);
    if (listing != nullptr) FilePrintf(listing, "This cycle operation is not effective.\n\n");
    ERR_RETURN(ERR_DEGENERATE);
  }
  PostVarSetText(codeVar, code);
  return 0;
}

// A number rounded to the decimals of its format, then set in it.
void SetRounded(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus) {
  // A null variable is skipped, so callers can pass the result of PostSlot unchecked.
  if (var != nullptr) TabSetDoubleFmt(var, MathRoundToDecimals(value, decimals), keepPoint, keepZeros, decimals, plus);
}

// The formats of the cycle variables.
struct CycleFormats {
  // Both members refer to the caller's data, so this must not outlive the definition or the slot
  // array.
  const POSTDEF_t& def;
  POSTVAR_t** index;

  int Dec() const { return def.MOTION_NumOfDecimalPlaces; }
  int Plus() const { return def.GENERAL_OutputPlusSign; }
  // (1, 1, dec, plus)
  void Length(int slot, double value) const { SetRounded(PostSlot(index, slot), value, 1, 1, Dec(), Plus()); }
  // (dec, dec, dec, plus)
  void Plain(int slot, double value) const { SetRounded(PostSlot(index, slot), value, Dec(), Dec(), Dec(), Plus()); }
  // (feed dec, feed dec, feed dec, plus)
  void Feed(int slot, double value) const {
    const int decimals = def.FEEDRATE_NumOfDecimalPlaces;
    SetRounded(PostSlot(index, slot), value, decimals, decimals, decimals, Plus());
  }
  void Dwell(int slot, double value) const {
    const int decimals = def.CYCLES_NumOfDecimalPlacesForDwell;
    SetRounded(PostSlot(index, slot), value, decimals, 1, decimals, Plus());
  }
  void Coordinate(int slot, double value) const {
    PostSetMotionNumber(PostSlot(index, slot), MathRoundToDecimals(value, Dec()), def);
  }
};

// The limit as the note prints it, an int: a definition's limit beyond the
// int range (or not a number) must not make the conversion undefined.
int PrintedLimit(double limit) {
  // The tests are negated because a comparison with a NaN is false: a NaN takes this first return
  // and does not reach the cast.
  if (!(limit > INT_MIN)) return INT_MIN;
  if (!(limit < INT_MAX)) return INT_MAX;
  return static_cast<int>(limit);
}

double LimitFeed(double feed, const POSTDEF_t& def) {
  if (feed > def.FEEDRATE_HighValue) return def.FEEDRATE_HighValue;
  if (feed < def.FEEDRATE_LowValue) return def.FEEDRATE_LowValue;
  return feed;
}

// Derives the feed from pitch and spindle speed, so the speed slot must be set before the cycle is
// applied. Pitch 0.05 at speed 1000 with all factors 1 gives a feed of 50, and 1 / 0.05 = 20 for
// SLOT_CYCL_1_TPI. Without the IPR slot neither is set.
void SetTappingFeed(const CLSCYCLE_t& cycle, double scale, const CycleFormats& f, FILE* listing) {
  if (PostSlot(f.index, SLOT_CYCL_IPR) == nullptr) return;
  // Without a pitch both values become 0, which also keeps a zero divisor from the line below.
  if (cycle.pitch == 0) {
    f.Feed(SLOT_CYCL_IPR, 0);
    f.Plain(SLOT_CYCL_1_TPI, 0);
    return;
  }
  f.Plain(SLOT_CYCL_1_TPI, scale / cycle.pitch);
  const POSTDEF_t& def = f.def;
  const double feed =
      MathRoundToDecimals(cycle.pitch * scale * PostSlotValue(f.index, SLOT_SPINDLE_SPD, 0) * def.FEEDRATE_ScaleFactor,
                          def.FEEDRATE_NumOfDecimalPlaces);
  // Compared with the feed after rounding, so the note appears when a limit moved the value and
  // not for a mere rounding difference.
  const double limited = LimitFeed(feed, def);
  if (limited != feed && listing != nullptr) FilePrintf(listing, "Feed Rate %f -> %d\n\n", feed, PrintedLimit(limited));
  f.Feed(SLOT_CYCL_IPR, limited);
}

// The feed goes into the general feed rate slot as well as the cycle's own, so blocks using either
// state the same number. A limited feed is not noted here.
void SetMillingFeed(const CLSCYCLE_t& cycle, const CycleFormats& f) {
  if (PostSlot(f.index, SLOT_CYCL_IPM) == nullptr) return;
  const POSTDEF_t& def = f.def;
  const double feed = LimitFeed(MathRoundToDecimals(def.FEEDRATE_ScaleFactor * cycle.feed * PostUnitScale(f.index),
                                                    def.FEEDRATE_NumOfDecimalPlaces),
                                def);
  f.Feed(SLOT_CYCL_IPM, feed);
  PostSetFeedNumber(PostSlot(f.index, SLOT_FEEDRATE), feed, def);
}

// "[CYCL_NUM_STEPS]" and "[STEP_START_DEPTH]" of a peck cycle.
void SetSteps(const CLSCYCLE_t& cycle, double scale, const CycleFormats& f, FILE* listing) {
  POSTVAR_t* steps = PostSlot(f.index, SLOT_CYCL_NUM_STEPS);
  // Without a usable increment there is nothing to divide by, and both step variables keep the
  // values they had.
  if (cycle.increment <= 1e-14 || steps == nullptr) return;
  // A last partial step counts as a whole one: depth 10 with increment 3 gives 3.33, so 4 steps,
  // and the start depth below becomes 3.
  const double count = std::ceil(cycle.depth / cycle.increment);
  int stepCount = 0;
  // Tested as a double before the cast, because a quotient beyond the int range cannot be
  // converted. A NaN fails the test too and ends with 0 steps.
  if (std::fabs(count) <= POST_MAX_CYCLE_STEPS) {
    stepCount = static_cast<int>(count);
  } else {
    // A step tiny against the depth would make a program of step lines
    // without end.
    PostVarCount(PostSlot(f.index, SLOT_TRANS_ERROR));
    if (listing != nullptr) FilePrintf(listing, "Too many cycle steps\n\n");
  }
  TabSetInt(steps, stepCount);
  if (PostSlot(f.index, SLOT_STEP_START_DEPTH) == nullptr) return;
  double start = 0;
  if (stepCount > 1) {
    start = cycle.increment;
  } else if (stepCount == 1 && std::fabs(cycle.depth - cycle.increment) > 1e-14) {
    // A single step that differs from the increment starts at the smaller of the two: depth 2 with
    // increment 3 gives 2. If they are equal the start stays 0.
    start = std::fmin(cycle.depth, cycle.increment);
  }
  f.Plain(SLOT_STEP_START_DEPTH, scale * start);
}

// Lengths take the Z factor and the unit scale together; angle, orientation and dwell do not.
// Dwell is stored twice, plain and with the definition's own factor. PostWriteCycleBlock reads
// clearance, depth, diameter and increment back already scaled, so it must not scale them again.
void SetCycleVariables(const CLSCYCLE_t& cycle, const POSTDEF_t& def, FILE* listing, POSTVAR_t** index) {
  const CycleFormats f{def, index};
  const double scale = def.MOTION_ScaleFactorZ * PostUnitScale(index);
  f.Length(SLOT_CYCL_CLEAR, scale * cycle.clearance);
  f.Length(SLOT_CYCL_DEPTH, scale * cycle.depth);
  f.Length(SLOT_CYCL_DIA, scale * cycle.csinkDiameter);
  if (POSTVAR_t* angle = PostSlot(index, SLOT_CYCL_TLANGL))
    TabSetDoubleFmt(angle, cycle.csinkAngle, 1, 1, f.Dec(), f.Plus());
  f.Plain(SLOT_CYCL_TPI, scale * cycle.pitch);
  SetTappingFeed(cycle, scale, f, listing);
  SetMillingFeed(cycle, f);
  f.Dwell(SLOT_CYCL_DWELL, cycle.dwell);
  f.Dwell(SLOT_CYCL_SCALED_DWELL, def.CYCLES_ScaleFactor * cycle.dwell);
  f.Plain(SLOT_CYCL_ORIENT, cycle.orientation);
  f.Plain(SLOT_CYCL_INCR, scale * cycle.increment);
  SetSteps(cycle, scale, f, listing);
  const double clearDepth = scale * (cycle.clearance + cycle.depth);
  f.Plain(SLOT_CYCL_CLEAR_DEPTH, clearDepth);
  f.Plain(SLOT_CYCL_NEG_CLEAR_DEPTH, -clearDepth);
}

// The thread record's fields by what posting makes of them. The record keeps
// them in the order the engine lists them: pitch, angle, major and minor
// diameter, depth, length, taper, pull-out distance, first depth, finish
// stock, minimum depth, finish Z; the CL text reader fills the named ones
// and leaves pull-out distance, finish stock and minimum depth 0.
struct ThreadValues {
  // ThreadValuesOf fills these by position, and the first twelve are all doubles, so a change of
  // order here would misplace values without a compile error.
  double pitch, angle, majorDiameter, minorDiameter, depth, length, taper, pullOut, firstDepth, finishStock,
      minimumDepth, finishZ;
  int direction, infeedType, finishCuts;
};

ThreadValues ThreadValuesOf(const CLSTHREAD_t& thread) {
  // The last two are crossed: n2 is the infeed type and n1 the number of finish cuts.
  return {thread.v6,           thread.v5,  thread.v1,        thread.v2, thread.v8,
          thread.v3,           thread.v7,  thread.reserved3, thread.v9, thread.reserved4[0],
          thread.reserved4[1], thread.v11, thread.clockwise, thread.n2, thread.n1};
}

// An unset variable leaves Z unscaled; text without a leading number gives 0. OutputCycle applies
// the factor to the positions it sets as well as to the finish Z.
double ZScaleFromEnvironment() {
  const char* value = std::getenv("TXPOST_ZSCALEFACTOR");
  return value != nullptr ? std::atof(value) : 1.0;
}

void SetThreadVariables(const CLSTHREAD_t& thread, double zScale, const POSTDEF_t& def, POSTVAR_t** index) {
  const ThreadValues t = ThreadValuesOf(thread);
  const CycleFormats f{def, index};
  const double u = PostUnitScale(index);
  const std::pair<int, double> lengths[] = {{SLOT_THREAD_DEPTH, t.depth},
                                            {SLOT_THREAD_MIN_DEPTH, t.minimumDepth},
                                            {SLOT_THREAD_MAJOR_DIA, t.majorDiameter},
                                            {SLOT_THREAD_MINOR_DIA, t.minorDiameter},
                                            {SLOT_THREAD_PITCH, t.pitch},
                                            {SLOT_THREAD_LENGTH, t.length},
                                            {SLOT_THREAD_TAPER, t.taper},
                                            {SLOT_THREAD_FINISH_STOCK, t.finishStock},
                                            {SLOT_THREAD_PULL_OUT_DIST, t.pullOut}};
  // These take the unit scale but not MOTION_ScaleFactorZ, which among the thread values is used
  // for the finish Z alone.
  for (const auto& [slot, value] : lengths) f.Coordinate(slot, value * u);

  const int firstDecimals = def.CYCLES_NumOfDecimalPlacesForThreadFirstDepth;
  // Rounded before its own factor is applied: 0.0123 at three decimals becomes 0.012, and a factor
  // of 1000 makes it 12. Scaling first would give 12.3.
  const double firstDepth = MathRoundToDecimals(t.firstDepth * u, f.Dec()) * def.CYCLES_ScaleFactorThreadFirstDepth;
  SetRounded(PostSlot(index, SLOT_THREAD_FIRST_DEPTH), firstDepth, firstDecimals, 0, firstDecimals, f.Plus());
  // An angle does not change with the length unit: it is not unit-scaled.
  if (POSTVAR_t* angle = PostSlot(index, SLOT_THREAD_ANGLE))
    TabSetDoubleFmt(angle, MathRoundToDecimals(t.angle, f.Dec()), 0, 0, 0, 0);
  // The tool offset is added after unit scaling, so it counts in output units, and zScale applies
  // to the sum: finish Z -20 with offset 5 and all factors 1 gives -15.
  f.Coordinate(SLOT_THREAD_FINISH_Z,
               (t.finishZ * def.MOTION_ScaleFactorZ * u + PostSlotValue(index, SLOT_TOOL_ZOFFSET, 0)) * zScale);
  const std::pair<int, int> counts[] = {{SLOT_THREAD_DIR, t.direction},
                                        {SLOT_THREAD_FINISH_NUMCUTS, t.finishCuts},
                                        {SLOT_THREAD_INFEED_TYPE, t.infeedType}};
  for (const auto& [slot, value] : counts) {
    if (POSTVAR_t* var = PostSlot(index, slot)) TabSetInt(var, value);
  }
}

bool IsThreadOn(const CLSToolOp_t* record) {
  // The payload is read without a null test, as OutputCycle drops records lacking one beforehand.
  // The parameter text alone decides; the keyword is not looked at.
  return record->type == CLS_TEXT && PostFieldView(ClsPayload<CLSTEXT_t>(record)->params) == u"ON";
}

bool IsThreadEnd(const CLSToolOp_t* record) {
  if (record->type != CLS_TEXT) return false;
  const CLSTEXT_t* text = ClsPayload<CLSTEXT_t>(record);
  return PostFieldView(text->keyword) == u"THREAD" && PostFieldView(text->params) == u"END";
}

bool IsCycleOff(const CLSToolOp_t* record) {
  return record->type == CLS_CYCLE && ClsPayload<CLSCYCLE_t>(record)->cycleMark == 0;
}

// Has the shape of a line callback, so PostWriteLineList can apply it to the lines of later thread
// passes.
void DropFeedWords(char16_t* line) { PostDropFeedWords(line); }

}  // namespace

const PTRARRAY_t* PostCycleCodeLines(const POSTDEF_t* def, int cycleType) {
  // Type 0 is refused as well, because its row has null member pointers.
  if (def == nullptr || cycleType < 1 || cycleType > kLastCycleType) return nullptr;
  return def->*(kCycleKeys[cycleType].lines);
}

bool PostCycleInForce(POSTVAR_t** index) {
  const POSTVAR_t* type = PostSlot(index, SLOT_CYCL_TYPE);
  if (type == nullptr) return false;
  const int value = type->IntValue;
  // Cycle off (30), the threads (31 to 33) and the machine control cycles (34 to 37) do not count;
  // the peck taps 38 and 39 lie beyond them and are named singly.
  return (value >= 1 && value <= 29) || value == 38 || value == 39;
}

// Moves the slots to the record's cycle and writes no NC line itself. Returns 1 when the record
// was handled, 0 when an input is not ready or null, and an error for an unknown type or an empty
// code text.
int PostApplyCycleRecord(const CLSCYCLE_t* cycle, const POSTDEF_t* def, FILE* listing, POSTVAR_t** index,
                         int* cycleActive) {
  if (!PostReady(def, index) || cycle == nullptr) return 0;
  POSTVAR_t* type = PostSlot(index, SLOT_CYCL_TYPE);
  if (type == nullptr) ERR_RETURN(ERR_FAILED);
  if (cycle->cycleMark == 0) {
    // A cycle can be ended once: the first off record turns type 3, say, into 30, and a second one
    // finds 30 and is merely noted.
    if (type->IntValue != 0 && type->IntValue != kCycleOff) {
      TabSetInt(type, kCycleOff);
    } else if (listing != nullptr) {
      FilePrintf(listing, "Previous cycle code was not found\n\n");
    }
    if (cycleActive != nullptr) *cycleActive = 0;
    return 1;
  }
  if (cycleActive != nullptr) *cycleActive = 1;
  const int cycleType = CycleTypeOf(*cycle);
  // Stored before the check, so a record of unknown type leaves 0 in the slot and not the type of
  // the cycle before it.
  TabSetInt(type, cycleType);
  if (cycleType == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SetCycleCode(CycleCodeText(*def, cycleType), type, listing, index));
  PostVarSetText(PostSlot(index, SLOT_G_CODE), u"[CYCL_CODE]");
  SetCycleVariables(*cycle, *def, listing, index);
  return 1;
}

// Writes one position of the cycle in force; continuing marks a further position, written in
// shorter form. The result is the writer's result less one, so a writer result of 0 gives the same
// -1 as a cycle that is off.
int PostWriteCycleBlock(int continuing, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                        POSTVAR_t** index) {
  if (!PostReady(def, index)) return -1;
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  auto rounded = [decimals](double value) { return MathRoundToDecimals(value, decimals); };
  const double z = PostSlotValue(index, SLOT_NEXT_Z, 0);
  const double clear = PostSlotValue(index, SLOT_CYCL_CLEAR, 0);
  const double depth = PostSlotValue(index, SLOT_CYCL_DEPTH, 0);
  const double increment = PostSlotValue(index, SLOT_CYCL_INCR, 0);
  const POSTVAR_t* type = PostSlot(index, SLOT_CYCL_TYPE);
  if (type == nullptr || type->IntValue == 0 || type->IntValue == kCycleOff ||
      PostSlot(index, SLOT_CYCL_Z_PLUS_DEPTH) == nullptr || PostSlot(index, SLOT_CYCL_TLANGL) == nullptr ||
      PostSlot(index, SLOT_CYCL_DIA) == nullptr)
    return -1;
  const int cycleType = type->IntValue;
  if (cycleType < 1 || cycleType > kLastCycleType) ERR_RETURN(ERR_BAD_ARGUMENT);

  constexpr double kPi = 3.141592653589793;
  const double toolAngle = PostSlotValue(index, SLOT_CYCL_TLANGL, 0);
  // Despite its name this is a depth: how far a cone of this tool angle must sink to reach the
  // diameter. Diameter 10 and angle 90 give 5 * tan(45 degrees) = 5, so from z 0 the countersink
  // depth is -5, and with clearance 2 the last value below is 7.
  const double halfWidth = PostSlotValue(index, SLOT_CYCL_DIA, 0) * 0.5 * std::tan((90 - toolAngle * 0.5) / 180 * kPi);
  POSTVAR_t* depthVar = PostSlot(index, SLOT_CYCL_DEPTH);
  PostSetMotionNumber(depthVar, depth, *def);
  // With z 5, depth 12 and clearance 2 the first five are 17, 5, 7, -7 and 19. The sums are
  // rounded again because adding decimals can bring in binary noise.
  const std::pair<int, double> values[] = {
      {SLOT_CYCL_Z_PLUS_DEPTH, rounded(z + depth)},
      {SLOT_CYCL_Z, rounded(z)},
      {SLOT_CYCL_Z_PLUS_CLEAR, rounded(z + clear)},
      {SLOT_CYCL_Z_MINUS_DEPTH, rounded(z - depth)},
      {SLOT_CYCL_Z_PLUS_DEPTH_CLEAR, rounded(z + clear + depth)},
      {SLOT_CYCL_CLEAR_PLUS_INCR, rounded(increment + clear)},
      {SLOT_CYCL_CSINK_DEPTH, rounded(z - halfWidth)},
      {SLOT_CYCL_CSINK_DEPTH_PLUS_CLEAR, rounded(halfWidth + clear)},
  };
  for (const auto& [slot, value] : values) PostSetMotionNumber(PostSlot(index, slot), value, *def);

  const View optimized = PostFieldView(def->CYCLES_OptCycleCoordBlk);
  // If the definition has a short block for repeated positions, it replaces the whole line list.
  // The text is copied because the writer takes a bare pointer, and a view does not promise a
  // terminator.
  if (continuing != 0 && !optimized.empty()) {
    const std::u16string line(optimized);
    return PostWriteBlock(line.c_str(), def, BLOCK_PLAIN, table, nc, listing, index) - 1;
  }
  auto keepXY = [](char16_t* line) { PostKeepXYWords(line); };
  // Otherwise the full code lines are written again, cut down by keepXY. The first position passes
  // no callback and gets them whole. The plus turns the lambda into a function pointer, so both
  // arms of the choice share a type.
  const int written = PostWriteLineList(PostCycleCodeLines(def, cycleType), BLOCK_PLAIN,
                                        continuing != 0 ? +keepXY : nullptr, def, table, nc, listing, index);
  return written - 1;
}

// Consumes records from the front of the toolpath; those after the end of the thread stay for the
// caller. Style 0 ends at a cycle-off record, styles 1 and 2 at THREAD/END, and any style when the
// list runs out. A bad style or an empty code returns before a record is taken.
int CPost::OutputCycle(int* recordNumber, CLS_t* toolpath, const CLSTHREAD_t* thread, POSTDEF_t* def,
                       POSTVARTABLE_t* table, FILE* nc, FILE* listing, int) {
  if (!PostReady(def, slots_) || thread == nullptr || toolpath == nullptr) return 0;
  const double zScale = ZScaleFromEnvironment();
  SetThreadVariables(*thread, zScale, *def, slots_);

  POSTVAR_t* type = PostSlot(slots_, SLOT_CYCL_TYPE);
  const int style = thread->style;
  if (style < 0 || style > 2) {
    if (type != nullptr) TabSetInt(type, 0);
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Styles 0, 1 and 2 become 31 automatic, 32 box cycle and 33 single block.
  const int cycleType = 31 + style;
  if (type != nullptr) TabSetInt(type, cycleType);
  ERR_PASS(SetCycleCode(CycleCodeText(*def, cycleType), type, listing, slots_));
  PostVarSetText(PostSlot(slots_, SLOT_G_CODE), u"[CYCL_CODE]");

  const PTRARRAY_t* codeLines = PostCycleCodeLines(def, cycleType);
  bool threadOn = false;
  bool positionDone = false;
  int cuts = 0;
  bool finished = false;
  while (!finished && toolpath->records != nullptr) {
    CLSToolOp_t* record = nullptr;
    if (BsListPopFirst(&toolpath->records, &record) != 0 || record == nullptr) break;
    if (listing != nullptr) {
      FilePrintf(listing, "%d\t", recordNumber != nullptr ? *recordNumber : 0);
    }
    if (recordNumber != nullptr) ++*recordNumber;
    // The branches below read the payload, so a record that should have one but does not is
    // dropped here. It still counts in the record number.
    if (record->payload == nullptr && ClsPayloadSize(record->type) > 0) {
      ClsRecycleRecord(toolpath, &record);
      continue;
    }
    const bool isGoto = record->type == CLS_GOTO;
    // Style 0 needs one position and one set of code lines: the first GOTO is written as a motion,
    // an ON text writes the cycle, and later GOTOs are passed over.
    if (style == 0) {
      if (isGoto && !positionDone) {
        PostSetPosition(ClsPayload<CLSGOTO_t>(record), zScale, 0, def, slots_, nullptr);
        PostWriteMotionBlock(def, table, nc, listing, slots_);
        positionDone = true;
      } else if (IsThreadOn(record)) {
        PostWriteLineList(codeLines, BLOCK_PLAIN, nullptr, def, table, nc, listing, slots_);
      } else if (IsCycleOff(record)) {
        finished = true;
      }
    } else if (IsThreadEnd(record)) {
      finished = true;
    } else if (IsThreadOn(record)) {
      // From here GOTOs are thread passes, until a cycle-off record closes them. In these styles
      // that record does not end the loop.
      threadOn = true;
    } else if (IsCycleOff(record)) {
      threadOn = false;
    } else if (isGoto && !threadOn) {
      // A move between passes. Style 2 writes it as a rapid motion; style 1 changes this code
      // alone and leaves the position slots as they are.
      PostVarSetText(PostSlot(slots_, SLOT_G_CODE), u"[RAPID]");
      if (style == 2) {
        PostSetPosition(ClsPayload<CLSGOTO_t>(record), zScale, 1, def, slots_, nullptr);
        PostWriteMotionCodeBlocks(def, table, nc, listing, slots_);
      }
    } else if (isGoto) {
      PostSetPosition(ClsPayload<CLSGOTO_t>(record), zScale, 1, def, slots_, nullptr);
      // Set again for each pass, because a move between passes has put the rapid code in this
      // slot.
      PostVarSetText(PostSlot(slots_, SLOT_G_CODE), u"[CYCL_CODE]");
      // Each pass of a box cycle repeats its line: it must not be taken for
      // the line before.
      if (style == 1) PostVarSetText(PostSlot(slots_, SLOT_PRE_LINE), u"");
      // The feed is stated with the first pass only.
      PostWriteLineList(codeLines, BLOCK_PLAIN, cuts > 0 ? DropFeedWords : nullptr, def, table, nc, listing, slots_);
      // Counts over the whole thread and is not reset when passes stop and start again, so the
      // feed is not repeated after a gap.
      ++cuts;
    }
    ClsRecycleRecord(toolpath, &record);
  }
  return 1;
}
