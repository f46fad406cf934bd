// A hole-making job end to end: a set-up with a work offset, a work-offset
// pattern of three instances and a drilling operation whose toolpath the
// drilling paths made, written as CL text by item and by list, and the item
// file posted into NC code (tests/data/job, checked by hand).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box.h"
#include "cls_text_fixture.h"
#include "clsprologue.h"
#include "cvgeom.h"
#include "dpath.h"
#include "mop.h"
#include "mopsetup.h"
#include "operation_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "ring.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

// The smallest corner comes first, then the largest: a block 60 by 40 with its top at z 0, the
// level of the drilling points, and its bottom 20 below.
const BOX_t kStock{0, 0, -20, 60, 40, 0};

// Copies each byte into one UTF-16 unit without decoding it, so the result is right for ASCII text
// only. The path of the test data has to keep to that.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The drill is declared first and is therefore destroyed last, after the operations, one of which
// is created with it. Keep this order when adding members.
struct DrillingJob {
  ToolPtr drill = MakeDrillTool({.diameter = 8, .fluteLength = 25, .overallLength = 80, .number = 3});
  MopPtr setup = MakeOperation(151, u"SETUP 1", false, true);
  MopPtr pattern = MakeOperation(300, u"FIXTURES", false, true);
  MopPtr holes;

  DrillingJob() {
    CUTPARAMS_t& origin = setup->params->cut;
    origin.workOffsetOn = 1;
    origin.workOffsetNumber = 54;
    origin.setupOrigin = {0, 0, 0};
    // The pattern starts from the same offset number as the set-up. Its instance count is what
    // WriteItems later asks for through MopGetInstanceCount.
    CUTPARAMS_t& offsets = pattern->params->cut;
    offsets.workOffsetOn = 1;
    offsets.workOffsetNumber = 54;
    offsets.workOffsetIncrement = 1;
    offsets.instanceCount = 3;

    HOLEPARAMS_t hole{};
    hole.opType = 100;
    hole.drillCycle = 1;
    hole.depth = 5;
    HOLECYCLE_t cycle{};
    cycle.clearance = 2;
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = 20;
    FEEDPARAMS_t feeds{};
    feeds.spindleSpeed = 500;
    feeds.cutFeed = 50;
    feeds.transferAtRapid = 1;
    // EXPECT instead of ASSERT, because gtest's fatal checks return from the function in a way a
    // constructor does not allow. A failure is recorded and construction goes on.
    EXPECT_EQ(MopCreateHoleMaking(100, u"HOLES", drill.get(), &hole, &cycle, &clearance, &feeds, nullptr, nullptr,
                                  nullptr, nullptr, OwnedOut(holes)),
              0);
    const double origin3[3] = {0, 0, 0};
    const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The prologue has to come before the drilling paths: it receives the address of the toolpath,
    // while DPathDrilling receives the toolpath itself and adds to what is there.
    EXPECT_EQ(ClsBuildPrologue(1, u"HOLES", u"T3", drill.get(), origin3, axes, &holes->toolpath), 0);
    CvGeomPtr curves;
    EXPECT_EQ(CvGeomCreate(0, 0, OwnedOut(curves)), 0);
    // One trace of a single point stands for each hole. With the depth of 5 set above, all three
    // lie inside the 60 by 40 by 20 stock.
    TraceListPtr points(TraceListFromTraces(
        {TraceFromPoints({{10, 10, 0}}), TraceFromPoints({{30, 10, 0}}), TraceFromPoints({{30, 25, 0}})}));
    EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), holes->tool, holes->feeds, points.get(), nullptr,
                            holes->holeParams, holes->holeCycle, holes->clearance, holes->toolpath),
              0);
  }

  // The items in order: the set-up, the pattern, the operation once per instance.
  void WriteItems(FILE* file) {
    // Both values live across all the items of one job. The head flag starts at 0 so that the
    // first item writes the job's head and the later ones do not repeat it.
    int32_t head = 0, offset = 0;
    // The parameter named pattern hides the member of the same name, so the null given for the
    // first two items really reaches the writer.
    const auto item = [&](const MOP_t* previous, int32_t instance, const MOP_t* pattern, const FRAME_t* frame,
                          const MOP_t* op) {
      EXPECT_EQ(MopWriteClItem(file, u"BRACKET", &kStock, 1, 0, 0, 0, nullptr, 0, &head, &offset, nullptr, previous,
                               instance, pattern, frame, op),
                0);
    };
    item(nullptr, 0, nullptr, nullptr, setup.get());
    item(setup.get(), 0, nullptr, nullptr, pattern.get());
    int32_t count = 0;
    EXPECT_EQ(MopGetInstanceCount(pattern.get(), &count), 1);
    // The writer compares an operation with the one before it to decide on a tool change. The
    // first instance follows the pattern, the others follow the drilling operation itself.
    const MOP_t* previous = pattern.get();
    for (int32_t i = 0; i < count; ++i) {
      FRAME_t frame{};
      EXPECT_EQ(MopGetInstanceTransform(nullptr, pattern.get(), i, &frame, nullptr), 0);
      item(previous, i, pattern.get(), &frame, holes.get());
      previous = holes.get();
    }
  }
};

// TX_WRITE_GOLDEN=1 writes what the test compares with into tests/data/job;
// the files are then checked by hand before they are committed.
void Compare(const std::string& actual, const std::string& golden) {
  const std::string path = std::string(TX_TEST_DATA_DIR) + "/job/" + golden;
  // With the variable set, the comparison below reads back what was just written, so only a run
  // without it tests the output.
  if (std::getenv("TX_WRITE_GOLDEN") != nullptr) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(actual.data(), 1, actual.size(), file);
    std::fclose(file);
  }
  EXPECT_EQ(actual, ReadBytes(path)) << golden;
}

TEST(MopJobDrilling, ItemsAndListGiveTheGoldenCl) {
  DrillingJob job;
  Compare(CaptureText([&](FILE* f) { job.WriteItems(f); }), "items.cl");

  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &ring), 0);
  // The ring's elements are pointers, so it is given the address of the loop's pointer. The
  // drilling operation is listed once here, while WriteItems passes it once per instance.
  for (const MOP_t* op : {job.setup.get(), job.pattern.get(), job.holes.get()}) EXPECT_EQ(RingAppend(ring, &op), 0);
  Compare(CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteCl(f, "BRACKET", &kStock, 1, 0, 0, nullptr, 0, ring), 0); }),
          "list.cl");
  RingFree(&ring);
}

TEST(MopJobDrilling, TheItemFilePostsIntoTheGoldenNc) {
  DrillingJob job;
  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("job.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  job.WriteItems(file);
  // Closing flushes the buffered text. The post opens the file by name, so this must come before
  // PostHostRun.
  std::fclose(file);
  PostHostJob post;
  post.definition = Widen(std::string(TX_TEST_DATA_DIR) + "/job/mill.spm");
  post.clFiles = {dir.WideFile("job.cl")};
  post.nc = dir.WideFile("job.nc");
  PostHostResult result;
  EXPECT_EQ(PostHostRun(post, &result), 0);
  EXPECT_EQ(result.finished, 0);
  Compare(ReadBytes(dir.File("job.nc")), "items.nc");
}

}  // namespace
