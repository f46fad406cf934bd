/*
 * Makes and frees the parameter blocks of an operation and fills the two that start from other
 * values: the cut block from factory defaults, the feed block from a tool. The blocks are file
 * images, so some code works on byte offsets instead of members. Creation only zeroes; the cut
 * defaults have to be written by a separate call. The cut accessors accept a null block, while the
 * feed copy reports it as an error.
 */
#include "mopparams.h"

#include <cfloat>
#include <cstring>

#include "alloc.h"
#include "error.h"

namespace {

// The block type follows from the pointer passed in, and with it the number of bytes allocated.
template <class Block>
int32_t CreateZeroed(Block** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* block = static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = block;
  return 0;
}

// Frees the block's own memory and nothing its pointers lead to.
template <class Block>
void FreeBlock(Block** block) {
  if (block == nullptr || *block == nullptr) return;
  AllocFree(*block);
  *block = nullptr;
}

// Options are 4-bit fields of one word: with 0x210 stored, option 0 is 0, option 1 is 1 and option
// 2 is 2. Setting option 1 to 3 gives 0x230.
uint32_t GetOption(const CUTPARAMS_t* cutParams, int32_t index) {
  if (cutParams == nullptr) return 0;
  uint32_t value = 0;
  MathGetNibble(index, cutParams->packedOptions, &value);
  return value;
}

void SetOption(CUTPARAMS_t* cutParams, int32_t index, uint32_t value) {
  if (cutParams != nullptr) MathSetNibble(index, value, &cutParams->packedOptions);
}

// Feed-block bytes carried from a tool's block at the same offset.
struct ByteRun {
  size_t offset;
  size_t size;
};
// Since one offset serves both blocks, a run must mean the same in each. The spindle speeds at 152
// to 167 are left out because they are set by hand, and the flags at 228 and 232 because the
// operation keeps its own.
constexpr ByteRun TOOL_FEED_RUNS[] = {
    {0, 4},      // stamp
    {8, 8},      // value at 8
    {16, 64},    // first text
    {80, 8},     // value at 80
    {88, 64},    // second text
    {168, 56},   // plunge to transfer feed
    {224, 4},    // transfer at rapid
    {248, 32},   // four values
    {280, 64},   // third text
    {344, 24},   // three values
    {368, 4},    // value at 368
};

}  // namespace

int32_t OpParamsCreate(OPPARAMS_t** out) {
  ERR_PASS(CreateZeroed(out));
  return 0;
}

int32_t TurnParamsCreate(TURNPARAMS_t** out) {
  ERR_PASS(CreateZeroed(out));
  return 0;
}

void OpParamsFree(OPPARAMS_t** params) { FreeBlock(params); }

void TurnParamsFree(TURNPARAMS_t** params) { FreeBlock(params); }

void CutParamsSetDefaults(int32_t metric, CUTPARAMS_t* cutParams) {
  if (cutParams == nullptr) return;
  CUTPARAMS_t& cp = *cutParams;
  // Most lengths scale with these two. The step distance becomes 3.0 in metric and 0.25 otherwise,
  // the scallop height 1.0 or 0.1.
  const double d = metric != 0 ? 6.0 : 0.5;
  const double t = metric != 0 ? 0.1 : 0.01;
  auto* bytes = reinterpret_cast<uint8_t*>(cutParams);
  // Must precede the assignments below, as several non-zero defaults, such as regionFirst, lie in
  // this range. On a block already in use it also clears fields like roundLinks at 448, while
  // flatLevelsOn at 4 keeps its value.
  std::memset(bytes + offsetof(CUTPARAMS_t, packedOptions), 0, sizeof(CUTPARAMS_t) - offsetof(CUTPARAMS_t, packedOptions));
  // The zero defaults before byte 380; bytes no default names stay as they are.
  cp.stamp = 0;
  cp.stockAllowance = 0.0;
  cp.rotationReversed = 0;
  cp.workOffsetOn = 0;
  cp.cutType = ZKTAX_ZIGZAG;
  cp.cutDirection = 0;
  cp.patternAngle = 0.0;
  cp.convertedSpan = 0.0;
  cp.convertedStepover = 0.0;
  cp.circularCount = 0;
  cp.cornerMinB = 0.0;
  cp.cornerMaxB = 0.0;
  cp.patternKind = 0;
  cp.upperZOn = 0;
  cp.upperZ = 0.0;
  cp.lowerZOn = 0;
  cp.taken376 = 0;

  cp.insideTolerance = t;
  cp.outsideTolerance = t;
  cp.taken40 = 1.0;
  cp.stepType = ZKTAX_STEPPERCENTDIA;
  cp.stepDistance = d * 0.5;
  cp.stepPercent = 25.0;
  cp.scallopHeight = t * 10.0;
  cp.stepCount = 5;
  cp.cornerMinA = 45.0;
  cp.cornerMaxA = 45.0;
  cp.taken200 = d * 0.1;
  cp.taken208 = 45.0;
  cp.taken216 = t;
  cp.taken256 = d * 1.5;
  cp.taken264 = d * 0.25;
  cp.taken272 = d * 0.1;
  cp.totalDepth = d;
  cp.taken296 = 1;
  cp.stepdownType = ZKTAX_STEPDOWNPERCENTDIA;
  cp.stepdownDistance = d;
  cp.stepdownPercent = 50.0;
  cp.stepdownCount = 5;
  cp.taken324 = 1;
  // With lowerZOn at 0 the limit is off, and this value would not restrict anything either.
  cp.lowerZ = -DBL_MAX;
  cp.taken364 = 1;
  cp.taken384 = d * 0.25;
  cp.taken392 = d * 0.25;
  cp.taken400 = 30.0;
  cp.taken408 = 180.0;
  cp.taken440 = d * 100.0;
  cp.instanceStepFirst = -DBL_MAX;
  cp.instanceStepSecond = DBL_MAX;
  cp.taken760 = 360.0;
  // 2.5-axis levels are machined region by region unless the user turns it off.
  cp.regionFirst = 1;
  CutParamsSetOption0(cutParams, 0);
  // Reads the tolerance set above, so it has to come after it: 0.2 in metric, 0.02 otherwise.
  cp.taken424 = 2.0 * cp.insideTolerance;
  // sqrt(0.01) x sqrt(2): the same in both units.
  cp.taken432 = 0.1 * 1.4142135623730951;
}

uint32_t CutParamsGetOption0(const CUTPARAMS_t* cutParams) { return GetOption(cutParams, 0); }
uint32_t CutParamsGetOption1(const CUTPARAMS_t* cutParams) { return GetOption(cutParams, 1); }
uint32_t CutParamsGetOption2(const CUTPARAMS_t* cutParams) { return GetOption(cutParams, 2); }
void CutParamsSetOption0(CUTPARAMS_t* cutParams, uint32_t value) { SetOption(cutParams, 0, value); }
void CutParamsSetOption1(CUTPARAMS_t* cutParams, uint32_t value) { SetOption(cutParams, 1, value); }
void CutParamsSetOption2(CUTPARAMS_t* cutParams, uint32_t value) { SetOption(cutParams, 2, value); }

double CutParamsGetCornerMinA(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->cornerMinA : 0.0; }
double CutParamsGetCornerMaxA(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->cornerMaxA : 0.0; }
double CutParamsGetCornerMinB(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->cornerMinB : 0.0; }
double CutParamsGetCornerMaxB(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->cornerMaxB : 0.0; }
// The corner size has no field of its own; it shares depth at byte 800. Setting it therefore
// changes the depth, and the other way round.
double CutParamsGetCornerSize(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->depth : 0.0; }
double CutParamsGetCornerValue(const CUTPARAMS_t* cutParams) { return cutParams ? cutParams->cornerValue : 0.0; }

void CutParamsSetCornerMinA(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->cornerMinA = value;
}
void CutParamsSetCornerMaxA(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->cornerMaxA = value;
}
void CutParamsSetCornerMinB(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->cornerMinB = value;
}
void CutParamsSetCornerMaxB(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->cornerMaxB = value;
}
void CutParamsSetCornerSize(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->depth = value;
}
void CutParamsSetCornerValue(CUTPARAMS_t* cutParams, double value) {
  if (cutParams) cutParams->cornerValue = value;
}

int32_t FeedParamsFromToolData(const FEEDPARAMS_t* toolData, FEEDPARAMS_t* feeds) {
  if (toolData == nullptr || feeds == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* from = reinterpret_cast<const uint8_t*>(toolData);
  auto* to = reinterpret_cast<uint8_t*>(feeds);
  // memmove allows both arguments to be the same block.
  for (const ByteRun& run : TOOL_FEED_RUNS) std::memmove(to + run.offset, from + run.offset, run.size);
  feeds->spindleSpeed = toolData->spindleSpeed;
  // The limit is taken from the tool's spindle speed, not from the tool's own maxSpindleSpeed.
  feeds->maxSpindleSpeed = toolData->spindleSpeed;
  feeds->spindleCcw = 0;
  // These percentages are the operation's own and are not copied from the tool. A freshly zeroed
  // block has 0, which becomes 100; 0.5 becomes 100 as well, and 80 stays.
  for (double* percent : {&feeds->feedFactorPercent, &feeds->firstCutPercent, &feeds->bottomCutPercent}) {
    if (*percent < 1.0) *percent = 100.0;
  }
  return 0;
}
