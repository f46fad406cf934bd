#include "attachform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

bool operator==(const AttachRect_t& a, const AttachRect_t& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

AttachRect_t RectOf(const CAttachForm& form, int32_t id) {
  AttachRect_t rect{-1, -1, -1, -1};
  EXPECT_TRUE(form.GetControlRect(id, rect));
  return rect;
}

// A 400x300 form with one control at 10,20 - 110,50.
struct Case {
  const char* name;
  std::vector<int32_t> pairs;
  int32_t newWidth, newHeight;
  AttachRect_t expected;
};

TEST(AttachForm, SingleControlLayouts) {
  const std::vector<Case> cases = {
      {"all free never moves", {}, 800, 600, {10, 20, 110, 50}},
      {"left and right to the form stretch",
       {ATTR_LEFT_KIND, ATTACH_FORM, ATTR_RIGHT_KIND, ATTACH_FORM},
       500,
       300,
       {10, 20, 210, 50}},
      {"right only keeps width and right distance", {ATTR_RIGHT_KIND, ATTACH_FORM}, 500, 300, {110, 20, 210, 50}},
      {"bottom to the form moves down with the height", {ATTR_BOTTOM_KIND, ATTACH_FORM}, 400, 400, {10, 120, 110, 150}},
      {"given offsets win over the present place",
       {ATTR_LEFT_KIND, ATTACH_FORM, ATTR_LEFT_OFFSET, 5, ATTR_RIGHT_KIND, ATTACH_FORM, ATTR_RIGHT_OFFSET, 5},
       400,
       300,
       {5, 20, 395, 50}},
      {"opposite form: left measured from the right side",
       {ATTR_LEFT_KIND, ATTACH_OPPOSITE_FORM},
       500,
       300,
       {110, 20, 210, 50}},
      {"form fraction on the left at 50",
       {ATTR_LEFT_KIND, ATTACH_FORM_FRACTION, ATTR_LEFT_FRACTION, 50},
       600,
       300,
       {110, 20, 210, 50}},
      {"form fraction on the right keeps its edge at first and follows the width",
       {ATTR_RIGHT_KIND, ATTACH_FORM_FRACTION, ATTR_RIGHT_FRACTION, 25},
       800,
       300,
       {110, 20, 210, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAttachForm form;
    form.m_nWidth = 400;
    form.m_nHeight = 300;
    ASSERT_TRUE(form.SetControlRect(7, {10, 20, 110, 50}));
    if (!c.pairs.empty()) {
      ASSERT_TRUE(form.AttachPairs(7, c.pairs.data(), static_cast<int32_t>(c.pairs.size() / 2)));
    }
    ASSERT_TRUE(form.Prepare());
    const bool offsetsGiven = std::find(c.pairs.begin(), c.pairs.end(), ATTR_LEFT_OFFSET) != c.pairs.end();
    if (!offsetsGiven) {
      EXPECT_TRUE(RectOf(form, 7) == (AttachRect_t{10, 20, 110, 50})) << "moved at preparation";
    }
    ASSERT_TRUE(form.Layout(c.newWidth, c.newHeight));
    const AttachRect_t got = RectOf(form, 7);
    EXPECT_TRUE(got == c.expected) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

TEST(AttachForm, ControlsFollowTheirReferences) {
  CAttachForm form;
  form.m_nWidth = 400;
  form.m_nHeight = 300;
  // An edit stretching with the form, a button to its right, a label aligned
  // with the edit's left and a bar half as wide as the edit.
  form.SetControlRect(1, {10, 10, 300, 30});
  form.SetControlRect(2, {310, 10, 390, 30});
  form.SetControlRect(3, {10, 40, 100, 60});
  form.SetControlRect(4, {0, 70, 145, 80});
  ASSERT_TRUE(form.Attach(2, ATTR_RIGHT_KIND, ATTACH_FORM, ATTR_LEFT_KIND, ATTACH_FREE, ATTR_END));
  ASSERT_TRUE(
      form.Attach(1, ATTR_LEFT_KIND, ATTACH_FORM, ATTR_RIGHT_KIND, ATTACH_ADJACENT, ATTR_RIGHT_CONTROL, 2, ATTR_END));
  ASSERT_TRUE(form.Attach(3, ATTR_LEFT_KIND, ATTACH_ALIGNED, ATTR_LEFT_CONTROL, 1, ATTR_END));
  ASSERT_TRUE(form.Attach(4, ATTR_RIGHT_KIND, ATTACH_CONTROL_FRACTION, ATTR_RIGHT_FRACTION, 50, ATTR_RIGHT_CONTROL, 1,
                          ATTR_LEFT_KIND, ATTACH_FORM, ATTR_END));
  ASSERT_TRUE(form.Prepare());
  EXPECT_TRUE(RectOf(form, 4) == (AttachRect_t{0, 70, 145, 80}));
  ASSERT_TRUE(form.Layout(600, 300));
  EXPECT_TRUE(RectOf(form, 2) == (AttachRect_t{510, 10, 590, 30}));
  EXPECT_TRUE(RectOf(form, 1) == (AttachRect_t{10, 10, 500, 30}));
  EXPECT_TRUE(RectOf(form, 3) == (AttachRect_t{10, 40, 100, 60}));
  // Half of the edit's width 490, measured from the form's origin.
  EXPECT_TRUE(RectOf(form, 4) == (AttachRect_t{0, 70, 245, 80}));
}

TEST(AttachForm, FailuresAndTheirEffects) {
  CAttachForm form;
  form.m_nWidth = 200;
  form.m_nHeight = 100;
  form.SetControlRect(1, {0, 0, 50, 20});
  form.SetControlRect(2, {60, 0, 110, 20});
  EXPECT_FALSE(form.Layout(300, 100)) << "layout before preparation";

  // A cycle of facing edges cannot be solved.
  ASSERT_TRUE(
      form.Attach(1, ATTR_RIGHT_KIND, ATTACH_ADJACENT, ATTR_RIGHT_CONTROL, 2, ATTR_LEFT_KIND, ATTACH_FREE, ATTR_END));
  ASSERT_TRUE(form.Attach(2, ATTR_LEFT_KIND, ATTACH_ADJACENT, ATTR_LEFT_CONTROL, 1, ATTR_END));
  EXPECT_FALSE(form.Prepare());
  EXPECT_EQ(form.m_bPrepared, 0);

  // A bad code removes the record even when it had attachments.
  EXPECT_FALSE(form.Attach(2, 17, 1, ATTR_END));
  EXPECT_EQ(form.FindRecord(2), -1);
  EXPECT_EQ(form.m_nRecords, 1);
  // An edge that refers to a control without naming it fails too.
  EXPECT_FALSE(form.Attach(1, ATTR_TOP_KIND, ATTACH_ALIGNED, ATTR_END));
  EXPECT_EQ(form.m_nRecords, 0);

  EXPECT_TRUE(form.Detach(99));
  EXPECT_EQ(form.m_nRecords, 0);
  EXPECT_TRUE(form.Attach(5, ATTR_END)) << "an empty list does nothing";
  EXPECT_EQ(form.m_nRecords, 0);

  // A reference to a control without a record fails preparation.
  form.SetControlRect(3, {0, 0, 10, 10});
  ASSERT_TRUE(form.Attach(3, ATTR_TOP_KIND, ATTACH_ALIGNED, ATTR_TOP_CONTROL, 42, ATTR_END));
  EXPECT_FALSE(form.Prepare());
  // A kind outside 0 to 6 cannot be solved.
  ASSERT_TRUE(form.Attach(3, ATTR_TOP_KIND, 9, ATTR_END));
  EXPECT_FALSE(form.Prepare());
}

TEST(AttachForm, LaterCallForgetsOffsetsNotNamedAgain) {
  CAttachForm form;
  form.m_nWidth = 200;
  form.m_nHeight = 100;
  form.SetControlRect(1, {20, 0, 50, 20});
  ASSERT_TRUE(form.Attach(1, ATTR_LEFT_KIND, ATTACH_FORM, ATTR_LEFT_OFFSET, 5, ATTR_END));
  ASSERT_TRUE(form.Attach(1, ATTR_RIGHT_KIND, ATTACH_FREE, ATTR_END));
  ASSERT_TRUE(form.Prepare());
  EXPECT_TRUE(RectOf(form, 1) == (AttachRect_t{20, 0, 50, 20}));
}

// Seeded random forms whose references point only at earlier controls: after
// preparation nothing moves, and a layout at another size followed by one at
// the first size gives back every rectangle.
TEST(AttachForm, RandomFormsKeepPlaceAndComeBack) {
  std::mt19937 rng(20261212);
  for (int trial = 0; trial < 300; ++trial) {
    CAttachForm form;
    form.m_nWidth = 640;
    form.m_nHeight = 480;
    const int count = 1 + static_cast<int>(rng() % 8);
    std::vector<AttachRect_t> start;
    for (int id = 1; id <= count; ++id) {
      const int32_t l = rng() % 500, t = rng() % 400;
      const AttachRect_t rect{l, t, l + 1 + static_cast<int32_t>(rng() % 100),
                              t + 1 + static_cast<int32_t>(rng() % 60)};
      start.push_back(rect);
      form.SetControlRect(id, rect);
      std::vector<int32_t> pairs;
      for (int edge = 0; edge < 4; ++edge) {
        int32_t kind = rng() % 7;
        if (id == 1 && (kind == 2 || kind == 4 || kind == 6)) kind = 1;
        pairs.insert(pairs.end(),
                     {ATTR_TOP_KIND + edge, kind, ATTR_TOP_FRACTION + edge, static_cast<int32_t>(rng() % 101)});
        if (kind == 2 || kind == 4 || kind == 6)
          pairs.insert(pairs.end(), {ATTR_TOP_CONTROL + edge, 1 + static_cast<int32_t>(rng() % (id - 1))});
      }
      // Opposite edges both free on one axis but not the other are fine; a
      // cycle inside one control (top free, bottom free) is the free axis.
      ASSERT_TRUE(form.AttachPairs(id, pairs.data(), static_cast<int32_t>(pairs.size() / 2)));
    }
    ASSERT_TRUE(form.Prepare()) << "trial " << trial;
    for (int id = 1; id <= count; ++id)
      ASSERT_TRUE(RectOf(form, id) == start[id - 1]) << "trial " << trial << " control " << id;
    ASSERT_TRUE(form.Layout(900, 700));
    ASSERT_TRUE(form.Layout(640, 480));
    for (int id = 1; id <= count; ++id)
      ASSERT_TRUE(RectOf(form, id) == start[id - 1]) << "trial " << trial << " control " << id;
  }
}

}  // namespace
