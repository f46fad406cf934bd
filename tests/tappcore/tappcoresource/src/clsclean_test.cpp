/*
 * Checks the clean-up of a toolpath's record ring: dropping repeated or useless markers, dropping
 * records with NaN coordinates, and moving one ring onto another. The marker tests write rings as
 * lists of integer codes, build them with ToolpathBuilder, compact them and read the codes back
 * for comparison. Besides hand-written cases, random rings are compared with a plain-list model
 * that makes two passes, the second working on what the first left. The tests also pin down where
 * removed records end up, as compaction recycles them into the free ring and NaN removal does not.
 */
#include "clsclean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <random>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

constexpr int32_t kGoto = -1;  // a GOTO record in the case tables
constexpr int32_t CUT = CLS_MOTION_CUT;
constexpr int32_t TRANSFER = CLS_MOTION_TRANSFER;
constexpr int32_t ENGAGE = CLS_MOTION_ENGAGE;
constexpr int32_t RETRACT = CLS_MOTION_RETRACT;
constexpr int32_t ZLEVEL = CLS_MOTION_ZLEVEL;

ToolpathPtr FromCodes(const std::vector<int32_t>& codes) {
  ToolpathBuilder builder;
  double x = 0;
  for (int32_t code : codes) {
    if (code == kGoto) {
      // Counting x up gives neighbouring GOTOs different positions, so none of them is a repeat of
      // another.
      builder.Goto(x++, 0, 0);
    } else {
      builder.Color(code);
    }
  }
  return builder.Take();
}

std::vector<int32_t> Codes(const CLS_t* toolpath) {
  std::vector<int32_t> codes;
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    // Any record that is not a COLOR reads as kGoto, a PAINT too, so this suits only rings built
    // from markers and GOTOs.
    codes.push_back(node->type == CLS_COLOR ? ClsRecordColorCode(node) : kGoto);
  }
  return codes;
}

TEST(ClsCompactMarkers, Cases) {
  struct Case {
    std::vector<int32_t> before;
    std::vector<int32_t> after;
  };
  // GOTOs do not reset the last code, so the second CUT in the first case is a repeat and goes.
  // TRANSFER is the exception: a repeat goes only when it directly follows another TRANSFER. Of
  // two different adjacent markers the later one wins, as nothing moves under the first, so ENGAGE
  // before CUT is dropped.
  const Case cases[] = {
      {{kGoto, CUT, kGoto, CUT, kGoto}, {kGoto, CUT, kGoto, kGoto}},
      {{kGoto, TRANSFER, kGoto, TRANSFER, kGoto}, {kGoto, TRANSFER, kGoto, TRANSFER, kGoto}},
      {{kGoto, TRANSFER, TRANSFER, kGoto}, {kGoto, TRANSFER, kGoto}},
      // ZLEVEL changes the last code; in the second pass the first CUT stays
      // (ZLEVEL has no kind) and the last CUT, followed round the ring by the
      // first, goes.
      {{CUT, ZLEVEL, CUT}, {CUT, ZLEVEL}},
      {{kGoto, ENGAGE, CUT, kGoto}, {kGoto, CUT, kGoto}},
      {{kGoto, RETRACT, kGoto, ENGAGE, kGoto, CUT, kGoto}, {kGoto, RETRACT, kGoto, ENGAGE, kGoto, CUT, kGoto}},
      {{CUT}, {CUT}},  // a marker is not its own follower
  };
  for (const Case& c : cases) {
    ToolpathPtr tp = FromCodes(c.before);
    ASSERT_EQ(ClsCompactMarkers(tp.get()), 0);
    EXPECT_EQ(Codes(tp.get()), c.after) << c.before.size();
  }
}

TEST(ClsCompactMarkers, RepeatedPaintColourGoesToTheFreeRing) {
  ToolpathPtr tp = ToolpathBuilder().Paint(3).Goto(0, 0, 0).Goto(1, 0, 0).Paint(3).Goto(2, 0, 0).Paint(4).Take();
  ASSERT_EQ(ClsCompactMarkers(tp.get()), 0);
  EXPECT_EQ(RecordTypes(tp.get()), (std::vector<int32_t>{CLS_PAINT, CLS_GOTO, CLS_GOTO, CLS_GOTO, CLS_PAINT}));
  // The second PAINT 3 is dropped although two GOTOs lie between, as the colour is still in force.
  // Its record is kept for reuse with its type set to CLS_SPARE, and PAINT 4 stays.
  EXPECT_EQ(BsListCount(tp->freeRing), 1);
  EXPECT_EQ(tp->freeRing->type, CLS_SPARE);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsCompactMarkers(nullptr), ERR_NULL_OBJECT);
}

// Markers that meet only once a repeated PAINT between them is gone are
// still compacted: the second walk depends on what the first removed.
TEST(ClsCompactMarkers, MarkersMeetingAfterTheFirstWalkAreCompacted) {
  ToolpathPtr tp = ToolpathBuilder().Paint(3).Goto(0, 0, 0).Color(CUT).Paint(3).Color(ENGAGE).Goto(1, 0, 0).Take();
  ASSERT_EQ(ClsCompactMarkers(tp.get()), 0);
  EXPECT_EQ(RecordTypes(tp.get()), (std::vector<int32_t>{CLS_PAINT, CLS_GOTO, CLS_COLOR, CLS_GOTO}));
  // The surviving marker is the third record and must be the later of the two, ENGAGE, because CUT
  // had no GOTO left to act on.
  EXPECT_EQ(ClsRecordColorCode(BsListNext(BsListNext(tp->records))), ENGAGE);
}

// The compaction as its two passes read, on a plain list: each entry a
// marker code, kGoto, or a PAINT colour as kPaint - colour.
constexpr int32_t kPaint = -100;

bool IsPaintEntry(int32_t entry) { return entry <= kPaint; }
// The sign is tested first so that kGoto and PAINT entries are not looked up as motion codes.
// ZLEVEL has no kind and so is no marker here, although the first pass still records it as the
// last code.
bool IsMarkerEntry(int32_t entry) { return entry >= 0 && ClsColorToMotionKind(entry) != -1; }

std::vector<int32_t> CompactedByTwoPasses(std::vector<int32_t> ring) {
  int32_t lastPaint = 1, lastCode = -1;  // 1: no PAINT entry has it
  const size_t before = ring.size();
  // The count of visits is fixed beforehand and `i` moves on only past a kept entry, because an
  // erase shifts the next entry into place `i`. This way each entry is looked at once.
  for (size_t visited = 0, i = 0; visited < before; ++visited) {
    const int32_t entry = ring[i];
    bool repeated = false;
    if (IsPaintEntry(entry)) {
      repeated = entry == lastPaint;
      lastPaint = entry;
    } else if (entry != kGoto) {
      repeated = entry == lastCode;
      if (repeated && entry == TRANSFER) {
        // The neighbour is read from the list as already shortened. In PAINT 3, TRANSFER, PAINT 3,
        // TRANSFER the second PAINT is gone by now, so the last TRANSFER directly follows the
        // first and goes too.
        const size_t kept = (i + ring.size() - 1) % ring.size();
        repeated = kept != i && ring[kept] == TRANSFER;
      }
      lastCode = entry;
    }
    if (repeated) {
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  const size_t afterFirst = ring.size();
  for (size_t visited = 0, i = 0; visited < afterFirst; ++visited) {
    // The follower of the last entry is the first one still in the ring. In CUT, TRANSFER the CUT
    // goes, and TRANSFER is then its own follower and stays, so a ring is not emptied.
    const size_t follower = (i + 1) % ring.size();
    if (follower != i && IsMarkerEntry(ring[i]) && IsMarkerEntry(ring[follower])) {
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return ring;
}

// Markers meeting after repeats are gone, round the ring's end, runs of
// them, a ring of nothing but markers: random short rings against the two
// passes as they read.
TEST(ClsCompactMarkers, OneWalkMatchesTheTwoPasses) {
  const int32_t alphabet[] = {kGoto, CUT, TRANSFER, ENGAGE, RETRACT, ZLEVEL, kPaint - 3, kPaint - 4};
  // The fixed seed lets a failing round be run again with the same entries.
  std::mt19937 random(126);
  std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
  // The length starts at 1 because the model takes remainders by the ring's size, and a toolpath
  // without records has no ring to walk.
  std::uniform_int_distribution<size_t> length(1, 10);
  for (int round = 0; round < 3000; ++round) {
    std::vector<int32_t> entries(length(random));
    for (int32_t& entry : entries) entry = alphabet[pick(random)];
    ToolpathBuilder builder;
    double x = 0;
    for (int32_t entry : entries) {
      if (entry == kGoto) {
        builder.Goto(x++, 0, 0);
      } else if (IsPaintEntry(entry)) {
        builder.Paint(kPaint - entry);
      } else {
        builder.Color(entry);
      }
    }
    ToolpathPtr tp = builder.Take();
    ASSERT_EQ(ClsCompactMarkers(tp.get()), 0);
    std::vector<int32_t> after;
    for (CLSToolOp_t* node : RingNodes(tp->records)) {
      if (node->type == CLS_PAINT) {
        after.push_back(kPaint - ClsPayload<CLSPAINT_t>(node)->colour);
      } else {
        after.push_back(node->type == CLS_COLOR ? ClsRecordColorCode(node) : kGoto);
      }
    }
    ASSERT_EQ(after, CompactedByTwoPasses(entries)) << "round " << round;
    // Every record taken out must turn up in the free ring, so a leaked or doubly inserted one
    // shows even when the remaining order is right.
    ASSERT_EQ(BsListCount(tp->freeRing), static_cast<int32_t>(entries.size() - after.size()));
  }
}

TEST(ClsDropNanRecords, NanGoesInfinityStays) {
  const POINT3_t up{0, 0, 1};
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, NAN)
                       .Goto(0, 0, INFINITY)
                       .GotoAxis({0, 0, 0}, {NAN, 0, 1})
                       .Goto5Ax({NAN, 0, 0}, up)
                       .Arc({0, 0, 0}, up, NAN)
                       .Arc({0, NAN, 0}, up, 1)
                       .Arc({0, 0, 0}, {NAN, 0, 0}, 1)  // the axis is not tested
                       .Text(u"PPRINT", u"NAN")
                       .Take();
  ASSERT_EQ(ClsDropNanRecords(tp.get()), 0);
  // A NaN in the position, in a GOTO's axis or in an arc's radius or centre removes the record.
  // The text "NAN" is no number and stays.
  EXPECT_EQ(RecordTypes(tp.get()), (std::vector<int32_t>{CLS_GOTO, CLS_CIRCLE, CLS_TEXT}));
  // The first record was one of those dropped, so the head must have moved on to the GOTO with the
  // infinite z.
  EXPECT_TRUE(std::isinf(RecordPoint(tp->records).z));
  EXPECT_EQ(tp->freeRing, nullptr);  // freed, not recycled
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsDropNanRecords(nullptr), ERR_NULL_OBJECT);
}

TEST(ClsMoveRecords, AppendsTheWholeRing) {
  ToolpathPtr source = ToolpathBuilder().Goto(1, 0, 0).Goto(2, 0, 0).Take();
  ToolpathPtr target = ToolpathBuilder().Goto(0, 0, 0).Take();
  ASSERT_EQ(ClsMoveRecords(source.get(), target.get()), 0);
  // The source gives up its ring, so the records have a single owner and are not freed twice.
  EXPECT_EQ(source->records, nullptr);
  ASSERT_EQ(PositionPoints(target.get()).size(), 3u);
  // The moved records follow the target's own in their old order: x = 0, 1, 2.
  EXPECT_EQ(PositionPoints(target.get())[2].x, 2.0);
  ToolpathPtr empty = NewToolpath();
  // A target without a ring takes over all three records.
  ASSERT_EQ(ClsMoveRecords(target.get(), empty.get()), 0);
  EXPECT_EQ(RecordTypes(empty.get()).size(), 3u);
  // A null on either side is accepted and returns 0, unlike in the other clean-up functions, so no
  // error recorder is needed.
  EXPECT_EQ(ClsMoveRecords(nullptr, empty.get()), 0);
  EXPECT_EQ(ClsMoveRecords(empty.get(), nullptr), 0);
}

}  // namespace
