#include "mop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"

namespace {

TEST(Mop, ClassOfType) {
  struct Row {
    std::vector<int32_t> types;
    int32_t cls;
  };
  const Row rows[] = {
      {{1,  4,  10, 11, 20,  23,  30,  38,  40,  42,  45,  47,  50,  56, 60,
        65, 80, 85, 86, 102, 103, 105, 109, 111, 121, 123, 252, 257, 291},
       1},
      {{100, 110, 120, 130, 140, 160, 170, 180, 190, 200}, 2},
      {{101, 151, 152, 302}, 3},
      {{300, 301, 303, 304}, 4},
      {{401, 404, 409}, 5},
      {{0, 5, 9, 24, 39, 43, 57, 66, 104, 150, 250, 251, 258, 292, 305, 402, 403, 410, -1}, -1},
  };
  for (const Row& row : rows) {
    for (int32_t type : row.types) EXPECT_EQ(MopClassOfType(type), row.cls) << type;
  }
}

TEST(Mop, AxisGroupAndTypeClassOfAnOperation) {
  struct Row {
    std::vector<int32_t> types;
    int32_t group;
  };
  const Row rows[] = {
      {{1,  4,  10, 11, 20, 23,  30,  38,  40,  42,  45,  47,  50,  56,
        60, 65, 80, 85, 86, 100, 101, 110, 120, 130, 140, 151, 152, 291},
       0},
      {{102, 103, 105, 109, 111, 121, 123, 160, 170, 180, 190, 200, 252, 257}, 1},
      {{104, 150, 250, 251, 300, 302, 401, 0}, -1},
  };
  for (const Row& row : rows) {
    for (int32_t type : row.types) {
      MOP_t* op = nullptr;
      ASSERT_EQ(MopCreateEmpty(type, nullptr, &op), 0);
      EXPECT_EQ(MopGetAxisGroup(op), row.group) << type;
      EXPECT_EQ(MopGetTypeClass(op), MopClassOfType(type));
      MopFree(&op);
    }
  }
  EXPECT_EQ(MopGetAxisGroup(nullptr), -1);
  EXPECT_EQ(MopGetTypeClass(nullptr), -1);
}

TEST(Mop, CreateFillsAndFreeReleasesOwnedBlocks) {
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(31, u"Schruppen", &op), 0);
  EXPECT_EQ(std::u16string(op->name), u"Schruppen");
  EXPECT_EQ(op->type, 31);
  EXPECT_EQ(op->tool, nullptr);
  EXPECT_EQ(op->feeds, nullptr);
  EXPECT_EQ(op->toolpath, nullptr);
  MOP_t* second = nullptr;
  ASSERT_EQ(MopCreateEmpty(31, nullptr, &second), 0);
  EXPECT_GT(second->stamp, op->stamp);
  EXPECT_EQ(second->name[0], 0);
  // The owned blocks go with the operation (the leak checker watches).
  ASSERT_EQ(FeedParamsCreate(&op->feeds), 0);
  op->feeds->cutFeed = 1200;
  op->toolpath = ToolpathBuilder().Goto(1, 2, 3).Take().release();
  EXPECT_EQ(MopFree(&op), 0);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopFree(&second), 0);
  EXPECT_EQ(MopFree(&second), 0);
  EXPECT_EQ(MopFree(nullptr), 0);
}

TEST(Mop, LongNameIsCutAndFailuresHandOutNothing) {
  const std::u16string longName(400, u'x');
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, longName.c_str(), &op), 0);
  EXPECT_EQ(std::u16string(op->name).size(), 258u);
  MopFree(&op);
  ScopedErrorRecorder errors;
  MOP_t sentinel{};
  op = &sentinel;
  {
    AllocFault fault(1);
    EXPECT_EQ(MopCreateEmpty(1, u"A", &op), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopCreateEmpty(1, u"A", nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_OUT_OF_MEMORY, ERR_BAD_ARGUMENT}));
}

TEST(FeedParams, CreateZeroedAndFree) {
  FEEDPARAMS_t* feeds = nullptr;
  ASSERT_EQ(FeedParamsCreate(&feeds), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(feeds);
  for (size_t i = 0; i < sizeof(FEEDPARAMS_t); ++i) ASSERT_EQ(bytes[i], 0) << i;
  FeedParamsFree(&feeds);
  EXPECT_EQ(feeds, nullptr);
  FeedParamsFree(&feeds);
  ScopedErrorRecorder errors;
  {
    AllocFault fault(1);
    EXPECT_EQ(FeedParamsCreate(&feeds), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(feeds, nullptr);
}

}  // namespace
