/*
 * Checks the functions that rewrite a template line in place, dropping some bracketed tokens and
 * keeping others. Small factories bind the flags or the axis, so that different signatures become
 * one callable on a line buffer and a single table can drive them. A row holds the line before and
 * the exact text after, spaces included. A second test passes null lines and a null axis, where
 * the calls must return without rewriting.
 */
#include "postrewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mathutil.h"

namespace {

using Rewrite = std::function<void(char16_t*)>;

const POINT3_t kX{1, 0, 0};
const POINT3_t kY{0, 1, 0};
const POINT3_t kZ{0, 0, 1};
// The stray 1e-17 vanishes when the length is computed, which is still exactly 1, but the
// component is not zero. The case using it shows that the axis is compared exactly: the Y word
// stays.
const POINT3_t kNearlyX{1, 1e-17, 0};

// The lambda copies the pointer, not the point, so the axis must outlive the returned callable.
// The constants above do.
Rewrite Rotary(int unchanged, int modal, const POINT3_t* axis) {
  return [=](char16_t* line) { PostRewriteRotaryLine(unchanged, modal, axis, line); };
}

Rewrite MultiAxis(int twoRotations, int ignoreDirections) {
  return [=](char16_t* line) { PostRewriteMultiAxisLine(twoRotations, ignoreDirections, line); };
}

Rewrite KeepRotary(int withSecondary) {
  return [=](char16_t* line) { PostKeepRotaryMotionWords(withSecondary, line); };
}

Rewrite CrossAxis(const POINT3_t* axis) {
  return [=](char16_t* line) { PostDropCrossAxisWord(axis, line); };
}

// The whole remaining line is compared, so a lost space or a leftover semicolon fails the case.
struct RewriteCase {
  const char* name;
  Rewrite rewrite;
  std::u16string line;
  std::u16string expected;
};

// Ends in a semicolon that none of the texts expected from this line has: what follows the last
// kept token is cut off.
constexpr char16_t kRotaryLine[] =
    u"G01 X[NEXT_X] Y[NEXT_Y] Z[NEXT_Z] [ROTATION_AXIS][ANGLE] [ROTATION_DIR] "
    u"[FEEDRATE_CODE][ROTATION_FEEDVALUE];";

}  // namespace

TEST(PostRewrite, LinesKeepTheirPieces) {
  // Dropping works in two ways. The cross-axis rewrite takes the text in front along, so losing
  // the X word leaves a line that starts with the space before Y. The primary rotary rewrite takes
  // only the token, so F[FEEDRATE] leaves F.
  const std::vector<RewriteCase> cases = {
      {"4-axis about X: no Y word, no direction, no end text", Rotary(0, 0, &kX), kRotaryLine,
       u"G01 X[NEXT_X] Z[NEXT_Z] [ROTATION_AXIS][ANGLE] [FEEDRATE_CODE][ROTATION_FEEDVALUE]"},
      // The text in front of a dropped word goes with it, literal codes too.
      {"4-axis about Y: no X word", Rotary(0, 0, &kY), kRotaryLine,
       u" Y[NEXT_Y] Z[NEXT_Z] [ROTATION_AXIS][ANGLE] [FEEDRATE_CODE][ROTATION_FEEDVALUE]"},
      {"4-axis about Z: no rotary words", Rotary(0, 0, &kZ), kRotaryLine, u"G01 X[NEXT_X] Y[NEXT_Y] Z[NEXT_Z]"},
      {"4-axis about an axis only nearly X keeps Y", Rotary(0, 0, &kNearlyX), kRotaryLine,
       u"G01 X[NEXT_X] Y[NEXT_Y] Z[NEXT_Z] [ROTATION_AXIS][ANGLE] "
       u"[FEEDRATE_CODE][ROTATION_FEEDVALUE]"},
      {"unchanged angle, modal angles: the angle words go", Rotary(1, 1, &kX),
       u"G01 X[NEXT_X] A[ANGLE] B[ANGLE_2] [ROTATION_AXIS] F[ROTATION_FEEDVALUE]",
       u"G01 X[NEXT_X] F[ROTATION_FEEDVALUE]"},
      {"unchanged angle without modal angles keeps them", Rotary(1, 0, &kX), u"G01 X[NEXT_X] A[ANGLE] B[ANGLE_2]",
       u"G01 X[NEXT_X] A[ANGLE] B[ANGLE_2]"},
      {"a line without tokens becomes empty", Rotary(0, 0, &kX), u"M00 (STOP)", u""},
      {"one rotation: no secondary words", MultiAxis(0, 0),
       u"G01 A[ANGLE] B[ANGLE_SECONDARY] [ROTATION_AXIS_SECONDARY][ABS_ANGLE_SECONDARY] "
       u"C[ANGLE_2_SECONDARY] [ROTATION_DIR][ROTATION_DIR_SECONDARY] F[FEEDRATE]",
       u"G01 A[ANGLE] [ROTATION_DIR][ROTATION_DIR_SECONDARY] F[FEEDRATE]"},
      {"two rotations, directions ignored", MultiAxis(1, 1),
       u"G01 A[ANGLE] B[ANGLE_SECONDARY] [ROTATION_DIR] D[ROTATION_DIR_SECONDARY];",
       u"G01 A[ANGLE] B[ANGLE_SECONDARY]"},
      {"primary rotary words: the letters in front of dropped words stay", PostKeepPrimaryRotaryWords,
       u"X[NEXT_X] A[ANGLE] F[FEEDRATE]", u"X A[ANGLE] F"},
      {"rotary motion words without the secondary axis", KeepRotary(0),
       u"[G_CODE] X[NEXT_X] [ROTATION_AXIS][ANGLE] B[ANGLE_SECONDARY] [DELIMITER][LINEAR];",
       u"[G_CODE] X [ROTATION_AXIS][ANGLE] B [DELIMITER][LINEAR]"},
      {"rotary motion words with the secondary axis", KeepRotary(1),
       u"[G_CODE] X[NEXT_X] [ROTATION_AXIS][ANGLE] B[ANGLE_SECONDARY] [ABS_ANGLE]",
       u"[G_CODE] X [ROTATION_AXIS][ANGLE] B[ANGLE_SECONDARY] [ABS_ANGLE]"},
      {"cross-axis word about X", CrossAxis(&kX), u"X[NEXT_X] Y[NEXT_Y] A[ANGLE]", u"X[NEXT_X] A[ANGLE]"},
      {"cross-axis word about Y", CrossAxis(&kY), u"X[NEXT_X] Y[NEXT_Y] B[ANGLE]", u" Y[NEXT_Y] B[ANGLE]"},
      {"cross-axis word about Z: every word stays", CrossAxis(&kZ), u"X[NEXT_X] Y[NEXT_Y];", u"X[NEXT_X] Y[NEXT_Y]"},
      {"cycle position: sequence words bare, X and Y with their letters", [](char16_t* line) { PostKeepXYWords(line); },
       u"N[SEQ_PRECHAR][SEQNUM] G81 X[NEXT_X] Y[NEXT_NONMDL_Y] Z[NEXT_Z] R[CYCL_CLEAR] "
       u"F[FEEDRATE];",
       u"[SEQ_PRECHAR][SEQNUM] G81 X[NEXT_X] Y[NEXT_NONMDL_Y]"},
      {"feed words go with their letters", PostDropFeedWords,
       u"G81 X[NEXT_X] F[FEEDRATE] R[CYCL_CLEAR] [FEEDRATE_BLK];", u"G81 X[NEXT_X] R[CYCL_CLEAR]"},
      {"a line without feed words stays whole", PostDropFeedWords, u"G81 X[NEXT_X] R[CYCL_CLEAR];",
       u"G81 X[NEXT_X] R[CYCL_CLEAR];"},
      {"brackets without a closing one end the tokens", PostKeepPrimaryRotaryWords,
       u"A[ANGLE] [DELIMITER] [ROTATION_DIR", u"A[ANGLE] [DELIMITER]"},
  };
  for (const RewriteCase& c : cases) {
    // The rewrite edits its argument, so a case works on a copy and the table stays const.
    std::u16string buffer = c.line;
    c.rewrite(buffer.data());
    // Reading through c_str() stops at the first terminator. The string object keeps its old
    // length: M00 (STOP) ends as empty text in a buffer of ten characters, and comparing the
    // buffer itself would fail.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected) << c.name;
  }
}

// The calls without a checked result pass by returning at all.
TEST(PostRewrite, NullLinesAreSkipped) {
  PostRewriteRotaryLine(1, 1, &kX, nullptr);
  PostRewriteMultiAxisLine(0, 1, nullptr);
  PostKeepRotaryMotionWords(1, nullptr);
  PostKeepPrimaryRotaryWords(nullptr);
  PostDropCrossAxisWord(&kX, nullptr);
  EXPECT_EQ(PostKeepXYWords(nullptr), 0);
  PostDropFeedWords(nullptr);
  // About X this line would lose its Y word, so finding it whole shows that a null axis stops the
  // rewrite instead of standing for a default one.
  std::u16string line = u"X[NEXT_X] Y[NEXT_Y]";
  PostRewriteRotaryLine(0, 0, nullptr, line.data());
  EXPECT_EQ(std::u16string(line.c_str()), u"X[NEXT_X] Y[NEXT_Y]");
}
