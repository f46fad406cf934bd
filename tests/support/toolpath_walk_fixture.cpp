/*
 * Walks the circular record list of a toolpath once while carrying state from record to record:
 * the last motion code, and in WalkSamples also the last position and a pending arc. Positions and
 * samples come out tagged with the code in force, and CutPositions filters the positions by it. A
 * null toolpath or empty list gives an empty result.
 */
#include "toolpath_walk_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "array.h"
#include "clsarc.h"
#include "clsmotion.h"

namespace {

bool IsPosition(const CLSToolOp_t* record) { return record->type == CLS_GOTO || record->type == CLS_GOTOAXIS; }

POINT3_t PositionOf(const CLSToolOp_t* record) { return *static_cast<const POINT3_t*>(record->payload); }

// Adds the far end but not a, which the walk has already added. A length of 2.5 at step 1 gives 3
// pieces; a zero-length move still gives one point.
void SampleLine(const POINT3_t& a, const POINT3_t& b, int32_t code, double step, std::vector<WalkedPoint>* out) {
  const double length = MathDistance(a, b);
  const int32_t pieces = std::max(1, static_cast<int32_t>(std::ceil(length / step)));
  for (int32_t i = 1; i <= pieces; ++i) {
    const double t = static_cast<double>(i) / pieces;
    out->push_back({MathAdd(a, MathScale(MathSub(b, a), t)), code});
  }
}

}  // namespace

std::vector<WalkedPoint> WalkPositions(const CLS_t* toolpath) {
  std::vector<WalkedPoint> positions;
  if (toolpath == nullptr || toolpath->records == nullptr) return positions;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  // The list is a ring, so the loop tests after stepping and stops on returning to the first
  // record.
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (IsPosition(record)) positions.push_back({PositionOf(record), code});
    record = BsListNext(record);
  } while (record != toolpath->records);
  return positions;
}

std::vector<WalkedPoint> WalkSamples(const CLS_t* toolpath, double step) {
  std::vector<WalkedPoint> samples;
  if (toolpath == nullptr || toolpath->records == nullptr) return samples;
  int32_t code = -1;
  bool havePosition = false;
  POINT3_t last{};
  const CLSToolOp_t* arc = nullptr;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    // Held until the next position, which is the arc's end; last is its start.
    if (record->type == CLS_CIRCLE) arc = record;
    if (IsPosition(record)) {
      const POINT3_t point = PositionOf(record);
      if (!havePosition) {
        samples.push_back({point, code});
      } else if (arc != nullptr) {
        ARRAY_t* made = nullptr;
        EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), 16, 16, &made), 0);
        ArrayPtr points(made);
        EXPECT_EQ(ClsArcToPoints(step / 10, ClsPayload<CLSCIRCLE_t>(arc), &last, &point, points.get()), 0);
        const auto* chord = static_cast<const POINT3_t*>(points->data);
        for (int32_t i = 1; i < points->count; ++i) SampleLine(chord[i - 1], chord[i], code, step, &samples);
      } else {
        SampleLine(last, point, code, step, &samples);
      }
      // An arc serves one move; the next is straight unless another CIRCLE precedes it.
      arc = nullptr;
      last = point;
      havePosition = true;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return samples;
}

std::vector<POINT3_t> CutPositions(const CLS_t* toolpath) {
  std::vector<POINT3_t> cuts;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    if (ClsIsCuttingKind(ClsColorToMotionKind(walked.code)) != 1) continue;
    // Compares with the last kept cut, so a non-cutting excursion that returns to the same point
    // adds nothing.
    if (!cuts.empty() && MathDistance(cuts.back(), walked.point) <= 1e-9) continue;
    cuts.push_back(walked.point);
  }
  return cuts;
}
