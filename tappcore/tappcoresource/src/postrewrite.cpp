/*
 * Shortens definition block lines in place by deciding, token by token, what stays. The public
 * functions differ only in the rule they hand to RewriteLine, which does the splitting, rebuilding
 * and copying back. They keep no state between calls, so several rewrites can be applied to one
 * line in turn, each seeing what the last one left. Even a rule that keeps every token cuts the
 * text after the last one.
 */
#include "postrewrite.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "mathutil.h"
#include "post.h"

namespace {

using View = std::u16string_view;

// What a rewrite does with a token and the literal text in front of it.
enum class Piece { Keep, Drop, KeepText, KeepToken };

template <typename Decide>
void RewriteLine(char16_t* line, Decide decide) {
  if (line == nullptr) return;
  const size_t length = std::char_traits<char16_t>::length(line);
  // The split works on a copy, and no piece can be longer than the line, so buffers of length + 1
  // hold any piece with its terminator. The views below point into those buffers and stop at the
  // terminator; they must be appended before the next split overwrites them.
  std::u16string rest(line, length);
  std::u16string before(length + 1, u'\0');
  std::u16string token(length + 1, u'\0');
  std::u16string after(length + 1, u'\0');
  std::u16string rebuilt;
  while (PostSplitToken(rest.c_str(), u'[', u']', before.data(), token.data(), after.data()) == 1) {
    const View literal(before.c_str());
    const View word(token.c_str());
    const Piece piece = decide(word);
    if (piece == Piece::Keep || piece == Piece::KeepText) rebuilt.append(literal);
    if (piece == Piece::Keep || piece == Piece::KeepToken) rebuilt.append(word);
    rest.assign(after.c_str());
  }
  // Only ever shorter than the line: it fits where the line was.
  std::copy(rebuilt.begin(), rebuilt.end(), line);
  // With no token in the line, rebuilt is empty and the line becomes an empty string.
  line[rebuilt.size()] = 0;
}

bool IsOneOf(View token, std::initializer_list<View> words) {
  return std::find(words.begin(), words.end(), token) != words.end();
}

// The comparison has no tolerance: an axis of (-1, 0, 0) or (0.9999999, 0, 0) matches nothing, and
// the words that depend on the axis stay. A null axis matches nothing either.
bool IsExactly(const POINT3_t* axis, double x, double y, double z) {
  return axis != nullptr && axis->x == x && axis->y == y && axis->z == z;
}

}  // namespace

void PostRewriteRotaryLine(int angleUnchanged, int angleModal, const POINT3_t* axis, char16_t* line) {
  const bool aboutX = IsExactly(axis, 1, 0, 0);
  const bool aboutY = IsExactly(axis, 0, 1, 0);
  const bool aboutZ = IsExactly(axis, 0, 0, 1);
  const bool sameAngle = angleUnchanged != 0 && angleModal != 0;
  // The rules add up, and each dropped token takes its address letter along. About X,
  // "X[NEXT_X]Y[NEXT_Y]A[ANGLE]" becomes "X[NEXT_X]A[ANGLE]", and with an unchanged modal angle
  // "X[NEXT_X]".
  RewriteLine(line, [&](View token) {
    bool drop = token == u"[ROTATION_DIR]";
    drop = drop || (aboutX && token == u"[NEXT_Y]") || (aboutY && token == u"[NEXT_X]");
    // About the tool axis (Z) the rotary words mean nothing.
    drop = drop || (aboutZ && IsOneOf(token, {u"[ROTATION_AXIS]", u"[ANGLE]", u"[ANGLE_2]", u"[ROTATION_DIR]",
                                              u"[ROTATION_FEEDVALUE]", u"[FEEDRATE_CODE]"}));
    drop = drop || (sameAngle && IsOneOf(token, {u"[ROTATION_AXIS]", u"[ANGLE]", u"[ANGLE_2]"}));
    return drop ? Piece::Drop : Piece::Keep;
  });
}

void PostRewriteMultiAxisLine(int twoRotations, int ignoreDirections, char16_t* line) {
  RewriteLine(line, [&](View token) {
    bool drop = ignoreDirections != 0 && IsOneOf(token, {u"[ROTATION_DIR]", u"[ROTATION_DIR_SECONDARY]"});
    drop = drop || (twoRotations == 0 && IsOneOf(token, {u"[ROTATION_AXIS_SECONDARY]", u"[ANGLE_SECONDARY]",
                                                         u"[ANGLE_2_SECONDARY]", u"[ABS_ANGLE_SECONDARY]"}));
    return drop ? Piece::Drop : Piece::Keep;
  });
}

void PostKeepRotaryMotionWords(int withSecondary, char16_t* line) {
  RewriteLine(line, [&](View token) {
    bool keep =
        IsOneOf(token, {u"[DELIMITER]", u"[FEEDRATE_CODE]", u"[ROTATION_FEEDVALUE]", u"[ROTATION_AXIS]", u"[ANGLE]",
                        u"[ABS_ANGLE]", u"[ROTATION_DIR]", u"[ANGLE_2]", u"[LINEAR]", u"[RAPID]", u"[G_CODE]"});
    keep = keep || (withSecondary != 0 &&
                    IsOneOf(token, {u"[ROTATION_AXIS_SECONDARY]", u"[ANGLE_SECONDARY]", u"[ANGLE_2_SECONDARY]",
                                    u"[ABS_ANGLE_SECONDARY]", u"[ROTATION_DIR_SECONDARY]"}));
    return keep ? Piece::Keep : Piece::KeepText;
  });
}

// Narrower than PostKeepRotaryMotionWords: "[ABS_ANGLE]", "[LINEAR]", "[RAPID]" and "[G_CODE]" go
// here as well.
void PostKeepPrimaryRotaryWords(char16_t* line) {
  RewriteLine(line, [](View token) {
    const bool keep = IsOneOf(token, {u"[ROTATION_AXIS]", u"[DELIMITER]", u"[ROTATION_DIR]", u"[ANGLE]", u"[ANGLE_2]",
                                      u"[FEEDRATE_CODE]", u"[ROTATION_FEEDVALUE]"});
    return keep ? Piece::Keep : Piece::KeepText;
  });
}

void PostDropCrossAxisWord(const POINT3_t* axis, char16_t* line) {
  const bool aboutX = IsExactly(axis, 1, 0, 0);
  const bool aboutY = IsExactly(axis, 0, 1, 0);
  RewriteLine(line, [&](View token) {
    const bool drop = (aboutX && token == u"[NEXT_Y]") || (aboutY && token == u"[NEXT_X]");
    return drop ? Piece::Drop : Piece::Keep;
  });
}

int PostKeepXYWords(char16_t* line) {
  RewriteLine(line, [](View token) {
    // The text before a sequence word goes, but text before an X or Y word stays whatever it
    // holds: "N[SEQNUM] G81 X[NEXT_X]Z[NEXT_Z]" becomes "[SEQNUM] G81 X[NEXT_X]".
    if (IsOneOf(token, {u"[SEQ_PRECHAR]", u"[SEQNUM]"})) return Piece::KeepToken;
    if (IsOneOf(token, {u"[NEXT_X]", u"[NEXT_Y]", u"[NEXT_NONMDL_X]", u"[NEXT_NONMDL_Y]"})) return Piece::Keep;
    return Piece::Drop;
  });
  return 0;
}

void PostDropFeedWords(char16_t* line) {
  if (line == nullptr) return;
  const View text(line);
  // This return is needed for more than speed: RewriteLine would cut the text after the last token
  // even if it dropped nothing, so "X[NEXT_X] M8" would lose its " M8".
  if (text.find(u"[FEEDRATE]") == View::npos && text.find(u"[FEEDRATE_BLK]") == View::npos) return;
  RewriteLine(line, [](View token) {
    return IsOneOf(token, {u"[FEEDRATE]", u"[FEEDRATE_BLK]"}) ? Piece::Drop : Piece::Keep;
  });
}
