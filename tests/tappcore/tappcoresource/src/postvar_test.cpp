/*
 * Checks the variable index that a prepared post run hands to its handlers, and the small helpers
 * that read it. The first test looks up slot numbers in the index and compares the keyword of the
 * variable found there with the expected one, first for named slots and then for slots reached by
 * adding an offset. The second test calls the helpers for block kinds, tolerances, slot values,
 * unit scale and counting, with null arguments where they must cope with them. Both tests prepare
 * their own run from motion.spm, so a change one makes to its definition does not reach the other.
 */
#include "postvar.h"

#include <gtest/gtest.h>

#include <string>

#include "post_fixture.h"
#include "postexpand.h"
#include "postslot.h"
#include "pwr.h"

namespace {

// Turns each UTF-16 code unit into one char, which is right only for plain ASCII such as the
// keywords below. Its result is used for failure messages alone, never in a comparison.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// Every slot the handlers name reaches the variable of its keyword.
TEST(PostSlot, SlotsNameTheirVariables) {
  // The run owns the definition, table and index used here, so it has to stay alive until the last
  // lookup through run.Index().
  PostRun run(PostDataFile("motion.spm"));
  // A failed preparation ends the test here, before the loops below dereference entries of the
  // index.
  ASSERT_EQ(run.prepared, 0);
  // The keywords are compared whole, so brackets count: TRANS_ERROR and CYCL_TYPE stand without
  // them, [EOB] with them. A slot's name cannot hold the signs of its keyword, which is why
  // SLOT_CYCL_CLEAR_DEPTH pairs with [CYCL_CLEAR+DEPTH] and SLOT_CYCL_1_TPI with [CYCL_1/TPI]. A
  // new entry needs the keyword's exact spelling.
  const std::pair<int, const char16_t*> slots[] = {
      {SLOT_EOB, u"[EOB]"},
      {SLOT_SEQ_PRECHAR, u"[SEQ_PRECHAR]"},
      {SLOT_SEQNUM, u"[SEQNUM]"},
      {SLOT_DELIMITER, u"[DELIMITER]"},
      {SLOT_TRANS_ERROR, u"TRANS_ERROR"},
      {SLOT_TRANS_WARNING, u"TRANS_WARNING"},
      {SLOT_COMMENT, u"[COMMENT]"},
      {SLOT_FEEDRATE_BLK, u"[FEEDRATE_BLK]"},
      {SLOT_FEEDRATE, u"[FEEDRATE]"},
      {SLOT_FEEDRATE_CODE, u"[FEEDRATE_CODE]"},
      {SLOT_CLNT_CODE, u"[CLNT_CODE]"},
      {SLOT_COOLANT_MODE, u"COOLANT_MODE"},
      {SLOT_SPINDLE_BLK, u"[SPINDLE_BLK]"},
      {SLOT_SPINDLE_SPD, u"[SPINDLE_SPD]"},
      {SLOT_SPINDLE_ARC, u"[SPINDLE_ARC]"},
      {SLOT_LINEAR, u"[LINEAR]"},
      {SLOT_RAPID, u"[RAPID]"},
      {SLOT_G_CODE, u"[G_CODE]"},
      {SLOT_BEF_GCODE, u"BEF_GCODE"},
      {SLOT_BEF_URMODE, u"BEF_URMODE"},
      {SLOT_CYCL_INCR, u"[CYCL_INCR]"},
      {SLOT_CYCL_TYPE, u"CYCL_TYPE"},
      {SLOT_CYCL_CLEAR, u"[CYCL_CLEAR]"},
      {SLOT_CYCL_DEPTH, u"[CYCL_DEPTH]"},
      {SLOT_CYCL_NUM_STEPS, u"[CYCL_NUM_STEPS]"},
      {SLOT_TOOL_NUM, u"[TOOL_NUM]"},
      {SLOT_TOOL_LENGTH, u"[TOOL_LENGTH]"},
      {SLOT_TOOL_ZOFFSET, u"[TOOL_ZOFFSET]"},
      {SLOT_FLG_TLCHANGETIMES, u"FLG_TLCHANGETIMES"},
      {SLOT_CIR_PLANE, u"[CIR_PLANE]"},
      {SLOT_NEXT_I, u"[NEXT_I]"},
      {SLOT_NEXT_J, u"[NEXT_J]"},
      {SLOT_NEXT_K, u"[NEXT_K]"},
      {SLOT_NEXT_R, u"[NEXT_R]"},
      {SLOT_BEF_PMODE, u"BEF_PMODE"},
      {SLOT_START_X, u"[START_X]"},
      {SLOT_CURR_X, u"[CURR_X]"},
      {SLOT_NEXT_X, u"[NEXT_X]"},
      {SLOT_NEXT_Y, u"[NEXT_Y]"},
      {SLOT_NEXT_Z, u"[NEXT_Z]"},
      {SLOT_NEXT_NONMDL_X, u"[NEXT_NONMDL_X]"},
      {SLOT_NEXT_ABS_X, u"[NEXT_ABS_X]"},
      {SLOT_SCALE_FOR_UNITS, u"SCALE_FOR_UNITS"},
      {SLOT_PRE_LINE, u"PRE_LINE"},
      {SLOT_ROTATION_AXIS, u"[ROTATION_AXIS]"},
      {SLOT_ANGLE, u"[ANGLE]"},
      {SLOT_ROTATION_DIR, u"[ROTATION_DIR]"},
      {SLOT_ROTATION_FEEDVALUE, u"[ROTATION_FEEDVALUE]"},
      {SLOT_ABS_ANGLE, u"[ABS_ANGLE]"},
      {SLOT_PREV_I, u"[PREV_I]"},
      {SLOT_CENTER_X, u"[CENTER_X]"},
      {SLOT_PARTNUM, u"[PARTNUM]"},
      {SLOT_PARTNAME, u"[PARTNAME]"},
      {SLOT_ZFEEDRATE, u"[ZFEEDRATE]"},
      {SLOT_NEXT_NONMDL_L, u"[NEXT_NONMDL_L]"},
      {SLOT_NEXT_NONMDL_E, u"[NEXT_NONMDL_E]"},
      {SLOT_HELIX_RADIUS, u"[HELIX_RADIUS]"},
      {SLOT_HELIX_LEAD, u"[HELIX_LEAD]"},
      {SLOT_HELIX_NUM_REV, u"[HELIX_NUM_REV]"},
      {SLOT_HELIX_TOTAL_DEPTH, u"[HELIX_TOTAL_DEPTH]"},
      {SLOT_HELIX_ANGLE, u"[HELIX_ANGLE]"},
      {SLOT_SPIRAL_START_RADIUS, u"[SPIRAL_START_RADIUS]"},
      {SLOT_SPIRAL_END_RADIUS, u"[SPIRAL_END_RADIUS]"},
      {SLOT_SPIRAL_LEAD, u"[SPIRAL_LEAD]"},
      {SLOT_SPIRAL_NUM_REV, u"[SPIRAL_NUM_REV]"},
      {SLOT_SPIRAL_TOTAL_LENGTH, u"[SPIRAL_TOTAL_LENGTH]"},
      {SLOT_SPIRAL_ANGLE, u"[SPIRAL_ANGLE]"},
      {SLOT_STOCK_MIN_X, u"[STOCK_MIN_X]"},
      {SLOT_STOCK_MAX_X, u"[STOCK_MAX_X]"},
      {SLOT_STOCK_LENGTH_X, u"[STOCK_LENGTH_X]"},
      {SLOT_PLUNGE_FEED, u"[PLUNGE_FEED]"},
      {SLOT_TOOL_CHG_PT_X, u"[TOOL_CHG_PT_X]"},
      {SLOT_FEEDRATE_UNITS_CODE, u"[FEEDRATE_UNITS_CODE]"},
      {SLOT_ROTATION_AXIS_SECONDARY, u"[ROTATION_AXIS_SECONDARY]"},
      {SLOT_ROTATION_DIR_SECONDARY, u"[ROTATION_DIR_SECONDARY]"},
      {SLOT_ABS_ANGLE_SECONDARY, u"[ABS_ANGLE_SECONDARY]"},
      {SLOT_ANGLE_SECONDARY, u"[ANGLE_SECONDARY]"},
      {SLOT_NEXT_NONMDL_R, u"[NEXT_NONMDL_R]"},
      {SLOT_WORK_OFFSET_PREFIX, u"[WORK_OFFSET_PREFIX]"},
      {SLOT_WORK_OFFSET_NUM, u"[WORK_OFFSET_NUM]"},
      {SLOT_NEXT_NONMDL_I, u"[NEXT_NONMDL_I]"},
      {SLOT_TOOL_NAME, u"[TOOL_NAME]"},
      {SLOT_TIME_STAMP, u"[TIME_STAMP]"},
      {SLOT_EXTRUSION_BLK, u"[EXTRUSION_BLK]"},
      {SLOT_EXTRUSION, u"[EXTRUSION]"},
      {SLOT_TEMPERATURE_SET_BLK, u"[TEMPERATURE_SET_BLK]"},
      {SLOT_TEMPERATURE_WAIT_BLK, u"[TEMPERATURE_WAIT_BLK]"},
      {SLOT_INV_TIME_FEEDRATE_ON, u"[INV_TIME_FEEDRATE_ON]"},
      {SLOT_INV_TIME_FEEDRATE_OFF, u"[INV_TIME_FEEDRATE_OFF]"},
      {SLOT_INV_TIME_FEEDRATE_FLAG, u"[INV_TIME_FEEDRATE_FLAG]"},
      {SLOT_STEP_NEXT_X, u"[STEP_NEXT_X]"},
      {SLOT_STEP_NEXT_Y, u"[STEP_NEXT_Y]"},
      {SLOT_STEP_NEXT_Z, u"[STEP_NEXT_Z]"},
      {SLOT_STEP_START_DEPTH, u"[STEP_START_DEPTH]"},
      {SLOT_NEXT_TOOL_NAME, u"[NEXT_TOOL_NAME]"},
      {SLOT_START_X_WCS, u"[START_X_WCS]"},
      {SLOT_CURR_X_WCS, u"[CURR_X_WCS]"},
      {SLOT_NEXT_X_WCS, u"[NEXT_X_WCS]"},
      {SLOT_NEXT_Y_WCS, u"[NEXT_Y_WCS]"},
      {SLOT_NEXT_Z_WCS, u"[NEXT_Z_WCS]"},
      {SLOT_NEXT_NONMDL_X_WCS, u"[NEXT_NONMDL_X_WCS]"},
      {SLOT_NEXT_ABS_X_WCS, u"[NEXT_ABS_X_WCS]"},
      {SLOT_TOOLPATH_MIN_Z, u"[TOOLPATH_MIN_Z]"},
      {SLOT_TOOLPATH_MAX_Z, u"[TOOLPATH_MAX_Z]"},
      {SLOT_WORK_OFFSET_CODE, u"[WORK_OFFSET_CODE]"},
      {SLOT_SETUP_X, u"[SETUP_X]"},
      {SLOT_SETUP_XAXIS_X, u"[SETUP_XAXIS_X]"},
      {SLOT_SETUP_NAME, u"[SETUP_NAME]"},
      {SLOT_CUT_MOTION_START_BLK, u"[CUT_MOTION_START_BLK]"},
      {SLOT_CUT_MOTION_END_BLK, u"[CUT_MOTION_END_BLK]"},
      {SLOT_PROGRAM_START_BLK, u"[PROGRAM_START_BLK]"},
      {SLOT_PROGRAM_END_BLK, u"[PROGRAM_END_BLK]"},
      {SLOT_ANGLE_ROLL, u"[ANGLE_ROLL]"},
      {SLOT_ANGLE_PITCH, u"[ANGLE_PITCH]"},
      {SLOT_ANGLE_YAW, u"[ANGLE_YAW]"},
      {SLOT_TOOLPATH_MIN_X, u"[TOOLPATH_MIN_X]"},
      {SLOT_TOOLPATH_MAX_X, u"[TOOLPATH_MAX_X]"},
      {SLOT_TOOLPATH_MIN_Y, u"[TOOLPATH_MIN_Y]"},
      {SLOT_TOOLPATH_MAX_Y, u"[TOOLPATH_MAX_Y]"},
      {SLOT_ANGLE_2, u"[ANGLE_2]"},
      {SLOT_ANGLE_2_SECONDARY, u"[ANGLE_2_SECONDARY]"},
      {SLOT_CYCL_CODE, u"[CYCL_CODE]"},
      {SLOT_CYCL_CLEAR_DEPTH, u"[CYCL_CLEAR+DEPTH]"},
      {SLOT_CYCL_IPM, u"[CYCL_IPM]"},
      {SLOT_CYCL_IPR, u"[CYCL_IPR]"},
      {SLOT_CYCL_TPI, u"[CYCL_TPI]"},
      {SLOT_CYCL_1_TPI, u"[CYCL_1/TPI]"},
      {SLOT_CYCL_SCALED_DWELL, u"[CYCL_SCALED_DWELL]"},
      {SLOT_CYCL_DWELL, u"[CYCL_DWELL]"},
      {SLOT_CYCL_ORIENT, u"[CYCL_ORIENT]"},
      {SLOT_CYCL_Z_PLUS_CLEAR, u"[CYCL_Z+CLEAR]"},
      {SLOT_CYCL_CSINK_DEPTH, u"[CYCL_CSINK_DEPTH]"},
      {SLOT_CYCL_CSINK_DEPTH_PLUS_CLEAR, u"[CYCL_CSINK_DEPTH+CLEAR]"},
      {SLOT_CYCL_Z_MINUS_DEPTH, u"[CYCL_Z-DEPTH]"},
      {SLOT_CYCL_Z_PLUS_DEPTH, u"[CYCL_Z+DEPTH]"},
      {SLOT_CYCL_NEG_CLEAR_DEPTH, u"[CYCL_NEG_CLEAR+DEPTH]"},
      {SLOT_CYCL_Z_PLUS_DEPTH_CLEAR, u"[CYCL_Z+DEPTH+CLEAR]"},
      {SLOT_CYCL_TLANGL, u"CYCL_TLANGL"},
      {SLOT_CYCL_DIA, u"CYCL_DIA"},
      {SLOT_CYCL_CLEAR_PLUS_INCR, u"[CYCL_CLEAR+INCR]"},
      {SLOT_FIRST_TOOL_NUM, u"[FIRST_TOOL_NUM]"},
      {SLOT_THREAD_DEPTH, u"[THREAD_DEPTH]"},
      {SLOT_THREAD_FIRST_DEPTH, u"[THREAD_FIRST_DEPTH]"},
      {SLOT_THREAD_MIN_DEPTH, u"[THREAD_MIN_DEPTH]"},
      {SLOT_THREAD_MAJOR_DIA, u"[THREAD_MAJOR_DIA]"},
      {SLOT_THREAD_MINOR_DIA, u"[THREAD_MINOR_DIA]"},
      {SLOT_THREAD_ANGLE, u"[THREAD_ANGLE]"},
      {SLOT_THREAD_PITCH, u"[THREAD_PITCH]"},
      {SLOT_THREAD_TAPER, u"[THREAD_TAPER]"},
      {SLOT_THREAD_LENGTH, u"[THREAD_LENGTH]"},
      {SLOT_THREAD_DIR, u"[THREAD_DIR]"},
      {SLOT_THREAD_FINISH_STOCK, u"[THREAD_FINISH_STOCK]"},
      {SLOT_THREAD_FINISH_NUMCUTS, u"[THREAD_FINISH_NUMCUTS]"},
      {SLOT_THREAD_INFEED_TYPE, u"[THREAD_INFEED_TYPE]"},
      {SLOT_THREAD_FINISH_Z, u"[THREAD_FINISH_Z]"},
      {SLOT_THREAD_PULL_OUT_DIST, u"[THREAD_PULL_OUT_DIST]"},
      {SLOT_CYCL_Z, u"[CYCL_Z]"},
      {SLOT_MOP_TOOLPATH_MIN_Z, u"[MOP_TOOLPATH_MIN_Z]"},
      {SLOT_MOP_TOOLPATH_MAX_Z, u"[MOP_TOOLPATH_MAX_Z]"},
  };
  // The structured binding takes the slot number and the expected keyword out of each pair without
  // copying it.
  for (const auto& [slot, keyword] : slots) {
    // ASSERT rather than EXPECT, because the next line reads through the pointer. The first empty
    // slot therefore ends the test, and the message names the keyword that was not found.
    ASSERT_NE(run.Index()[slot], nullptr) << Narrow(keyword);
    // Building a u16string makes this a comparison of the characters; two bare pointers would
    // compare addresses. A wrong keyword prints its slot number and the loop goes on, so one run
    // shows all slots that are shifted.
    EXPECT_EQ(std::u16string(run.Index()[slot]->Keyword), keyword) << slot;
  }
  // The handlers reach the Y and Z members of a triple from the X member.
  const std::pair<int, const char16_t*> triples[] = {
      {SLOT_START_X + 2, u"[START_Z]"},
      {SLOT_CURR_X + 1, u"[CURR_Y]"},
      {SLOT_NEXT_NONMDL_X + 2, u"[NEXT_NONMDL_Z]"},
      {SLOT_NEXT_ABS_X + 1, u"[NEXT_ABS_Y]"},
      {SLOT_START_X_WCS + 2, u"[START_Z_WCS]"},
      {SLOT_CURR_X_WCS + 1, u"[CURR_Y_WCS]"},
      {SLOT_NEXT_X_WCS + 2, u"[NEXT_Z_WCS]"},
      {SLOT_NEXT_NONMDL_X_WCS + 1, u"[NEXT_NONMDL_Y_WCS]"},
      {SLOT_NEXT_ABS_X_WCS + 2, u"[NEXT_ABS_Z_WCS]"},
      {SLOT_PREV_I + 2, u"[PREV_K]"},
      {SLOT_CENTER_X + 2, u"[CENTER_Z]"},
      {SLOT_NEXT_NONMDL_I + 2, u"[NEXT_NONMDL_K]"},
      {SLOT_STOCK_MIN_X + 2, u"[STOCK_MIN_Z]"},
      {SLOT_STOCK_MAX_X + 1, u"[STOCK_MAX_Y]"},
      {SLOT_STOCK_LENGTH_X + 2, u"[STOCK_LENGTH_Z]"},
      {SLOT_PLUNGE_FEED + 6, u"[RAPID_FEED]"},
      {SLOT_TOOL_CHG_PT_X + 2, u"[TOOL_CHG_PT_Z]"},
      {SLOT_SETUP_X + 2, u"[SETUP_Z]"},
      {SLOT_SETUP_XAXIS_X + 8, u"[SETUP_ZAXIS_Z]"},
  };
  // These sums hold only while the members of a group keep consecutive slots in X, Y, Z order:
  // SLOT_START_X + 1 is Y and + 2 is Z. The longer groups work the same way. SLOT_SETUP_XAXIS_X +
  // 8 is two axes of three members each plus 2, the Z member of the third axis, and
  // SLOT_PLUNGE_FEED + 6 must land on [RAPID_FEED]. Inserting or reordering a slot inside a group
  // breaks handlers that add offsets, even if the first member still resolves.
  for (const auto& [slot, keyword] : triples) {
    // An offset that lands on an unfilled slot stops the test here, before the null pointer is
    // read.
    ASSERT_NE(run.Index()[slot], nullptr) << Narrow(keyword);
    EXPECT_EQ(std::u16string(run.Index()[slot]->Keyword), keyword);
  }
}

// Each helper is called directly on the run's definition or index, with no block written. The
// order matters in one place: the kinds without a sequence number must be read before the flag is
// switched on.
TEST(PostVar, KindsTolerancesAndCounts) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // As loaded, the definition asks for no sequence numbers, so the two kinds differ only in the
  // end of block.
  EXPECT_EQ(PostKindWithEob(*run.Def()), BLOCK_EOB);
  EXPECT_EQ(PostKindWithoutEob(*run.Def()), BLOCK_PLAIN);
  // The flag is changed in the loaded definition without preparing the run again. Both helpers
  // must read it at each call, and the same two calls now give the numbered kinds.
  run.Def()->GENERAL_UseSequencNo = 1;
  EXPECT_EQ(PostKindWithEob(*run.Def()), BLOCK_SEQ_EOB);
  EXPECT_EQ(PostKindWithoutEob(*run.Def()), BLOCK_SEQ);
  // The tolerance is a tenth of the last decimal place written: 3 places give 0.001 / 10 = 1e-4,
  // and 0 places give 1 / 10 = 0.1. A change smaller than that cannot be relied on to show in the
  // output.
  EXPECT_DOUBLE_EQ(PostChangeTolerance(3), 1e-4);
  EXPECT_DOUBLE_EQ(PostChangeTolerance(0), 0.1);
  EXPECT_TRUE(PostIndexBuilt(run.Index()));
  // A null index counts as not built, so callers may ask before they have one.
  EXPECT_FALSE(PostIndexBuilt(nullptr));
  // With no index to read, the third argument comes back unchanged as the fallback, so an exact
  // comparison is fine here.
  EXPECT_EQ(PostSlotValue(nullptr, SLOT_FEEDRATE, 4.5), 4.5);
  // The freshly prepared run scales by exactly 1.0, which means lengths pass through unaltered.
  EXPECT_EQ(PostUnitScale(run.Index()), 1.0);
  // Two counts on the same variable must add up to 2, and the null call after them must neither
  // crash nor alter the total.
  PostVarCount(run.Var(u"TRANS_WARNING"));
  PostVarCount(run.Var(u"TRANS_WARNING"));
  PostVarCount(nullptr);
  EXPECT_EQ(run.Var(u"TRANS_WARNING")->IntValue, 2);
}
