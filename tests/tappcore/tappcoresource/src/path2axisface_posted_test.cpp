// Facing on the way to NC code: a face of curves (lines) and the face-top
// of a box stock, each written as CL text, read back, posted through the NC
// definition and, where LinuxCNC's interpreter is installed, read by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "geom.h"
#include "mesh_fixture.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axisface.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "stock.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

// Serves as both the inside and outside cutting tolerance. The NC comparison further down uses its
// own, tighter limit.
constexpr double kTol = 0.01;

// The operation holds a raw pointer to the mill that `tool` owns. Members are destroyed in reverse
// order, so `op` goes first and never outlives its tool; keep `tool` declared above it.
struct Operation {
  ToolPtr tool;
  MopPtr op;
};

// Builds the box as twelve triangles, two per side. The bits of a corner number choose low or
// high: 1 for x, 2 for y, 4 for z, so corner 5 is (high.x, low.y, high.z). Each row of `faces`
// runs counterclockwise seen from outside, which makes the normals point outward. The caller
// releases the result with GeomFree.
GEOM_t* BoxGeom(const POINT3_t& low, const POINT3_t& high) {
  const auto corner = [&](int32_t i) {
    return POINT3_t{(i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y, (i & 4) ? high.z : low.z};
  };
  const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::array<POINT3_t, 3>> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return GeomOfMeshes({MeshSoupOf(triangles)});
}

}  // namespace

// A 60 x 40 face cut 2 deep with lines, and the face-top of a 60 x 40 x 10
// stock down to 8, both with a flat mill of 10.
TEST(Path2AxisFacePosted, FaceAndFaceTop) {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto makeOperation = [&](const char16_t* name) {
    Operation o;
    o.tool = MakeMillTool({.diameter = 10, .fluteLength = 30, .overallLength = 60, .number = 1});
    o.op = MakeOperation(102, name, true, false);
    o.op->tool = o.tool.get();
    o.op->feeds->cutFeed = 400;
    o.op->feeds->plungeFeed = 150;
    o.op->feeds->approachFeed = 300;
    o.op->feeds->engageFeed = 200;
    o.op->feeds->retractFeed = 500;
    o.op->feeds->departFeed = 500;
    o.op->feeds->transferFeed = 2000;
    o.op->feeds->spindleSpeed = 3000;
    CLS_t* out = nullptr;
    // The prologue creates the toolpath that the machining call later receives, so it has to come
    // before either facing call.
    EXPECT_EQ(ClsBuildPrologue(1, name, u"T1", o.tool.get(), origin, axes, &out), 0);
    o.op->toolpath = out;
    return o;
  };
  Operation face = makeOperation(u"FACE");
  Operation top = makeOperation(u"FACETOP");

  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = 4;
  cut.regionFirst = 1;
  // With the curves at Z 0, a depth of 2 in steps of 1 gives the levels -1 and -2 expected below.
  cut.roughDepth = 2;
  cut.stepdownDistance = 1;
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  {
    TraceListPtr curves(TraceListFromTraces(
        {TraceFromPoints({{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}, {0, 0, 0}})}));
    // `curves` keeps ownership; this second pointer exists because the call takes the address of a
    // list head.
    TRACELISTNODE_t* regions = curves.get();
    ASSERT_EQ(Path2AxisFaceMachining(nullptr, nullptr, nullptr, nullptr, face.tool->mill, &cut, &engret, &clearance,
                                     nullptr, nullptr, &regions, nullptr, face.op->toolpath),
              0);
  }
  GEOM_t* shape = BoxGeom({0, 0, 0}, {60, 40, 10});
  STOCK_t stock{};
  stock.shape = shape;
  CUTPARAMS_t topCut = cut;
  // The top comes from the stock, here 10, so steps of 1 down to 8 give levels 9 and 8.
  topCut.topFromStock = 1;
  topCut.lowerZ = 8;
  topCut.stepdownType = 1;
  topCut.stepdownDistance = 1;
  ASSERT_EQ(Path2AxisFaceTopMachining(nullptr, &stock, nullptr, nullptr, top.tool->mill, &topCut, &engret, &clearance,
                                      nullptr, nullptr, nullptr, nullptr, top.op->toolpath),
            0);
  GeomFree(&shape);

  const std::string rs274 = Rs274Path();
  PostPlainEnvironment environment;
  ScratchDir dir;
  for (Operation* o : {&face, &top}) {
    const std::string stem = o == &face ? "face" : "facetop";
    SCOPED_TRACE(stem);
    // Heights are kept as whole thousandths, so Z 9 is 9000 and set lookups need no floating-point
    // tolerance.
    const std::set<long> levels = o == &face ? std::set<long>{-1000, -2000} : std::set<long>{9000, 8000};
    FILE* file = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, o->op.get(), nullptr, file), 0);
    // Closing flushes the text before it is opened again for reading.
    std::fclose(file);
    FILE* in = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"r");
    ASSERT_NE(in, nullptr);
    CLS_t* readBack = nullptr;
    // The status is stored so that the file is closed before an assertion can leave the test.
    const int32_t readStatus = ClsReadClText(in, &readBack);
    std::fclose(in);
    ASSERT_GE(readStatus, 0);
    ToolpathPtr read(readBack);
    // The posted moves are compared with the text as read back, so rounding in the CL file is not
    // counted against the post.
    const std::vector<POINT3_t> clPoints = DistinctPositions(read.get());

    PostHostJob job;
    job.definition = Widen(PostDataFile("e2e/ngc.spm"));
    job.clFiles = {dir.WideFile(stem + ".cl")};
    job.nc = dir.WideFile(stem + ".ngc");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
    EXPECT_EQ(result.finished, 0);
    const std::string nc = ReadBytes(dir.File(stem + ".ngc"));
    std::string lower = nc;
    // Taking unsigned char matters because tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("nan"), std::string::npos);

    // Every NC end point is its CL point at three decimals; every level's Z is there.
    const std::vector<NcMove> moves = NcMoves(SplitLines(nc));
    // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ(moves.size(), clPoints.size()) << nc;
    std::set<long> heights;
    for (size_t i = 0; i < moves.size(); ++i) {
      // Rounding to three decimals moves a coordinate by at most 0.0005, as when 12.3456 becomes
      // 12.346; the extra 1e-9 absorbs floating-point error.
      ExpectPointNear(moves[i].point, clPoints[i], 5e-4 + 1e-9, "NC end");
      heights.insert(std::lround(moves[i].point.z * 1000));
    }
    // Checks presence alone, so heights of moves off the cutting levels do no harm.
    for (long z : levels) EXPECT_EQ(heights.count(z), 1u) << z;

    // Without the interpreter the checks above still count; just the run below is skipped.
    if (rs274.empty()) continue;
    // Number and diameter must agree with the mill made in makeOperation.
    WriteBytes(dir.File("tool.tbl"), "T1 P1 D10 Z0\n");
    // Changing directory first lets the file names stay relative and points HOME at the scratch
    // directory. Empty standard input keeps the interpreter from waiting for a key.
    const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g " + stem +
                                ".ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
    const std::string canon = ReadBytes(dir.File("canon.txt"));
    // Shows that reading reached the program's end, which the exit status alone does not say.
    EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
  }
}
