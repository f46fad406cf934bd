/*
 * Checks the height-grid stocks built from a box, region forests, a trace list, a flat, a part and
 * a ball offset of a part, and the lattice set up for scan lines. A creator returns a code and
 * hands a raw buffer back through a pointer, which Hold takes over at once so that the same
 * variable can serve the next call. Expected heights follow from the lattice: column i lies at
 * xmin + i * cell, and nodes outside the stock's shape hold its floor. Refused arguments give -2.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "gbuff.h"
#include "gbuff_fixture.h"
#include "geom.h"
#include "mesh.h"
#include "offset_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "ring.h"
#include "tpos.h"
#include "tracenest.h"

namespace {

GBuffHolder Hold(GBUFF_t* buffer) { return GBuffHolder(buffer); }

// The list stores pointers to meshes, so the element's data is dereferenced once more. The part
// must have at least one mesh.
MESH_t* FirstMesh(const GEOM_t* part) { return *static_cast<MESH_t* const*>(part->meshes->first->data); }

// A forest of one square region each, owning its traces.
struct Forest {
  TRACENEST_t* nodes = nullptr;
  explicit Forest(const std::vector<Polygon>& squares) {
    for (const Polygon& square : squares) {
      TRACENEST_t* node = nullptr;
      EXPECT_EQ(TraceNestCreate(ClosedTrace(square), &node), 0);
      if (nodes == nullptr) {
        nodes = node;
      } else {
        // The first node becomes the head and later ones are appended behind it. The cast treats a
        // nest node as a plain list node, so its link must lie where BSNODE_t has it.
        EXPECT_EQ(BsListAppend(node, reinterpret_cast<BSNODE_t**>(&nodes)), 0);
      }
    }
  }
  ~Forest() { TraceNestListFree(&nodes); }
  // A copy would free the same nodes a second time.
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;
};

double HeightAt(const GBUFF_t& buffer, int32_t i, int32_t j) { return GBuffHeightAt(buffer, i, j); }

}  // namespace

// ---- Box, region, trace-list and flat stocks --------------------------------------------

TEST(GBuffStockTest, BoxStockLatticeAndFloor) {
  const BOX_t box{0, 0, 0, 10, 6, 5};
  const POINT3_t margins{0, 0, 1};
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateBoxStock(&box, &margins, 0.01, 1.0, &made), 0);
  GBuffHolder stock = Hold(made);
  // The x margin is 0, so the -1 is a border of one cell, which gives the floor nodes somewhere to
  // lie.
  EXPECT_EQ(stock->xmin, -1.0);
  EXPECT_EQ(stock->xmax, 10.0);  // not adjusted: the last column lies beyond it
  EXPECT_EQ(stock->nx, 13);      // m 12 -> 13
  EXPECT_EQ(stock->ny, 9);       // m 8 -> 9
  EXPECT_EQ(stock->zBase, 0.0);
  // The box top 5 plus the z margin 1; the floor stays at 0.
  EXPECT_EQ(stock->zmax, 6.0);
  EXPECT_EQ(stock->source, GBUFF_SRC_STOCK);
  EXPECT_EQ(stock->flags, nullptr);
  // Rows 1 to 7 are y = 0 to 6, so nodes exactly on the box's edges count as inside. The border
  // rows are checked below.
  for (int32_t j = 1; j < 8; ++j) {
    EXPECT_EQ(HeightAt(*stock, 0, j), 0.0) << j;   // x = -1
    EXPECT_EQ(HeightAt(*stock, 1, j), 6.0) << j;   // x = 0
    EXPECT_EQ(HeightAt(*stock, 11, j), 6.0) << j;  // x = 10
    EXPECT_EQ(HeightAt(*stock, 12, j), 0.0) << j;  // x = 11, beyond xmax
  }
  for (int32_t i = 0; i < 13; ++i) {
    EXPECT_EQ(HeightAt(*stock, i, 0), 0.0);  // y = -1
    EXPECT_EQ(HeightAt(*stock, i, 8), 0.0);  // y = 7
  }

  ASSERT_EQ(GBuffCreateBoxStockDisplay(&box, &margins, 0.01, 1.0, &made), 0);
  GBuffHolder shown = Hold(made);
  EXPECT_NE(shown->flags, nullptr);
  // Eight for each block of 2 x 2 cells: 12 / 2 = 6 blocks along x and 8 / 2 = 4 along y.
  EXPECT_EQ(shown->displayCount, 8 * 4 * 6);
  EXPECT_NE(shown->displayTriangles, nullptr);

  // Cleared because it still holds the pointer that shown owns; if it stays null, the refused
  // calls wrote nothing.
  made = nullptr;
  EXPECT_EQ(GBuffCreateBoxStock(&box, &margins, 0.01, 1e-14, &made), -2);
  EXPECT_EQ(GBuffCreateBoxStock(nullptr, &margins, 0.01, 1.0, &made), -2);
  EXPECT_EQ(made, nullptr);
}

TEST(GBuffStockTest, RegionStockIsCentredAndIntersectsTheSecondForest) {
  const BOX_t box{0, 0, 0, 10.5, 10.5, 3};
  Forest first({SquarePolygon(6, 2, 2)});
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateRegionStock(1.0, first.nodes, nullptr, &box, &made), 0);
  GBuffHolder stock = Hold(made);
  EXPECT_DOUBLE_EQ(stock->xmin, -1.75);
  EXPECT_EQ(stock->nx, 17);
  // Column 16 lies at -1.75 + 16 = 14.25, so here xmax is the last column, unlike in the box
  // stock.
  EXPECT_DOUBLE_EQ(stock->xmax, 14.25);
  EXPECT_DOUBLE_EQ(stock->tolerance, 0.1);
  EXPECT_EQ(HeightAt(*stock, 6, 6), 3.0);  // (4.25, 4.25) inside
  EXPECT_EQ(HeightAt(*stock, 0, 6), 0.0);
  EXPECT_EQ(HeightAt(*stock, 13, 6), 0.0);  // (11.25, 4.25) outside

  Forest apart({SquarePolygon(2, 20, 20)});
  ASSERT_EQ(GBuffCreateRegionStock(1.0, first.nodes, apart.nodes, &box, &made), 0);
  GBuffHolder none = Hold(made);
  // The squares do not meet, so the whole layer must lie at the box's floor, 0. The count is
  // formed in 64 bits so that nx * ny cannot overflow.
  for (int64_t k = 0; k < static_cast<int64_t>(none->nx) * none->ny; ++k) ASSERT_EQ(none->z[k], 0.0f) << k;

  // In x the squares span 2 to 8 and 5 to 11, so material is left between 5 and 8 only.
  Forest shifted({SquarePolygon(6, 5, 2)});
  ASSERT_EQ(GBuffCreateRegionStock(1.0, first.nodes, shifted.nodes, &box, &made), 0);
  GBuffHolder both = Hold(made);
  EXPECT_EQ(HeightAt(*both, 8, 6), 3.0);   // (6.25, 4.25) in both
  EXPECT_EQ(HeightAt(*both, 5, 6), 0.0);   // (3.25, 4.25) in the first only
  EXPECT_EQ(HeightAt(*both, 11, 6), 0.0);  // (9.25, 4.25) in the second only

  EXPECT_EQ(GBuffCreateRegionStock(0.0, first.nodes, nullptr, &box, &made), -2);
}

TEST(GBuffStockTest, TraceListAndFlatStocks) {
  TraceListPtr list;
  TRACELISTNODE_t* nodes = nullptr;
  ASSERT_EQ(TraceListAppendTrace(ClosedTrace(SquarePolygon(6, 2, 2)), &nodes), 0);
  list.reset(nodes);
  const BOX_t box{0, 0, -1, 10.5, 10.5, 2};
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateTraceListStock(1.0, list.get(), &box, &made), 0);
  GBuffHolder stock = Hold(made);
  EXPECT_EQ(stock->xmin, -2.0);
  EXPECT_EQ(stock->nx, 17);  // extent 14.5: m 15 -> 17
  EXPECT_EQ(stock->zBase, -1.0);
  EXPECT_EQ(HeightAt(*stock, 6, 6), 2.0);  // (4, 4)
  // Column 1 is x = -1, outside the square, and shows the floor of -1 rather than 0.
  EXPECT_EQ(HeightAt(*stock, 1, 6), -1.0);

  const POINT3_t margins{1, 1, 0};
  ASSERT_EQ(GBuffCreateFlat(&box, &margins, 0.01, 0.5, 7, 7, 3.0, 2.0, &made), 0);
  GBuffHolder flat = Hold(made);
  // Extents of 3.0 and 2.0 at a cell of 0.5 give 6 + 1 columns and 4 + 1 rows.
  EXPECT_EQ(flat->nx, 7);
  EXPECT_EQ(flat->ny, 5);
  EXPECT_EQ(flat->xmin, -1.0);
  EXPECT_EQ(flat->emptyZ, -1.0);
  EXPECT_NE(flat->flags, nullptr);
  EXPECT_EQ(HeightAt(*flat, 6, 4), 0.0);
  EXPECT_EQ(GBuffCreateFlat(&box, &margins, 0.01, 0.5, 0, 0, -3.0, 2.0, &made), -2);
}

// ---- Stocks from a part ---------------------------------------------------------------------

TEST(GBuffStockTest, PartRasterHasAFloorAtItsBorder) {
  ProjPart part({RidgeTriangles(4, 10, 0.5)});  // z = -|x| / 2, box z -5 .. 0
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreatePartRaster(GBUFF_LAYER_Z, part.get(), 0.5, nullptr, &made), 0);
  GBuffHolder stock = Hold(made);
  EXPECT_EQ(stock->zBase, -5.0);
  EXPECT_EQ(stock->zmin, -5.0);
  EXPECT_EQ(stock->source, GBUFF_SRC_PART);
  // Two cells beyond the part's edge at -10, then a further 31/64 of a cell: -11.2421875.
  EXPECT_DOUBLE_EQ(stock->xmin, -10 - 1 - 31 * 0.5 / 64);
  double highest = -DBL_MAX;
  for (int32_t i = 0; i < stock->nx; ++i) {
    EXPECT_EQ(HeightAt(*stock, i, 0), -5.0);
    EXPECT_EQ(HeightAt(*stock, i, stock->ny - 1), -5.0);
    for (int32_t j = 1; j + 1 < stock->ny; ++j) highest = std::max(highest, HeightAt(*stock, i, j));
  }
  for (int32_t j = 0; j < stock->ny; ++j) EXPECT_EQ(HeightAt(*stock, stock->nx - 1, j), -5.0);
  // The shifted lattice has no column on the ridge at x = 0. The nearest is x = -0.2421875, where
  // the surface is at about -0.12, hence the wide tolerance.
  EXPECT_NEAR(highest, 0.0, 0.25);

  const BOX_t box{-4, -3, 0, 4, 3, 0};
  ASSERT_EQ(GBuffCreatePartRaster(GBUFF_LAYER_Z, part.get(), 0.5, &box, &made), 0);
  GBuffHolder boxed = Hold(made);
  // A given box is used as it stands, with no border or shift: 8 / 0.5 = 16 cells, so 17 columns.
  EXPECT_EQ(boxed->xmin, -4.0);
  EXPECT_EQ(boxed->nx, 17);

  made = nullptr;
  EXPECT_EQ(GBuffCreatePartRaster(GBUFF_LAYER_Z, nullptr, 0.5, nullptr, &made), -2);
  EXPECT_EQ(GBuffCreatePartRaster(GBUFF_LAYER_Z, part.get(), 1e-15, nullptr, &made), -2);
  EXPECT_EQ(made, nullptr);
}

TEST(GBuffStockTest, OffsetStockOfAFlatPlate) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  const double r = 2, cell = 0.5;
  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateOffsetStock(part.get(), r, 0.01, cell, &made), 0);
  GBuffHolder stock = Hold(made);
  EXPECT_EQ(stock->part, nullptr);  // the stock's grid is gone
  EXPECT_EQ(stock->tool, nullptr);  // so is its tool
  // The offset lists made for the stock must not stay on the part's mesh.
  EXPECT_EQ(FirstMesh(part.get())->offsets, nullptr);
  EXPECT_EQ(stock->zBase, 0.0);
  EXPECT_NEAR(stock->zmax, r, 0.011);
  // Range: the box grown by r + 10 cells, and by two more cells in the update.
  EXPECT_DOUBLE_EQ(stock->xmin, -10 - r - 10 * cell - 2 * cell);
  // Rounds to the nearest node. With xmin = -18, x = 0 is index 36 and x = 11 is index 58. The
  // plate and its range are square, so the same function serves for y.
  const auto index = [&](double x) { return static_cast<int32_t>(std::lround((x - stock->xmin) / cell)); };
  const int32_t middle = index(0);
  EXPECT_NEAR(HeightAt(*stock, index(0), middle), r, 0.011);  // the top raised by r
  EXPECT_NEAR(HeightAt(*stock, index(9), middle), r, 0.011);
  // One unit past the plate's edge the ball of radius 2 reaches sqrt(2 * 2 - 1 * 1) = sqrt(3).
  EXPECT_NEAR(HeightAt(*stock, index(11), middle), std::sqrt(3.0), 0.02);  // rounded by the ball
  EXPECT_NEAR(HeightAt(*stock, middle, index(-11)), std::sqrt(3.0), 0.02);
  // Past the ball's reach the floor, next to the last cell found.
  int32_t last = -1;
  // Finds the last column on the middle row that holds a height. It must lie past x = 11 and no
  // further than x = 12, where the ball's reach ends.
  for (int32_t i = 0; i < stock->nx; ++i) {
    if (GBuffFlagsAt(*stock, i, middle) & GBUFF_CELL_HAS_Z) last = i;
  }
  ASSERT_GT(last, index(11));
  ASSERT_LE(last, index(12));
  EXPECT_EQ(HeightAt(*stock, last + 1, middle), 0.0);
  EXPECT_GE(HeightAt(*stock, last, middle), 0.0);

  ASSERT_EQ(GBuffCreateOffsetStockDisplay(part.get(), r, 0.01, cell, &made), 0);
  GBuffHolder shown = Hold(made);
  EXPECT_NE(shown->flags, nullptr);
  EXPECT_EQ(shown->displayCount, 8 * ((shown->nx - 1) / 2) * ((shown->ny - 1) / 2));

  made = nullptr;
  EXPECT_EQ(GBuffCreateOffsetStock(nullptr, r, 0.01, cell, &made), -2);
  EXPECT_EQ(GBuffCreateOffsetStock(part.get(), r, 0.01, 0.0, &made), -2);
  EXPECT_EQ(GBuffCreateOffsetStock(part.get(), -1.0, 0.01, cell, &made), -2);  // no such ball
  EXPECT_EQ(made, nullptr);
}

// A machining context owns the offset lists its meshes point at: the stock
// builds its own, and the context goes on projecting afterwards.
TEST(GBuffStockTest, OffsetStockLeavesALiveContextIntact) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* contextRecord = nullptr;
  ASSERT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, 0.01, 0.01, 0, ball.get(), part.get(), &contextRecord), 0);
  *ball.address() = nullptr;  // the context owns the tool now
  MachCtxPtr context(contextRecord);
  ASSERT_NE(context->offsetGrid, nullptr);
  MESHOFFSETS_t* const contextLists = FirstMesh(part.get())->offsets;
  ASSERT_NE(contextLists, nullptr);

  GBUFF_t* made = nullptr;
  ASSERT_EQ(GBuffCreateOffsetStock(part.get(), 2.0, 0.01, 0.5, &made), 0);
  GBuffHolder stock = Hold(made);
  // Comparing the pointers shows that the mesh still refers to the context's own lists and not to
  // a rebuilt set.
  EXPECT_EQ(FirstMesh(part.get())->offsets, contextLists);

  ARRAY_t* positions = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &positions), 0);
  ArrayPtr ownPositions(positions);
  PROJECTOR_t* projector = nullptr;
  ASSERT_EQ(ProjectorCreate(context.get(), nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector), 0);
  // Declared after the context and the positions array, both of which it uses, so it is destroyed
  // before them.
  ProjectorPtr ownProjector(projector);
  POINT3_t start{-5, 1, 0}, end{5, 1, 0};
  // The segment must be set before computing; the positions found are then appended to the array
  // by ProjAppendToolPos.
  ASSERT_EQ(ProjectorSetSegment(&start, &end, projector), 0);
  ASSERT_EQ(ProjectorCompute(projector), 0);
  // Without this an empty result would pass the loop below unchecked.
  ASSERT_GT(positions->count, 1);
  const auto* records = static_cast<const TOOLPOS_t*>(positions->data);
  for (int32_t k = 0; k < positions->count; ++k) {
    EXPECT_TRUE(records[k].flags & TPOS_FOUND) << k;
    EXPECT_NEAR(records[k].tip.z, 0.0, 0.011) << k;
  }
}

// ---- Scan-line structures --------------------------------------------------------------------

TEST(GBuffStockTest, ScanLinesSizeTheLatticeAndKeepTheirRings) {
  ProjPart part({FlatTriangles(2, 5, 0)});
  MillHolder ball(BallSpec(2));
  // A bare record on the stack that borrows the part and tool; their holders free them.
  MACHCTX_t context{};
  context.part = part.get();
  context.tool = ball.get();
  context.insideTolerance = 0.01;
  context.outsideTolerance = 0.03;
  GBuffHolder buffer = MakeGBuff();
  const BOX_t wide{0, 0, 0, 50, 20, 1};
  ASSERT_EQ(GBuffSetupScanLines(&context, 1.0, &wide, buffer.get()), 0);
  // The requested cell of 1.0 would give 50 cells along x, so it shrinks to 50 / 100 = 0.5, making
  // 101 columns and 20 / 0.5 + 1 = 41 rows.
  EXPECT_EQ(buffer->cell, 0.5);  // at least 100 cells along the longer side
  EXPECT_EQ(buffer->nx, 101);
  EXPECT_EQ(buffer->ny, 41);
  // The mean of the inside and outside tolerances, 0.01 and 0.03.
  EXPECT_DOUBLE_EQ(buffer->tolerance, 0.02);
  EXPECT_EQ(buffer->z, nullptr);  // no layer
  ASSERT_NE(buffer->columnRings, nullptr);
  EXPECT_EQ(buffer->columnRings->count, 101);
  EXPECT_EQ(buffer->rowRings->count, 41);
  EXPECT_NE(buffer->scanStack, nullptr);
  EXPECT_NE(buffer->scanPositions, nullptr);

  const BOX_t longer{0, 0, 0, 100, 10, 1};
  // The same buffer is set up again. Here 100 / 1.0 already gives 100 cells, so the requested cell
  // stands.
  ASSERT_EQ(GBuffSetupScanLines(&context, 1.0, &longer, buffer.get()), 0);
  EXPECT_EQ(buffer->nx, 101);
  EXPECT_EQ(buffer->ny, 11);
  // Only 11 rows are needed now, but the larger ring array from the first setup stays, so its
  // count can exceed ny.
  EXPECT_EQ(buffer->rowRings->count, 41);  // kept

  EXPECT_EQ(GBuffSetupScanLines(nullptr, 1.0, &wide, buffer.get()), -2);
  context.tool = nullptr;
  EXPECT_EQ(GBuffSetupScanLines(&context, 1.0, &wide, buffer.get()), -2);
}
