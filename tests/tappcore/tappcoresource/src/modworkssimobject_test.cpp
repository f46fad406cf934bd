// The verifier object of engine 2 and the kit beneath it: shared pointers,
// meshes, tool frames, the precision rule, tool conversion, moves, and what
// the object does when the verifier fails.
#include "modworkssimobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geom.h"
#include "gridsim_fixture.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtool.h"
#include "scratch_dir.h"
#include "sim.h"
#include "stl_fixture.h"
#include "stock.h"
#include "tool.h"
#include "toolowner.h"
#include "trace.h"

namespace {

// An owner whose holder is the given (r, z) outline.
class HolderOwner : public CToolOwner {
 public:
  // Points are appended in order through a pointer that starts out null, so an empty outline
  // leaves the profile null; the empty-outline case of ToolsByMillType rests on that. The status
  // check is an EXPECT because the fatal ASSERT form returns from the function, which a
  // constructor can't do.
  explicit HolderOwner(const std::vector<POINT3_t>& points) {
    for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, &profile_), 0);
  }
  // The ring belongs to this object and GetHolderProfile only lends it out, so a tool must not
  // read its holder after the owner is gone.
  ~HolderOwner() override { RingFree(&profile_); }
  void OnToolChanged() override {}
  const RING_t* GetHolderProfile() override { return profile_; }

 private:
  TRACE_t* profile_ = nullptr;
};

// Radius 8 from z 40 to z 70, starting and ending on the axis. The y of each point is 0 and plays
// no part in the (r, z) outline.
const std::vector<POINT3_t> kHolderOutline{{0, 0, 40}, {8, 0, 40}, {8, 0, 70}, {0, 0, 70}};

// A tool of the kind given with an owner of a holder (the owner is kept by the caller).
struct OwnedTool {
  // Declared before the tool so that it is destroyed after it: members go in reverse order of
  // declaration. Keep the whole struct for as long as the tool is in use, not just the tool.
  std::shared_ptr<CToolOwner> owner;
  ToolPtr tool;
};
// When no mill can be made for the type, the result has an owner but a null tool, so callers that
// try several types test the tool before using it.
OwnedTool MillWithHolder(int32_t type, double diameter, double cornerRadius, double taper,
                         const std::vector<POINT3_t>& outline = kHolderOutline) {
  OwnedTool made;
  made.owner = std::make_shared<HolderOwner>(outline);
  made.tool = MakeMillHolder(type, diameter, cornerRadius, taper);
  if (made.tool != nullptr) made.tool->owner = made.owner;
  return made;
}

// Our verifier, recording what the object asks of it and failing on request.
class RecordingVerifier : public MwVerifier {
 public:
  using MwVerifier::MwVerifier;
  // When set, a stock mesh request with a file name throws, while SaveState and LoadState return
  // false. This covers both ways a verifier can report failure.
  bool failWrites = false;
  bool buildStock = true;  // false: the stock mesh is only kept (no volume is built)
  mwSharedPtr<mwTMesh> keptStock;
  // One entry for each call that reached the verifier, so a mode the object holds back shows up as
  // a missing entry.
  std::vector<int32_t> modes;
  std::array<float, 4> stockColour{}, cutColour{};
  mwToolFrame lastFrom{}, lastTo{};
  bool moveOptionsRapid = false;

  void SetMachiningMode(int32_t mode) override {
    modes.push_back(mode);
    MwVerifier::SetMachiningMode(mode);
  }
  void SetStockMesh(const mwSharedPtr<mwTMesh>& mesh, double minimumValue, const mwPoint3df& first,
                    const mwPoint3df& second) override {
    // Kept before the buildStock test, so the mesh can be inspected even when no volume is made
    // from it.
    keptStock = mesh;
    if (buildStock) MwVerifier::SetStockMesh(mesh, minimumValue, first, second);
  }
  void SetMoveOptions(bool rapid, bool a, bool b, bool c) override {
    moveOptionsRapid = rapid;
    MwVerifier::SetMoveOptions(rapid, a, b, c);
  }
  bool LinearMove(const mwToolFrame& from, const mwToolFrame& to) override {
    // The frames are stored before the move is forwarded, so they show what the object sent
    // whatever the verifier answers. They keep their old values when the object sends no move.
    lastFrom = from;
    lastTo = to;
    return MwVerifier::LinearMove(from, to);
  }
  mwSharedPtr<mwTMesh> GetStockMesh(const std::u16string* fileName) override {
    // Requests without a file name still go through, so only exports to a file are hit. The throw
    // comes before the base call and nothing gets written.
    if (failWrites && fileName != nullptr) throw mwException(7, "disk full");
    return MwVerifier::GetStockMesh(fileName);
  }
  bool SaveState(const std::u16string& fileName, int32_t flags) override {
    // The test on failWrites comes first, so a refused save never reaches the base class and
    // leaves no file behind.
    return !failWrites && MwVerifier::SaveState(fileName, flags);
  }
  bool LoadState(const std::u16string& fileName, int32_t flags) override {
    return !failWrites && MwVerifier::LoadState(fileName, flags);
  }
  void SetColors(const std::array<float, 4>& stock, const std::array<float, 4>& cut,
                 const std::array<std::array<float, 4>, 4>& scheme) override {
    stockColour = stock;
    cutColour = cut;
    MwVerifier::SetColors(stock, cut, scheme);
  }
};

// A box stock 0..12 x 0..6 x -3..0 with its shape.
StockPtr BoxStock(int32_t metric = 1) {
  // With zero margins the stock is this box itself, 12 x 6 x 3 = 216 in volume, the figure the
  // volume checks start from.
  const BOX_t box{0, 0, -3, 12, 6, 0};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(metric, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  // The raw pointer passes to the StockPtr here. Callers keep that pointer and hand the object
  // only a borrowed one.
  return StockPtr(made);
}

// The part lies within the box stock in x, y and z and shares its bottom at z -3.
GeomPtr PartBox() { return GeomPtr(GeomOfMeshes({MeshBuiltOf(StlBoxFacets({2, 2, -3}, {10, 4, -1}))})); }

// A stepper standing on a move from a to b with the given tool axes.
SIMSTEPPER_t MoveStepper(const POINT3_t& a, const POINT3_t& b, const POINT3_t& axisA = {0, 0, 1},
                         const POINT3_t& axisB = {0, 0, 1}, int32_t motionKind = 1) {
  // Value-initialised, so the fields not set below are zero. The x and y axes stay those of the
  // world even when the tool axis is tilted, so such a frame is not orthogonal; the tests look
  // only at where the tool axis ends up.
  SIMSTEPPER_t stepper{};
  stepper.previousFrame = {a, {1, 0, 0}, {0, 1, 0}, axisA};
  stepper.currentFrame = {b, {1, 0, 0}, {0, 1, 0}, axisB};
  stepper.motionKind = motionKind;
  return stepper;
}

// +Z turned by the quaternion (scalar first).
std::array<double, 3> TurnedZ(const std::array<float, 4>& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // This is the third column of the quaternion's rotation matrix and holds for a unit quaternion
  // only. A half turn about X, (0, 1, 0, 0), gives (0, 0, 1 - 2) = (0, 0, -1).
  return {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
}

}  // namespace

TEST(MwKit, SharedPointersCountAndRefuseNull) {
  mwSharedPtr<mwTMesh> empty;
  // Written as try and catch rather than EXPECT_THROW because the message is checked as well as
  // the type.
  try {
    (void)empty->GetUnits();
    ADD_FAILURE() << "no exception";
  } catch (const mwException& error) {
    EXPECT_NE(error.GetCompleteErrorMessage().find("Accessing MW_NULL pointer"), std::string::npos);
  }
  mwSharedPtr<mwTMesh> first(new mwTMesh(kMwUnitsInch));
  mwSharedPtr<mwTMesh> second = first;
  first.Reset();
  ASSERT_FALSE(second.IsNull());
  EXPECT_EQ(second->GetUnits(), kMwUnitsInch) << "the copy keeps the mesh alive";
  EXPECT_THROW(mwTMesh(3), mwException);
}

TEST(MwKit, TriangleListMergesVerticesWithinTolerance) {
  // The first triangle brings 3 vertices. The second adds only (1, 1, 0), as its other two lie
  // 5e-7 from known ones. The third adds 3, since 2 and 2.00001 are 1e-5 apart: 7 in all.
  mwTriangleList list(1e-6f);
  list.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  list.AddTriangle({1.0000005f, 0, 0}, {1, 1, 0}, {0, 1.0000005f, 0}, {0, 0, 1});
  list.AddTriangle({2, 0, 0}, {2.00001f, 0, 0}, {2, 1, 0}, {0, 0, 1});
  EXPECT_EQ(list.Vertices().size(), 7u) << "two merged within 1e-6, none at 1e-5";
  mwTMesh mesh(kMwUnitsMetric);
  // A list without triangles is refused by an exception, not turned into an empty mesh.
  EXPECT_THROW(mesh.Fill(mwTriangleList(1e-6f)), mwException);
  mesh.Fill(list);
  const std::array<float, 6> box = mesh.GetBoundingBox();
  // The box holds the three minima and then the three maxima, so index 3 is the largest x and
  // index 4 the largest y.
  EXPECT_EQ(box[3], 2.00001f);
  EXPECT_EQ(box[4], 1.0f) << "the merged vertex is the first one met";
}

TEST(MwKit, NormaliseAndAxisQuaternions) {
  mwPoint3df zero{0, 0, 0};
  try {
    MwSimNormalize(&zero);
    ADD_FAILURE() << "no exception";
  } catch (const mwcadcamException& error) {
    EXPECT_EQ(error.GetErrorCode(), 2189);
  }
  // The squares, near 1e61, are far beyond a float's range of about 3.4e38, so the length can't be
  // formed in plain float arithmetic. The true length is 5e30, which gives 0.6 and 0.8.
  mwPoint3df huge{3e30f, 4e30f, 0};
  MwSimNormalize(&huge);
  EXPECT_NEAR(huge[0], 0.6, 1e-6);
  EXPECT_NEAR(huge[1], 0.8, 1e-6);

  struct Case {
    mwPoint3df axis;
    std::array<double, 3> turned;  // where +Z lands
  };
  const float tiny = 1e-6f;
  // Straight down is the delicate direction: the cross product of +Z and -Z is zero, so it gives
  // no axis to turn about. The tiny tilts check that directions right beside both poles stay well
  // behaved.
  for (const Case& c : {Case{{0, 0, 1}, {0, 0, 1}}, Case{{0, 0, -1}, {0, 0, -1}}, Case{{1, 0, 0}, {1, 0, 0}},
                        Case{{0, -1, 0}, {0, -1, 0}}, Case{{0.6f, 0, 0.8f}, {0.6, 0, 0.8}},
                        Case{{tiny, 0, 1}, {0, 0, 1}},      // nearly +Z: the identity
                        Case{{tiny, 0, -1}, {0, 0, -1}}}) {  // nearly -Z: a half turn
    const std::array<float, 4> q = MwSimAxisQuaternion(c.axis, 0);
    // Checked first because TurnedZ gives a true direction only for a unit quaternion.
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-6);
    const std::array<double, 3> turned = TurnedZ(q);
    for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], c.turned[k], 1e-6) << c.axis[0] << " " << c.axis[2];
  }
}

TEST(MwSimObject, PrecisionFromQualityAndUnits) {
  struct Case {
    int32_t metric, quality;
    float precision;
  };
  // Quality clamped to 1..10; inches divide by 25; quality 10 halves.
  for (const Case c : {Case{1, 1, 1.0f}, Case{1, 10, 0.5f}, Case{1, 0, 1.0f}, Case{1, 20, 0.5f},
                       Case{1, 4, 1.0f - 3 * 0.5f / 9}, Case{0, 1, 0.04f}, Case{0, 10, 0.02f}}) {
    // A new verifier for each case, starting at precision 1. Quality q gives 1 - (q - 1) * 0.5 /
    // 9, so 4 gives about 0.833 and 10 gives 0.5; in inches those ends become 0.04 and 0.02.
    RecordingVerifier verifier(1.0f);
    verifier.buildStock = false;
    const StockPtr stock = BoxStock(c.metric);
    {
      // The object lives in a block of its own so that its destructor has run before the precision
      // is read again below.
      CModWorksSimObject object(&verifier, 0, nullptr, stock.get(), c.metric, c.quality);
      EXPECT_EQ(object.CreationStatus(), 0);
      EXPECT_NEAR(verifier.GetPrecision(), c.precision, 1e-6) << c.metric << " " << c.quality;
      EXPECT_EQ(object.Quality(), std::clamp(c.quality, 1, 10));
    }
    EXPECT_EQ(verifier.GetPrecision(), 1.0f) << "the precision before is given back";
  }
}

TEST(MwSimObject, ConstructionTakesStockPartAndMode) {
  RecordingVerifier verifier(1.0f);
  verifier.buildStock = false;
  const StockPtr stock = BoxStock();
  const GeomPtr part = PartBox();
  CModWorksSimObject object(&verifier, MWSIM_MODE_TOOL_AXIS, part.get(), stock.get(), 1, 1);
  EXPECT_EQ(object.CreationStatus(), 0);
  ASSERT_FALSE(verifier.keptStock.IsNull());
  // Six faces of two triangles each, sharing the 8 corners of the box.
  EXPECT_EQ(verifier.keptStock->GetTriangleCount(), 12u);
  EXPECT_EQ(verifier.keptStock->GetVertices().size(), 8u) << "corners merged";
  EXPECT_EQ(verifier.keptStock->GetBoundingBox()[3], 12.0f);
  EXPECT_TRUE(object.HasPartMesh());
  EXPECT_EQ(object.StockBox().maxX, 12);
  EXPECT_EQ(verifier.modes, std::vector<int32_t>{3});
  ASSERT_EQ(object.SetMode(0), 0);
  ASSERT_EQ(object.SetMode(7), 0);
  // Mode 0 reaches the verifier as 1 and the tool axis mode as 3. Mode 7 adds no entry, yet
  // SetMode still returned 0 for it, so the return code doesn't tell that a mode was ignored.
  EXPECT_EQ(verifier.modes, (std::vector<int32_t>{3, 1})) << "an unknown mode changes nothing";
  EXPECT_EQ(object.SetPartCompare(true), 0);
  EXPECT_TRUE(verifier.PartCompare());
  const COLOR_t red{255, 0, 0}, blue{0, 0, 255};
  ASSERT_EQ(object.SetColors(150, &red, &blue), 0);
  // Colour parts are scaled from 0..255 to 0..1. A transparency of 150 leaves an alpha of 0.01
  // rather than 0, and -5 gives full opacity; the cut colour's alpha is 1 even at 150.
  EXPECT_EQ(verifier.stockColour, (std::array<float, 4>{1, 0, 0, 0.01f}));
  EXPECT_EQ(verifier.cutColour[3], 1.0f);
  ASSERT_EQ(object.SetColors(-5, &red, &blue), 0);
  EXPECT_EQ(verifier.stockColour[3], 1.0f);

  // Without a part mesh, and without a verifier.
  CModWorksSimObject bare(&verifier, 0, nullptr, stock.get(), 1, 1);
  // Turning the comparison on needs a part mesh, while turning it off succeeds without one.
  EXPECT_EQ(bare.SetPartCompare(true), -9);
  EXPECT_EQ(bare.SetPartCompare(false), 0);
  CModWorksSimObject none(nullptr, 0, nullptr, stock.get(), 1, 1);
  EXPECT_EQ(none.CreationStatus(), -9);
  BOX_t box{};
  SIMSTEPPER_t stepper = MoveStepper({0, 0, 0}, {1, 0, 0});
  // The calls all run while the list is being built, before the first check. Each must report the
  // missing verifier by its code instead of using the null pointer.
  for (const int32_t code : {none.SetMode(1), none.SetStockMesh(stock.get()), none.SetPartMesh(part.get()),
                             none.SetToolFrom(nullptr), none.CutMove(&stepper), none.GetBounds(&box),
                             none.ExportSTL(0.1, u"x"), none.SaveSnapshot(u"x"), none.RestoreSnapshot(u"x"),
                             none.Clear(), none.SetColors(0, &red, &blue)}) {
    EXPECT_EQ(code, -9);
  }
  EXPECT_EQ(object.ReadArchive(nullptr), -1);
  EXPECT_EQ(object.WriteArchive(nullptr), -1);
}

TEST(MwSimObject, StockMeshFailuresAreReturned) {
  RecordingVerifier verifier(1.0f);
  STOCK_t noShape{};
  CModWorksSimObject object(&verifier, 0, nullptr, &noShape, 1, 1);
  // A constructor can't return a code, so the failure waits in CreationStatus. The object itself
  // stays usable, as the SetStockMesh call below shows.
  EXPECT_EQ(object.CreationStatus(), -2) << "a stock without mesh";
  const GeomPtr empty(GeomOfMeshes({MeshSoupOf({})}));
  // The stock only borrows this shape, which the GeomPtr goes on owning. The pointer is cleared at
  // the end, before the geometry is freed.
  noShape.shape = empty.get();
  EXPECT_EQ(object.SetStockMesh(&noShape), -1) << "a mesh without triangles";
  noShape.shape = nullptr;
}

TEST(MwSimObject, ToolsByMillType) {
  struct Case {
    const char* name;
    int32_t type;
    double diameter, corner, taper;
    bool made;
    mwToolKind kind;
    double toolDiameter, toolCorner;
  };
  for (const Case& c : {Case{"flat", MILL_FLAT, 6, 0, 0, true, mwToolKind::EndMill, 6, 0},
                        Case{"ball", MILL_BALL, 6, 3, 0, true, mwToolKind::SphereMill, 6, 3},
                        Case{"bull", MILL_BULL, 8, 1, 0, true, mwToolKind::BullMill, 8, 1},
                        Case{"tapered bull", MILL_TAPER_BULL, 4, 1, 10, true, mwToolKind::TaperMill, 6, 0},
                        Case{"keyseat", MILL_KEYSEAT, 8, 0, 0, false, mwToolKind::EndMill, 0, 0}}) {
    const OwnedTool mill = MillWithHolder(c.type, c.diameter, c.corner, c.taper);
    // A type for which no mill is made has nothing to convert and is passed over.
    if (mill.tool == nullptr) continue;
    mwSharedPtr<mwTool> tool;
    ASSERT_EQ(MwSimToolFromTool(mill.tool.get(), 1, &tool), 0) << c.name;
    // A mill type without a counterpart is no error: the status is 0 and the tool stays null, so
    // callers have to test the pointer as well as the code.
    ASSERT_EQ(!tool.IsNull(), c.made) << c.name;
    if (!c.made) continue;
    EXPECT_EQ(tool->GetKind(), c.kind) << c.name;
    EXPECT_NEAR(tool->GetDiameter(), 2 * (mill.tool->mill->radius + (c.kind == mwToolKind::TaperMill
                                                                          ? mill.tool->mill->cornerRadius
                                                                          : 0)),
                1e-12)
        << c.name;
    // A tapered mill's diameter is checked above against the mill itself, as twice the sum of its
    // radius and corner radius, and its corner is expected to be 0. The other kinds must also
    // match the table.
    if (c.kind != mwToolKind::TaperMill) {
      EXPECT_NEAR(tool->GetDiameter(), c.toolDiameter, 1e-12) << c.name;
    }
    EXPECT_NEAR(tool->GetCornerRadius(), c.toolCorner, 1e-12) << c.name;
    EXPECT_EQ(tool->GetFluteLength(), mill.tool->mill->fluteLength);
    EXPECT_EQ(tool->GetCuttingLength(), mill.tool->mill->fluteLength);
    EXPECT_EQ(tool->GetArbor().GetLength(), mill.tool->mill->overallLength - mill.tool->mill->fluteLength);
    EXPECT_EQ(tool->GetUnits(), kMwUnitsMetric);
    const std::vector<mwPoint2d> expected{{0, 40}, {8, 40}, {8, 70}, {0, 70}};
    EXPECT_EQ(tool->GetHolder().GetPoints(), expected) << "x and z of the holder outline";
  }

  const ToolPtr drill = MakeDrillHolder(6, 118);
  mwSharedPtr<mwTool> tool;
  // A drill is treated like an unsupported mill type, with status 0 and a null tool, whereas a
  // null input is refused with -2.
  EXPECT_EQ(MwSimToolFromTool(drill.get(), 0, &tool), 0);
  EXPECT_TRUE(tool.IsNull());
  EXPECT_EQ(MwSimToolFromTool(nullptr, 1, &tool), -2);
  const ToolPtr orphan = MakeMillHolder(MILL_FLAT, 6, 0, 0);
  EXPECT_EQ(MwSimToolFromTool(orphan.get(), 1, &tool), -9) << "no owner";
  const OwnedTool bare = MillWithHolder(MILL_FLAT, 6, 0, 0, {});
  EXPECT_EQ(MwSimToolFromTool(bare.tool.get(), 1, &tool), -1) << "an empty holder outline";
}

TEST(MwSimObject, MovesCutWithTheToolAxisOfTheMode) {
  const OwnedTool flat = MillWithHolder(MILL_FLAT, 2, 0, 0);
  const StockPtr stock = BoxStock();
  struct Case {
    int32_t mode;
    int32_t code;
    std::array<double, 3> sent;
  };
  // A unit vector, tilted in the XZ plane. Mode 0 must send +Z in spite of it, mode 1 must send
  // the tilt itself, and mode 2 is accepted by SetMode but its move is refused with -1.
  const POINT3_t tilted{0.6, 0, 0.8};
  RecordingVerifier verifier(0.25f);
  CModWorksSimObject object(&verifier, 0, nullptr, stock.get(), 1, 1);
  ASSERT_EQ(object.SetToolFrom(flat.tool.get()), 0);
  EXPECT_TRUE(object.HasTool());
  for (const Case& c : {Case{0, 0, {0, 0, 1}}, Case{1, 0, {0.6, 0, 0.8}}, Case{2, -1, {0, 0, 0}}}) {
    ASSERT_EQ(object.SetMode(c.mode), 0);
    const double before = verifier.StockVolume();
    const double y = 1.5 + 1.5 * c.mode;  // a fresh slot each
    // The tip runs at z -1, one unit below the stock's top. Motion kind 5 is the one expected to
    // arrive as a rapid move.
    SIMSTEPPER_t stepper = MoveStepper({3, y, -1}, {9, y, -1}, tilted, tilted, 5);
    ASSERT_EQ(object.CutMove(&stepper), c.code) << c.mode;
    // After a refused move the recorded frames still belong to the case before, so there is
    // nothing to compare.
    if (c.code != 0) continue;
    const std::array<double, 3> sent = TurnedZ(verifier.lastTo.orientation);
    for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(sent[k], c.sent[k], 1e-6) << c.mode;
    EXPECT_TRUE(verifier.Rapid());
    EXPECT_TRUE(verifier.moveOptionsRapid);
    EXPECT_EQ(verifier.lastFrom.position, (mwPoint3df{3, static_cast<float>(y), -1}));
    if (c.mode == 0) {
      // A slot 6 long, 2 wide, 1 deep with round ends.
      const double removed = 6 * 2 + M_PI;
      EXPECT_NEAR(before - verifier.StockVolume(), removed, removed * 0.05);
    }
  }
}

TEST(MwSimObject, AToolThatIsNoMillCutsNothing) {
  RecordingVerifier verifier(0.5f);
  const StockPtr stock = BoxStock();
  CModWorksSimObject object(&verifier, 0, nullptr, stock.get(), 1, 1);
  SIMSTEPPER_t stepper = MoveStepper({3, 3, -1}, {9, 3, -1});
  EXPECT_EQ(object.CutMove(&stepper), 0) << "no tool yet: nothing cut";
  const OwnedTool flat = MillWithHolder(MILL_FLAT, 2, 0, 0);
  ASSERT_EQ(object.SetToolFrom(flat.tool.get()), 0);
  const ToolPtr drill = MakeDrillHolder(6, 118);
  // Setting a drill succeeds but takes the object's own tool away, while the verifier still holds
  // the mill. CutMove must therefore go by the object's tool, or the old mill would cut along the
  // drill's path.
  ASSERT_EQ(object.SetToolFrom(drill.get()), 0);
  EXPECT_FALSE(object.HasTool());
  EXPECT_TRUE(verifier.HasTool()) << "the verifier is left as it was";
  const double before = verifier.StockVolume();
  EXPECT_EQ(object.CutMove(&stepper), 0);
  EXPECT_EQ(verifier.StockVolume(), before) << "the previous mill must not cut the drill's moves";
  EXPECT_EQ(verifier.Moves(), 0);
}

TEST(MwSimObject, TranslateBoundsExportAndStateFiles) {
  ScratchDir dir;
  RecordingVerifier verifier(0.5f);
  const StockPtr stock = BoxStock();
  CModWorksSimObject object(&verifier, 0, nullptr, stock.get(), 1, 1);
  const OwnedTool flat = MillWithHolder(MILL_FLAT, 2, 0, 0);
  ASSERT_EQ(object.SetToolFrom(flat.tool.get()), 0);
  SIMSTEPPER_t stepper = MoveStepper({3, 3, -1}, {9, 3, -1});
  ASSERT_EQ(object.CutMove(&stepper), 0);
  // The volume with the slot cut, saved for comparison once the snapshot has been restored.
  const double cut = verifier.StockVolume();

  BOX_t box{};
  ASSERT_EQ(object.GetBounds(&box), 0);
  EXPECT_NEAR(box.minX, 0, 0.5);
  EXPECT_NEAR(box.maxY, 6, 0.5);
  EXPECT_NEAR(box.minZ, -3, 0.5);
  const std::u16string stl = dir.WideFile("stock.stl");
  ASSERT_EQ(object.ExportSTL(0.06, stl.c_str()), 0);
  // A text STL file starts with the word "solid"; rfind from position 0 returns 0 just when the
  // content begins with it.
  EXPECT_EQ(ReadBytes(dir.File("stock.stl")).rfind("solid", 0), 0u);
  const std::u16string state = dir.WideFile("state.bin");
  ASSERT_EQ(object.SaveSnapshot(state.c_str()), 0);

  // Refused writes and reads and a thrown export are failures, not successes.
  verifier.failWrites = true;
  // The verifier throws here, and the object has to turn the exception into -1 instead of letting
  // it out to the caller.
  EXPECT_EQ(object.ExportSTL(0.06, dir.WideFile("other.stl").c_str()), -1);
  EXPECT_EQ(object.SaveSnapshot(dir.WideFile("other.bin").c_str()), -1);
  // The state file exists and was just written, so the -1 comes from the verifier's refusal alone.
  // The missing file is tried separately once failWrites is off.
  EXPECT_EQ(object.RestoreSnapshot(state.c_str()), -1);
  verifier.failWrites = false;
  EXPECT_EQ(object.RestoreSnapshot(dir.WideFile("missing.bin").c_str()), -1);

  // The moved stock replaces the cut one.
  ASSERT_EQ(object.Translate(stock.get()), 0);
  // The full 216 is back. The 2 percent allows about 4.3, well under the roughly 15 the slot
  // removed, so a stock that was still cut would fail here.
  EXPECT_NEAR(verifier.StockVolume(), 12 * 6 * 3, 12 * 6 * 3 * 0.02);
  EXPECT_FALSE(object.HasTool()) << "the tool goes with the old stock";
  ASSERT_EQ(object.RestoreSnapshot(state.c_str()), 0);
  EXPECT_NEAR(verifier.StockVolume(), cut, 1e-6);

  // Without a stock the bounds fail and the box stays.
  ASSERT_EQ(object.Clear(), 0);
  // A null mesh given straight to the verifier, past the object, leaves it without a stock.
  verifier.SetStockMesh(mwSharedPtr<mwTMesh>(), -1, {0, 0, 0}, {0, 0, 0});
  // Marker values: GetBounds may write the box only on success, so the last field must still be 6
  // afterwards.
  box = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(object.GetBounds(&box), -1);
  EXPECT_EQ(box.maxZ, 6);
  EXPECT_EQ(object.ExportSTL(0.06, stl.c_str()), -1);
}
