// 4-axis wrap jobs and GOTO5AX positions posted from CL text: turns of the
// rotary axis alone, rotation records, the resolution of the angle test,
// restricted angles and modal angles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "post_fixture.h"
#include "pwr.h"
#include "scoped_env.h"

namespace {

// A wrap job about X through the origin.
const char kAboutX[] = "ROTCTR/0,0,0\nROTAXS/1,0,0\n";

}  // namespace

// A groove all the way round at one radius: every quarter turn is a cut of
// its own, not a turn made during the retract.
TEST(PostRotaryJobs, TurnsAloneAreMoves) {
  PostPlainEnvironment environment;
  PostRun run(PostDataFile("e2e/wrap.spm"));
  ASSERT_EQ(run.prepared, 0);
  const PostRun::Written posted = run.PostCl(
      {std::string(kAboutX) + "RAPID\nGOTO/0,0,20,0,0,1\nFEDRAT/100\nGOTO/0,0,9,0,0,1\nGOTO/0,9,0,0,1,0\n"
                              "GOTO/0,0,-9,0,0,-1\nGOTO/0,-9,0,0,-1,0\nGOTO/0,0,9,0,0,1\nRAPID\nGOTO/0,0,20,0,0,1\n"});
  EXPECT_EQ(PostProgramBody(posted.nc),
            "G00 X0. Z20. A0.\nG01 Z9. A0. F100.\n A90.\n A180.\n A270.\n A360.\nG00 Z20. A360.\n");
}

// A rotation record sets the angle in force and keeps the tool axis it
// stands for in step: the positions after it turn on from there, with the
// job's own axis letter. The next position states the angle it left.
TEST(PostRotaryJobs, RotationRecordsKeepTheToolAxisInStep) {
  struct Case {
    const char* name;
    const char* cl;
    const char* expected;
  };
  const Case cases[] = {
      {"a rotary table to 90 degrees: its tool axis is A90, the first one A0 again",
       "ROTCTR/0,0,0\nROTAXS/1,0,0\nRAPID\nGOTO/0,0,20,0,0,1\nROTABL/AAXIS,ABS,90,CLW,0\nGOTO/0,20,0,0,1,0\n"
       "GOTO/0,0,20,0,0,1\n",
       "G00 X0. Z20. A0.\n X0. Z20. A90.\n A0.\n"},
      {"a rotation of a B-axis job keeps the letter B",
       "ROTCTR/0,0,0\nROTAXS/0,1,0\nRAPID\nGOTO/0,0,20,0,0,1\nROT4AXIS/90,CLW\nGOTO/-20,0,0,-1,0,0\n"
       "GOTO/0,0,20,0,0,1\n",
       "G00 Y0. Z20. B0.\n    B90. F5000.\n Y0. Z20. B90.\n B0.\n"},
  };
  for (const Case& c : cases) {
    PostPlainEnvironment environment;
    PostRun run(PostDataFile("e2e/wrap.spm"));
    ASSERT_EQ(run.prepared, 0);
    EXPECT_EQ(PostProgramBody(run.PostCl({c.cl}).nc), c.expected) << c.name;
  }
}

// Angles change by their own resolution: with whole coordinates and angles
// to a tenth, steps of half a degree are written and the last block is the
// angle the CL ends at.
TEST(PostRotaryJobs, AnglesAreComparedAtTheirOwnResolution) {
  PostPlainEnvironment environment;
  PostRun run(PostDataFile("e2e/rotary.spm"));
  ASSERT_EQ(run.prepared, 0);
  run.Def()->MOTION_NumOfDecimalPlaces = 0;
  run.Def()->GENERALMOTION_NumOfDecimalPlaces = 1;
  run.Def()->GENERAL_OutputPlusSign = 1;
  std::string cl = "RAPID\nGOTO5AX/0,0,50,0,NONE,0,NONE\nFEDRAT/100\n";
  for (const char* angle : {"0.5", "1", "1.5", "1.7"}) cl += "GOTO5AX/0,0,50," + std::string(angle) + ",CCLW,0,NONE\n";
  EXPECT_EQ(PostProgramBody(run.PostCl({cl}).nc),
            "G00 X0 Y0 Z+50 A0. B0.\nG01 A+.5 B0. F+100.\n A+1. B0.\n A+1.5 B0.\n A+1.7 B0.\n");
}

// With angles restricted to 0..360 the position is the one the unrestricted
// rule gives, the sign telling the direction of the turn: a tool axis 45
// degrees toward +Y is A45 either way (not position 315).
TEST(PostRotaryJobs, RestrictedAnglesTurnTheSameWay) {
  for (int restricted : {0, 1}) {
    PostPlainEnvironment environment;
    PostRun run(PostDataFile("e2e/wrap.spm"));
    ASSERT_EQ(run.prepared, 0);
    run.Def()->GENERALMOTION_RestrictToPositiveAngles = restricted;
    const PostRun::Written posted = run.PostCl(
        {std::string(kAboutX) + "RAPID\nGOTO/0,0,20,0,0,1\nGOTO/0,14.142136,14.142136,0,0.707107,0.707107\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Z20. A0.\n A45.\n") << restricted;
  }
}

// With TXPOST_ANGLE_MODAL=1 an unchanged angle is left out, but the first
// block of the program states it.
TEST(PostRotaryJobs, FirstBlockStatesTheAngleUnderModalAngles) {
  PostPlainEnvironment environment;
  ScopedEnv modal("TXPOST_ANGLE_MODAL", "1");
  PostRun run(PostDataFile("e2e/wrap.spm"));
  ASSERT_EQ(run.prepared, 0);
  const PostRun::Written posted = run.PostCl(
      {std::string(kAboutX) + "RAPID\nGOTO/0,0,20,0,0,1\nFEDRAT/100\nGOTO/0,0,10,0,0,1\nGOTO/0,10,0,0,1,0\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Z20. A0.\nG01 Z10. F100.\n A90. F100.\n");
}
