// A machine tool drawn through a view (a recording one and one that composes
// the matrices it is sent) and with OpenGL into an offscreen context.
#include "machinedisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <GL/osmesa.h>

#include "geom.h"
#include "machine_fixture.h"
#include "machinetool.h"
#include "mesh_fixture.h"
#include "offscreen_gl.h"

namespace {

// The twelve outward triangles of the cube [0, 1]^3.
std::vector<MeshFacet> UnitCubeFacets() {
  auto corner = [](int32_t bits) { return POINT3_t{1.0 * (bits & 1), 1.0 * ((bits >> 1) & 1), 1.0 * (bits >> 2)}; };
  // Quads by corner bits, counter-clockwise seen from outside.
  const int32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<MeshFacet> facets;
  for (const auto& q : quads) {
    facets.push_back({{corner(q[0]), corner(q[1]), corner(q[2])}});
    facets.push_back({{corner(q[0]), corner(q[2]), corner(q[3])}});
  }
  return facets;
}

MACHINECOMPONENT_t* NewComponent(GEOM_t* geometry, double red, double green, double blue, double alpha) {
  MACHINECOMPONENT_t* component = nullptr;
  EXPECT_EQ(MachineComponentCreate(&component), 0);
  MachineComponentSetColor(component, red, green, blue);
  MachineComponentSetAlpha(component, alpha);
  component->geometry = geometry;
  return component;
}

GEOM_t* CubeGeometry() { return GeomOfMeshes({MeshSoupOf(UnitCubeFacets())}); }

MACHINEAXIS_t* NewTranslation(char letter, POINT3_t direction, double value) {
  MACHINEAXIS_t* axis = nullptr;
  EXPECT_EQ(MachineAxisCreate(&axis), 0);
  MachineAxisSetLetter(axis, letter);
  MachineAxisSetDirection(axis, static_cast<int32_t>(direction.x), static_cast<int32_t>(direction.y),
                          static_cast<int32_t>(direction.z), MACHINEAXIS_TRANSLATION);
  MachineAxisSetValue(axis, value);
  return axis;
}

MACHINEAXIS_t* NewRotation(char letter, POINT3_t direction, POINT3_t centre, double degrees) {
  MACHINEAXIS_t* axis = nullptr;
  EXPECT_EQ(MachineAxisCreate(&axis), 0);
  MachineAxisSetLetter(axis, letter);
  MachineAxisSetDirection(axis, static_cast<int32_t>(direction.x), static_cast<int32_t>(direction.y),
                          static_cast<int32_t>(direction.z), MACHINEAXIS_ROTATION);
  axis->centreX = centre.x;
  axis->centreY = centre.y;
  axis->centreZ = centre.z;
  MachineAxisSetValue(axis, degrees);
  return axis;
}

MATRIX4_t Translation(double x, double y, double z) {
  MATRIX4_t m;
  Mat4Translation(x, y, z, &m);
  return m;
}

POINT3_t Transformed(const MATRIX4_t& m, const POINT3_t& p) {
  const double v[4] = {p.x, p.y, p.z, 1.0};
  double out[4];
  Mat4TransformHomogeneous(&m, v, out);
  return {out[0], out[1], out[2]};
}

// A matrix as text: a pure translation as T(x y z), any other as its
// sixteen elements.
std::string MatrixText(const MATRIX4_t* m) {
  char text[400];
  const double* e = m->m;
  const bool translation = e[0] == 1 && e[1] == 0 && e[2] == 0 && e[4] == 0 && e[5] == 1 && e[6] == 0 && e[8] == 0 &&
                           e[9] == 0 && e[10] == 1 && e[3] == 0 && e[7] == 0 && e[11] == 0 && e[15] == 1;
  if (translation) {
    std::snprintf(text, sizeof text, "T(%g %g %g)", e[12], e[13], e[14]);
  } else {
    std::string all = "M(";
    for (int32_t i = 0; i < 16; ++i) {
      std::snprintf(text, sizeof text, i == 0 ? "%.6g" : " %.6g", std::fabs(e[i]) < 1e-12 ? 0.0 : e[i]);
      all += text;
    }
    return all + ")";
  }
  return text;
}

std::string ColorText(const char* operation, double r, double g, double b, double a) {
  char text[120];
  std::snprintf(text, sizeof text, "%s(%g %g %g %g)", operation, r, g, b, a);
  return text;
}

// Logs every call; geometries by the names the test gives them.
class RecordingView : public CMachineToolView {
 public:
  std::vector<std::string> log;
  std::map<const GEOM_t*, std::string> names;

  void SetColor(double red, double green, double blue, double alpha) override {
    log.push_back(ColorText("SetColor", red, green, blue, alpha));
  }
  void SetColorRGBA(const double* rgba) override {
    log.push_back(ColorText("SetColorRGBA", rgba[0], rgba[1], rgba[2], rgba[3]));
  }
  void DrawGeometry(GEOM_t* geometry, int32_t mode, bool shaded) override {
    log.push_back("Draw(" + names[geometry] + " " + std::to_string(mode) + (shaded ? " shaded)" : " flat)"));
  }
  void PushMatrix(const MATRIX4_t* matrix) override { log.push_back("Push " + MatrixText(matrix)); }
  void PopMatrix() override { log.push_back("Pop"); }
  void MultMatrix(const MATRIX4_t* matrix) override { log.push_back("Mult " + MatrixText(matrix)); }
};

// Keeps the current matrix of every open group and where each geometry was
// drawn.
class ComposingView : public CMachineToolView {
 public:
  std::vector<MATRIX4_t> stack;
  std::map<const GEOM_t*, MATRIX4_t> placed;

  void SetColor(double, double, double, double) override {}
  void SetColorRGBA(const double*) override {}
  void DrawGeometry(GEOM_t* geometry, int32_t, bool) override { placed[geometry] = stack.back(); }
  void PushMatrix(const MATRIX4_t* matrix) override { stack.push_back(*matrix); }
  void PopMatrix() override { stack.pop_back(); }
  // With row vectors the given matrix acts first: it goes in front.
  void MultMatrix(const MATRIX4_t* matrix) override { Mat4Multiply(&stack.back(), matrix, &stack.back()); }
};

// The recorded model. First chain: X (+1 along x, one opaque component), Y
// (+2 along y, hidden), Z (+3 along z, highlighted in blue, a transparent
// component listed before an opaque one). Second chain: A (-4 along z, one
// transparent component and one without geometry). One housing component.
// Machine transform T(10 20 30); housing colour (0.2, 0.3, 0.4) at alpha 0.
class MachineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_.SetView(&view_);
    tool_.SetMachineTransform(&kMachineTransform);
    tool_.SetHousingColor(0.2, 0.3, 0.4, 0.0);
    ASSERT_EQ(tool_.AddAxis(NewTranslation('X', {1, 0, 0}, 1), MACHINECHAIN_FIRST), 0);
    Add("x1", 1, 0, 0, 1, MACHINECHAIN_FIRST);
    ASSERT_EQ(tool_.AddAxis(NewTranslation('Y', {0, 1, 0}, 2), MACHINECHAIN_FIRST), 0);
    Add("y1", 0, 1, 0, 1, MACHINECHAIN_FIRST);
    MachineAxisSetShown(tool_.GetAxis('Y'), false);
    ASSERT_EQ(tool_.AddAxis(NewTranslation('Z', {0, 0, 1}, 3), MACHINECHAIN_FIRST), 0);
    // Before the components: an axis colour gives its alpha to them.
    MachineAxisSetColor(tool_.GetAxis('Z'), 0, 0, 1, 1);
    Add("zT", 0, 0.5, 0.5, 0.5, MACHINECHAIN_FIRST);
    Add("zO", 0.5, 0.5, 0, 1, MACHINECHAIN_FIRST);
    MachineAxisSetHighlight(tool_.GetAxis('Z'), true);
    ASSERT_EQ(tool_.AddAxis(NewTranslation('A', {0, 0, -1}, 4), MACHINECHAIN_SECOND), 0);
    Add("a1", 0.25, 0.25, 0.25, 0.5, MACHINECHAIN_SECOND);
    ASSERT_EQ(tool_.AddComponentToChain(NewComponent(nullptr, 1, 1, 1, 1), MACHINECHAIN_SECOND), 0);
    GEOM_t* housing = CubeGeometry();
    view_.names[housing] = "h1";
    ASSERT_EQ(tool_.AddHousingComponent(NewComponent(housing, 0.75, 0.75, 0.75, 1)), 0);
  }

  void Add(const char* name, double red, double green, double blue, double alpha, int32_t chain) {
    GEOM_t* geometry = CubeGeometry();
    view_.names[geometry] = name;
    ASSERT_EQ(tool_.AddComponentToChain(NewComponent(geometry, red, green, blue, alpha), chain), 0);
  }

  static constexpr MATRIX4_t kMachineTransform = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}};

  CMachineTool tool_;
  RecordingView view_;
};

const std::vector<std::string> kFirstChain = {
    "Mult T(1 0 0)", "SetColorRGBA(1 0 0 1)", "Draw(x1 0 shaded)", "SetColorRGBA(0 0 1 1)",
    "Mult T(0 0 3)", "Draw(zO 0 shaded)",     "Draw(zT 0 shaded)",
};
const std::vector<std::string> kSecondChain = {"Mult T(0 0 -4)", "SetColorRGBA(0.25 0.25 0.25 0.5)",
                                               "Draw(a1 0 shaded)"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(MachineViewTest, DrawSendsHousingColourThenAGroupPerChainThenTheHousing) {
  const FRAME_t frame{{0, 0, 100}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    const FRAME_t* frame;
    bool housingShown;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> group = {"Push T(10 20 30)"};
  const std::vector<std::string> framed = {"Push T(0 0 100)", "Mult T(10 20 30)"};
  const std::vector<std::string> housing = {"SetColorRGBA(0.75 0.75 0.75 1)", "Draw(h1 0 shaded)", "Pop"};
  const Case cases[] = {
      {"shown", nullptr, true,
       Joined(
           {{"SetColor(0.2 0.3 0.4 1)"}, group, kFirstChain, {"Pop"}, group, kSecondChain, {"Pop"}, group, housing})},
      {"framed, housing hidden", &frame, false, Joined({framed, kFirstChain, {"Pop"}, framed, kSecondChain, {"Pop"}})},
  };
  for (const Case& c : cases) {
    view_.log.clear();
    tool_.SetAxisShown(MACHINETOOL_HOUSING, c.housingShown ? 1 : 0);
    tool_.DrawInView(c.frame);
    EXPECT_EQ(view_.log, c.expected) << c.name;
  }
}

TEST_F(MachineViewTest, ChainDrawsOpenNoGroup) {
  tool_.model->DrawFirstChainInView();
  EXPECT_EQ(view_.log, kFirstChain);
  view_.log.clear();
  tool_.model->DrawSecondChainInView();
  EXPECT_EQ(view_.log, kSecondChain);
}

TEST_F(MachineViewTest, HolderGroupMultipliesEveryHolderAxisShownOrNot) {
  tool_.MarkHolderAxis(MACHINECHAIN_FIRST);
  tool_.BeginHolderGroup(nullptr);
  const std::vector<std::string> expected = {"Push T(10 20 30)", "Mult T(1 0 0)", "Mult T(0 2 0)", "Mult T(0 0 3)"};
  EXPECT_EQ(view_.log, expected);
  tool_.EndGroup();
  EXPECT_EQ(view_.log.back(), "Pop");

  // Without a holder chain the group holds the placement only.
  CMachineTool bare;
  RecordingView bareView;
  bare.SetView(&bareView);
  bare.BeginHolderGroup(nullptr);
  EXPECT_EQ(bareView.log, std::vector<std::string>{"Push T(0 0 0)"});
}

// The machine record's frame P turns a quarter about Z and moves by (7, 0, 0);
// a singular frame is left out together with its inverse.
TEST_F(MachineViewTest, WorkpieceGroupWrapsTheChainInTheMachineFrame) {
  tool_.MarkWorkpieceAxis(MACHINECHAIN_SECOND);
  MACHINE_t* raw = nullptr;
  ASSERT_EQ(MachineCreate(0, MACHINE_NO_ROTARY, &raw), 0);
  MachinePtr record(raw);
  tool_.machine = record.get();
  const FRAME_t frame{{0, 0, 100}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const POINT3_t offset{1, 2, 3};

  record->machineFrame.axes = MATRIX3_t{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
  record->machineFrame.origin = {7, 0, 0};
  tool_.ApplyWorkpieceGroup(&frame, &offset);
  const std::vector<std::string> expected = {
      "Push T(0 0 0)",
      "Mult T(1 2 3)",
      "Mult M(0 1 0 0 -1 0 0 0 0 0 1 0 7 0 0 1)",
      "Mult T(0 0 -4)",
      "Mult M(0 -1 0 0 1 0 0 0 0 0 1 0 0 7 0 1)",
      "Mult T(0 0 100)",
      "Mult T(10 20 30)",
      "Mult T(-1 -2 -3)",
  };
  EXPECT_EQ(view_.log, expected);

  record->machineFrame.axes = MATRIX3_t{{1, 0, 0, 2, 0, 0, 0, 0, 1}};
  view_.log.clear();
  tool_.ApplyWorkpieceGroup(nullptr, &offset);
  const std::vector<std::string> singular = {"Push T(0 0 0)", "Mult T(1 2 3)", "Mult T(0 0 -4)", "Mult T(10 20 30)",
                                             "Mult T(-1 -2 -3)"};
  EXPECT_EQ(view_.log, singular);
  tool_.machine = nullptr;  // the record goes first
}

TEST_F(MachineViewTest, WithoutViewNothingIsSent) {
  tool_.model->view = nullptr;
  tool_.MarkHolderAxis(MACHINECHAIN_FIRST);
  tool_.DrawInView(nullptr);
  tool_.BeginHolderGroup(nullptr);
  const POINT3_t offset{1, 2, 3};
  tool_.ApplyWorkpieceGroup(nullptr, &offset);
  tool_.EndGroup();
  tool_.model->DrawFirstChainInView();
  tool_.model->DrawSecondChainInView();
  tool_.model->DrawComponentsInView(tool_.model->housing);
  tool_.model->ApplyWorkpieceTransforms(nullptr);
  EXPECT_TRUE(view_.log.empty());
}

// First chain: X moves +5 along x, B turns a quarter about y, Z moves +3
// along z and carries the probe. The machine transform adds (10, 20, 30).
TEST(MachineComposedView, ThirdAxisGeometryLandsWhereItsMatricesPutIt) {
  CMachineTool tool;
  ComposingView view;
  tool.SetView(&view);
  const MATRIX4_t machineTransform = Translation(10, 20, 30);
  tool.SetMachineTransform(&machineTransform);
  ASSERT_EQ(tool.AddAxis(NewTranslation('X', {1, 0, 0}, 5), MACHINECHAIN_FIRST), 0);
  ASSERT_EQ(tool.AddAxis(NewRotation('B', {0, 1, 0}, {0, 0, 0}, 90), MACHINECHAIN_FIRST), 0);
  ASSERT_EQ(tool.AddAxis(NewTranslation('Z', {0, 0, 1}, 3), MACHINECHAIN_FIRST), 0);
  GEOM_t* probe = CubeGeometry();
  ASSERT_EQ(tool.AddComponentToChain(NewComponent(probe, 1, 1, 1, 1), MACHINECHAIN_FIRST), 0);
  tool.SetAxisShown(MACHINETOOL_HOUSING, 0);

  struct Case {
    bool turnShown;
    const FRAME_t* frame;
    POINT3_t origin, xEnd;  // where the probe's (0, 0, 0) and (1, 0, 0) land
  };
  const FRAME_t raised{{0, 0, 100}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Case cases[] = {
      // (0, 0, 3) turned onto (3, 0, 0), moved by 5 and by the transform.
      {true, nullptr, {18, 20, 30}, {18, 20, 29}},
      {true, &raised, {18, 20, 130}, {18, 20, 129}},
      // Hidden, B neither draws nor turns what it carries.
      {false, nullptr, {15, 20, 33}, {16, 20, 33}},
  };
  for (const Case& c : cases) {
    MachineAxisSetShown(tool.GetAxis('B'), c.turnShown);
    view.placed.clear();
    tool.DrawInView(c.frame);
    EXPECT_TRUE(view.stack.empty());
    ASSERT_EQ(view.placed.count(probe), 1u);
    const POINT3_t origin = Transformed(view.placed[probe], {0, 0, 0});
    const POINT3_t xEnd = Transformed(view.placed[probe], {1, 0, 0});
    EXPECT_LT(MathDistance(origin, c.origin), 1e-12) << c.turnShown << " " << origin.x << " " << origin.z;
    EXPECT_LT(MathDistance(xEnd, c.xEnd), 1e-12) << c.turnShown << " " << xEnd.x << " " << xEnd.z;
  }
}

// ---- OpenGL ----------------------------------------------------------------------------

const std::vector<int> kBlack = {0, 0, 0};
const std::vector<int> kGreen = {0, 255, 0};
const std::vector<int> kRed = {255, 0, 0};

class MachineGlTest : public OffscreenGl {
 protected:
  static std::vector<double> Modelview() {
    std::vector<double> m(16);
    glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
    return m;
  }
  // Lit pixels of the rectangle [x0, x1) x [y0, y1) in the colour, every
  // pixel outside it black (sampled on a ring around it).
  static void ExpectSquare(int x0, int y0, int x1, int y1, const std::vector<int>& color) {
    for (int x = x0; x < x1; ++x) {
      for (int y = y0; y < y1; ++y) ASSERT_EQ(Pixel(x, y), color) << x << " " << y;
    }
    for (int k = x0 - 1; k <= x1; ++k) {
      EXPECT_EQ(Pixel(k, y0 - 1), kBlack) << k;
      EXPECT_EQ(Pixel(k, y1), kBlack) << k;
    }
    for (int k = y0; k < y1; ++k) {
      EXPECT_EQ(Pixel(x0 - 1, k), kBlack) << k;
      EXPECT_EQ(Pixel(x1, k), kBlack) << k;
    }
  }
};

// The unit cube scaled by 16 and moved to (20, 24) covers the pixels
// [20, 36) x [24, 40).
TEST_F(MachineGlTest, ComponentCubeCoversItsPixelsInItsColour) {
  MACHINECOMPONENT_t* component = NewComponent(CubeGeometry(), 0, 1, 0, 1);
  glTranslated(20, 24, 0);
  glScaled(16, 16, 16);
  MachineComponentDrawGL(component);
  ExpectSquare(20, 24, 36, 40, kGreen);

  // Drawn in the axis colour, the component leaves the current colour alone.
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3d(1, 0, 0);
  MachineComponentSetUseAxisColour(component, true);
  MachineComponentDrawGL(component);
  ExpectSquare(20, 24, 36, 40, kRed);
  MachineComponentDelete(&component);
}

TEST_F(MachineGlTest, AxisMultipliesTheModelviewByItsMatrix) {
  MACHINEAXIS_t* axes[] = {NewTranslation('X', {0, 1, 0}, 2.5), NewRotation('C', {0, 0, 1}, {3, 4, 0}, 30),
                           NewRotation('A', {1, 0, 0}, {0, 2, 5}, -75)};
  for (MACHINEAXIS_t* axis : axes) {
    glLoadIdentity();
    MachineAxisMultGL(axis);
    MATRIX4_t expected;
    Mat4Identity(&expected);
    MachineAxisGetMatrix(axis, &expected);
    const std::vector<double> actual = Modelview();
    // OpenGL keeps its matrices in single precision.
    for (int32_t i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected.m[i], 1e-6) << axis->letter << " " << i;
    MachineAxisDelete(&axis);
  }
}

// The X axis at 2 carries the cube: scaled by 8 and raised by 8 pixels it
// covers [16, 24) x [8, 16). The modelview keeps the axis matrix afterwards.
TEST_F(MachineGlTest, AxisDrawsItsComponentsWhereItPutsThem) {
  MACHINEAXIS_t* axis = NewTranslation('X', {1, 0, 0}, 2);
  ASSERT_EQ(MachineAxisAddComponent(axis, NewComponent(CubeGeometry(), 0, 1, 0, 1)), 0);
  glTranslated(0, 8, 0);
  glScaled(8, 8, 8);
  const std::vector<double> before = Modelview();

  MachineAxisSetShown(axis, false);
  MachineAxisDrawGL(axis);
  EXPECT_EQ(Modelview(), before);
  ExpectSquare(16, 8, 24, 16, kBlack);

  // Highlighted at alpha 0: the axis colour without alpha, the component in it.
  MachineAxisSetShown(axis, true);
  MachineAxisSetColor(axis, 1, 0, 0, 0);
  MachineAxisSetHighlight(axis, true);
  MachineAxisDrawGL(axis);
  ExpectSquare(16, 8, 24, 16, kRed);
  EXPECT_EQ(Modelview()[12], 16.0);
  MachineAxisDelete(&axis);
}

// A tool without a view sends nothing, and its axes still draw with OpenGL.
TEST_F(MachineGlTest, WithoutViewTheOpenGlDrawingStillWorks) {
  CMachineTool tool;
  ASSERT_EQ(tool.AddAxis(NewTranslation('X', {1, 0, 0}, 2), MACHINECHAIN_FIRST), 0);
  ASSERT_EQ(tool.AddComponentToChain(NewComponent(CubeGeometry(), 0, 1, 0, 1), MACHINECHAIN_FIRST), 0);
  tool.DrawInView(nullptr);
  tool.BeginHolderGroup(nullptr);
  tool.EndGroup();
  glTranslated(0, 8, 0);
  glScaled(8, 8, 8);
  MachineAxisDrawGL(tool.GetAxis('X'));
  ExpectSquare(16, 8, 24, 16, kGreen);
}

}  // namespace
