// Rewrites of definition block lines before they are written: the words a
// rotary, multi-axis or cycle block must leave out or keep alone. Each splits
// its line into tokens ("[...]"), each with the literal text in front of it,
// and rebuilds the line in place from the pieces it keeps, in order; the text
// after the last token is never kept. A null line is skipped.
#pragma once

struct POINT3_t;

// 4-axis lines: "[ROTATION_DIR]" always goes, with the text in front of it;
// about exactly X "[NEXT_Y]" goes, about exactly Y "[NEXT_X]", about exactly Z
// the rotary and rotation-feed words; an unchanged angle with modal angles
// (both flags non-zero) drops the rotary axis, angle and direction words.
void PostRewriteRotaryLine(int angleUnchanged, int angleModal, const POINT3_t* axis, char16_t* line);
// Multi-axis lines: with ignoreDirections the direction words go; with one
// rotation (twoRotations 0) the secondary axis words go.
void PostRewriteMultiAxisLine(int twoRotations, int ignoreDirections, char16_t* line);
// Keeps the delimiter, feed, motion-code and primary rotary words (the
// secondary ones too with withSecondary); other tokens go, their text stays.
void PostKeepRotaryMotionWords(int withSecondary, char16_t* line);
// Keeps the primary rotary words, the delimiter and the rotation feed; other
// tokens go, their text stays.
void PostKeepPrimaryRotaryWords(char16_t* line);
// About exactly X "[NEXT_Y]" goes, about exactly Y "[NEXT_X]", with the text
// in front of it.
void PostDropCrossAxisWord(const POINT3_t* axis, char16_t* line);
// Cycle position lines: the sequence words (without the text in front) and the
// X and Y words (with it) stay; everything else goes. Returns 0.
int PostKeepXYWords(char16_t* line);
// A line with "[FEEDRATE]" or "[FEEDRATE_BLK]" loses them together with the
// text in front of them (the address letter); a line without them stays as
// it is.
void PostDropFeedWords(char16_t* line);
