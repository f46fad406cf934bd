/*
 * Checks the parsers that turn the comma-separated text of a post command into a plain struct. A
 * struct goes through its init call first, because a parser writes the fields its words name and
 * leaves the others alone; unnamed fields are therefore expected to hold their init values. The
 * helpers below bundle both steps for one text, while tests that need carried-over state make the
 * calls themselves.
 */
#include "postcommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"

namespace {

// Turns each char into one char16_t without decoding, so the texts must stay plain ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

COOLNTCMD_t Coolant(const std::string& text) {
  COOLNTCMD_t coolant;
  PostCmdInitCoolnt(&coolant);
  PostCmdParseCoolnt(Widen(text).c_str(), &coolant);
  return coolant;
}

// Starts at slot 0, where a leading number becomes the tool number. The parser moves the slot at
// keywords; its final value is dropped here.
LOADTLCMD_t Loadtl(const std::string& text) {
  LOADTLCMD_t load;
  PostCmdInitLoadtl(&load);
  int slot = 0;
  PostCmdParseLoadtl(Widen(text).c_str(), &load, &slot);
  return load;
}

SPINDLCMD_t Spindl(const std::string& text) {
  SPINDLCMD_t spindle;
  PostCmdInitSpindl(&spindle);
  PostCmdParseSpindl(Widen(text).c_str(), &spindle);
  return spindle;
}

}  // namespace

// Some fields get other values first, such as coolant value 3 or tool number 9, so that an init
// that skips them is noticed.
TEST(PostCmdInit, InitialValues) {
  COOLNTCMD_t coolant{COOLNT_AIR, POSTCMD_NEXT, 3};
  PostCmdInitCoolnt(&coolant);
  EXPECT_EQ(coolant.kind, COOLNT_NONE);
  EXPECT_EQ(coolant.timing, POSTCMD_NOW);
  EXPECT_EQ(coolant.value, 0);

  LOADTLCMD_t load{};
  load.toolNumber = 9;
  PostCmdInitLoadtl(&load);
  EXPECT_EQ(load.toolNumber, 0);
  EXPECT_EQ(load.state, 1);
  EXPECT_EQ(load.timing, POSTCMD_NEXT);
  EXPECT_EQ(load.manual, 2);

  UNITCMD_t unit{UNIT_MM, POSTCMD_NOW};
  PostCmdInitUnit(&unit);
  EXPECT_EQ(unit.unit, 0);
  EXPECT_EQ(unit.timing, POSTCMD_NEXT);

  SPINDLCMD_t spindle{};
  PostCmdInitSpindl(&spindle);
  EXPECT_EQ(spindle.mode, 7);
  EXPECT_EQ(spindle.state, 1);
  EXPECT_EQ(spindle.direction, SPINDL_CLW);
  EXPECT_EQ(spindle.speedType, SPINDL_RPM);
  EXPECT_EQ(spindle.speed, 0);

  FEDSETCMD_t fedset;
  fedset.feeds[FEDSET_CUT] = 4;
  fedset.unit[0] = u'X';
  PostCmdInitFedset(&fedset);
  EXPECT_EQ(fedset.feeds[FEDSET_CUT], 0);
  EXPECT_EQ(fedset.unit[0], 0);

  // A change of the struct's size stops the build here. The cutter test compares whole structs
  // byte by byte, so padding would matter there.
  static_assert(sizeof(CUTTERCMD_t) == 12 * sizeof(double));
}

TEST(PostCmdParseCoolnt, WholeUpperCaseWords) {
  struct Case {
    const char* text;
    int kind;
    int timing;
    double value;
  };
  // Words count by exact spelling, so lower case or a leading blank leaves COOLNT_NONE. A number
  // is different: it may have leading blanks and a tail, and 7.5xyz reads as 7.5.
  const std::vector<Case> cases = {
      {"FLOOD,NEXT", COOLNT_FLOOD, POSTCMD_NEXT, 0},
      // A blank after the comma makes the word no keyword.
      {"FLOOD, NEXT", COOLNT_FLOOD, POSTCMD_NOW, 0},
      {"2.5,MIST", COOLNT_MIST, POSTCMD_NOW, 2.5},
      // Only the first word is read as the value.
      {"MIST,2.5", COOLNT_MIST, POSTCMD_NOW, 0},
      {"THROUGH", COOLNT_THRU, POSTCMD_NOW, 0},
      {"THRU,NOW", COOLNT_THRU, POSTCMD_NOW, 0},
      {"TAP", COOLNT_TAP, POSTCMD_NOW, 0},
      {"AIR", COOLNT_AIR, POSTCMD_NOW, 0},
      {"ON", COOLNT_ON, POSTCMD_NOW, 0},
      {"OFF", COOLNT_OFF, POSTCMD_NOW, 0},
      {"flood", COOLNT_NONE, POSTCMD_NOW, 0},
      {" FLOOD", COOLNT_NONE, POSTCMD_NOW, 0},
      {"  7.5xyz,FLOOD", COOLNT_FLOOD, POSTCMD_NOW, 7.5},
      {"", COOLNT_NONE, POSTCMD_NOW, 0},
  };
  for (const Case& c : cases) {
    COOLNTCMD_t coolant = Coolant(c.text);
    EXPECT_EQ(coolant.kind, c.kind) << c.text;
    EXPECT_EQ(coolant.timing, c.timing) << c.text;
    EXPECT_EQ(coolant.value, c.value) << c.text;
  }
}

TEST(PostCmdParseLoadtl, ValueSlots) {
  // A keyword selects the slot for the number that follows: 5 lands in slot 0 as the tool number,
  // LENGTH takes 3.25 and ADJUST takes 7. NOW changes the timing, while state and manual keep
  // their init values.
  LOADTLCMD_t load = Loadtl("5,LENGTH,3.25,ADJUST,7,NOW");
  EXPECT_EQ(load.toolNumber, 5);
  EXPECT_EQ(load.length, 3.25);
  EXPECT_EQ(load.adjustRegister, 7);
  EXPECT_EQ(load.timing, POSTCMD_NOW);
  EXPECT_EQ(load.state, 1);
  EXPECT_EQ(load.manual, 2);

  // A second RADIUS keeps the older value: 0.5 moves to previousRadius and 0.25 becomes the
  // radius.
  load = Loadtl("3,RADIUS,0.5,RADIUS,0.25");
  EXPECT_EQ(load.toolNumber, 3);
  EXPECT_EQ(load.radius, 0.25);
  EXPECT_EQ(load.previousRadius, 0.5);

  load = Loadtl("12,OFF,MANUAL,NEXT");
  EXPECT_EQ(load.toolNumber, 12);
  EXPECT_EQ(load.state, 2);
  EXPECT_EQ(load.manual, 1);
  EXPECT_EQ(load.timing, POSTCMD_NEXT);

  // The slot stays: a second number overwrites the first.
  load = Loadtl("LENGTH,1.5,2.5");
  EXPECT_EQ(load.length, 2.5);

  // The caller's slot carries over from one text to the next.
  LOADTLCMD_t carried;
  PostCmdInitLoadtl(&carried);
  int slot = 0;
  // No init between the two calls: ADJUST leaves slot 2 behind, so the bare 9 fills adjustRegister
  // instead of replacing tool number 4.
  PostCmdParseLoadtl(u"4,ADJUST", &carried, &slot);
  EXPECT_EQ(slot, 2);
  PostCmdParseLoadtl(u"9", &carried, &slot);
  EXPECT_EQ(carried.toolNumber, 4);
  EXPECT_EQ(carried.adjustRegister, 9);
}

TEST(PostCmdParseUnit, UnitAfterKeyword) {
  struct Case {
    const char* text;
    int unit;
    int timing;
  };
  // A number in front of UNIT does not count, so 4,UNIT leaves 0, but NOW works on either side of
  // it.
  const std::vector<Case> cases = {
      {"UNIT,4,NOW", UNIT_MM, POSTCMD_NOW}, {"UNIT,1", UNIT_INCH, POSTCMD_NEXT},
      {"4,UNIT", 0, POSTCMD_NEXT},                                               // words before UNIT are ignored
      {"NOW,UNIT,4", UNIT_MM, POSTCMD_NOW}, {"UNIT, 4", UNIT_MM, POSTCMD_NEXT},  // numbers skip leading blanks
  };
  for (const Case& c : cases) {
    UNITCMD_t unit;
    PostCmdInitUnit(&unit);
    PostCmdParseUnit(Widen(c.text).c_str(), &unit);
    EXPECT_EQ(unit.unit, c.unit) << c.text;
    EXPECT_EQ(unit.timing, c.timing) << c.text;
  }
}

TEST(PostCmdParseSpindl, Cases) {
  // RPM selects mode 7, CSS mode 8 and SMM mode 9, and the next number is the speed. MAXRPM fills
  // maxSpeed without touching the 1200 already read; without it maxSpeed follows the speed, as the
  // next text shows.
  SPINDLCMD_t spindle = Spindl("RPM,1200,CLW,MAXRPM,3000");
  EXPECT_EQ(spindle.mode, 7);
  EXPECT_EQ(spindle.speedType, SPINDL_RPM);
  EXPECT_EQ(spindle.speed, 1200);
  EXPECT_EQ(spindle.direction, SPINDL_CLW);
  EXPECT_EQ(spindle.maxSpeed, 3000);

  spindle = Spindl("RPM,1200");
  EXPECT_EQ(spindle.maxSpeed, 1200);

  // After RPM the speed is read as an int; without a keyword as a double.
  EXPECT_EQ(Spindl("RPM,1200.7").speed, 1200);
  EXPECT_EQ(Spindl("1200.5").speed, 1200.5);

  spindle = Spindl("RANGE,HIGH");
  EXPECT_EQ(spindle.rangeValue, 0);
  EXPECT_EQ(Spindl("RANGE,2.5").rangeValue, 2.5);

  spindle = Spindl("CSS,200,CCLW");
  EXPECT_EQ(spindle.mode, 8);
  EXPECT_EQ(spindle.speedType, SPINDL_CSS);
  EXPECT_EQ(spindle.direction, SPINDL_CCLW);
  EXPECT_EQ(spindle.speed, 200);

  spindle = Spindl("SMM,,300");  // empty words are skipped
  EXPECT_EQ(spindle.mode, 9);
  EXPECT_EQ(spindle.speed, 300);

  // The number after OFF or LOCK has a field of its own, offValue or lockValue. ON after OFF is
  // still seen as a keyword, and the later word decides: state ends at 1.
  spindle = Spindl("OFF,5");
  EXPECT_EQ(spindle.state, 2);
  EXPECT_EQ(spindle.offValue, 5);
  spindle = Spindl("LOCK,90");
  EXPECT_EQ(spindle.state, 3);
  EXPECT_EQ(spindle.lockValue, 90);
  spindle = Spindl("OFF,ON");
  EXPECT_EQ(spindle.state, 1);
}

TEST(PostCmdParseTempre, Cases) {
  TEMPRECMD_t temperature;
  PostCmdInitTempre(&temperature);
  PostCmdParseTempre(u"BED,SET,60", &temperature);
  EXPECT_EQ(temperature.target, TEMPRE_BED);
  EXPECT_EQ(temperature.mode, TEMPRE_SET);
  EXPECT_EQ(temperature.temperature, 60);

  PostCmdInitTempre(&temperature);
  // Of two numbers the later one stays: 200 is overwritten by 210.
  PostCmdParseTempre(u"EXTRUDER,,WAIT,200,210", &temperature);
  EXPECT_EQ(temperature.target, TEMPRE_EXTRUDER);
  EXPECT_EQ(temperature.mode, TEMPRE_WAIT);
  EXPECT_EQ(temperature.temperature, 210);
}

TEST(PostCmdParseCutter, SevenNumbersOrNothing) {
  CUTTERCMD_t cutter;
  PostCmdInitCutter(&cutter);
  // The first number is a diameter and is halved, 10 to a radius of 5; the seventh is the height.
  PostCmdParseCutter(u"10,1,2,3,4,5,50", &cutter);
  EXPECT_EQ(cutter.radius, 5);
  EXPECT_EQ(cutter.second, 1);
  EXPECT_EQ(cutter.third, 2);
  EXPECT_EQ(cutter.fourth, 3);
  EXPECT_EQ(cutter.sixth, 5);  // the sixth number before the fifth
  EXPECT_EQ(cutter.fifth, 4);
  EXPECT_EQ(cutter.height, 50);

  // With fewer than seven numbers nothing is written, not even those that were read, so a caller
  // keeps the previous cutter.
  CUTTERCMD_t unchanged = cutter;
  PostCmdParseCutter(u"10,1,0", &cutter);
  EXPECT_EQ(std::memcmp(&cutter, &unchanged, sizeof cutter), 0);
  // Runs of separators count as one: six numbers only.
  PostCmdParseCutter(u"8,,1,2,3,4,5", &cutter);
  EXPECT_EQ(std::memcmp(&cutter, &unchanged, sizeof cutter), 0);
}

TEST(PostCmdParseTldata, FourIntsAndNoZOffset) {
  TLDATACMD_t data;
  PostCmdInitTldata(&data);
  PostCmdParseTldata(u"1,4,12,22,3.5", &data);
  EXPECT_EQ(data.first, 1);
  EXPECT_EQ(data.fluteCount, 4);
  EXPECT_EQ(data.adjustRegister, 12);
  EXPECT_EQ(data.cutcomRegister, 22);
  EXPECT_EQ(data.zOffset, 0);

  // Four numbers are too few, although the fifth one above was not stored either: the whole struct
  // stays as it was.
  TLDATACMD_t unchanged = data;
  PostCmdParseTldata(u"7,8,9,10", &data);
  EXPECT_EQ(std::memcmp(&data, &unchanged, sizeof data), 0);
}

TEST(PostCmdParseFedset, KindFeedAndUnit) {
  struct Case {
    const char* text;
    int kind;  // -1: no feed set
    double feed;
    const char* unit;
  };
  // A blank also ends the kind, as in PLUNGE 20, but stays part of the unit, as the third case
  // shows. An unknown kind such as SLOW sets no feed, yet its unit is stored.
  const std::vector<Case> cases = {
      {"CUT,150.5,IPM", FEDSET_CUT, 150.5, "IPM"},
      {"PLUNGE 20,MMPM", FEDSET_PLUNGE, 20, "MMPM"},
      {"TRANSFER, 300, IPM", FEDSET_TRANSFER, 300, " IPM"},
      {"SLOW,IPM", -1, 0, "IPM"},
      {"RETRACT", FEDSET_RETRACT, 0, ""},
  };
  for (const Case& c : cases) {
    FEDSETCMD_t fedset;
    PostCmdInitFedset(&fedset);
    PostCmdParseFedset(Widen(c.text).c_str(), &fedset);
    for (int k = 0; k < FEDSET_KIND_COUNT; ++k)
      EXPECT_EQ(fedset.feeds[k], k == c.kind ? c.feed : 0) << c.text << " kind " << k;
    EXPECT_EQ(std::u16string(fedset.unit), Widen(c.unit)) << c.text;
  }
}

TEST(PostCmdParseText, CopiesAreBounded) {
  PARTINFOCMD_t info;
  PostCmdInitPartInfo(&info);
  PostCmdParsePartno(u"P-100", &info);
  PostCmdParsePartnm(u"/parts/bracket.txp", &info);
  PostCmdParseMopnm(u"Rough", &info);
  EXPECT_EQ(std::u16string(info.partNumber), u"P-100");
  EXPECT_EQ(std::u16string(info.partName), u"/parts/bracket.txp");
  EXPECT_EQ(std::u16string(info.operationName), u"Rough");
  PostCmdParseMopnm(u"", &info);  // an empty text changes nothing
  EXPECT_EQ(std::u16string(info.operationName), u"Rough");

  const std::u16string longText(3000, u'a');
  // Eight spare places filled with # follow the real buffer size, so that a write past the end can
  // be seen. The text must be longer than POSTCMD_TEXT_SIZE for this to test the limit.
  std::vector<char16_t> pprint(POSTCMD_TEXT_SIZE + 8, u'#');
  PostCmdInitText(pprint.data());
  PostCmdParsePprint(longText.c_str(), pprint.data());
  EXPECT_EQ(std::u16string(pprint.data()), longText.substr(0, POSTCMD_TEXT_SIZE - 1));
  EXPECT_EQ(pprint[POSTCMD_TEXT_SIZE], u'#');
}

TEST(PostCmdParse, WordArrayFailureParsesNothing) {
  ScopedErrorRecorder errors;
  COOLNTCMD_t coolant;
  PostCmdInitCoolnt(&coolant);
  // 1 makes the first allocation fail, and 0 switches that off again ahead of the checks.
  AllocFailAt(1);
  PostCmdParseCoolnt(u"FLOOD,NEXT", &coolant);
  AllocFailAt(0);
  EXPECT_EQ(coolant.kind, COOLNT_NONE);
  EXPECT_EQ(coolant.timing, POSTCMD_NOW);
  // The parser passes the failure on with its own file.
  ASSERT_FALSE(errors.Records().empty());
  const ErrorRecord& last = errors.Records().back();
  EXPECT_EQ(last.code, ERR_OUT_OF_MEMORY);
  EXPECT_NE(std::string(last.sourceFile).find("postcommand"), std::string::npos);
}
