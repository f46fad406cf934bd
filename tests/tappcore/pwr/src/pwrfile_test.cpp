#include "pwrfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "array.h"
#include "pwrfields.h"
#include "pwr_fixture.h"
#include "scratch_dir.h"
#include "textconv.h"
#include "unprivileged.h"

namespace {

const std::string kDataDir = std::string(TX_TEST_DATA_DIR) + "/pwr/";

int EntryCount(const std::string& folder) {
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

std::u16string Wide(const std::string& utf8) { return TextConvUtf8ToWide(utf8); }

int ReadText(const ScratchDir& dir, const std::string& bytes, POSTDEF_t* postDef, int stripComments = 0) {
  WriteBytes(dir.File("in.spm"), bytes);
  return PwrRead(dir.WideFile("in.spm").c_str(), stripComments, postDef);
}

std::string FieldName(const PWRFIELD_t& field) {
  return TextConvWideToUtf8(std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key);
}

// Every written field of two records holds the same value.
void ExpectSameWrittenFields(POSTDEF_t* a, POSTDEF_t* b) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    if (field.flags & PWR_FLAG_NOT_WRITTEN) continue;
    SCOPED_TRACE(FieldName(field));
    switch (field.kind) {
      case PWR_KIND_INT: EXPECT_EQ(*PwrFieldInt(a, field), *PwrFieldInt(b, field)); break;
      case PWR_KIND_REAL: EXPECT_EQ(*PwrFieldReal(a, field), *PwrFieldReal(b, field)); break;
      case PWR_KIND_LIST: EXPECT_EQ(PwrLines(*PwrFieldList(a, field)), PwrLines(*PwrFieldList(b, field))); break;
      default: EXPECT_EQ(std::u16string(PwrFieldText(a, field)), std::u16string(PwrFieldText(b, field))); break;
    }
  }
}

// Sets every field to a value of its own and gives every block lineCount lines.
void FillEveryField(POSTDEF_t* postDef, int lineCount) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    if (field.flags & PWR_FLAG_LEGACY) continue;
    const std::u16string tag = Wide(std::to_string(i));
    switch (field.kind) {
      case PWR_KIND_INT: *PwrFieldInt(postDef, field) = i * 7 - 100; break;
      case PWR_KIND_REAL: *PwrFieldReal(postDef, field) = i + 0.25; break;
      case PWR_KIND_CHAR: PwrFieldText(postDef, field)[0] = static_cast<char16_t>(u'A' + i % 26); break;
      case PWR_KIND_EXT: std::u16string(u"e" + tag).copy(PwrFieldText(postDef, field), 10); break;
      case PWR_KIND_TEXT: std::u16string(u"Text " + tag + u" \u00e4 [X]").copy(PwrFieldText(postDef, field), 100); break;
      case PWR_KIND_JOINED: std::u16string(u"G54\r\nG55\r\n\r\nG57").copy(PwrFieldText(postDef, field), 100); break;
      case PWR_KIND_LIST: {
        PTRARRAY_t* list = *PwrFieldList(postDef, field);
        for (int n = 0; n < lineCount; ++n) {
          const std::u16string line = n == 1 ? u"" : u"L" + tag + u"_" + Wide(std::to_string(n)) + u" [NEXT_X] // c";
          ASSERT_EQ(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())), 0);
        }
        break;
      }
    }
  }
  postDef->INFORMATION_Version = 16.0;
}

TEST(PwrWrite, FactoryDefaultsMatchIndependentFixture) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), postDef.postDef), 1);
  const std::string expected = ReadBytes(kDataDir + "default16.spm");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadBytes(dir.File("out.spm")), expected);
}

TEST(PwrWrite, ReadWriteReadAndWriteReadWriteRoundTrip) {
  ScratchDir dir;
  PostDefHolder first;
  FillEveryField(first.postDef, 20);
  ASSERT_EQ(PwrWrite(dir.WideFile("a.spm").c_str(), first.postDef), 1);
  PostDefHolder second;
  ASSERT_EQ(PwrRead(dir.WideFile("a.spm").c_str(), 0, second.postDef), 1);
  ExpectSameWrittenFields(first.postDef, second.postDef);
  ASSERT_EQ(PwrWrite(dir.WideFile("b.spm").c_str(), second.postDef), 1);
  EXPECT_EQ(ReadBytes(dir.File("a.spm")), ReadBytes(dir.File("b.spm")));
  PostDefHolder third;
  ASSERT_EQ(PwrRead(dir.WideFile("b.spm").c_str(), 0, third.postDef), 1);
  ExpectSameWrittenFields(second.postDef, third.postDef);
}

// Random one-byte text: tab and the characters 32..255, no leading blank
// (the reader drops it) unless asked for.
std::u16string RandomText(std::mt19937& random, int maxLength, bool leadingBlankAllowed) {
  std::uniform_int_distribution<int> length(0, maxLength);
  std::uniform_int_distribution<int> character(31, 255);
  std::u16string text(static_cast<size_t>(length(random)), u' ');
  for (char16_t& c : text) {
    const int code = character(random);
    c = static_cast<char16_t>(code == 31 ? '\t' : code);
  }
  if (!leadingBlankAllowed) {
    while (!text.empty() && text[0] == u' ') text.erase(0, 1);
  }
  return text;
}

// Seeded random records: read, write, read gives the same fields, and write,
// read, write the same bytes.
TEST(PwrWrite, RandomRecordsRoundTrip) {
  std::mt19937 random(20261212);
  ScratchDir dir;
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    PostDefHolder source;
    for (int i = 0; i < count; ++i) {
      const PWRFIELD_t& field = fields[i];
      if (field.flags & PWR_FLAG_LEGACY) continue;
      switch (field.kind) {
        case PWR_KIND_INT: *PwrFieldInt(source.postDef, field) = static_cast<int32_t>(random()); break;
        case PWR_KIND_REAL:
          *PwrFieldReal(source.postDef, field) = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
          break;
        case PWR_KIND_LIST: {
          PTRARRAY_t* list = *PwrFieldList(source.postDef, field);
          PwrListClear(list);
          for (int n = static_cast<int>(random() % 6); n > 0; --n) {
            const std::u16string line = RandomText(random, 1023, true);
            ASSERT_EQ(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())), 0);
          }
          break;
        }
        default: {
          const std::u16string text = RandomText(random, PwrFieldTextLimit(field.kind) == 1023 ? 900 : 1, false);
          text.copy(PwrFieldText(source.postDef, field), PwrFieldTextLimit(field.kind));
          break;
        }
      }
    }
    source->INFORMATION_Version = 16.0;
    ASSERT_EQ(PwrWrite(dir.WideFile("a.spm").c_str(), source.postDef), 1);
    PostDefHolder first;
    ASSERT_EQ(PwrRead(dir.WideFile("a.spm").c_str(), 0, first.postDef), 1);
    for (int i = 0; i < count; ++i) {
      const PWRFIELD_t& field = fields[i];
      if (field.kind == PWR_KIND_LIST && !(field.flags & PWR_FLAG_LEGACY)) {
        EXPECT_EQ(PwrLines(*PwrFieldList(source.postDef, field)), PwrLines(*PwrFieldList(first.postDef, field)));
      } else if (field.kind == PWR_KIND_TEXT && !(field.flags & PWR_FLAG_NOT_WRITTEN)) {
        EXPECT_EQ(std::u16string(PwrFieldText(source.postDef, field)), PwrFieldText(first.postDef, field));
      }
    }
    ASSERT_EQ(PwrWrite(dir.WideFile("b.spm").c_str(), first.postDef), 1);
    PostDefHolder second;
    ASSERT_EQ(PwrRead(dir.WideFile("b.spm").c_str(), 0, second.postDef), 1);
    ExpectSameWrittenFields(first.postDef, second.postDef);
    ASSERT_EQ(PwrWrite(dir.WideFile("c.spm").c_str(), second.postDef), 1);
    EXPECT_EQ(ReadBytes(dir.File("b.spm")), ReadBytes(dir.File("c.spm")));
  }
}

TEST(PwrWrite, ValueFormsAndSpecialCharacters) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 14.5;
  postDef->MOTION_ScaleFactorX = -0.0000004;
  postDef->FEEDRATE_HighValue = 1e20;
  postDef->GENERAL_Increment = INT_MIN;
  std::u16string(u"\u00e4\u20ac").copy(postDef->GENERAL_PrefixLetter, 2);
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30\r\n\n", 6), 0);
  ASSERT_EQ(PwrListAppendCopy(postDef->STARTUP_ProgramCode, u"[CIR_PLANE]\r\n[G_CODE]", 21), 0);
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), postDef.postDef), 1);
  const std::string bytes = ReadBytes(dir.File("out.spm"));
  for (const std::string& expected :
       {std::string("\r\nINFORMATION_Version = 14.500\r\n"), std::string("\r\nMOTION_ScaleFactorX = -0.000000\r\n"),
        std::string("\r\nFEEDRATE_HighValue = 100000000000000000000.000000\r\n"),
        std::string("\r\nGENERAL_Increment = -2147483648\r\n"), std::string("\r\nGENERAL_PrefixLetter = \xe4?\r\n"),
        std::string("\r\nEND_ProgramCodeStart\r\nM30\r\nEND_ProgramCodeEnd\r\n"),
        std::string("\r\nSTARTUP_ProgramCodeStart\r\n[CIR_PLANE]\r\r\n[G_CODE]\r\nSTARTUP_ProgramCodeEnd\r\n")}) {
    EXPECT_NE(bytes.find(expected), std::string::npos) << expected;
  }
  // The writer trims the stored line in place.
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M30"});
  PostDefHolder back;
  EXPECT_EQ(PwrRead(dir.WideFile("out.spm").c_str(), 0, back.postDef), -3);
  EXPECT_EQ(PwrLines(back->STARTUP_ProgramCode), (LineList{u"[CIR_PLANE]", u"[G_CODE]"}));
  EXPECT_EQ(std::u16string(back->GENERAL_PrefixLetter), u"\u00e4?");
}

TEST(PwrWrite, VersionZeroWritesNothing) {
  ScratchDir dir;
  PostDefHolder postDef;
  EXPECT_EQ(PwrWrite(dir.WideFile("new.spm").c_str(), postDef.postDef), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.spm")));
  WriteBytes(dir.File("old.spm"), "old");
  EXPECT_EQ(PwrWrite(dir.WideFile("old.spm").c_str(), postDef.postDef), -1);
  EXPECT_EQ(ReadBytes(dir.File("old.spm")), "old");
}

TEST(PwrWrite, BadTargetsReturnZeroAndLeaveNoTrace) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  EXPECT_EQ(PwrWrite(dir.WideFile("missing/out.spm").c_str(), postDef.postDef), 0);
  std::filesystem::create_directory(dir.File("folder.spm"));
  EXPECT_EQ(PwrWrite(dir.WideFile("folder.spm").c_str(), postDef.postDef), 0);
  EXPECT_EQ(PwrWrite(nullptr, postDef.postDef), 0);
  EXPECT_EQ(PwrWrite(u"", postDef.postDef), 0);
  EXPECT_EQ(PwrWrite(dir.WideFile("x.spm").c_str(), nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder.spm")));
  EXPECT_EQ(EntryCount(dir.Path()), 1);
}

// Runs PwrWrite as an unprivileged user, where folder permissions bind.
int WriteAsUser(const std::u16string& path, POSTDEF_t* postDef) {
  return RunUnprivileged([&] { return PwrWrite(path.c_str(), postDef); });
}

TEST(PwrWrite, ReadOnlyFolderKeepsOldFile) {
  ScratchDir dir;
  chmod(dir.Path().c_str(), 0755);
  std::filesystem::create_directory(dir.File("ro"));
  WriteBytes(dir.File("ro/def.spm"), "old");
  chmod(dir.File("ro").c_str(), 0555);
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  EXPECT_EQ(WriteAsUser(dir.WideFile("ro/def.spm"), postDef.postDef), 0);
  chmod(dir.File("ro").c_str(), 0755);
  EXPECT_EQ(ReadBytes(dir.File("ro/def.spm")), "old");
}

TEST(PwrWrite, ReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  chmod(dir.Path().c_str(), 0777);
  WriteBytes(dir.File("def.spm"), "old");
  chmod(dir.File("def.spm").c_str(), 0444);
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  EXPECT_EQ(WriteAsUser(dir.WideFile("def.spm"), postDef.postDef), 0);
  EXPECT_EQ(ReadBytes(dir.File("def.spm")), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 1);
}

// A write that fails part-way (file size limit) is detected and the old file stays.
TEST(PwrWrite, FailedWriteKeepsOldFile) {
  ScratchDir dir;
  WriteBytes(dir.File("def.spm"), "old");
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(dir.File("def.spm")), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 1);
}

TEST(PwrWrite, KeepsPermissionsOfReplacedFile) {
  ScratchDir dir;
  WriteBytes(dir.File("def.spm"), "old");
  chmod(dir.File("def.spm").c_str(), 0640);
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  ASSERT_EQ(PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef), 1);
  struct stat status {};
  ASSERT_EQ(stat(dir.File("def.spm").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(PwrRead, EverySectionFromFixture) {
  PostDefHolder postDef;
  const std::u16string path = Wide(kDataDir + "sections.spm");
  ASSERT_EQ(PwrRead(path.c_str(), 0, postDef.postDef), 1);
  POSTDEF_t* d = postDef.postDef;
  const std::vector<std::pair<const char16_t*, std::u16string>> texts = {
      {d->GENERAL_OutputFileExt, u"abcdefghij"},
      {d->GENERAL_StartReadingChar, u"%"},
      {d->GENERAL_PrefixLetter, u"NN"},
      {d->GENERAL_UserDefinedDelimiter, u""},
      {d->GENERAL_XRegister, u"U"},
      {d->GENERAL_CommentStartChar, u"\u00e4("},
      {d->GENERAL_CommentEndChar, u") // kept"},
      {d->HELIXSPIRAL_ClockwiseArcCodeHelix, u"G02"},
      {d->SETUP_WorkOffsetBlock, u"G54\r\nG55\r\nG56"},
      {d->MISCELLANEOUS_CoolantOff, u"M99"},
      {d->MISCELLANEOUS_CoolantOn, u"M98"},
      {d->MISCELLANEOUS_CoolantMistOff, u"M09"},
      {d->MISCELLANEOUS_WorkOffset, u"G5"},
      {d->TOOLCHANGE_AdjustRegister, u"D"},
      {d->CYCLES_DrillDwell, u"G182"},
      {d->CYCLES_IncRegister, u"Q"},
      {d->_3PEXTRUSION_Code, u"A"},
      {d->_3PEXTRUSION_Block, u"  A[EXTRUSION]"},
      {d->_3PTEMPERATURE_SetBlock, u"M104 S[T]"},
      {d->_3PTEMPERATURE_BedWaitToBeReachedCode, u"M191"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(std::u16string(text), expected);
  const std::vector<std::pair<int32_t, int32_t>> ints = {
      {d->GENERAL_Increment, 5},
      {d->GENERAL_SequenceStartNo, 1},          // "Key=7": the key loses its last letter
      {d->GENERAL_LeadingZerosNumOfDigit, 3},   // blank before the section name
      {d->MOTION_Order, 4},
      {d->MOTION_RapidFormat, 0},               // no "=" in MOTION stores an empty value
      {d->FEEDRATE_NumOfDecimalPlaces, 5},      // "5abc"
      {d->FEEDRATE_OutputPlace, INT32_MAX},     // overflow
      {d->_3PTEMPERATURE_NumOfDecimalPlaces, 1},
  };
  for (const auto& [value, expected] : ints) EXPECT_EQ(value, expected);
  EXPECT_EQ(d->MOTION_ScaleFactorX, 2.5);
  EXPECT_EQ(d->CIRCLE_LimitAngle, 90.0);
  EXPECT_EQ(d->GENERALMOTION_ScaleFactor, 1.5);
  EXPECT_EQ(d->SPINDLE_HighValue, 1000.0);
  EXPECT_EQ(d->FEEDRATE_LowValue, 0.0);
  const std::vector<std::pair<PTRARRAY_t*, LineList>> lists = {
      {d->MOTION_LinearBlock, {u"G01 [NEXT_X]"}},
      {d->CIRCLE_BlockXY, {u"G17 [G_CODE]"}},
      {d->HELIXSPIRAL_BlockZXSpiral, {u"S1"}},
      {d->GENERALMOTION_RapidBlock, {u"R1"}},
      {d->SETUP_Setup1Block, {u"M11"}},
      {d->SPINDLE_Block, {u"S[SPINDLE_SPD]"}},
      {d->FEEDRATE_Block, {}},  // emptied by the reader, not named by the file
      {d->STARTUP_ProgramCode, {u"%", u"", u"// not a comment inside a block"}},
      {d->TOOLCHANGE_FirstMacro, {u"T[TOOL] M06"}},
      {d->CYCLES_TapCCWode, {u"G84 A", u"G84 B"}},
      {d->CYCLES_RigidTapClockwiseCode, {u"G84.2 X[NEXT_X]"}},
      {d->END_ProgramCode, {u"M30"}},
      {d->CUTMOTIONSTARTUP_CutMotionCode, {u"M08"}},
      {d->CUTMOTIONEND_CutMotionCode, {u"M09"}},
  };
  for (const auto& [list, expected] : lists) EXPECT_EQ(PwrLines(list), expected);

  // The fields that are read but never written come back as factory defaults.
  ScratchDir dir;
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), d), 1);
  PostDefHolder back;
  ASSERT_EQ(PwrRead(dir.WideFile("out.spm").c_str(), 0, back.postDef), 1);
  EXPECT_EQ(std::u16string(back->_3PEXTRUSION_Code), u"E");
  EXPECT_EQ(std::u16string(back->_3PEXTRUSION_Block), u"E[EXTRUSION]");
  EXPECT_EQ(std::u16string(back->_3PTEMPERATURE_SetBlock), u"");
  EXPECT_EQ(back->_3PTEMPERATURE_NumOfDecimalPlaces, 2);
  EXPECT_EQ(std::u16string(back->MISCELLANEOUS_CoolantOff), u"M09");
  EXPECT_EQ(std::u16string(back->MISCELLANEOUS_CoolantOn), u"M51");
  ExpectSameWrittenFields(d, back.postDef);
}

TEST(PwrRead, StripCommentsCutsBlockLinesOnly) {
  ScratchDir dir;
  PostDefHolder postDef;
  const std::string text =
      "MOTION_BlockPrefix = N // x\n"
      "END_ProgramCodeStart\nG00 X0 // rapid\n// only a comment\nM30\nEND_ProgramCodeEnd // done\n";
  ASSERT_EQ(ReadText(dir, text, postDef.postDef, 1), -3);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), (LineList{u"G00 X0 ", u"", u"M30"}));
  EXPECT_EQ(std::u16string(postDef->MOTION_BlockPrefix), u"N // x");
  ASSERT_EQ(ReadText(dir, text, postDef.postDef, 0), -3);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), (LineList{u"G00 X0 // rapid", u"// only a comment", u"M30"}));
}

TEST(PwrRead, LegacyFormsFromFixture) {
  PostDefHolder postDef;
  const std::u16string path = Wide(kDataDir + "legacy.spm");
  ASSERT_EQ(PwrRead(path.c_str(), 0, postDef.postDef), 1);
  POSTDEF_t* d = postDef.postDef;
  EXPECT_EQ(std::u16string(d->GENERALMOTION_ClockwiseRotation), u"CW");
  EXPECT_EQ(d->FEEDRATE_FeedScaleFactor, 2.5);
  EXPECT_EQ(d->FEEDRATE_FeedShowTrailingZeros, 1);
  EXPECT_EQ(d->FEEDRATE_FeedNumOfDecimalPlaces, 4);
  EXPECT_EQ(d->GENERAL_Increment, 4);  // an ignored old block's lines read as ordinary lines
  const std::vector<std::pair<PTRARRAY_t*, LineList>> lists = {
      {d->GENERALMOTION_LinearBlock, {u"T1", u"H1", u"T2", u"L1"}},
      {d->GENERALMOTION_RapidBlock, {u"R1"}},
      {d->CIRCLE_BlockXY, {u"C1", u"C2"}},
      {d->CIRCLE_BlockZX, {u"C1", u"C2"}},
      {d->CIRCLE_BlockYZ, {u"C1", u"C2"}},
      {d->MOTION_LinearBlock, {u"G01 X[NEXT_X]"}},
      {d->SPINDLE_Block, {u"S[SPINDLE_SPD]", u""}},
      {d->FEEDRATE_Block, {u"F[FEEDRATE]", u"F2"}},
      {d->STARTUP_ProgramCode, {}},
  };
  for (const auto& [list, expected] : lists) EXPECT_EQ(PwrLines(list), expected);
  EXPECT_NE(d->CIRCLE_BlockXY->items[0], d->CIRCLE_BlockZX->items[0]);

  // Written again, the record holds only the current forms.
  ScratchDir dir;
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), d), 1);
  const std::string bytes = ReadBytes(dir.File("out.spm"));
  EXPECT_EQ(bytes.find("TOOLAXIS"), std::string::npos);
  EXPECT_EQ(bytes.find("CIRCLE_BlockStart"), std::string::npos);
  EXPECT_NE(bytes.find("GENERALMOTION_LinearBlockStart\r\nT1\r\nH1\r\nT2\r\nL1\r\nGENERALMOTION_LinearBlockEnd"),
            std::string::npos);
}

struct EndLineCase {
  const char* name;
  std::string text;
  LineList expected;
  PTRARRAY_t* POSTDEF_t::*list;
};

TEST(PwrRead, EndLineRulesPerBlock) {
  const std::vector<EndLineCase> cases = {
      {"first 18 ignores trailing text", "CUTMOTIONEND_CutMotionCodeStart\nA\nCUTMOTIONEND_CutMotionCodeEnd   \nB\n",
       {u"A"}, &POSTDEF_t::CUTMOTIONEND_CutMotionCode},
      {"cycles need the whole line", "CYCLES_DrillDwellCodeStart\nA\nCYCLES_DrillDwellCodeEnd   \nB\nCYCLES_DrillDwellCodeEnd\n",
       {u"A", u"CYCLES_DrillDwellCodeEnd   ", u"B"}, &POSTDEF_t::CYCLES_DrillDwellCode},
      {"first 19 of a tool change block", "TOOLCHANGE_FirstMacroStart\nA\nTOOLCHANGE_FirstMacXYZ\nB\n", {u"A"},
       &POSTDEF_t::TOOLCHANGE_FirstMacro},
      {"first 22 of cut motion start", "CUTMOTIONSTARTUP_CutMotionCodeStart\nA\nCUTMOTIONSTARTUP_CutMoX\n", {u"A"},
       &POSTDEF_t::CUTMOTIONSTARTUP_CutMotionCode},
      {"first 22 needs 22", "CUTMOTIONSTARTUP_CutMotionCodeStart\nCUTMOTIONSTARTUP_CutM\n", {u"CUTMOTIONSTARTUP_CutM"},
       &POSTDEF_t::CUTMOTIONSTARTUP_CutMotionCode},
      {"begins with the end line", "END_ProgramCodeStart\nA\nEND_ProgramCodeEnd // x\nB\n", {u"A"},
       &POSTDEF_t::END_ProgramCode},
      {"equal for spindle", "SPINDLE_BlockStart\nA\nSPINDLE_BlockEnd \nSPINDLE_BlockEnd\n", {u"A", u"SPINDLE_BlockEnd "},
       &POSTDEF_t::SPINDLE_Block},
      {"block without end takes the rest", "STARTUP_ProgramCodeStart\nA\nGENERAL_Increment = 3\n",
       {u"A", u"GENERAL_Increment = 3"}, &POSTDEF_t::STARTUP_ProgramCode},
      {"repeated blocks append", "END_ProgramCodeStart\nA\nEND_ProgramCodeEnd\nEND_ProgramCodeStart\nB\nEND_ProgramCodeEnd\n",
       {u"A", u"B"}, &POSTDEF_t::END_ProgramCode},
      {"start line at the very end without line end", "END_ProgramCodeStart", {}, &POSTDEF_t::END_ProgramCode},
      {"start line with CR LF", "END_ProgramCodeStart\r\nA\r\nEND_ProgramCodeEnd\r\n", {u"A"},
       &POSTDEF_t::END_ProgramCode},
      {"TapCCWCode is no key", "CYCLES_TapCCWCodeStart\nA\nCYCLES_TapCCWCodeEnd\n", {}, &POSTDEF_t::CYCLES_TapCCWode},
      {"TOOLAXIS rapid block", "TOOLAXIS_RapidBlockStart\nA\nTOOLAXIS_RapidBlockEnd\nB\n", {u"A"},
       &POSTDEF_t::GENERALMOTION_RapidBlock},
      {"multi-axis end lines", "GENERALMOTION_LinearBlockStart\nA\nTOOLAXIS_HeadCodeEnd\nB\n", {u"A"},
       &POSTDEF_t::GENERALMOTION_LinearBlock},
  };
  ScratchDir dir;
  for (const EndLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    PostDefHolder postDef;
    ReadText(dir, c.text, postDef.postDef);
    EXPECT_EQ(PwrLines(postDef.postDef->*c.list), c.expected);
  }
}

TEST(PwrRead, KeyRuleAndValueLines) {
  ScratchDir dir;
  PostDefHolder postDef;
  ReadText(dir,
           "GENERAL_Increment=5\nGENERAL_SequenceStartNo = 8\n GENERAL_Mode = 1\nFEEDRATE_HighValue = 1e3\n"
           "MOTION_Order = x\nCIRCLE_Format\nGENERAL_Units\nCYCLES_Optimize\t= 1\nGENERAL_ModalXYZ = 0",
           postDef.postDef);
  EXPECT_EQ(postDef->GENERAL_Increment, 1);
  EXPECT_EQ(postDef->GENERAL_SequenceStartNo, 8);
  EXPECT_EQ(postDef->GENERAL_Mode, 0);
  EXPECT_EQ(postDef->FEEDRATE_HighValue, 1000.0);
  EXPECT_EQ(postDef->MOTION_Order, 0);
  EXPECT_EQ(postDef->CYCLES_Optimize, 1);
  EXPECT_EQ(postDef->GENERAL_ModalXYZ, 0);  // last line without line end
}

TEST(PwrRead, LongLinesReadAsPieces) {
  ScratchDir dir;
  PostDefHolder postDef;
  const std::string prefix = "GENERAL_PrefixLetter = ";
  const std::string exact(1023, 'b');
  ReadText(dir,
           prefix + std::string(1500, 'a') + "\r\nEND_ProgramCodeStart\r\n" + std::string(1500, 'c') + "\r\n" + exact +
               "\r\n" + exact + "\n" + exact + "\rX\r\nEND_ProgramCodeEnd\r\n",
           postDef.postDef);
  EXPECT_EQ(std::u16string(postDef->GENERAL_PrefixLetter), std::u16string(1023 - prefix.size(), u'a'));
  const std::u16string exactWide(1023, u'b');
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode),
            (LineList{std::u16string(1023, u'c'), std::u16string(477, u'c'), exactWide, exactWide, exactWide, u"\rX"}));
}

TEST(PwrRead, WorkOffsetLinesAreJoinedAndCut) {
  ScratchDir dir;
  PostDefHolder postDef;
  std::string text = "SETUP_WorkOffsetBlockStart\n";
  for (int i = 0; i < 200; ++i) text += "G54.1 P" + std::to_string(i) + "\n";
  ReadText(dir, text + "SETUP_WorkOffsetBlockEnd\n", postDef.postDef);
  const std::u16string joined = postDef->SETUP_WorkOffsetBlock;
  EXPECT_EQ(joined.size(), 1023u);
  EXPECT_EQ(joined.substr(0, 16), u"G54.1 P0\r\nG54.1 ");
}

TEST(PwrRead, BadInput) {
  ScratchDir dir;
  PostDefHolder postDef;
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30", 3), 0);
  EXPECT_EQ(PwrRead(dir.WideFile("missing.spm").c_str(), 0, postDef.postDef), 0);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M30"});  // not touched
  EXPECT_EQ(PwrRead(nullptr, 0, postDef.postDef), 0);
  WriteBytes(dir.File("x.spm"), "x");
  EXPECT_EQ(PwrRead(dir.WideFile("x.spm").c_str(), 0, nullptr), 0);
  EXPECT_EQ(ReadText(dir, "", postDef.postDef), -3);
  EXPECT_EQ(ReadText(dir, std::string("\x00\xff\x01_\x02=\n", 7), postDef.postDef), -3);
  EXPECT_EQ(ReadText(dir, "INFORMATION_Version = 16\nEND_ProgramCodeStart\nM3", postDef.postDef), 1);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M3"});
  EXPECT_EQ(PwrRead(dir.WideFile("").c_str(), 0, postDef.postDef), 0);
}

TEST(PwrCheckFile, Flags) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* bytes;  // null: no file
    int cannotOpen, cannotRead, notDefinition;
  };
  const std::vector<Case> cases = {
      {"definition", "//This file is Tolvanex Post-Processor Macro File and more\r\n", 0, 0, 0},
      {"header without line end", "//This file is Tolvanex Post-Processor Macro File", 0, 0, 0},
      {"other text", "hello\n", 0, 0, 1},
      {"empty", "", 0, 1, 1},
      {"missing", nullptr, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes != nullptr) {
      WriteBytes(dir.File("c.spm"), c.bytes);
    } else {
      std::filesystem::remove(dir.File("c.spm"));
    }
    int cannotOpen = 9, cannotRead = 9, notDefinition = 9;
    EXPECT_EQ(PwrCheckFile(dir.WideFile("c.spm").c_str(), &cannotOpen, &cannotRead, &notDefinition), 0);
    EXPECT_EQ(cannotOpen, c.cannotOpen);
    EXPECT_EQ(cannotRead, c.cannotRead);
    EXPECT_EQ(notDefinition, c.notDefinition);
  }
}

TEST(PwrCutCommentLine, EmptiesCommentLinesOnly) {
  char16_t comment[] = u"// x";
  char16_t slash[] = u"/";
  char16_t code[] = u"G01 // x";
  PwrCutCommentLine(comment);
  PwrCutCommentLine(slash);
  PwrCutCommentLine(code);
  PwrCutCommentLine(nullptr);
  EXPECT_EQ(std::u16string(comment), u"");
  EXPECT_EQ(std::u16string(slash), u"/");
  EXPECT_EQ(std::u16string(code), u"G01 // x");
}

}  // namespace
