/*
 * Tests axis, component and model records through their C-style functions and CMachineModel. Axis
 * matrices are judged by what they do to a point, not by their elements alone. The chain tests
 * build small machines from helper-made axes and marks, hand them to a model and read back what
 * its walk over both chains finds. No test deletes an axis once AddAxis has been called with it;
 * the raw pointers kept afterwards only read and change records while a model still holds them.
 */
#include "machinemodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "geom.h"

namespace {

// Owns one axis for a scope, so a failed ASSERT that leaves a test early still deletes it. Axes
// meant for AddAxis come from NewAxis or NewMark instead, because the model takes those over.
struct AxisHolder {
  MACHINEAXIS_t* axis = nullptr;
  AxisHolder() { EXPECT_EQ(MachineAxisCreate(&axis), 0); }
  ~AxisHolder() { MachineAxisDelete(&axis); }
};

// Multiplies the row vector (x, y, z, 1) by m. The fourth result is dropped, so this suits
// matrices that leave it at 1, such as turns and shifts.
POINT3_t Transformed(const MATRIX4_t& m, const POINT3_t& p) {
  const double v[4] = {p.x, p.y, p.z, 1.0};
  double out[4];
  Mat4TransformHomogeneous(&m, v, out);
  return {out[0], out[1], out[2]};
}

// The caller owns the result until AddAxis. Direction components are cast to int32_t, so a
// fraction such as 0.6 would become 0. With the default direction, rotary axes named A, B and C
// all turn about Z; the chain tests tell them apart by letter.
MACHINEAXIS_t* NewAxis(char letter, int32_t type, POINT3_t direction = {0, 0, 1}) {
  MACHINEAXIS_t* axis = nullptr;
  EXPECT_EQ(MachineAxisCreate(&axis), 0);
  MachineAxisSetLetter(axis, letter);
  MachineAxisSetDirection(axis, static_cast<int32_t>(direction.x), static_cast<int32_t>(direction.y),
                          static_cast<int32_t>(direction.z), type);
  return axis;
}

// An identity transform axis that moves nothing; its flag marks where a chain carries the tool or
// the workpiece.
MACHINEAXIS_t* NewMark(bool tool) {
  MACHINEAXIS_t* axis = nullptr;
  EXPECT_EQ(MachineAxisCreate(&axis), 0);
  MATRIX4_t identity;
  Mat4Identity(&identity);
  MachineAxisSetTransform(axis, &identity);
  (tool ? axis->holdsTool : axis->holdsWorkpiece) = true;
  return axis;
}

TEST(MachineAxis, MatricesMoveRowVectors) {
  struct Case {
    int32_t type;
    POINT3_t direction, centre;
    double value, zeroOffset;
    POINT3_t from, to;
  };
  // The direction gives only the way and not the distance: (0, 0, 2) with value 5 moves by 5, and
  // a zero direction does not move. A translation travels value minus zero offset, so 7 - 2 = 5
  // along -X. A rotation ignores the offset of 99: (20, 0, 0) lies 10 from the centre and a
  // quarter turn puts it at (10, 10, 0).
  const Case cases[] = {
      {MACHINEAXIS_TRANSLATION, {0, 0, 2}, {}, 5, 0, {1, 1, 1}, {1, 1, 6}},
      {MACHINEAXIS_TRANSLATION, {0, 0, 0}, {}, 5, 0, {1, 1, 1}, {1, 1, 1}},
      {MACHINEAXIS_TRANSLATION, {-1, 0, 0}, {}, 7, 2, {0, 0, 0}, {-5, 0, 0}},
      {MACHINEAXIS_ROTATION, {0, 0, 1}, {10, 0, 0}, 90, 99, {20, 0, 0}, {10, 10, 0}},
      {MACHINEAXIS_ROTATION, {1, 0, 0}, {0, 0, 5}, 180, 0, {0, 0, 6}, {0, 0, 4}},
  };
  for (const Case& c : cases) {
    AxisHolder holder;
    MACHINEAXIS_t* axis = holder.axis;
    MachineAxisSetDirection(axis, static_cast<int32_t>(c.direction.x), static_cast<int32_t>(c.direction.y),
                            static_cast<int32_t>(c.direction.z), c.type);
    axis->centreX = c.centre.x;
    axis->centreY = c.centre.y;
    axis->centreZ = c.centre.z;
    axis->currentValue = c.value;
    axis->zeroOffset = c.zeroOffset;
    MATRIX4_t m;
    MachineAxisGetMatrix(axis, &m);
    const POINT3_t p = Transformed(m, c.from);
    EXPECT_NEAR(p.x, c.to.x, 1e-12) << c.type << " " << c.value;
    EXPECT_NEAR(p.y, c.to.y, 1e-12) << c.type << " " << c.value;
    EXPECT_NEAR(p.z, c.to.z, 1e-12) << c.type << " " << c.value;
  }
}

TEST(MachineAxis, TransformAxesAndUnsetAxes) {
  MATRIX4_t shift;
  Mat4Translation(1, 2, 3, &shift);
  AxisHolder holder;
  MachineAxisSetTransform(holder.axis, &shift);
  EXPECT_EQ(holder.axis->type, MACHINEAXIS_TRANSFORM);
  EXPECT_EQ(MachineAxisHasIdentityTransform(holder.axis), 0);
  MATRIX4_t m;
  MachineAxisGetMatrix(holder.axis, &m);
  EXPECT_EQ(m.m[13], 2.0);
  // A workpiece mark yields the identity as its axis matrix, even though a shift was set on it.
  holder.axis->holdsWorkpiece = true;
  MachineAxisGetMatrix(holder.axis, &m);
  EXPECT_EQ(Mat4IsIdentity(&m), 1);
  AxisHolder unset;
  // Preloaded with the shift so that the check can tell an untouched output from an identity
  // written by the call: element 14 must still be 3.
  m = shift;
  MachineAxisGetMatrix(unset.axis, &m);
  EXPECT_EQ(m.m[14], 3.0);
  // Composing applies the axis first, then what was there.
  Mat4Translation(0, 0, 10, &m);
  AxisHolder turn;
  MachineAxisSetDirection(turn.axis, 0, 0, 1, MACHINEAXIS_ROTATION);
  turn.axis->currentValue = 90;
  MachineAxisCompose(turn.axis, &m);
  const POINT3_t p = Transformed(m, {1, 0, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  EXPECT_NEAR(p.z, 10, 1e-12);
}

TEST(MachineAxis, DirectionMakesTheLinkAndReplacesTheOldOne) {
  using namespace RoboticMath;
  AxisHolder holder;
  MACHINEAXIS_t* axis = holder.axis;
  MachineAxisSetDirection(axis, 0, 0, 1, MACHINEAXIS_TRANSLATION);
  EXPECT_NE(dynamic_cast<CPrismaticLink*>(axis->link.get()), nullptr);
  // The sign of the direction does not matter for the choice of link class; -X gives the X link
  // just as +X would.
  MachineAxisSetDirection(axis, -1, 0, 0, MACHINEAXIS_ROTATION);
  EXPECT_NE(dynamic_cast<CXRotaryLink*>(axis->link.get()), nullptr);
  MachineAxisSetDirection(axis, 0, 1, 0, MACHINEAXIS_ROTATION);
  EXPECT_NE(dynamic_cast<CYRotaryLink*>(axis->link.get()), nullptr);
  MachineAxisSetDirection(axis, 0, 0, -1, MACHINEAXIS_ROTATION);
  EXPECT_NE(dynamic_cast<CZRotaryLink*>(axis->link.get()), nullptr);
  MachineAxisSetDirection(axis, 1, 1, 0, MACHINEAXIS_ROTATION);
  const auto& general = *axis->link;
  // typeid asks for the exact class, where a dynamic_cast to CRotaryLink would also accept a class
  // derived from it.
  EXPECT_EQ(typeid(general), typeid(CRotaryLink));
  MachineAxisSetDirection(axis, 0, 0, 1, 7);  // another type keeps type and link
  EXPECT_EQ(axis->type, MACHINEAXIS_ROTATION);
  const auto& kept = *axis->link;
  EXPECT_EQ(typeid(kept), typeid(CRotaryLink));
  // The direction is stored even when the type is not accepted.
  EXPECT_EQ(axis->directionZ, 1);
  MachineAxisSetDirection(axis, 0, 0, 1, MACHINEAXIS_TRANSLATION);
  MachineAxisSetLinkValue(axis, 4.0);
  EXPECT_EQ(axis->link->m[11], 4.0);
  // A copy has a link of its own in the same state.
  AxisHolder copy;
  MachineAxisCopy(axis, copy.axis);
  ASSERT_NE(copy.axis->link, nullptr);
  EXPECT_NE(copy.axis->link.get(), axis->link.get());
  MachineAxisSetLinkValue(copy.axis, 2.0);
  // 8 and not 2: setting a value builds on what the link already holds, so the copy must have
  // brought the 4 along. The original staying at 4 shows that the two share no state.
  EXPECT_EQ(copy.axis->link->m[11], 8.0);
  EXPECT_EQ(axis->link->m[11], 4.0);
  MachineAxisSetLink(axis, new CZRotaryLink);
  EXPECT_NE(dynamic_cast<CZRotaryLink*>(axis->link.get()), nullptr);
}

TEST(MachineComponent, ColoursAndAlphaOnlyInRange) {
  MACHINECOMPONENT_t* component = nullptr;
  ASSERT_EQ(MachineComponentCreate(&component), 0);
  // Each channel is judged alone: 1.5 and -0.1 lie outside 0 to 1 and become -1, while 0.2 is
  // kept. Alpha differs, as 1.01 leaves it at 1 and not at -1.
  MachineComponentSetColor(component, 1.5, 0.2, -0.1);
  EXPECT_EQ(component->red, -1.0);
  EXPECT_EQ(component->green, 0.2);
  EXPECT_EQ(component->blue, -1.0);
  MachineComponentSetAlpha(component, 1.01);
  EXPECT_EQ(component->alpha, 1.0);
  MachineComponentSetHolderColor(component, 0, 1, 2);
  EXPECT_EQ(component->holderBlue, -1.0);
  EXPECT_EQ(MachineComponentLoadMesh(component), 0);  // no path
  BOX_t box;
  BoxInitEmpty(&box);
  ScopedErrorRecorder errors;
  // No mesh was loaded, so there is nothing to grow the box by and the call is refused.
  EXPECT_EQ(MachineComponentGrowBox(component, &box), ERR_BAD_ARGUMENT);
  MachineComponentDelete(&component);
  EXPECT_EQ(component, nullptr);
}

TEST(MachineComponent, LongTextsAreCutAndTheirPathsNeverOpened) {
  MACHINECOMPONENT_t* component = nullptr;
  ASSERT_EQ(MachineComponentCreate(&component), 0);
  // A two-byte character across the cut goes as a whole.
  const std::string name = std::string(2055, 'n') + "\xC3\xA9" + "tail";
  // The text limit is 2056 bytes. The two-byte character would fill bytes 2056 and 2057, so it is
  // dropped whole and 2055 bytes remain.
  MachineComponentSetName(component, name.c_str());
  EXPECT_EQ(std::string(component->name), std::string(2055, 'n'));
  MachineComponentSetFile(component, std::string(3000, 'f').c_str());
  EXPECT_EQ(std::strlen(component->fileName), 2056u);
  MachineComponentSetFolder(component, "/");
  // The cut file name is no longer the path that was given, so loading returns 0, just as it does
  // without a path.
  EXPECT_EQ(MachineComponentLoadMesh(component), 0);
  MachineComponentSetFile(component, nullptr);
  EXPECT_EQ(component->fileName[0], '\0');
  MachineComponentDelete(&component);
}

TEST(MachineModel, ConfigurationWalksAndRotaryAxes) {
  // Both chains, then the expected answers; a letter of 0 means that no such axis exists. The
  // pointers pass to the model inside the loop.
  struct Case {
    std::vector<MACHINEAXIS_t*> first, second;
    int32_t motion, configuration;
    char rotary1, rotary2, head;
  };
  auto X = [] { return NewAxis('X', MACHINEAXIS_TRANSLATION, {1, 0, 0}); };
  auto Y = [] { return NewAxis('Y', MACHINEAXIS_TRANSLATION, {0, 1, 0}); };
  auto Z = [] { return NewAxis('Z', MACHINEAXIS_TRANSLATION, {0, 0, 1}); };
  auto R = [](char letter) { return NewAxis(letter, MACHINEAXIS_ROTATION); };
  auto holder = [] { return NewMark(true); };
  auto work = [] { return NewMark(false); };
  std::vector<Case> cases;
  // The configuration number depends on how many rotary axes there are. With two, 0 means both on
  // the tool's chain, 1 both on the workpiece's and 2 one on each; with one, 0 means the
  // workpiece's chain and 1 the tool's. Marks are not counted as motion axes.
  cases.push_back({{X(), Y(), Z(), holder()}, {R('A'), R('C'), work()}, 5, 1, 'A', 'C', 0});
  cases.push_back({{X(), Y(), Z(), R('B'), holder()}, {R('C'), work()}, 5, 2, 'C', 'B', 'B'});
  cases.push_back({{X(), Y(), Z(), R('C'), R('A'), holder()}, {work()}, 5, 0, 'C', 'A', 'A'});
  cases.push_back({{X(), Y(), Z(), holder()}, {R('A'), work()}, 4, 0, 'A', 0, 0});
  cases.push_back({{X(), Y(), Z(), R('A'), holder()}, {work()}, 4, 1, 'A', 0, 'A'});
  for (Case& c : cases) {
    CMachineModel model;
    for (MACHINEAXIS_t* axis : c.first) ASSERT_EQ(model.AddAxis(axis, MACHINECHAIN_FIRST), 0);
    for (MACHINEAXIS_t* axis : c.second) ASSERT_EQ(model.AddAxis(axis, MACHINECHAIN_SECOND), 0);
    EXPECT_EQ(model.CountMotionAxes(), c.motion);
    EXPECT_EQ(model.GetRotaryConfiguration(), c.configuration);
    // With one rotary axis on each chain, the workpiece's comes first: C is number 1 and B number
    // 2.
    const MACHINEAXIS_t* rotary1 = model.GetRotaryAxis(1);
    const MACHINEAXIS_t* rotary2 = model.GetRotaryAxis(2);
    EXPECT_EQ(rotary1 == nullptr ? 0 : rotary1->letter, c.rotary1);
    EXPECT_EQ(rotary2 == nullptr ? 0 : rotary2->letter, c.rotary2);
    // The head rotary is the one nearest the tool on its chain: A, not C, in the third case.
    const MACHINEAXIS_t* head = model.GetHeadRotary();
    EXPECT_EQ(head == nullptr ? 0 : head->letter, c.head);
    EXPECT_EQ(model.GetRotaryAxis(3), nullptr);
  }
}

TEST(MachineModel, TravelBoxFoldersScaleAndCopies) {
  CMachineModel model;
  MACHINEAXIS_t* x = NewAxis('x', MACHINEAXIS_TRANSLATION, {1, 0, 0});
  x->minValue = -5;
  MACHINEAXIS_t* y = NewAxis('Y', MACHINEAXIS_TRANSLATION, {0, 1, 0});
  y->minValue = -7;
  y->maxValue = 9;
  MACHINEAXIS_t* c = NewAxis('C', MACHINEAXIS_ROTATION);
  c->centreX = 2;
  c->maxValue = 360;
  ASSERT_EQ(model.AddAxis(x, MACHINECHAIN_FIRST), 0);
  ASSERT_EQ(model.AddAxis(y, MACHINECHAIN_FIRST), 0);
  ASSERT_EQ(model.AddAxis(c, MACHINECHAIN_SECOND), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(model.AddAxis(NewAxis('Z', MACHINEAXIS_TRANSLATION), 2), ERR_BAD_ARGUMENT);  // released
  EXPECT_EQ(model.AddAxis(nullptr, MACHINECHAIN_FIRST), ERR_BAD_ARGUMENT);
  BOX_t travel;
  model.GetTravelBox(&travel);
  EXPECT_EQ(travel.minX, -1000.0);  // a lowercase x does not count
  EXPECT_EQ(travel.minY, -7.0);
  EXPECT_EQ(travel.maxY, 9.0);
  EXPECT_EQ(travel.maxZ, 1000.0);
  MACHINECOMPONENT_t* part = nullptr;
  ASSERT_EQ(MachineComponentCreate(&part), 0);
  ASSERT_EQ(model.AddComponentToChain(part, MACHINECHAIN_SECOND), 0);
  model.SetFolder("/machines/m/");
  EXPECT_STREQ(c->folder, "/machines/m/");
  EXPECT_STREQ(part->folder, "/machines/m/");
  model.SetHousingColor(0.1, 0.2, 0.3, 1.0);
  // Scaling applies to lengths only: Y's limit goes from -7 to -14 and the centre from 2 to 4, but
  // a rotary limit is an angle and stays 360.
  model.Scale(2.0);
  EXPECT_EQ(y->minValue, -14.0);
  EXPECT_EQ(c->centreX, 4.0);
  EXPECT_EQ(c->maxValue, 360.0);
  // A copy has lists of its own over the same records.
  CMachineModel copy(model);
  EXPECT_EQ(copy.secondChain.size(), 1u);
  // The same pointer in both models, so a change made through one is seen through the other.
  EXPECT_EQ(copy.secondChain[0].get(), c);
  EXPECT_EQ(copy.FindAxis('Y'), y);
  EXPECT_EQ(copy.FindAxis('y'), nullptr);
  CMachineModel assigned;
  assigned = copy;
  // Two axes, x and Y: neither the refused Z nor the null pointer entered a chain.
  EXPECT_EQ(assigned.firstChain.size(), 2u);
  EXPECT_STREQ(assigned.folder, "/machines/m/");
}

TEST(MachineModel, WorkpieceFrameAndToolAxis) {
  CMachineModel model;
  MACHINEAXIS_t* table = NewAxis('C', MACHINEAXIS_ROTATION);
  table->currentValue = 90;
  MATRIX4_t tilt;
  Mat4Rotation(1, 0, 0, 90, &tilt);
  tilt.m[12] = 5;
  MACHINEAXIS_t* mark = nullptr;
  ASSERT_EQ(MachineAxisCreate(&mark), 0);
  MachineAxisSetTransform(mark, &tilt);
  ASSERT_EQ(model.AddAxis(table, MACHINECHAIN_SECOND), 0);
  ASSERT_EQ(model.AddAxis(mark, MACHINECHAIN_SECOND), 0);
  FRAME_t frame;
  model.GetWorkpieceFrame(&frame);
  EXPECT_EQ(frame.origin.x, 0.0);  // no workpiece chain: the identity frame
  EXPECT_EQ(frame.zAxis.z, 1.0);
  POINT3_t axis;
  model.GetWorkpieceToolAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
  mark->holdsWorkpiece = true;
  MATRIX4_t shown;
  Mat4Identity(&shown);
  model.GetWorkpieceTransform(&shown);
  // This is the mark's stored transform with its shift of 5, not the identity that the mark
  // contributes as an axis.
  EXPECT_EQ(shown.m[12], 5.0);
  model.GetWorkpieceToolAxis(&axis);
  // The tool axis is the third row of the mark's transform, taken exactly; the table's quarter
  // turn is not applied to it.
  EXPECT_NEAR(axis.y, tilt.m[9], 0);
  model.GetWorkpieceFrame(&frame);
  // The mark contributes the identity; the table's quarter turn remains.
  EXPECT_NEAR(frame.xAxis.y, 1.0, 1e-12);
  // The mark's shift of 5 would show up here if its transform entered the frame.
  EXPECT_NEAR(frame.origin.x, 0.0, 1e-12);
}

}  // namespace
