/*
 * Checks that curves and surfaces keep their exact bytes when written and read, and that they are
 * built, moved and copied correctly. The expected bytes are put together field by field, so the
 * layout is tested independently of the writer. Control points are homogeneous: x, y and z are
 * stored already multiplied by the weight w. Curves live mainly on a stack owned by the test,
 * whose block count shows whether a failed read left memory behind. The functions under test
 * report 0 for success and a negative code otherwise.
 */
#include "nlibutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "record_bytes.h"
#include "shell_builder.h"
#include "vec3.h"

namespace {

// A created stack, ended and freed at the end of the test.
struct OwnedStack {
  OwnedStack() { EXPECT_EQ(NLIBStackCreate(&stack), 0); }
  // Curves and arrays taken from the stack go with it. It is ended first because that step still
  // needs the record AllocFree releases.
  ~OwnedStack() {
    NLIBStackEnd(stack);
    AllocFree(stack);
  }
  NLIBSTACK_t* stack = nullptr;
};

void PutPoint(std::string& out, double x, double y, double z, double w) {
  for (double value : {x, y, z, w}) PutDouble(out, value);
}

void PutDegree(std::string& out, uint16_t degree) {
  out.push_back(static_cast<char>(degree & 0xFF));
  out.push_back(static_cast<char>(degree >> 8));
}

// The degree-1 curve from (0, 0, 0) to (1, 2, 3), made by hand.
std::string LineBytes() {
  // Layout by offset: highest point index n at 0, two points of 32 bytes at 4, the degree at 68,
  // highest knot index m at 70, four knots of 8 bytes at 74. Later tests patch the bytes at these
  // offsets.
  std::string bytes;
  PutInt32(bytes, 1);
  PutPoint(bytes, 0, 0, 0, 1);
  PutPoint(bytes, 1, 2, 3, 1);
  PutDegree(bytes, 1);
  PutInt32(bytes, 3);
  for (double knot : {0.0, 0.0, 1.0, 1.0}) PutDouble(bytes, knot);
  return bytes;
}

NCURVE* ReadCurve(const std::string& bytes, NLIBSTACK_t* stack, int32_t* status) {
  NCURVE* curve = nullptr;
  *status = ReadFromBytes(bytes, [&](FILE* file) { return NLIBNativeCurveRead(file, &curve, stack); });
  return curve;
}

// Appending to a null trace starts a new ring. It is not part of an NLIB stack, so the caller
// frees it with RingFree.
TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

NPOINT At(const NCURVE* curve, double t) {
  NPOINT point{};
  EXPECT_EQ(N_curevn(curve, t, 1, &point), 0);
  return point;
}

}  // namespace

TEST(NlibArchive, CurveBytesAreTheHandMadeOnesAndReadBackEqual) {
  OwnedStack owned;
  const std::string expected = LineBytes();
  ASSERT_EQ(expected.size(), 106u);
  int32_t status = 0;
  NCURVE* curve = ReadCurve(expected, owned.stack, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->polygon.n, 1);
  EXPECT_EQ(curve->degree, 1);
  EXPECT_EQ(curve->knots.m, 3);
  EXPECT_EQ(curve->polygon.points[1].y, 2.0);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return NLIBNativeCurveWrite(curve, file); }, &status), expected);
  EXPECT_EQ(status, 0);
}

TEST(NlibArchive, EveryTruncationFailsAndHandsOutNothing) {
  OwnedStack owned;
  const std::string bytes = LineBytes();
  // Lengths 0 to 105 cut inside fields and between them. No block may remain even when the points
  // were complete, as from length 68 on.
  for (size_t length = 0; length < bytes.size(); ++length) {
    int32_t status = 0;
    EXPECT_EQ(ReadCurve(bytes.substr(0, length), owned.stack, &status), nullptr);
    EXPECT_EQ(status, -18) << length;
    EXPECT_EQ(StackBlockCount(owned.stack), 0) << length;
  }
}

TEST(NlibArchive, CorruptCountsAreRefusedBeforeAllocating) {
  OwnedStack owned;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string negative = LineBytes();
  negative.replace(0, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  std::string huge = LineBytes();
  huge.replace(0, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  std::string knotCount = LineBytes();
  // With n = 1 and degree 1, m must be 1 + 1 + 1 = 3. Storing 2 and dropping the last knot keeps
  // the length consistent, so only the relation between the counts can reject this.
  knotCount.replace(70, 4, std::string("\x02\x00\x00\x00", 4));
  knotCount.erase(knotCount.size() - 8);
  std::string degree = LineBytes();
  degree[68] = 2;  // three knots too few for degree 2
  std::string hugeDegree = LineBytes();
  // The high byte 0x90 over the low byte 0x01 makes 0x9001, or 36865, which does not fit a signed
  // 16-bit degree.
  hugeDegree[69] = static_cast<char>(0x90);
  const Case cases[] = {{"negative n", negative},
                        {"n past the end", huge},
                        {"m not n + p + 1", knotCount},
                        {"degree not fitting", degree},
                        {"degree above 16 bits signed", hugeDegree}};
  for (const Case& c : cases) {
    int32_t status = 0;
    EXPECT_EQ(ReadCurve(c.bytes, owned.stack, &status), nullptr) << c.what;
    EXPECT_EQ(status, -18) << c.what;
    EXPECT_EQ(StackBlockCount(owned.stack), 0) << c.what;
  }
  NCURVE* curve = nullptr;
  EXPECT_EQ(ReadFromBytes(LineBytes(), [&](FILE* file) { return NLIBNativeCurveRead(file, &curve, nullptr); }), -2);
  EXPECT_EQ(NLIBNativeCurveRead(nullptr, &curve, owned.stack), -2);
  EXPECT_EQ(NLIBNativeCurveWrite(nullptr, stdout), -2);
}

TEST(NlibArchive, SurfaceNetOrderAndWeightedPoints) {
  // The bilinear patch on four corners, one of them weighted 2 at (1, 0, 0).
  const POINT3_t corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  NSURF* surface = nullptr;
  ASSERT_EQ(NLIBSurfaceFromQuad(corners, &surface, nullptr), 0);
  // Weight 2 at (1, 0, 0) is stored as (2, 0, 0, 2). The corners run round the patch, so corner 1
  // lands in rows[1][0], corner 2 in rows[1][1] and corner 3 in rows[0][1].
  surface->net.rows[1][0] = NHPOINT{2.0, 0.0, 0.0, 2.0};
  std::string expected;
  PutInt32(expected, 1);
  PutInt32(expected, 1);
  PutPoint(expected, 0, 0, 0, 1);  // [0][0]
  PutPoint(expected, 0, 1, 0, 1);  // [0][1]
  PutPoint(expected, 2, 0, 0, 2);  // [1][0]
  PutPoint(expected, 1, 1, 0, 1);  // [1][1]
  PutDegree(expected, 1);
  PutDegree(expected, 1);
  for (int32_t direction = 0; direction < 2; ++direction) {
    PutInt32(expected, 3);
    for (double knot : {0.0, 0.0, 1.0, 1.0}) PutDouble(expected, knot);
  }
  int32_t status = 0;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return NLIBNativeSurfaceWrite(surface, file); }, &status), expected);
  EXPECT_EQ(status, 0);
  U_kilsur(surface, nullptr);

  NLIBSTACK_t* fallback = NLIBStackDefault();
  const int32_t before = StackBlockCount(fallback);
  NSURF* read = nullptr;
  ASSERT_EQ(ReadFromBytes(expected, [&](FILE* file) { return NLIBNativeSurfaceRead(file, &read); }), 0);
  EXPECT_EQ(read->net.rows[1][0].x, 2.0);
  EXPECT_EQ(read->net.rows[1][0].w, 2.0);
  EXPECT_EQ(read->net.rows[0][1].y, 1.0);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return NLIBNativeSurfaceWrite(read, file); }), expected);
  U_kilsur(read, nullptr);
  EXPECT_EQ(StackBlockCount(fallback), before);
  // The archive has 212 bytes; steps of 7 cut inside fields as well as on their borders. Nothing
  // here resets read between calls, so the null expected below has to come from the reader.
  for (size_t length = 0; length < expected.size(); length += 7) {
    EXPECT_EQ(ReadFromBytes(expected.substr(0, length), [&](FILE* file) { return NLIBNativeSurfaceRead(file, &read); }),
              -18);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(StackBlockCount(fallback), before);
  }
}

TEST(NlibArchive, ShortWritesGiveMinus17) {
  OwnedStack owned;
  int32_t status = 0;
  NCURVE* curve = ReadCurve(LineBytes(), owned.stack, &status);
  ASSERT_EQ(status, 0);
  // The room ends before the first byte, inside n, right after n, inside the first point, one byte
  // before the points end and one byte short of the whole.
  for (size_t capacity : {0, 3, 4, 30, 67, 105}) {
    ScopedMemoryArchive archive({}, capacity);
    // The null file sends the output to the memory archive in scope. Running out of room there
    // gives -17, not the -2 of a null argument.
    EXPECT_EQ(NLIBNativeCurveWrite(curve, nullptr), -17) << capacity;
  }
}

TEST(NlibBuilders, CurvesThroughTraceVertices) {
  OwnedStack owned;
  TRACE_t* trace = TraceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  NCURVE* curve = nullptr;
  ASSERT_EQ(NLIBCurveFromTrace(trace, owned.stack, &curve), 0);
  // Three points of degree 1 give m = 2 + 1 + 1 = 4, so five knots. The value 0.75 is halfway up
  // the second side, at y = 0.5.
  EXPECT_EQ(std::vector<double>(curve->knots.knots, curve->knots.knots + 5), (std::vector<double>{0, 0, 0.5, 1, 1}));
  EXPECT_EQ(At(curve, 0.75).y, 0.5);

  // Backwards on a counter-clockwise square: the curve runs clockwise.
  TRACE_t* square = TraceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
  NCURVE* backwards = nullptr;
  ASSERT_EQ(NLIBCurveFromPoints(1, square, &backwards, owned.stack), 0);
  // Reversed, the square starts (0, 0), (0, 1). On a range of 0 to 1 the value 0.5 would be the
  // opposite corner (1, 1); the expected (0, 0.5) means the first side alone spans a parameter
  // length of 1.
  const NPOINT first = At(backwards, 0.5);
  EXPECT_EQ(first.x, 0.0);
  EXPECT_EQ(first.y, 0.5);  // down the left side first
  EXPECT_EQ(NLIBCurveFromPoints(0, nullptr, &backwards, owned.stack), -9);
  EXPECT_EQ(NLIBCurveFromTrace(nullptr, owned.stack, &curve), -2);
  TRACE_t* single = TraceOf({{0, 0, 0}});
  EXPECT_EQ(NLIBCurveFromTrace(single, owned.stack, &curve), -2);
  // Both builders refuse a single point, but with different codes: -2 for the trace form, -53
  // here. A null ring likewise gives -2 there and -9 here.
  EXPECT_EQ(NLIBCurveFromPoints(0, single, &curve, owned.stack), -53);
  for (TRACE_t* t : {trace, square, single}) RingFree(&t);
}

TEST(NlibBuilders, BoxPatchIsTwistedByItsHeight) {
  OwnedStack owned;
  const BOX_t box{0, 0, 0, 2, 3, 5};
  NSURF* surface = nullptr;
  ASSERT_EQ(NLIBSurfaceFromBox(&box, &surface, owned.stack), 0);
  NPOINT corner{}, middle{};
  ASSERT_EQ(N_surevn(surface, 1, 1, 1, 1, &corner), 0);
  ASSERT_EQ(N_surevn(surface, 0.5, 0.5, 1, 1, &middle), 0);
  // The corner at (1, 1) is lifted to the box height and the others stay at 0. In the middle each
  // corner counts a quarter, so z is 5 / 4 = 1.25.
  EXPECT_EQ(corner.z, 5.0);
  EXPECT_EQ(middle.z, 1.25);
  EXPECT_EQ(surface->net.rows[0][1].y, 3.0);
  EXPECT_EQ(NLIBSurfaceFromBox(nullptr, &surface, owned.stack), -2);
}

TEST(NlibMatrix, Mat4AndFrameAxes) {
  OwnedStack owned;
  MATRIX4_t matrix;
  Mat4Rotation(0.3, -0.4, 0.8, 37.0, &matrix);
  // MATRIX4_t keeps the translation in m[12] to m[14], while the NLIB matrix has it in column 3,
  // as the sum below uses it. The conversion therefore has to transpose.
  matrix.m[12] = 4.0;
  matrix.m[13] = -2.0;
  matrix.m[14] = 0.5;
  NMATRIX nlibMatrix = M_getrma(4, 4, owned.stack);
  ASSERT_EQ(NLIBMatrixFromMat4(&matrix, nlibMatrix), 0);
  POINT3_t p{1.5, -2.0, 3.0};
  const POINT3_t q = p;
  (void)Mat4TransformPoint(&matrix, &p);
  for (int32_t r = 0; r < 3; ++r) {
    const double mapped = nlibMatrix[r][0] * q.x + nlibMatrix[r][1] * q.y + nlibMatrix[r][2] * q.z + nlibMatrix[r][3];
    EXPECT_NEAR(mapped, r == 0 ? p.x : (r == 1 ? p.y : p.z), 1e-14);
  }
  const FRAME_t frame{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  ASSERT_EQ(NLIBMatrixFromFrameAxes(&frame, nlibMatrix), 0);
  // The axes become rows: row 0 is the x axis (0, 1, 0) and row 1 the y axis (-1, 0, 0). Such rows
  // turn world directions into frame directions.
  EXPECT_EQ(nlibMatrix[1][0], -1.0);
  EXPECT_EQ(nlibMatrix[0][1], 1.0);
  EXPECT_EQ(nlibMatrix[3][3], 1.0);
  EXPECT_EQ(NLIBMatrixFromMat4(&matrix, nullptr), -2);
}

TEST(NlibTransforms, FrameAndMatrixCases) {
  OwnedStack owned;
  const double w = 2.0;
  struct Case {
    const char* what;
    int32_t divide;
    double expectedX;
  };
  // A point of weight 2 at (1, 0, 0), stored (2, 0, 0), moved by the frame at
  // (1, 0, 0) with identity axes.
  const Case cases[] = {{"dividing by the weight", 1, 4.0}, {"the stored coordinates", 0, 3.0}};
  const FRAME_t shifted{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    // The sizes are highest indices: two points, degree 1, four knots. U_curspu hooks the arrays
    // into the curve, so points[] shows the moved values directly.
    NCURVE* curve = S_getcur(1, 1, 3, owned.stack);
    NHPOINT* points = S_getc1d(1, owned.stack);
    double* knots = S_getr1d(3, owned.stack);
    points[0] = {2.0, 0.0, 0.0, w};
    points[1] = {0.0, 1.0, 0.0, 1.0};
    std::copy_n(std::begin({0.0, 0.0, 1.0, 1.0}), 4, knots);
    U_curspu(curve, points, knots);
    // With division, 2 / 2 = 1 moves to 2 and is multiplied by the weight again, giving 4. Without
    // it the stored 2 simply moves to 3.
    ASSERT_EQ(NLIBNativeCurveTransformFrame(1, &shifted, curve, c.divide), 0);
    EXPECT_EQ(points[0].x, c.expectedX) << c.what;
    EXPECT_EQ(points[0].w, w) << c.what;
  }

  // World to local and back, and the matrix form, on a rational curve.
  const double s = std::sqrt(0.5);
  const FRAME_t turned{{1, -2, 0.5}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  NCURVE* curve = S_getcur(2, 2, 5, owned.stack);
  NHPOINT* points = S_getc1d(2, owned.stack);
  double* knots = S_getr1d(5, owned.stack);
  const NHPOINT start[3] = {{1, 0, 0, 1}, {0.5, 0.5, 1.0, 0.5}, {0, 3, 0, 1}};
  std::copy(start, start + 3, points);
  std::copy_n(std::begin({0.0, 0.0, 0.0, 1.0, 1.0, 1.0}), 6, knots);
  U_curspu(curve, points, knots);
  const NPOINT middle = At(curve, 0.4);
  ASSERT_EQ(NLIBNativeCurveTransformFrame(0, &turned, curve, 1), 0);
  ASSERT_EQ(NLIBNativeCurveTransformFrame(1, &turned, curve, 1), 0);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(points[i].x, start[i].x, 1e-14);
    EXPECT_NEAR(points[i].y, start[i].y, 1e-14);
    EXPECT_NEAR(points[i].z, start[i].z, 1e-14);
  }
  ASSERT_EQ(NLIBNativeCurveTransformFrameMatrix(1, &turned, curve, owned.stack), 0);
  const POINT3_t expected = Vec3FramePointToWorld(turned, {middle.x, middle.y, middle.z});
  const NPOINT moved = At(curve, 0.4);
  EXPECT_NEAR(moved.x, expected.x, 1e-13);
  EXPECT_NEAR(moved.y, expected.y, 1e-13);
  EXPECT_NEAR(moved.z, expected.z, 1e-13);

  // A translation by matrix moves rational data exactly; the point-wise form
  // is exact for non-rational data only.
  MATRIX4_t translation;
  Mat4Translation(0, 0, 10, &translation);
  const NPOINT before = At(curve, 0.4);
  ASSERT_EQ(NLIBNativeCurveTransform(&translation, curve, owned.stack), 0);
  EXPECT_NEAR(At(curve, 0.4).z, before.z + 10.0, 1e-13);
  ASSERT_EQ(NLIBNativeCurveTransformPoints(&translation, curve), 0);
  // At 0.4 the weights 1, 0.5 and 1 blend to 0.36 + 0.24 + 0.16 = 0.76. Adding 10 to each stored z
  // regardless of weight lifts the point by 10 / 0.76, about 13.16, so the total misses 20.
  EXPECT_GT(std::fabs(At(curve, 0.4).z - (before.z + 20.0)), 1e-3);
  EXPECT_EQ(NLIBNativeCurveTransform(&translation, nullptr, owned.stack), -2);
  EXPECT_EQ(NLIBNativeCurveTransformFrame(1, nullptr, curve, 0), -2);
}

TEST(NlibCopies, NativeCopiesAreDeepAndGoToTheDefaultStackWithoutOne) {
  OwnedStack owned;
  int32_t status = 0;
  NCURVE* curve = ReadCurve(LineBytes(), owned.stack, &status);
  NCURVE* copy = nullptr;
  ASSERT_EQ(NLIBNativeCurveCopy(curve, &copy, nullptr), 0);
  EXPECT_EQ(U_blkstk(copy), NLIBStackDefault());
  EXPECT_EQ(U_blkstk(copy->polygon.points), NLIBStackDefault());
  curve->polygon.points[1].x = 9.0;
  EXPECT_EQ(copy->polygon.points[1].x, 1.0);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return NLIBNativeCurveWrite(copy, file); }).size(), 106u);
  U_kilcur(copy, nullptr);
  EXPECT_EQ(NLIBNativeCurveCopy(nullptr, &copy, nullptr), -2);
  // A failed copy must null the output, or the caller could go on using the address of the freed
  // curve.
  EXPECT_EQ(copy, nullptr);
}
