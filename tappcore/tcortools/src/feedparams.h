// The feeds-and-speeds block of a machining operation (a tool holds the same
// record inline). Operation files store it byte for byte, so its layout is
// fixed: 632 bytes, the fields at their byte offsets and the bytes between
// them kept as they are read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FEEDPARAMS_TEXT_SIZE = 32;

struct FEEDPARAMS_t {
  int32_t stamp;  // change stamp (UidGetNext)
  uint8_t reserved4[12];
  char16_t text1[FEEDPARAMS_TEXT_SIZE];
  uint8_t reserved80[8];
  char16_t text2[FEEDPARAMS_TEXT_SIZE];
  double spindleSpeed;  // rpm; below 0 counter-clockwise
  double maxSpindleSpeed;
  double plungeFeed;
  double approachFeed;
  double engageFeed;
  double cutFeed;
  double retractFeed;
  double departFeed;
  double transferFeed;
  int32_t transferAtRapid;  // the CL text writes RAPID instead of the transfer feed
  int32_t cssFlag;          // constant surface speed instead of rpm
  int32_t perRevFlag;       // feeds per revolution
  uint8_t reserved236[44];
  char16_t text3[FEEDPARAMS_TEXT_SIZE];
  uint8_t reserved344[28];
  int32_t spindleCcw;        // 1: spindle counter-clockwise
  double feedFactorPercent;  // FEEDFACTOR_CUT moves
  double firstCutPercent;    // the second feed-factor move kind
  int32_t coolant;           // 0 NONE, 1 FLOOD, 2 MIST, 3 THROUGH, 4 AIR
  uint8_t reserved396[220];
  double bottomCutPercent;  // CUT_BOTTOMZ moves
  uint8_t reserved624[8];
};

static_assert(sizeof(FEEDPARAMS_t) == 632);
static_assert(offsetof(FEEDPARAMS_t, text1) == 16);
static_assert(offsetof(FEEDPARAMS_t, reserved80) == 80);
static_assert(offsetof(FEEDPARAMS_t, text2) == 88);
static_assert(offsetof(FEEDPARAMS_t, spindleSpeed) == 152);
static_assert(offsetof(FEEDPARAMS_t, maxSpindleSpeed) == 160);
static_assert(offsetof(FEEDPARAMS_t, plungeFeed) == 168);
static_assert(offsetof(FEEDPARAMS_t, approachFeed) == 176);
static_assert(offsetof(FEEDPARAMS_t, engageFeed) == 184);
static_assert(offsetof(FEEDPARAMS_t, cutFeed) == 192);
static_assert(offsetof(FEEDPARAMS_t, retractFeed) == 200);
static_assert(offsetof(FEEDPARAMS_t, departFeed) == 208);
static_assert(offsetof(FEEDPARAMS_t, transferFeed) == 216);
static_assert(offsetof(FEEDPARAMS_t, transferAtRapid) == 224);
static_assert(offsetof(FEEDPARAMS_t, cssFlag) == 228);
static_assert(offsetof(FEEDPARAMS_t, perRevFlag) == 232);
static_assert(offsetof(FEEDPARAMS_t, text3) == 280);
static_assert(offsetof(FEEDPARAMS_t, spindleCcw) == 372);
static_assert(offsetof(FEEDPARAMS_t, feedFactorPercent) == 376);
static_assert(offsetof(FEEDPARAMS_t, firstCutPercent) == 384);
static_assert(offsetof(FEEDPARAMS_t, coolant) == 392);
static_assert(offsetof(FEEDPARAMS_t, bottomCutPercent) == 616);

// A new zeroed block into *out. 0; -2 for a null address; -7 (*out untouched).
[[nodiscard]] int32_t FeedParamsCreate(FEEDPARAMS_t** out);
// Frees the block and clears *feeds; null allowed.
void FeedParamsFree(FEEDPARAMS_t** feeds);
