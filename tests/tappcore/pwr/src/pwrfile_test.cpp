/*
 * Saves, loads and checks .spm definition files in scratch folders and compares the outcome with
 * POSTDEF_t records, result codes and raw bytes. The typical path is to fill a record, save it
 * with PwrWrite, read it into a fresh PostDefHolder, and compare by field table, by bytes or by
 * PwrMeaningDifference. Helpers walk PwrFieldTable, so a field added to the table is covered
 * without new test code. A record needs a version other than 0 before it can be saved. Some tests
 * change process-wide state such as the file size limit or the allocation failure switch, and put
 * it back before they check results.
 */
#include "pwrfile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "error_recorder.h"
#include "pwr_fixture.h"
#include "pwr_roundtrip.h"
#include "pwrfields.h"
#include "scratch_dir.h"
#include "textconv.h"
#include "unprivileged.h"

namespace {

// The trailing slash lets callers append a bare file name.
const std::string kDataDir = std::string(TX_TEST_DATA_DIR) + "/pwr/";

// Counts the direct children of a folder, hidden names included, so a temporary file left behind
// by a save shows up whatever it is called. Files in subfolders are not counted.
int EntryCount(const std::string& folder) {
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

std::u16string Wide(const std::string& utf8) { return TextConvUtf8ToWide(utf8); }

// Passes the text through a real file, as PwrRead takes a path. The same in.spm is overwritten on
// each call, so one folder serves many texts, but a test that counts folder entries has to count
// in.spm too.
int ReadText(const ScratchDir& dir, const std::string& bytes, POSTDEF_t* postDef, int stripComments = 0) {
  WriteBytes(dir.File("in.spm"), bytes);
  return PwrRead(dir.WideFile("in.spm").c_str(), stripComments, postDef);
}

// Builds the name as it stands in a file, such as GENERAL_Increment from section GENERAL and key
// Increment. The key must not be null, because it is appended as a C string.
std::string FieldName(const PWRFIELD_t& field) {
  return TextConvWideToUtf8(std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key);
}

// Every written field of two records holds the same value.
void ExpectSameWrittenFields(POSTDEF_t* a, POSTDEF_t* b) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    // Such fields are read but not saved, so the record read back holds factory defaults there and
    // a comparison would fail without any loss.
    if (field.flags & PWR_FLAG_NOT_WRITTEN) continue;
    SCOPED_TRACE(FieldName(field));
    switch (field.kind) {
      case PWR_KIND_INT: EXPECT_EQ(*PwrFieldInt(a, field), *PwrFieldInt(b, field)); break;
      // Reals are compared exactly. Callers must therefore start from values that the fixed number
      // of decimals in the file can hold, such as 3.25, or from a record that was itself read from
      // a file.
      case PWR_KIND_REAL: EXPECT_EQ(*PwrFieldReal(a, field), *PwrFieldReal(b, field)); break;
      case PWR_KIND_LIST: EXPECT_EQ(PwrLines(*PwrFieldList(a, field)), PwrLines(*PwrFieldList(b, field))); break;
      // Covers the character, extension, text and joined kinds. Both sides become strings so that
      // the characters are compared and not the two pointers.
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
    // Legacy entries stand for old forms, which the writer does not put out, so a value set
    // through them could not be expected back.
    if (field.flags & PWR_FLAG_LEGACY) continue;
    const std::u16string tag = Wide(std::to_string(i));
    switch (field.kind) {
      // Gives distinct values with both signs: entry 0 gets -100, entry 14 gets -2 and entry 15
      // gets 5.
      case PWR_KIND_INT: *PwrFieldInt(postDef, field) = i * 7 - 100; break;
      case PWR_KIND_REAL: *PwrFieldReal(postDef, field) = i + 0.25; break;
      case PWR_KIND_CHAR: PwrFieldText(postDef, field)[0] = static_cast<char16_t>(u'A' + i % 26); break;
      // copy() adds no terminator. The text ends at the first zero the field already holds behind
      // it, so a longer default keeps its tail; the round trip needs only that both records agree.
      case PWR_KIND_EXT: std::u16string(u"e" + tag).copy(PwrFieldText(postDef, field), 10); break;
      case PWR_KIND_TEXT:
        std::u16string(u"Text " + tag + u" \u00e4 [X]").copy(PwrFieldText(postDef, field), 100);
        break;
      // The empty line between G55 and G57 checks that joining and splitting at CR LF does not
      // drop blank lines.
      case PWR_KIND_JOINED: std::u16string(u"G54\r\nG55\r\n\r\nG57").copy(PwrFieldText(postDef, field), 100); break;
      case PWR_KIND_LIST: {
        PTRARRAY_t* list = *PwrFieldList(postDef, field);
        for (int n = 0; n < lineCount; ++n) {
          const std::u16string line = n == 1 ? u"" : u"L" + tag + u"_" + Wide(std::to_string(n)) + u" [NEXT_X] // c";
          // A failing ASSERT leaves this helper only, and the calling test goes on with a partly
          // filled record.
          ASSERT_EQ(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())), 0);
        }
        break;
      }
    }
  }
  // Set after the loop so that no table entry can overwrite it. Version 16 makes the record
  // writable and makes a later PwrRead return 1.
  postDef->INFORMATION_Version = 16.0;
}

// Only the version is set, so the file shows the factory defaults of a new record. Comparing bytes
// also pins the order of the lines, the number formats and the line ends, which a round trip
// through the same code could not show to be wrong.
TEST(PwrWrite, FactoryDefaultsMatchIndependentFixture) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), postDef.postDef), 1);
  const std::string expected = ReadBytes(kDataDir + "default16.spm");
  // An empty expectation would point to a fixture that was not found, and is reported here rather
  // than as a puzzling difference below.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadBytes(dir.File("out.spm")), expected);
}

// Runs the chain record, a.spm, record, b.spm, record. Fields are compared after each read, and
// the two files must match byte for byte, so neither direction may lose or reorder anything that
// is saved.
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
  // Both ends count: the length can be 0 and can be maxLength itself.
  std::uniform_int_distribution<int> length(0, maxLength);
  // Code 31 stands in for the tab, which makes 225 equally likely characters. CR and LF cannot
  // come up, so a drawn text stays on one line.
  std::uniform_int_distribution<int> character(31, 255);
  std::u16string text(static_cast<size_t>(length(random)), u' ');
  for (char16_t& c : text) {
    const int code = character(random);
    c = static_cast<char16_t>(code == 31 ? '\t' : code);
  }
  // Takes off spaces but not tabs. The result can be shorter than the drawn length, even empty.
  if (!leadingBlankAllowed) {
    while (!text.empty() && text[0] == u' ') text.erase(0, 1);
  }
  return text;
}

// Seeded random records: read, write, read gives the same fields, and write,
// read, write the same bytes.
TEST(PwrWrite, RandomRecordsRoundTrip) {
  // The fixed seed makes a failing round fail again on the next run. The generator gives the same
  // numbers everywhere, but the distributions may differ between standard libraries.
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
        // The generator yields 32 bits, so the cast covers the whole range of the field, negative
        // numbers included.
        case PWR_KIND_INT: *PwrFieldInt(source.postDef, field) = static_cast<int32_t>(random()); break;
        case PWR_KIND_REAL:
          *PwrFieldReal(source.postDef, field) = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
          break;
        case PWR_KIND_LIST: {
          PTRARRAY_t* list = *PwrFieldList(source.postDef, field);
          // Without this the factory lines would stay in front of the random ones.
          PwrListClear(list);
          // Draws the number of lines once, 0 to 5, when the loop starts.
          for (int n = static_cast<int>(random() % 6); n > 0; --n) {
            // Leading blanks are allowed here because block lines keep them, unlike values. 1023
            // characters is the longest line the reader gives back in one piece.
            const std::u16string line = RandomText(random, 1023, true);
            ASSERT_EQ(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())), 0);
          }
          break;
        }
        default: {
          // Long text fields get up to 900 characters, the short kinds none or one.
          const std::u16string text = RandomText(random, PwrFieldTextLimit(field.kind) == 1023 ? 900 : 1, false);
          // An empty draw copies nothing and leaves the default in place. As no terminator is
          // written, the field can also keep the tail of a longer default.
          text.copy(PwrFieldText(source.postDef, field), PwrFieldTextLimit(field.kind));
          break;
        }
      }
    }
    source->INFORMATION_Version = 16.0;
    ASSERT_EQ(PwrWrite(dir.WideFile("a.spm").c_str(), source.postDef), 1);
    PostDefHolder first;
    ASSERT_EQ(PwrRead(dir.WideFile("a.spm").c_str(), 0, first.postDef), 1);
    // Compares the source record by lists and plain texts only. Its random reals have more digits
    // than the file keeps, so they are rounded by the first save and cannot match exactly.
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
    // From the first read on, reals hold values the file can express, so here the full comparison
    // applies, and b.spm and c.spm must be identical.
    ExpectSameWrittenFields(first.postDef, second.postDef);
    ASSERT_EQ(PwrWrite(dir.WideFile("c.spm").c_str(), second.postDef), 1);
    EXPECT_EQ(ReadBytes(dir.File("b.spm")), ReadBytes(dir.File("c.spm")));
  }
}

TEST(PwrWrite, ValueFormsAndSpecialCharacters) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 14.5;
  // Too small for six decimals: it is written as -0.000000, with the sign kept.
  postDef->MOTION_ScaleFactorX = -0.0000004;
  // Written with all its digits and not with an exponent.
  postDef->FEEDRATE_HighValue = 1e20;
  postDef->GENERAL_Increment = INT_MIN;
  // The file holds one byte per character. The first character becomes byte E4, the second has no
  // such byte and becomes a question mark, which is also what reading gives back.
  std::u16string(u"\u00e4\u20ac").copy(postDef->GENERAL_PrefixLetter, 2);
  // The length 6 covers M30 and three line-end characters. They are trimmed on saving, otherwise
  // the block would gain empty lines.
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30\r\n\n", 6), 0);
  // One stored entry of 11 + 2 + 8 = 21 characters with a line break inside. Its LF goes out as CR
  // LF behind the CR already there, which gives CR CR LF, and the reader returns two clean
  // entries.
  ASSERT_EQ(PwrListAppendCopy(postDef->STARTUP_ProgramCode, u"[CIR_PLANE]\r\n[G_CODE]", 21), 0);
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), postDef.postDef), 1);
  const std::string bytes = ReadBytes(dir.File("out.spm"));
  // The line ends in front and behind make each search match a whole line, so extra digits or a
  // longer key would not pass.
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
  // The result is -3 because the file says version 14.5; files of version 16 give 1. The record is
  // filled all the same, as the next checks show.
  EXPECT_EQ(PwrRead(dir.WideFile("out.spm").c_str(), 0, back.postDef), -3);
  EXPECT_EQ(PwrLines(back->STARTUP_ProgramCode), (LineList{u"[CIR_PLANE]", u"[G_CODE]"}));
  EXPECT_EQ(std::u16string(back->GENERAL_PrefixLetter), u"\u00e4?");
}

// A new PostDefHolder has version 0. The save is turned down with -1 before the target is touched:
// no file appears, and an existing one keeps its content.
TEST(PwrWrite, VersionZeroWritesNothing) {
  ScratchDir dir;
  PostDefHolder postDef;
  EXPECT_EQ(PwrWrite(dir.WideFile("new.spm").c_str(), postDef.postDef), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.spm")));
  WriteBytes(dir.File("old.spm"), "old");
  EXPECT_EQ(PwrWrite(dir.WideFile("old.spm").c_str(), postDef.postDef), -1);
  EXPECT_EQ(ReadBytes(dir.File("old.spm")), "old");
}

// Goes through a missing parent folder, a folder as target, a null path, an empty path and a null
// record. Each gives 0, unlike the -1 for a record without a version.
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
  // The one entry is folder.spm, made by this test, so no temporary file was left next to it.
  EXPECT_EQ(EntryCount(dir.Path()), 1);
}

// Runs PwrWrite as an unprivileged user, where folder permissions bind.
int WriteAsUser(const std::u16string& path, POSTDEF_t* postDef) {
  return RunUnprivileged([&] { return PwrWrite(path.c_str(), postDef); });
}

TEST(PwrWrite, ReadOnlyFolderKeepsOldFile) {
  ScratchDir dir;
  // The other user must be able to pass through the scratch folder; otherwise the save would fail
  // for that reason and not because of the read-only folder.
  chmod(dir.Path().c_str(), 0755);
  std::filesystem::create_directory(dir.File("ro"));
  WriteBytes(dir.File("ro/def.spm"), "old");
  // Without write permission on the folder, no file can be created in it or renamed over def.spm.
  chmod(dir.File("ro").c_str(), 0555);
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  EXPECT_EQ(WriteAsUser(dir.WideFile("ro/def.spm"), postDef.postDef), 0);
  // Write permission has to come back, since deleting def.spm later needs it on the folder.
  chmod(dir.File("ro").c_str(), 0755);
  EXPECT_EQ(ReadBytes(dir.File("ro/def.spm")), "old");
}

// The folder is open to everyone, so a rename over the file would succeed. The save must therefore
// look at the mode of the file itself and give up, leaving neither new content nor a temporary
// file.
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
  // Lowers the soft limit only. The hard limit stays, so the process may raise the value again.
  // The defaults take more than 1000 bytes, so the write breaks off part-way.
  small.rlim_cur = 1000;
  // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal ignored
  // the write call fails instead, and that is the path under test.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef);
  // Limit and signal handling are restored before the first check, so that a failing check cannot
  // leave the limit on for later tests or for test output that goes to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(dir.File("def.spm")), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 1);
}

TEST(PwrWrite, KeepsPermissionsOfReplacedFile) {
  ScratchDir dir;
  WriteBytes(dir.File("def.spm"), "old");
  // A mode that new files do not usually get, so a replacement made with default permissions would
  // be noticed.
  chmod(dir.File("def.spm").c_str(), 0640);
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  ASSERT_EQ(PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef), 1);
  struct stat status {};
  ASSERT_EQ(stat(dir.File("def.spm").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode holds as well.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// Reads a fixture that sets fields in many sections, checks texts, numbers and blocks, then saves
// the record and reads it again to see which values a save keeps.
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
  // Numbers are read leniently: digits before other characters count, as in 5abc, a missing value
  // gives 0, and a number too large for the field stops at the largest one.
  const std::vector<std::pair<int32_t, int32_t>> ints = {
      {d->GENERAL_Increment, 5},
      {d->GENERAL_SequenceStartNo, 1},         // "Key=7": the key loses its last letter
      {d->GENERAL_LeadingZerosNumOfDigit, 3},  // blank before the section name
      {d->MOTION_Order, 4},
      {d->MOTION_RapidFormat, 0},            // no "=" in MOTION stores an empty value
      {d->FEEDRATE_NumOfDecimalPlaces, 5},   // "5abc"
      {d->FEEDRATE_OutputPlace, INT32_MAX},  // overflow
      {d->_3PTEMPERATURE_NumOfDecimalPlaces, 1},
  };
  for (const auto& [value, expected] : ints) EXPECT_EQ(value, expected);
  EXPECT_EQ(d->MOTION_ScaleFactorX, 2.5);
  EXPECT_EQ(d->CIRCLE_LimitAngle, 90.0);
  EXPECT_EQ(d->GENERALMOTION_ScaleFactor, 1.5);
  EXPECT_EQ(d->SPINDLE_HighValue, 1000.0);
  EXPECT_EQ(d->FEEDRATE_LowValue, 0.0);
  // An empty expected list means that PwrRead removed the factory lines, also for a block the file
  // does not name.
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
  // The fields checked just above differ between the two records, but they carry the not-written
  // flag and are passed over here.
  ExpectSameWrittenFields(d, back.postDef);
}

TEST(PwrRead, StripCommentsCutsBlockLinesOnly) {
  ScratchDir dir;
  PostDefHolder postDef;
  const std::string text =
      "MOTION_BlockPrefix = N // x\n"
      "END_ProgramCodeStart\nG00 X0 // rapid\n// only a comment\nM30\nEND_ProgramCodeEnd // done\n";
  // With stripping on, the text from the two slashes is cut and the blank before them stays, so
  // "G00 X0 // rapid" becomes "G00 X0 ". A line that is only a comment stays as an empty line,
  // which keeps the line count at 3. The value outside the block keeps its slashes.
  ASSERT_EQ(ReadText(dir, text, postDef.postDef, 1), -3);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), (LineList{u"G00 X0 ", u"", u"M30"}));
  EXPECT_EQ(std::u16string(postDef->MOTION_BlockPrefix), u"N // x");
  // Reads into the same record again. The list then has 3 lines and not 6, because a read first
  // empties the blocks.
  ASSERT_EQ(ReadText(dir, text, postDef.postDef, 0), -3);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), (LineList{u"G00 X0 // rapid", u"// only a comment", u"M30"}));
}

// Old key names end up in the fields used now: several old blocks run together into one list in
// file order, and one old circle block is copied into three planes.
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
  // Every plane needs its own copy of the line. With a shared pointer, freeing or editing one list
  // would damage the other.
  EXPECT_NE(d->CIRCLE_BlockXY->items[0], d->CIRCLE_BlockZX->items[0]);

  // Written again, the record holds only the current forms.
  ScratchDir dir;
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), d), 1);
  // Looks at the saved bytes, since a second read would accept the old names too and hide that
  // they were written.
  const std::string bytes = ReadBytes(dir.File("out.spm"));
  EXPECT_EQ(bytes.find("TOOLAXIS"), std::string::npos);
  EXPECT_EQ(bytes.find("CIRCLE_BlockStart"), std::string::npos);
  EXPECT_NE(bytes.find("GENERALMOTION_LinearBlockStart\r\nT1\r\nH1\r\nT2\r\nL1\r\nGENERALMOTION_LinearBlockEnd"),
            std::string::npos);
}

// One input text and the lines that a single block must hold after reading it.
struct EndLineCase {
  const char* name;
  std::string text;
  LineList expected;
  // Points to the list member to check, so one loop can look at a different block for each case.
  PTRARRAY_t* POSTDEF_t::*list;
};

TEST(PwrRead, EndLineRulesPerBlock) {
  // End lines are recognised by a different rule per block: by their first 18, 19 or 22
  // characters, by beginning with the End line, or by being equal to it. For example
  // TOOLCHANGE_FirstMac has 19 characters, so TOOLCHANGE_FirstMacXYZ ends that block, while
  // CUTMOTIONSTARTUP_CutM has 21 and does not reach the 22 its block needs.
  const std::vector<EndLineCase> cases = {
      {"first 18 ignores trailing text",
       "CUTMOTIONEND_CutMotionCodeStart\nA\nCUTMOTIONEND_CutMotionCodeEnd   \nB\n",
       {u"A"},
       &POSTDEF_t::CUTMOTIONEND_CutMotionCode},
      {"cycles need the whole line",
       "CYCLES_DrillDwellCodeStart\nA\nCYCLES_DrillDwellCodeEnd   \nB\nCYCLES_DrillDwellCodeEnd\n",
       {u"A", u"CYCLES_DrillDwellCodeEnd   ", u"B"},
       &POSTDEF_t::CYCLES_DrillDwellCode},
      {"first 19 of a tool change block",
       "TOOLCHANGE_FirstMacroStart\nA\nTOOLCHANGE_FirstMacXYZ\nB\n",
       {u"A"},
       &POSTDEF_t::TOOLCHANGE_FirstMacro},
      {"first 22 of cut motion start",
       "CUTMOTIONSTARTUP_CutMotionCodeStart\nA\nCUTMOTIONSTARTUP_CutMoX\n",
       {u"A"},
       &POSTDEF_t::CUTMOTIONSTARTUP_CutMotionCode},
      {"first 22 needs 22",
       "CUTMOTIONSTARTUP_CutMotionCodeStart\nCUTMOTIONSTARTUP_CutM\n",
       {u"CUTMOTIONSTARTUP_CutM"},
       &POSTDEF_t::CUTMOTIONSTARTUP_CutMotionCode},
      {"begins with the end line",
       "END_ProgramCodeStart\nA\nEND_ProgramCodeEnd // x\nB\n",
       {u"A"},
       &POSTDEF_t::END_ProgramCode},
      {"equal for spindle",
       "SPINDLE_BlockStart\nA\nSPINDLE_BlockEnd \nSPINDLE_BlockEnd\n",
       {u"A", u"SPINDLE_BlockEnd "},
       &POSTDEF_t::SPINDLE_Block},
      {"block without end takes the rest",
       "STARTUP_ProgramCodeStart\nA\nGENERAL_Increment = 3\n",
       {u"A", u"GENERAL_Increment = 3"},
       &POSTDEF_t::STARTUP_ProgramCode},
      {"repeated blocks append",
       "END_ProgramCodeStart\nA\nEND_ProgramCodeEnd\nEND_ProgramCodeStart\nB\nEND_ProgramCodeEnd\n",
       {u"A", u"B"},
       &POSTDEF_t::END_ProgramCode},
      {"start line at the very end without line end", "END_ProgramCodeStart", {}, &POSTDEF_t::END_ProgramCode},
      {"start line with CR LF",
       "END_ProgramCodeStart\r\nA\r\nEND_ProgramCodeEnd\r\n",
       {u"A"},
       &POSTDEF_t::END_ProgramCode},
      {"TapCCWCode is no key", "CYCLES_TapCCWCodeStart\nA\nCYCLES_TapCCWCodeEnd\n", {}, &POSTDEF_t::CYCLES_TapCCWode},
      {"TOOLAXIS rapid block",
       "TOOLAXIS_RapidBlockStart\nA\nTOOLAXIS_RapidBlockEnd\nB\n",
       {u"A"},
       &POSTDEF_t::GENERALMOTION_RapidBlock},
      {"multi-axis end lines",
       "GENERALMOTION_LinearBlockStart\nA\nTOOLAXIS_HeadCodeEnd\nB\n",
       {u"A"},
       &POSTDEF_t::GENERALMOTION_LinearBlock},
  };
  ScratchDir dir;
  for (const EndLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case keeps lines of one case out of the next.
    PostDefHolder postDef;
    // The result is not checked, as these texts carry no version and are about block lines only.
    ReadText(dir, c.text, postDef.postDef);
    EXPECT_EQ(PwrLines(postDef.postDef->*c.list), c.expected);
  }
}

// The key is what stands before the equals sign less one character, normally the blank.
// "GENERAL_Increment=5" therefore names a key without its last letter and sets nothing, while a
// tab before the sign works like a blank.
TEST(PwrRead, KeyRuleAndValueLines) {
  ScratchDir dir;
  PostDefHolder postDef;
  ReadText(dir,
           "GENERAL_Increment=5\nGENERAL_SequenceStartNo = 8\n GENERAL_Mode = 1\nFEEDRATE_HighValue = 1e3\n"
           "MOTION_Order = x\nCIRCLE_Format\nGENERAL_Units\nCYCLES_Optimize\t= 1\nGENERAL_ModalXYZ = 0",
           postDef.postDef);
  // Still the factory value, since the 5 was not assigned.
  EXPECT_EQ(postDef->GENERAL_Increment, 1);
  EXPECT_EQ(postDef->GENERAL_SequenceStartNo, 8);
  // The line for this key begins with a blank, and its 1 is not taken.
  EXPECT_EQ(postDef->GENERAL_Mode, 0);
  EXPECT_EQ(postDef->FEEDRATE_HighValue, 1000.0);
  // Text that is no number is stored as 0.
  EXPECT_EQ(postDef->MOTION_Order, 0);
  EXPECT_EQ(postDef->CYCLES_Optimize, 1);
  EXPECT_EQ(postDef->GENERAL_ModalXYZ, 0);  // last line without line end
}

// Checks the piece length of 1023 characters from both sides: lines far above it, and lines that
// meet it exactly with three different endings.
TEST(PwrRead, LongLinesReadAsPieces) {
  ScratchDir dir;
  PostDefHolder postDef;
  const std::string prefix = "GENERAL_PrefixLetter = ";
  const std::string exact(1023, 'b');
  ReadText(dir,
           prefix + std::string(1500, 'a') + "\r\nEND_ProgramCodeStart\r\n" + std::string(1500, 'c') + "\r\n" + exact +
               "\r\n" + exact + "\n" + exact + "\rX\r\nEND_ProgramCodeEnd\r\n",
           postDef.postDef);
  // Outside blocks a line is one line: the value keeps what its field holds.
  EXPECT_EQ(std::u16string(postDef->GENERAL_PrefixLetter), std::u16string(1023, u'a'));
  const std::u16string exactWide(1023, u'b');
  // 1500 characters come back as 1023 + 477. A line of exactly 1023 followed by CR LF or LF stays
  // whole, with no empty piece after it. A CR that no LF follows is ordinary text, so it starts
  // the next piece together with the X.
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode),
            (LineList{std::u16string(1023, u'c'), std::u16string(477, u'c'), exactWide, exactWide, exactWide, u"\rX"}));
}

TEST(PwrRead, WorkOffsetLinesAreJoinedAndCut) {
  ScratchDir dir;
  PostDefHolder postDef;
  std::string text = "SETUP_WorkOffsetBlockStart\n";
  // With CR LF the lines P0 to P9 take 10 characters each and P10 to P92 take 11, together 100 +
  // 913 = 1013. P93 brings the text to 1022, so character 1023 would be the CR of a line break,
  // just the case the cut must avoid.
  for (int i = 0; i < 200; ++i) text += "G54.1 P" + std::to_string(i) + "\n";
  ReadText(dir, text + "SETUP_WorkOffsetBlockEnd\n", postDef.postDef);
  const std::u16string joined = postDef->SETUP_WorkOffsetBlock;
  // Cut at the capacity, but never inside a CR LF: a CR at the end would not
  // read back from the saved file.
  EXPECT_GE(joined.size(), 1022u);
  // 1023 characters and a terminator fill the field.
  EXPECT_LE(joined.size(), 1023u);
  EXPECT_NE(joined.back(), u'\r');
  // 8 characters of the first line, 2 for CR LF and 6 of the second show that lines are joined in
  // order and that no default text stands in front.
  EXPECT_EQ(joined.substr(0, 16), u"G54.1 P0\r\nG54.1 ");
}

// Separates input that cannot be opened, which gives 0 and leaves the record alone, from odd but
// readable content, which is still read.
TEST(PwrRead, BadInput) {
  ScratchDir dir;
  PostDefHolder postDef;
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30", 3), 0);
  EXPECT_EQ(PwrRead(dir.WideFile("missing.spm").c_str(), 0, postDef.postDef), 0);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M30"});  // not touched
  EXPECT_EQ(PwrRead(nullptr, 0, postDef.postDef), 0);
  WriteBytes(dir.File("x.spm"), "x");
  EXPECT_EQ(PwrRead(dir.WideFile("x.spm").c_str(), 0, nullptr), 0);
  // An empty file is read without a version and gives -3, the same result as a text of meaningless
  // bytes.
  EXPECT_EQ(ReadText(dir, "", postDef.postDef), -3);
  EXPECT_EQ(ReadText(dir, std::string("\xff\x01_\x02=\n", 6), postDef.postDef), -3);
  // The explicit length is needed because the string constructor would otherwise stop at the NUL.
  // The NUL is the only difference from the text before, and it turns the file into no definition.
  EXPECT_EQ(ReadText(dir, std::string("\x00\xff\x01_\x02=\n", 7), postDef.postDef), PWR_ERR_NOT_DEFINITION);
  // Both the End line and the last line end are missing. The block then runs to the end of the
  // file and keeps M3.
  EXPECT_EQ(ReadText(dir, "INFORMATION_Version = 16\nEND_ProgramCodeStart\nM3", postDef.postDef), 1);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M3"});
  EXPECT_EQ(PwrRead(dir.WideFile("").c_str(), 0, postDef.postDef), 0);
}

// The three flags build on each other: a missing file sets all of them, an empty one sets the last
// two, and foreign text sets only the last. The return value is 0 in each of these cases.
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
      // The cases share one file name, so the file of the case before has to go.
      std::filesystem::remove(dir.File("c.spm"));
    }
    // Starting from 9 reveals a flag that the function leaves unset, which a start value of 0
    // would hide.
    int cannotOpen = 9, cannotRead = 9, notDefinition = 9;
    EXPECT_EQ(PwrCheckFile(dir.WideFile("c.spm").c_str(), &cannotOpen, &cannotRead, &notDefinition), 0);
    EXPECT_EQ(cannotOpen, c.cannotOpen);
    EXPECT_EQ(cannotRead, c.cannotRead);
    EXPECT_EQ(notDefinition, c.notDefinition);
  }
}

TEST(PwrCutCommentLine, EmptiesCommentLinesOnly) {
  // Writable arrays and not string literals, since the line is cut in place.
  char16_t comment[] = u"// x";
  char16_t slash[] = u"/";
  char16_t code[] = u"G01 // x";
  PwrCutCommentLine(comment);
  PwrCutCommentLine(slash);
  PwrCutCommentLine(code);
  // Null has to be accepted without effect; there is nothing to compare afterwards.
  PwrCutCommentLine(nullptr);
  EXPECT_EQ(std::u16string(comment), u"");
  EXPECT_EQ(std::u16string(slash), u"/");
  EXPECT_EQ(std::u16string(code), u"G01 // x");
}

// ---- A save never changes what a file means.

const std::string kHeader = "//This file is Tolvanex Post-Processor Macro File\r\n";

// Looks a field up by its full name, split at the first underscore: END_ProgramCode gives section
// END and key ProgramCode. Block keys are found in their Start form, so that is tried first and
// the plain key second. The name must exist in the table, as the result is dereferenced.
const PWRFIELD_t& FieldNamed(const std::u16string& name) {
  const size_t underscore = name.find(u'_');
  bool isStart = false;
  const PWRFIELD_t* field =
      PwrFieldFind(PwrSectionFind(name.substr(0, underscore)), name.substr(underscore + 1) + u"Start", &isStart);
  if (field == nullptr)
    field = PwrFieldFind(PwrSectionFind(name.substr(0, underscore)), name.substr(underscore + 1), &isStart);
  EXPECT_NE(field, nullptr) << TextConvWideToUtf8(name);
  return *field;
}

// A block's text (as the editor holds it) stored in a record of version 16.
bool StoreBlockText(POSTDEF_t* postDef, const std::u16string& block, const std::u16string& text) {
  const PWRFIELD_t& field = FieldNamed(block);
  postDef->INFORMATION_Version = 16.0;
  if (field.kind == PWR_KIND_JOINED) {
    // Leaves the last character of the field for the terminator.
    text.copy(PwrFieldText(postDef, field), PWR_TEXT_SIZE - 1);
    return true;
  }
  // The whole text becomes one list entry with its line breaks inside; splitting is left to the
  // code under test. False means the entry could not be added.
  return PwrListAppendCopy(*PwrFieldList(postDef, field), text.data(), static_cast<int>(text.size())) == 0;
}

// The reader makes such lines itself in three ways; saved as they stand, the
// block would end at them and the lines behind would be read as settings
// (here GENERAL_PrefixLetter and the version).
TEST(PwrWrite, RefusesBlockLinesThatReadBackAsTheBlocksEnd) {
  // In the first case the stored line MOTION_LinearBlockX shares the 18 characters of
  // MOTION_LinearBlock that end this block. In the second, CIRCLE_BlockXYEnd is plain text within
  // the old circle block but the End line of the XY plane it is copied to. The third does the same
  // with a set-up block.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one-line value form",
       "INFORMATION_Version = 16\nMOTION_LinearBlock = MOTION_LinearBlockX\nGENERAL_PrefixLetter = Q\n"},
      {"legacy circle block copied into the planes",
       "INFORMATION_Version = 16\nCIRCLE_BlockStart\nG02\nCIRCLE_BlockXYEnd\nCIRCLE_BlockEnd\n"},
      {"set-up blocks of a version 3 file",
       "INFORMATION_Version = 3\nGENERALMOTION_LinearBlockStart\nG01\nSETUP_Setup0BlockEnd\n"
       "GENERALMOTION_LinearBlockEnd\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    PostDefHolder postDef;
    // An old version in the file gives -3, and the record is filled even so.
    ASSERT_GT(ReadText(dir, kHeader + text, postDef.postDef), -4);
    postDef->INFORMATION_Version = 16.0;
    WriteBytes(dir.File("def.spm"), "old");
    // Created after the read, so it holds only the errors of the save.
    ScopedErrorRecorder errors;
    EXPECT_EQ(PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef), PWR_ERR_LINE_ENDS_BLOCK);
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), PWR_ERR_LINE_ENDS_BLOCK);
    EXPECT_EQ(ReadBytes(dir.File("def.spm")), "old");
    // The two entries are in.spm from ReadText and def.spm.
    EXPECT_EQ(EntryCount(dir.Path()), 2) << "no temporary file is left";
  }
}

// Block texts as the editor holds them (lines separated by CR LF): the first
// line the reader would take for the End line, and whether a record holding
// the text is written.
TEST(PwrWrite, EndLikeLinesByRule) {
  struct Case {
    const char* name;
    std::u16string block;
    std::u16string text;
    int32_t endLine;  // -1: none
  };
  // Length decides some cases. After 1023 letters the reader starts a new piece, which is then
  // exactly END_ProgramCodeEnd and ends the block. After 1000 letters the line has 1018
  // characters, stays whole and is harmless. The reported index counts the lines of the editor
  // text and not the pieces, so the first of these gives 0.
  const std::vector<Case> cases = {
      {"first 18 with more text", u"MOTION_LinearBlock", u"G01\r\nMOTION_LinearBlockX", 1},
      {"first 18 needs 18", u"MOTION_LinearBlock", u"MOTION_LinearBlocX\r\nG01", -1},
      {"second piece of a long line", u"END_ProgramCode", std::u16string(1023, u'x') + u"END_ProgramCodeEnd", 0},
      {"end line inside a long line", u"END_ProgramCode", std::u16string(1000, u'x') + u"END_ProgramCodeEnd", -1},
      {"equal rule, with a comment the posting engine cuts", u"CIRCLE_BlockXY", u"G02\r\nCIRCLE_BlockXYEnd//c", 1},
      {"equal rule, a blank stays before the comment", u"CIRCLE_BlockXY", u"CIRCLE_BlockXYEnd // c", -1},
      {"equal rule, an empty comment at the end", u"CIRCLE_BlockXY", u"CIRCLE_BlockXYEnd//", 0},
      {"equal rule, trailing blank", u"CYCLES_DrillDwellCode", u"CYCLES_DrillDwellCodeEnd ", -1},
      {"trailing CR removed before the comparison", u"SPINDLE_Block", u"S1\nSPINDLE_BlockEnd\r\r", 1},
      {"joined work-offset block", u"SETUP_WorkOffsetBlock", u"G54\r\nSETUP_WorkOffsetBlockEnd", 1},
      {"multi-axis linear block, any of its end lines", u"GENERALMOTION_LinearBlock", u"TOOLAXIS_HeadCodeEnd", 0},
      {"rapid block written under GENERALMOTION", u"GENERALMOTION_RapidBlock", u"TOOLAXIS_RapidBlockEnd", -1},
      {"first 22", u"CUTMOTIONSTARTUP_CutMotionCode", u"M08\r\nCUTMOTIONSTARTUP_CutMoX", 1},
      {"first 19", u"TOOLCHANGE_FirstMacro", u"TOOLCHANGE_FirstMacXYZ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PwrFindBlockEndLine(c.block.c_str(), c.text.c_str()), c.endLine);
    ScratchDir dir;
    PostDefHolder postDef;
    ASSERT_TRUE(StoreBlockText(postDef.postDef, c.block, c.text));
    const int written = PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef);
    if (c.endLine >= 0) {
      // The case with 1023 letters also breaks the length limit, yet the End-like line is what
      // gets reported.
      EXPECT_EQ(written, PWR_ERR_LINE_ENDS_BLOCK);
      EXPECT_FALSE(std::filesystem::exists(dir.File("def.spm")));
      continue;
    }
    ASSERT_EQ(written, 1);
    PostDefHolder back;
    ASSERT_EQ(PwrRead(dir.WideFile("def.spm").c_str(), 0, back.postDef), 1);
    // Compares meaning and not list entries: a text with a line break is one entry in the stored
    // record but two after reading.
    EXPECT_EQ(PwrMeaningDifference(postDef.postDef, back.postDef), "");
  }
  // A field that is no block, an unknown section and a null name are argument errors. A null text
  // is merely a text without such a line and gives -1.
  EXPECT_EQ(PwrFindBlockEndLine(u"GENERAL_PrefixLetter", u"x"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrFindBlockEndLine(u"NOSECTION", u"x"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrFindBlockEndLine(nullptr, u"x"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrFindBlockEndLine(u"END_ProgramCode", nullptr), -1);
}

TEST(PwrWrite, RefusesAValueHoldingALineFeed) {
  ScratchDir dir;
  PostDefHolder postDef;
  postDef->INFORMATION_Version = 16.0;
  // Written as it stands, the value would break into two lines, and the second would be read as a
  // version of 1. The save is refused before a file appears.
  std::u16string(u"N\r\nINFORMATION_Version = 1").copy(postDef->GENERAL_PrefixLetter, 100);
  ScopedErrorRecorder errors;
  EXPECT_EQ(PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef), PWR_ERR_VALUE_LINE_FEED);
  EXPECT_FALSE(std::filesystem::exists(dir.File("def.spm")));
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), PWR_ERR_VALUE_LINE_FEED);
}

// A block line that the reader would split into pieces would come back as
// several lines and change the block's output: the writer refuses it, the
// longest line it keeps reads back whole.
TEST(PwrWrite, BlockLinesLongerThanTheReaderTakesAreRefused) {
  const std::u16string longest(PWR_LONGEST_LINE, u'x');
  struct Case {
    const char* name;
    std::u16string block;
    std::u16string text;
    int32_t longLine;  // -1: none, the record is written
  };
  // A line ends at LF, and a CR directly before it does not count towards the length. A CR
  // elsewhere does, so the longest line followed by CR and G is two characters too long. The index
  // again counts editor lines from 0.
  const std::vector<Case> cases = {
      {"the longest line", u"MOTION_LinearBlock", longest, -1},
      {"the longest line with a CR LF after it", u"MOTION_LinearBlock", longest + u"\r\nG01", -1},
      {"one character more", u"MOTION_LinearBlock", longest + u"x", 0},
      {"second line of an editor text", u"STARTUP_ProgramCode", u"G90\r\n" + longest + u"yy\r\n", 1},
      {"a bare CR counts", u"STARTUP_ProgramCode", longest + u"\rG", 0},
      {"joined work-offset block", u"SETUP_WorkOffsetBlock", u"G54\r\n" + std::u16string(1000, u'x'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes no block name, as one limit holds for all blocks.
    EXPECT_EQ(PwrFindLongBlockLine(c.text.c_str()), c.longLine);
    ScratchDir dir;
    PostDefHolder postDef;
    ASSERT_TRUE(StoreBlockText(postDef.postDef, c.block, c.text));
    WriteBytes(dir.File("def.spm"), "old");
    ScopedErrorRecorder errors;
    const int written = PwrWrite(dir.WideFile("def.spm").c_str(), postDef.postDef);
    if (c.longLine >= 0) {
      EXPECT_EQ(written, PWR_ERR_LINE_TOO_LONG);
      ASSERT_FALSE(errors.Codes().empty());
      EXPECT_EQ(errors.Codes().back(), PWR_ERR_LINE_TOO_LONG);
      // A refusal leaves the existing file as it was.
      EXPECT_EQ(ReadBytes(dir.File("def.spm")), "old");
      continue;
    }
    ASSERT_EQ(written, 1);
    PostDefHolder back;
    ASSERT_EQ(PwrRead(dir.WideFile("def.spm").c_str(), 0, back.postDef), 1);
    EXPECT_EQ(PwrMeaningDifference(postDef.postDef, back.postDef), "");
  }
  EXPECT_EQ(PwrFindLongBlockLine(nullptr), -1);
}

// Outside blocks a line is one line whatever its length: nothing in a long
// value's or comment's tail is read as a key.
TEST(PwrRead, LongLinesOutsideBlocksAreOneLine) {
  ScratchDir dir;
  // Never read into, so it supplies the factory value that the setting in the comment must not
  // have changed.
  PostDefHolder defaults;
  PostDefHolder postDef;
  // Each long line has something that looks like a setting or block start far behind its
  // beginning: a version after 1100 letters, an increment after 2000 dashes, and a Start line
  // behind a bare CR. A reader that splits such lines could take the tail for a line of its own.
  const std::string text = kHeader + "INFORMATION_Version = 16\r\nGENERAL_PrefixLetter = " + std::string(1100, 'a') +
                           "INFORMATION_Version = 1\r\n//" + std::string(2000, '-') +
                           "GENERAL_Increment = 7\r\nGENERAL_CommentStartChar = " + std::string(1000, 'c') +
                           "\rEND_ProgramCodeStart\r\nGENERAL_AbsCode = G91\r\n";
  EXPECT_EQ(ReadText(dir, text, postDef.postDef), 1) << "the tail must not re-run the upgrades";
  EXPECT_EQ(std::u16string(postDef->GENERAL_PrefixLetter), std::u16string(1023, u'a'));
  EXPECT_EQ(postDef->GENERAL_Increment, defaults->GENERAL_Increment);
  // 1000 letters, the CR and 20 more characters make 1021, which fits the field, so nothing is cut
  // and the CR stays inside the value.
  EXPECT_EQ(std::u16string(postDef->GENERAL_CommentStartChar), std::u16string(1000, u'c') + u"\rEND_ProgramCodeStart");
  EXPECT_EQ(std::u16string(postDef->GENERAL_AbsCode), u"G91") << "no block was opened";

  // A value of 1023 characters goes out and comes back whole.
  std::u16string(1023, u'b').copy(postDef->GENERAL_IncCode, 1023);
  // This character is one byte in the file, so 1023 of them must also come back as 1023, which a
  // two-byte encoding could put at risk.
  std::u16string(1023, u'\xe9').copy(postDef->MOTION_BlockPrefix, 1023);
  ASSERT_EQ(PwrWrite(dir.WideFile("out.spm").c_str(), postDef.postDef), 1);
  PostDefHolder back;
  ASSERT_EQ(PwrRead(dir.WideFile("out.spm").c_str(), 0, back.postDef), 1);
  EXPECT_EQ(PwrMeaningDifference(postDef.postDef, back.postDef), "");
}

// A cut at a field's size never leaves a CR at the end, which the saved file
// could not give back.
TEST(PwrRead, CutValuesEndWithoutCr) {
  ScratchDir dir;
  PostDefHolder postDef;
  // Both long texts have their CR at character 1023. A plain cut there would leave it last, so it
  // is dropped too and 1022 letters remain. For the register the cut leaves nothing but the CR,
  // and the value becomes empty.
  ReadText(dir,
           "INFORMATION_Version = 16\nGENERAL_PrefixLetter = " + std::string(1022, 'p') +
               "\rq\nGENERAL_XRegister = \rU\n"
               "MOTION_LinearBlock = " +
               std::string(1022, 'l') + "\rX\n",
           postDef.postDef);
  EXPECT_EQ(std::u16string(postDef->GENERAL_PrefixLetter), std::u16string(1022, u'p'));
  EXPECT_EQ(std::u16string(postDef->GENERAL_XRegister), u"");
  EXPECT_EQ(PwrLines(postDef->MOTION_LinearBlock), LineList{std::u16string(1022, u'l')});
}

// Files that would read as the factory defaults, or be cut at a NUL, are no
// definitions: PwrCheckFile says so and PwrRead leaves the record alone.
TEST(PwrCheckFile, FilesThatWouldLoseTheirSettingsAreNoDefinitions) {
  // The length is given because the constructor would otherwise stop at the NUL and build an empty
  // string.
  const std::string nul("\0", 1);
  struct Case {
    const char* name;
    std::string bytes;
    int notDefinition;
  };
  // Taking two characters off the header removes its CR LF, so each case can add its own line end.
  // With bare CR line ends the header and settings are one single line to the reader and the
  // settings would be lost. A CR inside a later value does no such harm and is accepted. The
  // 100000 line feeds show that a NUL is looked for beyond the start of the file.
  const std::vector<Case> cases = {
      {"bare CR line ends",
       std::string(kHeader, 0, kHeader.size() - 2) + "\rINFORMATION_Version = 16\rGENERAL_Mode = 1\r", 1},
      {"a CR at the very end ends the last line", std::string(kHeader, 0, kHeader.size() - 2) + "\r", 0},
      {"NUL in a value", kHeader + "INFORMATION_Version = 16\r\nGENERAL_PrefixLetter = A" + nul + "B\r\n", 1},
      {"NUL far behind the first line", kHeader + std::string(100000, '\n') + nul, 1},
      {"CR LF", kHeader + "INFORMATION_Version = 16\r\n", 0},
      {"LF", std::string(kHeader, 0, kHeader.size() - 2) + "\nINFORMATION_Version = 16\n", 0},
      {"CR CR LF", std::string(kHeader, 0, kHeader.size() - 2) + "\r\r\nINFORMATION_Version = 16\n", 0},
      {"a CR inside a later value", kHeader + "INFORMATION_Version = 16\r\nGENERAL_PrefixLetter = a\rb\r\n", 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.File("c.spm"), c.bytes);
    int cannotOpen = 9, cannotRead = 9, notDefinition = 9;
    PwrCheckFile(dir.WideFile("c.spm").c_str(), &cannotOpen, &cannotRead, &notDefinition);
    EXPECT_EQ(cannotOpen, 0);
    EXPECT_EQ(cannotRead, 0);
    EXPECT_EQ(notDefinition, c.notDefinition);
    PostDefHolder postDef;
    // Gives the record a line and a mode that a read would replace, to show whether it was
    // touched.
    ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30", 3), 0);
    postDef->GENERAL_Mode = 7;
    ScopedErrorRecorder errors;
    const int result = PwrRead(dir.WideFile("c.spm").c_str(), 0, postDef.postDef);
    if (c.notDefinition) {
      EXPECT_EQ(result, PWR_ERR_NOT_DEFINITION);
      // Exactly one error is reported, not one for each step that gives up.
      EXPECT_EQ(errors.Codes(), std::vector<int32_t>{PWR_ERR_NOT_DEFINITION});
      EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M30"}) << "the record is not touched";
      EXPECT_EQ(postDef->GENERAL_Mode, 7);
    } else {
      // Cases without a version line give -3 and those with version 16 give 1; both count as read.
      EXPECT_GE(result, -3);
      EXPECT_TRUE(errors.Codes().empty());
    }
  }
}

TEST(PwrRead, MemoryFailureLeavesTheRecordAlone) {
  ScratchDir dir;
  WriteBytes(dir.File("def.spm"), kHeader + "GENERAL_Mode = 1\r\n");
  PostDefHolder postDef;
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30", 3), 0);
  ScopedErrorRecorder errors;
  // Switched on after the file and the M30 line exist, so that the failure hits an allocation
  // within PwrRead and not the preparation.
  AllocFailAt(1);
  EXPECT_EQ(PwrRead(dir.WideFile("def.spm").c_str(), 0, postDef.postDef), ERR_OUT_OF_MEMORY);
  // Switched off before the checks, so a failure cannot carry over into them or into later tests.
  AllocFailAt(0);
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(PwrLines(postDef->END_ProgramCode), LineList{u"M30"});
}

// Empty lines share one terminator and a line list grows geometrically, so
// that a block of many empty lines costs a pointer a line and few moves.
TEST(PwrRead, ManyEmptyLinesAreCheap) {
  ScratchDir dir;
  constexpr int kLines = 200000;
  std::string text = kHeader + "INFORMATION_Version = 16\r\nEND_ProgramCodeStart\r\n";
  for (int i = 0; i < kLines; ++i) text += "\r\n";
  WriteBytes(dir.File("def.spm"), text + "END_ProgramCodeEnd\r\n");
  PostDefHolder postDef;
  AllocFailAt(0);
  ASSERT_EQ(PwrRead(dir.WideFile("def.spm").c_str(), 0, postDef.postDef), 1);
  const PTRARRAY_t* list = postDef->END_ProgramCode;
  ASSERT_EQ(list->count, kLines);
  // Growing by half each time takes about 31 steps from one slot to 200000, well below 64. One
  // allocation per line, or growth by a fixed few slots, would need thousands.
  EXPECT_LT(AllocCount(), 64) << "the list grew by a few slots at a time";
  // Bounds the spare room to half the lines plus one growth step, here 300000 slots and that step.
  EXPECT_LE(list->capacity, list->count + list->count / 2 + PWR_LIST_GROWBY);
  // Equal pointers prove that the empty lines share one string instead of having a copy each.
  for (int i = 1; i < kLines; ++i) ASSERT_EQ(list->items[i], list->items[0]);
  // Lists holding the shared empty line are cleared, compacted and freed as any other.
  ASSERT_EQ(PwrCompactMacroLists(postDef.postDef), 0);
  // Adds an empty line to the compacted list, so that clearing must again cope with the shared
  // string and not free it once per line.
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"", 0), 0);
  PwrClearLists(postDef.postDef);
  EXPECT_EQ(postDef->END_ProgramCode->count, 0);
}

// Searches the whole test data folder, not just the pwr part, for definitions. Sorting gives a
// fixed order, which directory iteration does not promise.
std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TX_TEST_DATA_DIR)) {
    if (entry.path().extension() == ".spm") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PwrWrite, EveryFixtureKeepsItsMeaningThroughASave) {
  ScratchDir dir;
  const std::vector<std::string> files = FixtureFiles();
  // Without a lower bound a wrong data path would make the loop run over nothing and pass.
  EXPECT_GE(files.size(), 9u);
  for (const std::string& file : files) {
    EXPECT_EQ(PwrRoundTripDifference(Wide(file), dir.WideFile("saved.spm")), "") << file;
  }
}

// A random definition text: value lines of random fields (long values, CR
// characters, one-line block forms), blocks whose lines may look like their
// end line, long lines, legacy forms and versions that upgrade.
std::string RandomDefinition(std::mt19937& random) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  // Gives 0 to n - 1, so n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto text = [&](int maxLength) {
    std::string value(static_cast<size_t>(pick(maxLength + 1)), ' ');
    for (char& c : value) {
      const int kind = pick(20);
      // CR, slash and underscore come up for one character in twenty each, far more often than by
      // plain chance, because they decide line ends, comments and key names. LF is not drawn, so a
      // text cannot start a line of its own.
      c = kind == 0 ? '\r' : kind == 1 ? '/' : kind == 2 ? '_' : static_cast<char>(32 + pick(224));
    }
    return value;
  };
  auto nameOf = [&](const PWRFIELD_t& field) {
    return TextConvWideToUtf8(std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key);
  };
  // The end line of a block, whole or cut: of this block, or of a block the
  // reader copies lines into (one-line forms, legacy circle block, set-up upgrade).
  auto endLike = [&](const std::string& name) {
    static const char* const kCopiedInto[] = {"MOTION_LinearBlock", "CIRCLE_BlockXY",    "CIRCLE_BlockZX",
                                              "CIRCLE_BlockYZ",     "SETUP_Setup0Block", "SETUP_Setup1Block"};
    // One time in three the name of the block itself is used, otherwise one of the six it might be
    // copied into.
    const std::string end = (pick(3) == 0 ? name : std::string(kCopiedInto[pick(6)])) + "End";
    // One draw after the other: the operands of + have no set order.
    const std::string tail = text(3);
    // Cuts 0 to 5 characters. MOTION_LinearBlockEnd less 3 is MOTION_LinearBlock, still the 18
    // characters that end the block; less 4 is too short unless the tail happens to restore it.
    // This keeps the texts on both sides of the rule.
    return end.substr(0, end.size() - static_cast<size_t>(pick(6))) + tail;
  };
  std::string file = kHeader;
  // Two files in three have no such line here; the others name version 0 to 16, which brings in
  // the upgrades of old files.
  if (pick(3) == 0) file += "INFORMATION_Version = " + std::to_string(pick(17)) + "\r\n";
  for (int n = pick(40); n > 0; --n) {
    const PWRFIELD_t& field = fields[pick(count)];
    if (field.key == nullptr) continue;
    const std::string name = nameOf(field);
    const bool isBlock = field.kind == PWR_KIND_LIST || field.kind == PWR_KIND_JOINED;
    // Ordinary fields become value lines, and so does one block in four, which gives the one-line
    // block form. Half of those hold an End-like value.
    if (!isBlock || pick(4) == 0) {
      const std::string value = isBlock && pick(2) == 0 ? endLike(name) : text(pick(4) == 0 ? 1500 : 40);
      file += name + " = " + value + (pick(8) == 0 ? "\r" : "") + "\r\n";
      continue;
    }
    file += name + "Start\r\n";
    for (int line = pick(6); line > 0; --line) {
      switch (pick(5)) {
        case 0: file += endLike(name); break;
        // 1020 to 1027 letters before the End line put it around the piece limit. With exactly
        // 1023 the second piece is the End line itself.
        case 1: file += std::string(static_cast<size_t>(1020 + pick(8)), 'x') + name + "End"; break;
        default: file += text(60); break;
      }
      file += pick(10) == 0 ? "\r\r\n" : "\r\n";
    }
    // One block in eight stays open, so the lines that follow are read as part of it.
    if (pick(8) != 0) file += name + "End\r\n";
  }
  return file;
}

// PwrRead, PwrWrite, PwrRead gives what was read, also for texts that hold
// End-like lines, long values and CR characters.
TEST(PwrWrite, SeededRandomDefinitionsKeepTheirMeaning) {
  std::mt19937 random(14);
  ScratchDir dir;
  int saved = 0, refused = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    WriteBytes(dir.File("in.spm"), RandomDefinition(random));
    int saveResult = 0;
    // An empty result means no difference. A refused save also gives it, which is why saveResult
    // is needed to tell the two apart.
    ASSERT_EQ(PwrRoundTripDifference(dir.WideFile("in.spm"), dir.WideFile("saved.spm"), &saveResult), "");
    saved += saveResult == 1;
    refused += saveResult == PWR_ERR_LINE_ENDS_BLOCK;
  }
  // Lower bounds show that the random files reach both outcomes; a generator whose files were all
  // refused would otherwise pass unnoticed. Saves refused for other reasons are in neither count.
  EXPECT_GT(saved, 100);
  EXPECT_GT(refused, 2);
}

// Random records with End-like lines: written exactly when no block holds
// such a line, and then read back with the same meaning.
TEST(PwrWrite, SeededRandomRecordsWithEndLikeLines) {
  std::mt19937 random(1407);
  ScratchDir dir;
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  int refused = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    PostDefHolder record;
    bool endLike = false;
    for (int i = 0; i < count; ++i) {
      const PWRFIELD_t& field = fields[i];
      // Leaves out what a save would not write, since an End-like line there could not cause a
      // refusal.
      if (field.kind != PWR_KIND_LIST || (field.flags & (PWR_FLAG_LEGACY | PWR_FLAG_NOT_WRITTEN))) continue;
      PTRARRAY_t* list = *PwrFieldList(record.postDef, field);
      if (list == nullptr) continue;
      const std::u16string name = std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key;
      for (int n = static_cast<int>(random() % 3); n > 0; --n) {
        std::u16string line = RandomText(random, 30, true);
        // One line in forty gets a second line made of the first 16 to 23 characters of the block
        // name and End. Whether that ends the block depends on the name and its rule.
        if (random() % 40 == 0) line = u"G1\r\n" + name.substr(0, 16 + random() % 8) + u"End";
        if (random() % 7 == 0) line += u"\rX";
        // Asks the checking function instead of repeating the rules here, so the test shows that
        // PwrWrite refuses in exactly the cases this function reports.
        endLike = endLike || PwrFindBlockEndLine(name.c_str(), line.c_str()) >= 0;
        ASSERT_EQ(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())), 0);
      }
    }
    record->INFORMATION_Version = 16.0;
    const int written = PwrWrite(dir.WideFile("out.spm").c_str(), record.postDef);
    if (endLike) {
      EXPECT_EQ(written, PWR_ERR_LINE_ENDS_BLOCK);
      ++refused;
      continue;
    }
    ASSERT_EQ(written, 1);
    PostDefHolder back;
    ASSERT_EQ(PwrRead(dir.WideFile("out.spm").c_str(), 0, back.postDef), 1);
    EXPECT_EQ(PwrMeaningDifference(record.postDef, back.postDef), "");
  }
  // Of 60 records at least 6 must be refused and at least 6 accepted, so both branches above are
  // really used.
  EXPECT_GT(refused, 5);
  EXPECT_LT(refused, 55);
}

// ---- Saves keep links, owners and names.

struct SavedFile {
  // Pairs a scratch folder with a default record that can be written at once, as the constructor
  // sets its version.
  ScratchDir dir;
  PostDefHolder postDef;
  SavedFile() { postDef->INFORMATION_Version = 16.0; }
  // Lets the writer itself produce the bytes that later saves are compared with. The helper file
  // is deleted again so that entry counts are not off by one. It is best called first, while the
  // folder is still writable.
  std::string Expected() {
    const int result = PwrWrite(dir.WideFile(".expected").c_str(), postDef.postDef);
    EXPECT_EQ(result, 1);
    std::string bytes = ReadBytes(dir.File(".expected"));
    std::filesystem::remove(dir.File(".expected"));
    return bytes;
  }
};

// Uses lstat, so for a symbolic link the result describes the link and not its target. If the call
// fails, the check is reported and a zeroed status is returned.
struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(PwrWrite, SymbolicLinksStayAndTheirTargetIsSaved) {
  SavedFile saved;
  const std::string expected = saved.Expected();
  const ScratchDir& dir = saved.dir;
  std::filesystem::create_directory(dir.File("real"));
  WriteBytes(dir.File("real/def.spm"), "old");
  chmod(dir.File("real/def.spm").c_str(), 0640);
  // A relative target counts from the folder of the link and not from the working directory. A
  // save that handles it otherwise would miss the file.
  std::filesystem::create_symlink("real/def.spm", dir.File("relative.spm"));
  // Leads over relative.spm to the real file, so two links must be followed.
  std::filesystem::create_symlink(dir.File("relative.spm"), dir.File("chain.spm"));
  // Its target does not exist yet; saving through the link has to create it.
  std::filesystem::create_symlink("real/new.spm", dir.File("dangling.spm"));
  for (const char* link : {"relative.spm", "chain.spm"}) {
    SCOPED_TRACE(link);
    // Puts the old content back, as otherwise the second link would pass with what the first one
    // saved.
    WriteBytes(dir.File("real/def.spm"), "old");
    ASSERT_EQ(PwrWrite(dir.WideFile(link).c_str(), saved.postDef.postDef), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(link)));
    EXPECT_EQ(ReadBytes(dir.File("real/def.spm")), expected);
    EXPECT_EQ(StatOf(dir.File("real/def.spm")).st_mode & 0777, 0640u);
    // The temporary file belongs beside the target, and must be gone from there too.
    EXPECT_EQ(EntryCount(dir.File("real")), 1);
  }
  ASSERT_EQ(PwrWrite(dir.WideFile("dangling.spm").c_str(), saved.postDef.postDef), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.spm")));
  EXPECT_EQ(ReadBytes(dir.File("real/new.spm")), expected);

  // Two links that point at each other have no target at all. The save must give up with 0 instead
  // of following them for ever.
  std::filesystem::create_symlink("loop2.spm", dir.File("loop1.spm"));
  std::filesystem::create_symlink("loop1.spm", dir.File("loop2.spm"));
  EXPECT_EQ(PwrWrite(dir.WideFile("loop1.spm").c_str(), saved.postDef.postDef), 0);
  std::filesystem::create_symlink("real", dir.File("folder.spm"));
  EXPECT_EQ(PwrWrite(dir.WideFile("folder.spm").c_str(), saved.postDef.postDef), 0);
  // Holds def.spm and new.spm; the failed saves added nothing.
  EXPECT_EQ(EntryCount(dir.File("real")), 2);
}

// Renaming a new file over one name would leave the other name with the old content. The file
// therefore has to be written in place, which the unchanged inode and the link count of 2 confirm.
TEST(PwrWrite, EveryHardLinkSeesTheNewContent) {
  SavedFile saved;
  const std::string expected = saved.Expected();
  const ScratchDir& dir = saved.dir;
  // Much longer than a saved definition, so a save that does not shorten the file would leave old
  // bytes at its end.
  WriteBytes(dir.File("a.spm"), std::string(100000, 'o'));
  std::filesystem::create_hard_link(dir.File("a.spm"), dir.File("b.spm"));
  const ino_t inode = StatOf(dir.File("a.spm")).st_ino;
  ASSERT_EQ(PwrWrite(dir.WideFile("a.spm").c_str(), saved.postDef.postDef), 1);
  EXPECT_EQ(ReadBytes(dir.File("b.spm")), expected) << "shorter content than before: the rest is cut";
  EXPECT_EQ(StatOf(dir.File("a.spm")).st_ino, inode);
  EXPECT_EQ(StatOf(dir.File("a.spm")).st_nlink, 2u);
  EXPECT_EQ(EntryCount(dir.Path()), 2);
  WriteBytes(dir.File("a.spm"), "o");
  // Saves through the other name this time, to show that it does not matter which of them is used.
  ASSERT_EQ(PwrWrite(dir.WideFile("b.spm").c_str(), saved.postDef.postDef), 1);
  EXPECT_EQ(ReadBytes(dir.File("a.spm")), expected) << "longer content than before";
}

// Written in place, a save that fails (file size limit) fails while writing
// the copy: the file and its other names keep the old content.
TEST(PwrWrite, FailedWriteInPlaceKeepsOldFile) {
  SavedFile saved;
  const ScratchDir& dir = saved.dir;
  WriteBytes(dir.File("a.spm"), "old");
  std::filesystem::create_hard_link(dir.File("a.spm"), dir.File("b.spm"));
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  // Below the size of the saved defaults, so the first full write runs into it; the hard limit
  // stays as it was.
  small.rlim_cur = 1000;
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ScopedErrorRecorder errors;
  const int result = PwrWrite(dir.WideFile("a.spm").c_str(), saved.postDef.postDef);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(errors.Codes().empty());
  // The first error names the write as the cause; further errors may follow it.
  EXPECT_EQ(errors.Codes().front(), ERR_TEXT_WRITE);
  EXPECT_EQ(ReadBytes(dir.File("a.spm")), "old");
  EXPECT_EQ(ReadBytes(dir.File("b.spm")), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 2);
}

constexpr uid_t kNobody = 65534;

// The super-user saving another user's file keeps its owner and group.
TEST(PwrWrite, KeepsOwnerAndGroupOfAnotherUsersFile) {
  // Giving a file to another user needs super-user rights, so the test cannot be set up without
  // them.
  if (geteuid() != 0) GTEST_SKIP() << "needs the super-user";
  SavedFile saved;
  const std::string expected = saved.Expected();
  WriteBytes(saved.dir.File("def.spm"), "old");
  ASSERT_EQ(chown(saved.dir.File("def.spm").c_str(), kNobody, kNobody), 0);
  // An uncommon mode, so that permissions taken from a default would be noticed along with a lost
  // owner.
  chmod(saved.dir.File("def.spm").c_str(), 0604);
  ASSERT_EQ(PwrWrite(saved.dir.WideFile("def.spm").c_str(), saved.postDef.postDef), 1);
  const struct stat status = StatOf(saved.dir.File("def.spm"));
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 0777, 0604u);
  EXPECT_EQ(ReadBytes(saved.dir.File("def.spm")), expected);
}

// A user who may write a file but not give a new one its owner or group
// writes it in place: owner and group stay.
TEST(PwrWrite, UnprivilegedSaveKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the super-user to set the owners up";
  SavedFile saved;
  const std::string expected = saved.Expected();
  const ScratchDir& dir = saved.dir;
  // Lets the user create files in the folder. Writing in place must then come from the owner and
  // group that a new file could not get, and not from a folder that refuses new entries.
  chmod(dir.Path().c_str(), 0777);
  WriteBytes(dir.File("root.spm"), "old");
  // Belongs to the super-user but may be written by everyone, so the new content is allowed while
  // the owner must stay.
  chmod(dir.File("root.spm").c_str(), 0666);
  WriteBytes(dir.File("group.spm"), "old");
  // Here the user owns the file and its group is 0, which that user cannot give to a new file.
  // Mode 0640 lets nobody but the owner write, so the save works only if WriteAsUser runs as this
  // user.
  ASSERT_EQ(chown(dir.File("group.spm").c_str(), kNobody, 0), 0);
  chmod(dir.File("group.spm").c_str(), 0640);
  for (const char* name : {"root.spm", "group.spm"}) {
    SCOPED_TRACE(name);
    const struct stat before = StatOf(dir.File(name));
    EXPECT_EQ(WriteAsUser(dir.WideFile(name), saved.postDef.postDef), 1);
    const struct stat after = StatOf(dir.File(name));
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);
    EXPECT_EQ(ReadBytes(dir.File(name)), expected);
  }
  EXPECT_EQ(EntryCount(dir.Path()), 2) << "no copy is left";
}

// In a folder that takes no new file, a writable file is written in place;
// its flushed copy goes to the temporary folder and is removed again.
TEST(PwrWrite, WritableFileInReadOnlyFolder) {
  SavedFile saved;
  const std::string expected = saved.Expected();
  const ScratchDir& dir = saved.dir;
  chmod(dir.Path().c_str(), 0755);
  std::filesystem::create_directory(dir.File("ro"));
  std::filesystem::create_directory(dir.File("tmp"));
  chmod(dir.File("tmp").c_str(), 0777);
  WriteBytes(dir.File("ro/def.spm"), "old");
  chmod(dir.File("ro/def.spm").c_str(), 0666);
  // Closed last, because the file above had to be created in it first.
  chmod(dir.File("ro").c_str(), 0555);
  const std::string tmp = dir.File("tmp");
  const std::u16string path = dir.WideFile("ro/def.spm");
  POSTDEF_t* postDef = saved.postDef.postDef;
  EXPECT_EQ(RunUnprivileged([&] {
              // Directs the copy to a folder of this test, where the check below can see whether
              // it was removed.
              setenv("TMPDIR", tmp.c_str(), 1);
              return PwrWrite(path.c_str(), postDef);
            }),
            1);
  EXPECT_EQ(ReadBytes(dir.File("ro/def.spm")), expected);
  EXPECT_EQ(EntryCount(dir.File("ro")), 1);
  EXPECT_EQ(EntryCount(tmp), 0);

  // Without any folder for the copy nothing is written.
  WriteBytes(dir.File("ro/def.spm"), "old");
  // Now neither folder takes a new file. As the copy has to exist before the old content is
  // overwritten, the save must fail with 0.
  chmod(tmp.c_str(), 0555);
  EXPECT_EQ(RunUnprivileged([&] {
              setenv("TMPDIR", tmp.c_str(), 1);
              return PwrWrite(path.c_str(), postDef);
            }),
            0);
  chmod(dir.File("ro").c_str(), 0755);
  EXPECT_EQ(ReadBytes(dir.File("ro/def.spm")), "old");
}

// Any valid name can be saved: the temporary name does not grow with it.
TEST(PwrWrite, LongestNamesAreSaved) {
  SavedFile saved;
  const std::string expected = saved.Expected();
  // 255 is the usual upper limit for a file name. At 246 a temporary name made by adding ten or
  // more characters would pass it, and at 255 any addition would.
  for (size_t length : {246u, 255u}) {
    SCOPED_TRACE(length);
    // The extension takes 4 characters, so the whole name has exactly the wanted length.
    const std::string name = std::string(length - 4, 'n') + ".spm";
    ASSERT_EQ(PwrWrite(saved.dir.WideFile(name).c_str(), saved.postDef.postDef), 1);
    EXPECT_EQ(ReadBytes(saved.dir.File(name)), expected);
    // The first save created the file; this old content makes the second one replace it, which may
    // take another path.
    WriteBytes(saved.dir.File(name), "old");
    ASSERT_EQ(PwrWrite(saved.dir.WideFile(name).c_str(), saved.postDef.postDef), 1);
    EXPECT_EQ(ReadBytes(saved.dir.File(name)), expected);
  }
  // One file for each of the two lengths.
  EXPECT_EQ(EntryCount(saved.dir.Path()), 2);
}

}  // namespace
