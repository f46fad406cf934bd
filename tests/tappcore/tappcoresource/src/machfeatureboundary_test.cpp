/*
 * Exercises 2D feature boundaries, lists of pieces that each pair a trace with an integer kind.
 * The boundary's class maps a kind to edge class 1 (part) or 2 (stock), and that class decides the
 * vertex marks of an outline and which pieces count as part traces. Make builds the boundaries
 * from literal points, and Flags and Positions flatten results for comparison. The later tests
 * cover chaining, the piece helpers and the binary record, including older versions, damaged bytes
 * and pipes.
 */
#include "machfeatureboundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
using BoundaryPtr = std::unique_ptr<C2DMachFeatureBoundary>;

// The mark of a vertex where a part and a stock piece meet: the stock side's 2 plus the split bit.
// It replaces the plain 1 or 2 the vertex would have had.
constexpr int32_t kJoint = TRACEVTX_SIDE2 | TRACEVTX_SPLIT;
// A 10 by 4 rectangle; repeating the first point at the end is what makes the trace closed.
const Points kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {0, 4, 0}, {0, 0, 0}};

// Builds a boundary of the given class, slot unless told otherwise. An empty point list gives a
// piece with a null trace, which several error cases need. The fixed second constructor argument
// is the auxValue. Pieces pass to the boundary through AddPiece and are not freed here.
template <class Boundary = CSlotFeatureBoundary>
BoundaryPtr Make(const std::vector<std::pair<Points, int32_t>>& pieces, double tolerance = 1e-3) {
  auto boundary = std::make_unique<Boundary>(tolerance, -1.0);
  for (const auto& [points, kind] : pieces) {
    BOUNDARYPIECE_t* piece = nullptr;
    EXPECT_EQ(BoundaryPieceCreate(points.empty() ? nullptr : TraceFromPoints(points), kind, &piece), 0);
    EXPECT_EQ(boundary->AddPiece(piece), 0);
  }
  return boundary;
}

std::vector<int32_t> Flags(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { flags.push_back(vertex.flags); });
  return flags;
}

// Joins the points of the pieces in list order, each in its stored direction, so a point shared by
// two neighbours appears twice and a reversed or reordered piece shows up.
Points Positions(const C2DMachFeatureBoundary& boundary) {
  Points all;
  for (const BOUNDARYPIECE_t* piece : boundary.pieces) {
    for (const POINT3_t& point : TracePositions(piece->trace)) all.push_back(point);
  }
  return all;
}

TEST(C2DMachFeatureBoundary, OutlinesOfPieces) {
  struct Case {
    const char* name;
    std::function<BoundaryPtr()> make;
    // Passed on to GetOutline. With it, vertices carry their edge class and a joined straight part
    // piece gains a middle vertex; without it, flags stay 0 and no vertex is added.
    bool mark;
    int32_t status;
    Points points;
    std::vector<int32_t> flags;  // empty: not checked
  };
  // In the case of part and stock joined with marks, the stock piece runs from (10, 0) round to
  // (0, 0). The part piece is given as (10, 0) to (0, 0), so it must be turned to continue from
  // there, and it gains (5, 0) halfway. The flags come out as 2, 2, 2, then the joint, then 1, 1.
  // In the polyline case the middle is taken by length: 5 goes between 0 and 8, not at the
  // existing vertex 8.
  const Case cases[] = {
      {"one closed piece", [] { return Make({{kSquare, 4}}); }, true, 0, kSquare, {2, 2, 2, 2, 2}},
      {"closed piece not first: the first stands for the boundary",
       [] { return Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {kSquare, 4}}); }, true, 0, {{0, 0, 0}, {10, 0, 0}}, {1, 1}},
      // The part piece is given reversed and last; the joint carries 0x42
      // and the straight part piece its middle vertex.
      {"part and stock joined with marks",
       [] { return Make({{{{10, 0, 0}, {10, 4, 0}, {0, 4, 0}, {0, 0, 0}}, 4}, {{{10, 0, 0}, {0, 0, 0}}, 1}}); },
       true, 0, {{10, 0, 0}, {10, 4, 0}, {0, 4, 0}, {0, 0, 0}, {5, 0, 0}, {10, 0, 0}},
       {2, 2, 2, kJoint, 1, 1}},
      {"a straight stock piece gains no middle",
       [] { return Make({{{{0, 0, 0}, {10, 0, 0}}, 4}, {{{10, 0, 0}, {10, 4, 0}, {0, 4, 0}, {0, 0, 0}}, 2}}); },
       true, 0, kSquare, {2, kJoint, 1, 1, 1}},
      {"a straight part polyline keeps running one way",
       [] { return Make({{{{0, 0, 0}, {8, 0, 0}, {10, 0, 0}}, 2}}); }, true, 0,
       {{0, 0, 0}, {5, 0, 0}, {8, 0, 0}, {10, 0, 0}}, {1, 1, 1, 1}},
      {"joined without marks", [] { return Make({{{{0, 4, 0}, {0, 0, 0}}, 4}, {{{0, 0, 0}, {10, 0, 0}}, 2}}); },
       false, 0, {{0, 4, 0}, {0, 0, 0}, {10, 0, 0}}, {0, 0, 0}},
      {"ends within the tolerance", [] { return Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{10, 1e-4, 0}, {10, 4, 0}}, 4}}); },
       true, 0, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 4, 0}}, {1, 1, kJoint, 2}},
      {"a planar face maps kind 2 to part",
       [] { return Make<CPlanarFaceFeatureBoundary>({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{10, 0, 0}, {10, 4, 0}}, 4}}); },
       true, 0, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 4, 0}}, {1, 1, kJoint, 2}},
      {"a pocket maps kind 4 to stock",
       [] { return Make<CPocketFeatureBoundary>({{{{0, 0, 0}, {10, 0, 0}}, 1}, {{{10, 0, 0}, {10, 4, 0}}, 4}}); },
       true, 0, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 4, 0}}, {1, 1, kJoint, 2}},
      {"pieces apart", [] { return Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{20, 0, 0}, {30, 0, 0}}, 4}}); }, true,
       ERR_FAILED, {}, {}},
      {"pieces apart, unmarked", [] { return Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{20, 0, 0}, {30, 0, 0}}, 4}}); },
       false, ERR_FAILED, {}, {}},
      {"no piece", [] { return Make({}); }, true, ERR_BAD_ARGUMENT, {}, {}},
      {"only a piece without a trace", [] { return Make({{{}, 2}}); }, false, ERR_BAD_ARGUMENT, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundaryPtr boundary = c.make();
    const Points before = Positions(*boundary);
    TRACE_t* outline = nullptr;
    ASSERT_EQ(boundary->GetOutline(nullptr, &outline, c.mark), c.status);
    // A middle vertex added to a piece itself instead of to the outline's own trace would raise
    // this count.
    EXPECT_EQ(Positions(*boundary).size(), before.size());  // the boundary is left alone
    // A failed call must hand out no trace, so there is nothing to free or compare.
    if (c.status < 0) {
      EXPECT_EQ(outline, nullptr);
      continue;
    }
    const TracePtr held(outline);
    ExpectTracePositionsEqual(TracePositions(outline), c.points, 1e-3);
    if (!c.flags.empty()) {
      EXPECT_EQ(Flags(outline), c.flags);
    }
  }
}

TEST(C2DMachFeatureBoundary, OutlineIntoAFrameAndNullOutput) {
  const BoundaryPtr boundary = Make({{kSquare, 2}});
  const FRAME_t shifted{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TRACE_t* outline = nullptr;
  ASSERT_EQ(boundary->GetOutline(&shifted, &outline, false), 0);
  const TracePtr held(outline);
  // The frame's origin is (1, 2, 3) with unshifted axes, so the corner (10, 0, 0) becomes (10 - 1,
  // 0 - 2, 0 - 3) = (9, -2, -3).
  ExpectPointNear(TracePositions(outline)[1], {9, -2, -3});
  EXPECT_EQ(boundary->GetOutline(nullptr, nullptr, false), ERR_BAD_ARGUMENT);
}

TEST(C2DMachFeatureBoundary, EdgeClassesByClass) {
  const std::vector<std::pair<Points, int32_t>> kinds = {
      {{{0, 0, 0}, {1, 0, 0}}, 1}, {{{0, 0, 0}, {1, 0, 0}}, 2}, {{{0, 0, 0}, {1, 0, 0}}, 3}, {{{0, 0, 0}, {1, 0, 0}}, 4}};
  const BoundaryPtr pocket = Make<CPocketFeatureBoundary>(kinds);
  const BoundaryPtr slot = Make<CSlotFeatureBoundary>(kinds);
  const BoundaryPtr face = Make<CPlanarFaceFeatureBoundary>(kinds);
  // Expected classes for kinds 1 to 4 in order. For pockets and slots only kind 4 is stock; for
  // planar faces only kind 2 is part. The same kind 1 or 3 thus changes side with the class of the
  // boundary.
  const std::vector<int32_t> pocketClasses = {1, 1, 1, 2};
  const std::vector<int32_t> faceClasses = {2, 1, 2, 2};
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(pocket->GetEdgeClass(pocket->pieces[i]), pocketClasses[i]) << i;
    EXPECT_EQ(slot->GetEdgeClass(slot->pieces[i]), pocketClasses[i]) << i;
    EXPECT_EQ(face->GetEdgeClass(face->pieces[i]), faceClasses[i]) << i;
  }
  EXPECT_EQ(face->GetEdgeClass(nullptr), -1);

  struct Case {
    std::vector<int32_t> kinds;
    bool pocketStock, pocketPart, faceStock, facePart;
  };
  // HasStockEdges is not simply a search for edge class 2. On a planar face kinds 1 and 3 count as
  // stock edges but kind 4 does not, so {4} alone has neither stock nor part edges there, while
  // for a pocket it has stock edges.
  const Case cases[] = {
      {{2, 4}, true, true, false, true},  // kind 4 is stock to a face, yet no stock edge
      {{1}, false, true, true, false},
      {{3, 2}, false, true, true, true},
      {{4}, true, false, false, false},
      {{}, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<Points, int32_t>> pieces;
    for (int32_t kind : c.kinds) pieces.push_back({{{0, 0, 0}, {1, 0, 0}}, kind});
    const BoundaryPtr p = Make<CPocketFeatureBoundary>(pieces);
    const BoundaryPtr f = Make<CPlanarFaceFeatureBoundary>(pieces);
    EXPECT_EQ(p->HasStockEdges(), c.pocketStock) << c.kinds.size();
    EXPECT_EQ(p->HasPartEdges(), c.pocketPart) << c.kinds.size();
    EXPECT_EQ(f->HasStockEdges(), c.faceStock) << c.kinds.size();
    EXPECT_EQ(f->HasPartEdges(), c.facePart) << c.kinds.size();
    EXPECT_EQ(f->HasPartPiece(), c.facePart);
  }
  // One closed piece is enough, even beside an open one.
  EXPECT_TRUE(Make({{kSquare, 4}, {{{0, 0, 0}, {1, 0, 0}}, 3}})->HasClosedPiece());
  EXPECT_FALSE(Make({{{{0, 0, 0}, {1, 0, 0}}, 3}})->HasClosedPiece());
  // This asks for the kind itself, not the edge class: kind 3 is a part edge for a slot as well,
  // yet gives false.
  EXPECT_TRUE(Make({{{{0, 0, 0}, {1, 0, 0}}, 2}})->HasKind2Pieces());
  EXPECT_FALSE(Make({{{{0, 0, 0}, {1, 0, 0}}, 3}})->HasKind2Pieces());
}

TEST(C2DMachFeatureBoundary, PartTracesJoinThePartPiecesOnly) {
  const BoundaryPtr boundary =
      Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{10, 0, 0}, {10, 4, 0}}, 4}, {{{0, 4, 0}, {0, 0, 0}}, 1}});
  const FRAME_t up{{0, 0, -5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(boundary->GetPartTraces(&up, &list), 0);
  const TraceListPtr held(list);
  // The two part pieces touch at (0, 0) and become one trace. The frame sits at z = -5, so z = 0
  // turns into 5.
  ASSERT_EQ(TraceListCount(list), 1);
  // One chain from (10, 0) through (0, 0) to (0, 4), moved into the frame.
  const Points chain = TracePositions(list->trace);
  ExpectPointNear(chain.front(), {10, 0, 5});
  ExpectPointNear(chain.back(), {0, 4, 5});
  double length = 0.0;
  ASSERT_EQ(TraceLength(list->trace, &length), 0);
  // 10 + 4 = 14. The stock piece also touches the chain at (10, 0) and would have made it 18 long,
  // so the length proves it was left out.
  EXPECT_NEAR(length, 14.0, 1e-12);
  EXPECT_EQ(boundary->GetPartTraces(nullptr, nullptr), ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* none = nullptr;
  // Having no part piece is a success with an empty list, not an error.
  EXPECT_EQ(Make({{{{0, 0, 0}, {1, 0, 0}}, 4}})->GetPartTraces(nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(C2DMachFeatureBoundary, ChainPiecesOrdersAndReverses) {
  // The loop of the rectangle cut into four, shuffled, two of them reversed.
  const BoundaryPtr boundary = Make({{{{10, 4, 0}, {10, 0, 0}}, 1},
                                     {{{0, 4, 0}, {0, 0, 0}}, 2},
                                     {{{0, 4, 0}, {10, 4, 0}}, 3},
                                     {{{0, 0, 0}, {10, 0, 0}}, 4}});
  // The first piece given, (10, 4) to (10, 0), keeps its direction and the others are fitted
  // around it. Kind 3 goes in front as it is, kind 2 in front of that reversed, and kind 4 behind
  // reversed. This gives the order 2, 3, 1, 4, starting and ending at (0, 0).
  ASSERT_EQ(boundary->ChainPieces(1e-6), 0);
  std::vector<int32_t> kinds;
  for (const BOUNDARYPIECE_t* piece : boundary->pieces) kinds.push_back(piece->kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{2, 3, 1, 4}));
  ExpectTracePositionsEqual(Positions(*boundary),
                            {{0, 0, 0}, {0, 4, 0}, {0, 4, 0}, {10, 4, 0}, {10, 4, 0}, {10, 0, 0}, {10, 0, 0}, {0, 0, 0}});
}

TEST(C2DMachFeatureBoundary, FailedChainLeavesThePiecesAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::pair<Points, int32_t>> pieces;
    int32_t status;
  };
  // In both cases the second piece would have to be reversed to follow the first, ending at (20,
  // 0), before the third makes the chain fail. A chain that turned pieces as it went would leave
  // that one reversed.
  const Case cases[] = {
      {"a piece fits nowhere",
       {{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{20, 0, 0}, {10, 0, 0}}, 2}, {{{50, 50, 0}, {60, 60, 0}}, 4}},
       ERR_FAILED},
      {"a piece without a trace", {{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{20, 0, 0}, {10, 0, 0}}, 2}, {{}, 4}}, ERR_NULL_OBJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundaryPtr boundary = Make(c.pieces);
    // A copy of the piece pointers, so the later comparison covers order and identity, while the
    // positions cover each piece's direction.
    const BoundaryPieceList order = boundary->pieces;
    const Points before = Positions(*boundary);
    EXPECT_EQ(boundary->ChainPieces(1e-6), c.status);
    EXPECT_EQ(boundary->pieces, order);
    ExpectTracePositionsEqual(Positions(*boundary), before);
  }
  // A lone piece has nothing to be joined to, so its null trace is no error here, unlike in the
  // longer list above.
  const BoundaryPtr one = Make({{{}, 2}});
  EXPECT_EQ(one->ChainPieces(1e-6), 0);
}

TEST(C2DMachFeatureBoundary, JoinByNearestEnds) {
  // Restarts after a join in front; closed traces are passed over.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{5, 0, 0}, {10, 0, 0}}, {1, 1}),
                                               TraceFromPoints(kSquare, {2, 2, 2, 2, 2}),
                                               TraceFromPoints({{0, 0, 0}, {5, 0, 0}}, {2, 2}),
                                               TraceFromPoints({{10, 0, 0}, {10, 5, 0}}, {2, 2})});
  TraceListPtr held(list);
  // The join may put another node at the head, so from here on the list is reached through held
  // and not through the old pointer.
  ASSERT_EQ(BoundaryJoinByNearestEnds(OwnedOut(held), 1e-3), 0);
  ASSERT_EQ(TraceListCount(held.get()), 2);
  // The trace from 0 to 5 goes in front of the one from 5 to 10, and the one up to (10, 5) behind
  // it. The closed square also touches (0, 0) and (10, 0) but stays a separate entry, hence two in
  // all.
  ExpectTracePositionsEqual(TracePositions(held->trace), {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 5, 0}});
  // Both joints lie between a 1 and a 2, so both inner vertices get the joint mark, whichever side
  // comes first.
  EXPECT_EQ(Flags(held->trace), (std::vector<int32_t>{2, kJoint, kJoint, 2}));
  EXPECT_EQ(BoundaryJoinByNearestEnds(nullptr, 1e-3), ERR_BAD_ARGUMENT);
}

TEST(C2DMachFeatureBoundary, PieceHelpers) {
  BOUNDARYPIECE_t* piece = nullptr;
  ASSERT_EQ(BoundaryPieceCreate(nullptr, BOUNDARYPIECE_DEFAULT_KIND, &piece), 0);
  POINT3_t point{};
  EXPECT_EQ(BoundaryPieceGetStart(piece, &point), ERR_NULL_OBJECT);
  EXPECT_EQ(BoundaryPieceGetEnd(piece, &point), ERR_NULL_OBJECT);
  BoundaryPieceReverse(piece);  // nothing without a trace
  EXPECT_FALSE(BoundaryPieceIsClosed(piece));
  // The piece takes over this trace, and BoundaryPieceFree releases it along with the piece.
  piece->trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  BoundaryPieceReverse(piece);
  const POINT3_t by{0, 0, 2};
  BoundaryPieceTranslate(piece, &by);
  ASSERT_EQ(BoundaryPieceGetStart(piece, &point), 0);
  // Reversing made the last point (1, 1, 0) the start, and the move then added 2 in z.
  ExpectPointNear(point, {1, 1, 2});
  ASSERT_EQ(BoundaryPieceGetEnd(piece, &point), 0);
  ExpectPointNear(point, {0, 0, 2});
  BoundaryPieceFree(&piece);
  EXPECT_EQ(piece, nullptr);

  const BoundaryPtr boundary = Make({{{{0, 0, 0}, {1, 0, 0}}, 2}});
  boundary->Translate(&by);
  ExpectTracePositionsEqual(Positions(*boundary), {{0, 0, 2}, {1, 0, 2}});
  boundary->ResetTolerance();
  // Make had set 1e-3, so 1e-6 can only come from the reset.
  EXPECT_EQ(boundary->tolerance, 1e-6);
  EXPECT_EQ(boundary->AddPiece(nullptr), ERR_BAD_ARGUMENT);
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

TEST(C2DMachFeatureBoundary, RecordIsTheScriptMadeOne) {
  const BoundaryPtr boundary = Make({{{{0, 0, 0}, {10, 0, 0}}, 2}, {{{10, 0, 0}, {10, 4, 0}, {0, 4, 0}}, 4}, {{}, 2}});
  // Both values differ from what Make sets, so the golden bytes also prove that they are stored.
  boundary->tolerance = 0.01;
  boundary->auxValue = 2.5;
  const std::string golden = Golden("boundary_slot.bin");
  EXPECT_EQ(BytesWritten([&](FILE* file) { return boundary->Write(file); }), golden);

  CSlotFeatureBoundary back;
  ASSERT_EQ(ReadFromBytes(golden, [&](FILE* file) { return back.Read(file); }), 0);
  ASSERT_EQ(back.pieces.size(), 3u);
  EXPECT_EQ(back.pieces[1]->kind, 4);
  EXPECT_EQ(back.pieces[2]->trace, nullptr);
  EXPECT_EQ(back.tolerance, 0.01);
  EXPECT_EQ(back.auxValue, 2.5);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return back.Write(file); }), golden);
  // Reading again appends.
  ASSERT_EQ(ReadFromBytes(golden, [&](FILE* file) { return back.Read(file); }), 0);
  EXPECT_EQ(back.pieces.size(), 6u);
}

TEST(C2DMachFeatureBoundary, OlderBaseVersions) {
  struct Case {
    const char* file;
    double tolerance;
    double auxValue;
  };
  // The constructor below sets 3.0 and 7.0. Version 1 leaves the tolerance at the default 1e-6
  // instead of the constructor's 3.0, version 2 brings its own 0.5, and neither touches auxValue,
  // which therefore stays 7.0.
  const Case cases[] = {{"boundary_base_v1.bin", 1e-6, 7.0}, {"boundary_base_v2.bin", 0.5, 7.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CPocketFeatureBoundary boundary(3.0, 7.0);
    ASSERT_EQ(ReadFromBytes(Golden(c.file), [&](FILE* file) { return boundary.Read(file); }), 0);
    EXPECT_EQ(boundary.tolerance, c.tolerance);
    EXPECT_EQ(boundary.auxValue, c.auxValue);
    ASSERT_EQ(boundary.pieces.size(), 1u);
    ExpectTracePositionsEqual(TracePositions(boundary.pieces[0]->trace), {{1, 2, 3}, {4, 5, 6}});
  }
}

TEST(C2DMachFeatureBoundary, BadRecords) {
  const std::string golden = Golden("boundary_slot.bin");
  // Offsets: class version 0, base version 4, count 8, first piece's version 12.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t status;
    size_t piecesKept;
  };
  // Pieces read before a failure stay in the boundary, so a caller cannot take a failed read for
  // an empty result: the cut after the last piece keeps all 3. The oversized count keeps 0
  // although the first piece is intact, because a file's size lets it be refused up front.
  const Case cases[] = {
      {"class version 2", WithInt32At(golden, 0, 2), ERR_FAILED, 0},
      {"base version 4", WithInt32At(golden, 4, 4), ERR_FAILED, 0},
      {"base version 0", WithInt32At(golden, 4, 0), ERR_FAILED, 0},
      {"piece version 2", WithInt32At(golden, 12, 2), ERR_FAILED, 0},
      {"count beyond the stream", WithInt32At(golden, 8, 1000000), ERR_BINARY_READ, 0},
      {"cut in the second piece", golden.substr(0, 90), ERR_BINARY_READ, 1},
      {"cut before the tolerance", golden.substr(0, golden.size() - 12), ERR_BINARY_READ, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSlotFeatureBoundary boundary;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* file) { return boundary.Read(file); }), c.status);
    EXPECT_EQ(boundary.pieces.size(), c.piecesKept);
    // A pipe cannot tell its size: a count beyond it fails as the pieces run out.
    EXPECT_LT(ReadFromPipe(c.bytes, [&](FILE* file) {
                CSlotFeatureBoundary piped;
                return piped.Read(file);
              }),
              0);
  }
  CSlotFeatureBoundary boundary;
  EXPECT_EQ(boundary.Read(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(boundary.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(BoundaryPieceWrite(nullptr, nullptr), ERR_BAD_ARGUMENT);
  const BoundaryPtr full = Make({{{{0, 0, 0}, {10, 0, 0}}, 2}});
  // With the archive in place a null file is accepted. Capacity 0 fails at the class version, 6
  // inside the base version (bytes 4 to 7), and 20 and 60 inside the piece that starts at 12. Each
  // must surface as a write error.
  for (size_t capacity : {size_t{0}, size_t{6}, size_t{20}, size_t{60}}) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(full->Write(nullptr), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
