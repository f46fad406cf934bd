/*
 * Takes a CPost through a posting run, from the names buffer and Prepare through block writing to
 * Finish, and checks the result codes, the state left behind and the bytes of the NC and listing
 * files. Prepare takes its paths from the names buffer and may rewrite them in place, so Engine
 * fills that buffer first. Definition and variable table are there only between a successful
 * Prepare and a successful Finish, and the helpers fetch them from the engine on each call. Armed
 * allocation failures, the decimal character and environment variables outlast a single call, so
 * the tests put them back.
 */
#include "postengine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "error.h"
#include "error_recorder.h"
#include "post_fixture.h"
#include "postblock.h"
#include "postcommand.h"
#include "pwr.h"
#include "pwr_fixture.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

// Copies unit by unit with no decoding, in both directions, so only ASCII text comes through
// unchanged.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Does no bounds check: offset plus path length plus the terminator must fit in the buffer. An
// empty path writes just the terminator, which is how a test asks for no listing.
void PutName(char16_t* names, int offset, const std::u16string& path) {
  std::copy(path.begin(), path.end(), names + offset);
  names[offset + path.size()] = 0;
}

// An engine with its name buffer, the three paths written.
struct Engine {
  // EXPECT is used because a fatal ASSERT cannot return from a constructor. The writes follow at
  // once, so AllocNames must succeed here; tests that inject allocation failures arm them after
  // the engine is built.
  Engine(const std::u16string& output, const std::u16string& listing, const std::u16string& definition) {
    EXPECT_EQ(post.AllocNames(&names), 0);
    PutName(names, POST_NAME_OUTPUT, output);
    PutName(names, POST_NAME_LISTING, listing);
    PutName(names, POST_NAME_DEFINITION, definition);
  }
  // The body runs before the members are destroyed, so post is still alive to take its buffer
  // back.
  ~Engine() { post.FreeBuffer(&names); }
  std::string Output() const { return Narrow(names + POST_NAME_OUTPUT); }
  std::string Listing() const { return Narrow(names + POST_NAME_LISTING); }

  // Posting leaves its decimal character and status process-wide; each
  // engine starts from them at rest, on the pinned clock.
  PostGlobalsGuard globals;
  // Declared after the guard, so it is built after it and destroyed before it. CPost's constructor
  // already sets the decimal character, which the guard therefore has to precede.
  CPost post;
  char16_t* names = nullptr;
};

// Needs a prepared engine. A failed ASSERT leaves only this helper, not the calling test, which
// then runs on with the variable unset.
void SetText(CPost& post, const char16_t* keyword, const char16_t* text, int info) {
  POSTVAR_t* var = nullptr;
  ASSERT_EQ(TabFind(post.GetVariableTable(), keyword, &var), 1);
  TabSetString(var, text);
  var->Info = info;
}

int WriteLine(CPost& post, const char16_t* text, int kind, FILE* nc, FILE* listing) {
  return PostWriteBlock(text, post.GetDefinition(), kind, post.GetVariableTable(), nc, listing, post.GetSlotIndex());
}

// Writes each line of a block variable's text as a plain block.
void WriteBlockVariable(CPost& post, const char16_t* keyword, FILE* nc, FILE* listing) {
  POSTVAR_t* var = nullptr;
  ASSERT_EQ(TabFind(post.GetVariableTable(), keyword, &var), 1);
  // A copy, so the walk does not depend on the variable's own buffer while blocks are being
  // written.
  std::u16string text = var->StringValue;
  size_t start = 0;
  // The bound is <= so that a last line without a newline is still taken, and start always moves
  // past the newline. For "A\n\nB" (size 4) start goes 0, 2, 3, 5: "A" is written, the empty line
  // skipped, "B" written, and 5 ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    if (!line.empty()) WriteLine(post, line.c_str(), BLOCK_PLAIN, nc, listing);
    start = end + 1;
  }
}

}  // namespace

// One run from Prepare to Finish against hand-made NC and listing files.
TEST(CPostRun, PrepareToFinishMatchesGoldenFiles) {
  ScratchDir dir;
  Engine engine(dir.WideFile("prog.nc"), dir.WideFile("prog.lis"), Widen(PostDataFile("run.spm")));
  CPost& post = engine.post;
  EXPECT_EQ(post.AddToolListEntry(u"T1 D10 FLAT END MILL"), 0);
  // Carries a variable and an expression, so the golden files also pin what the tool list does
  // with them.
  EXPECT_EQ(post.AddToolListEntry(u"T2 [NEXT_X] DRILL E{1+1E}"), 0);
  // A repeated text is accepted with 0 but not stored again, hence the count of 2 after three
  // calls.
  EXPECT_EQ(post.AddToolListEntry(u"T1 D10 FLAT END MILL"), 0);
  EXPECT_EQ(post.ToolListCount(), 2);
  ASSERT_EQ(post.Prepare(), 0);

  FILE* nc = UStrFOpen(dir.WideFile("prog.nc").c_str(), u"w");
  FILE* listing = UStrFOpen(dir.WideFile("prog.lis").c_str(), u"w");
  ASSERT_NE(nc, nullptr);
  ASSERT_NE(listing, nullptr);
  POSTDEF_t* def = post.GetDefinition();
  POSTVARTABLE_t* table = post.GetVariableTable();

  WriteBlockVariable(post, u"[PROGRAM_START_BLK]", nc, listing);
  post.WriteToolList(def, table, nc, listing);
  SetText(post, u"[NEXT_X]", u"12.5", POSTVAR_INFO_PENDING);
  SetText(post, u"[NEXT_Y]", u"-3.", POSTVAR_INFO_PENDING);
  WriteLine(post, u"[RAPID] [NEXT_X] [NEXT_Y]", BLOCK_SEQ_EOB, nc, listing);
  SetText(post, u"[NEXT_Z]", u"-1.", POSTVAR_INFO_PENDING);
  SetText(post, u"[FEEDRATE]", u"250.", POSTVAR_INFO_PENDING);
  SetText(post, u"[G_CODE]", u"[LINEAR]", 0);
  SetText(post, u"[FEEDRATE_BLK]", u"F[FEEDRATE]", POSTVAR_INFO_PENDING);
  WriteLine(post, u"[LINEAR] [NEXT_Z]", BLOCK_SEQ_EOB, nc, listing);
  // The same line as before, with [NEXT_Z] not set again in between, now gives 0.
  EXPECT_EQ(WriteLine(post, u"[LINEAR] [NEXT_Z]", BLOCK_SEQ_EOB, nc, listing), 0);
  post.RequestInverseTimeFeed();
  // The return value is 1 for the repeated calls as well, so it does not tell whether a block was
  // written. Only the golden files show that.
  EXPECT_EQ(post.OutputInverseTimeFeedOn(def, table, nc, listing), 1);
  EXPECT_EQ(post.OutputInverseTimeFeedOn(def, table, nc, listing), 1);  // once
  EXPECT_EQ(post.OutputInverseTimeFeedOff(def, table, nc, listing), 1);
  EXPECT_EQ(post.OutputInverseTimeFeedOff(def, table, nc, listing), 1);  // the flag stays 2
  PostWriteTextBlock(u"(SIDE [NEXT_Y] E{2*2E}\nM00)", def, BLOCK_PLAIN, table, nc, listing, post.GetSlotIndex());
  WriteLine(post, u"M[FOO]", BLOCK_PLAIN, nc, listing);
  // Can be compared with a fixed file only because the guard in Engine pins the clock.
  WriteLine(post, u"([TIME_STAMP])", BLOCK_PLAIN, nc, listing);
  // The marker follows the P with no space; the value is 0.5*4 = 2.
  WriteLine(post, u"G04 PE{0.5*4E}", BLOCK_PLAIN, nc, listing);
  SPINDLCMD_t spindle;
  PostCmdInitSpindl(&spindle);
  spindle.speed = 99999;  // above the machine's limit: one warning
  spindle.maxSpeed = 5000;
  EXPECT_GE(PwrTabUtilSetSpindle(def, &spindle, table), 0);
  WriteBlockVariable(post, u"[PROGRAM_END_BLK]", nc, listing);
  // Both streams are closed first, so that their buffered text is on disk when Finish works on the
  // files by path.
  std::fclose(nc);
  std::fclose(listing);

  // The result is the number of errors. Warnings do not count towards it, so this 1 is not the
  // spindle warning but an error counted earlier in the run.
  EXPECT_EQ(post.Finish(), 1);
  // A successful Finish lets go of both, so def and table from above must not be used from here
  // on.
  EXPECT_EQ(post.GetDefinition(), nullptr);
  EXPECT_EQ(post.GetVariableTable(), nullptr);
  EXPECT_EQ(ReadBytes(dir.File("prog.nc")), ReadBytes(PostDataFile("run_expected.nc")));
  EXPECT_EQ(ReadBytes(dir.File("prog.lis")), ReadBytes(PostDataFile("run_expected.lis")));
}

TEST(CPostPrepare, UnusableDefinitionGivesMinusTwo) {
  ScratchDir dir;
  WriteBytes(dir.File("noheader.spm"), "GENERAL_Increment = 5\r\n");
  WriteBytes(dir.File("empty.spm"), "");
  // Files the reader would only half take must not be posted with what is left.
  const std::string header = "//This file is Tolvanex Post-Processor Macro File";
  // The NUL is appended as a std::string because a literal would end at it. It splits "50", so a
  // reader stopping there would take the increment as 5.
  WriteBytes(dir.File("nul.spm"), header + "\r\nGENERAL_Increment = 5" + std::string(1, '\0') + "0\r\n");
  // Lines end in a carriage return alone, so splitting on line feeds would see the whole file as
  // one line.
  WriteBytes(dir.File("bare_cr.spm"), header + "\rGENERAL_Increment = 5\r");
  struct Case {
    std::u16string path;
  };
  const std::vector<Case> cases = {
      {dir.WideFile("missing.spm")},
      {dir.WideFile("noheader.spm")},
      {dir.WideFile("empty.spm")},
      {dir.WideFile("nul.spm")},
      {dir.WideFile("bare_cr.spm")},
      {Widen(dir.Path())},
      {u""},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    Engine engine(dir.WideFile("a.nc"), dir.WideFile("a.lis"), c.path);
    EXPECT_EQ(engine.post.Prepare(), ERR_BAD_ARGUMENT) << Narrow(c.path);
    EXPECT_EQ(engine.post.GetDefinition(), nullptr);
    EXPECT_EQ(engine.post.GetSlotIndex(), nullptr);
    // Only the last recorded code is checked; others may come before it.
    EXPECT_EQ(errors.Codes().back(), ERR_BAD_ARGUMENT);
    // After a failed Prepare the engine counts as not prepared, so Finish refuses just as it does
    // on a fresh engine.
    EXPECT_EQ(engine.post.Finish(), ERR_FAILED);
  }
}

TEST(CPostPrepare, OutOfMemoryLeavesNothingPrepared) {
  ScratchDir dir;
  int64_t allocations = 0;
  {
    Engine engine(dir.WideFile("a.nc"), dir.WideFile("a.lis"), Widen(PostDataFile("run.spm")));
    // A run with no failure armed, to learn how many allocations the loop below has to go through.
    AllocFailAt(0);
    ASSERT_EQ(engine.post.Prepare(), 0);
    allocations = AllocCount();
  }
  ASSERT_GT(allocations, 0);
  int failures = 0;
  for (int64_t failAt = 1; failAt <= allocations; ++failAt) {
    ScopedErrorRecorder errors;
    Engine engine(dir.WideFile("a.nc"), dir.WideFile("a.lis"), Widen(PostDataFile("run.spm")));
    // Armed after the engine is built, so that failAt counts from Prepare's own first allocation
    // and AllocNames does not use up the failure.
    AllocFailAt(failAt);
    const int result = engine.post.Prepare();
    // Disarmed before the checks and the destructor, which allocate and free on their own account.
    AllocFailAt(0);
    if (result == 0) continue;  // a failure the definition reader absorbs
    ++failures;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failAt;
    EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY) << failAt;
    // The last record must come from the engine itself, not just from the code it called.
    EXPECT_NE(std::string(errors.Records().back().sourceFile).find("postengine"), std::string::npos);
    EXPECT_EQ(engine.post.GetDefinition(), nullptr);
    EXPECT_EQ(engine.post.GetVariableTable(), nullptr);
    EXPECT_EQ(engine.post.GetSlotIndex(), nullptr);
  }
  // Without this the test would pass even if each injected failure were absorbed.
  EXPECT_GT(failures, 0);
}

TEST(CPostPrepare, OlderDefinitionIsUpgradedAndUsed) {
  ScratchDir dir;
  std::string old = ReadBytes(PostDataFile("run.spm"));
  const std::string version = "INFORMATION_Version = 16.000";
  // Depends on run.spm holding exactly this version text: if find gives npos, replace throws.
  old.replace(old.find(version), version.size(), "INFORMATION_Version = 15.000");
  WriteBytes(dir.File("old.spm"), old);
  Engine engine(dir.WideFile("a.nc"), dir.WideFile("a.lis"), dir.WideFile("old.spm"));
  EXPECT_EQ(engine.post.Prepare(), 0);
  EXPECT_EQ(engine.post.GetDefinition()->GENERAL_Increment, 5);
}

TEST(CPostPrepare, OutputAndListingPaths) {
  const std::u16string spm = Widen(PostDataFile("run.spm"));
  struct Case {
    const char* output;
    const char* listing;
    const char* outputAfter;
    const char* listingAfter;
  };
  ScratchDir dir;
  const std::string d = dir.Path();
  // A path with a dot in a folder but none in the file name gets a dot at its end: "/work.d/prog"
  // becomes "/work.d/prog.", while "/work/prog" has no dot at all and stays. A listing that names
  // the output file gets ".lis" added so the two stay apart; the comparison ignores case and slash
  // direction, so "c:/WORK/prog.nc" matches "C:\\work\\prog.nc".
  const std::vector<Case> cases = {
      {"/work.d/prog", "/x.lis", "/work.d/prog.", "/x.lis"},
      {"C:\\work.d\\prog", "", "C:\\work.d\\prog.", ""},
      {"/work/prog", "", "/work/prog", ""},
      {"/work/prog.nc", "", "/work/prog.nc", ""},
      {"/work/PROG.NC", "/work/prog.nc", "/work/PROG.NC", "/work/prog.nc.lis"},
      {"C:\\work\\prog.nc", "c:/WORK/prog.nc", "C:\\work\\prog.nc", "c:/WORK/prog.nc.lis"},
  };
  for (const Case& c : cases) {
    Engine engine(Widen(c.output), Widen(c.listing), spm);
    ASSERT_EQ(engine.post.Prepare(), 0) << c.output;
    EXPECT_EQ(engine.Output(), c.outputAfter);
    EXPECT_EQ(engine.Listing(), c.listingAfter);
  }
}

TEST(CPostFinish, CountsAndResults) {
  ScratchDir dir;
  const std::u16string spm = Widen(PostDataFile("run.spm"));
  auto countVar = [](CPost& post, const char16_t* keyword, int value) {
    POSTVAR_t* var = nullptr;
    ASSERT_EQ(TabFind(post.GetVariableTable(), keyword, &var), 1);
    TabSetInt(var, value);
  };
  {
    Engine engine(dir.WideFile("a.nc"), dir.WideFile("a.lis"), spm);
    EXPECT_EQ(engine.post.Finish(), ERR_FAILED);  // before Prepare
    ASSERT_EQ(engine.post.Prepare(), 0);
    countVar(engine.post, u"TRANS_ERROR", 2);
    countVar(engine.post, u"TRANS_WARNING", 3);
    // Two errors and three warnings give 2: the warnings show up only in the listing.
    EXPECT_EQ(engine.post.Finish(), 2);
    // Nothing was written before Finish, so it creates both files itself: the NC file empty, the
    // listing with one line per count and a blank line.
    EXPECT_EQ(ReadBytes(dir.File("a.lis")), "# of error is 2\r\n# of warning is 3\r\n\r\n");
    EXPECT_EQ(ReadBytes(dir.File("a.nc")), "");
    EXPECT_EQ(engine.post.Finish(), ERR_FAILED);  // twice
  }
  {
    // Errors without a listing are still the run's result.
    Engine engine(dir.WideFile("b.nc"), u"", spm);
    ASSERT_EQ(engine.post.Prepare(), 0);
    countVar(engine.post, u"TRANS_ERROR", 4);
    EXPECT_EQ(engine.post.Finish(), 4);
  }
  {
    Engine engine(dir.WideFile("c.nc"), dir.WideFile("c.lis"), spm);
    ASSERT_EQ(engine.post.Prepare(), 0);
    countVar(engine.post, u"TRANS_WARNING", 1);
    EXPECT_EQ(engine.post.Finish(), 0);
    // A count of zero gets no line, and warnings alone leave the result at 0.
    EXPECT_EQ(ReadBytes(dir.File("c.lis")), "# of warning is 1\r\n\r\n");
  }
  {
    ScopedErrorRecorder errors;
    Engine engine(dir.WideFile("no/such/folder/d.nc"), dir.WideFile("d.lis"), spm);
    // Prepare does not need the output folder to exist; the bad path first shows in Finish.
    ASSERT_EQ(engine.post.Prepare(), 0);
    EXPECT_EQ(engine.post.Finish(), ERR_FAILED);
    EXPECT_EQ(errors.Codes().back(), ERR_FAILED);
    EXPECT_NE(engine.post.GetDefinition(), nullptr);  // kept; the destructor frees it
  }
}

TEST(CPostCheckDefinitionFile, Flags) {
  ScratchDir dir;
  CPost post;
  // Copies in the scratch folder, so the permissions are the test's own and not those of the data
  // folder.
  WriteBytes(dir.File("good.spm"), ReadBytes(PostDataFile("run.spm")));
  WriteBytes(dir.File("other.txt"), "hello\r\n");
  WriteBytes(dir.File("readonly.spm"), ReadBytes(PostDataFile("run.spm")));
  chmod(dir.File("readonly.spm").c_str(), 0444);
  struct Case {
    std::u16string path;
    int notFound, notWritable, notDefinition;
  };
  // Root may write despite mode 0444, so the expected flag is found by asking the system.
  const bool root = access(dir.File("readonly.spm").c_str(), W_OK) == 0;
  const std::vector<Case> cases = {
      {dir.WideFile("good.spm"), 0, 0, 0},
      {dir.WideFile("other.txt"), 0, 0, 1},
      {dir.WideFile("missing.spm"), 1, 1, 1},
      {dir.WideFile("readonly.spm"), 0, root ? 0 : 1, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a flag left unset fails the comparison.
    int notFound = -1, notWritable = -1, notDefinition = -1;
    post.CheckDefinitionFile(c.path.c_str(), &notFound, &notWritable, &notDefinition);
    EXPECT_EQ(notFound, c.notFound) << Narrow(c.path);
    EXPECT_EQ(notWritable, c.notWritable) << Narrow(c.path);
    EXPECT_EQ(notDefinition, c.notDefinition) << Narrow(c.path);
  }
  int a = 0, b = 0, c = 0;
  post.CheckDefinitionFile(nullptr, &a, &b, &c);
  EXPECT_EQ(a + b + c, 3);
}

TEST(CPostToolList, EntriesAndFailures) {
  CPost post;
  EXPECT_EQ(post.AddToolListEntry(nullptr), 1);
  EXPECT_EQ(post.AddToolListEntry(u"T1"), 0);
  EXPECT_EQ(post.AddToolListEntry(u"t1"), 0);  // another text: case counts
  EXPECT_EQ(post.AddToolListEntry(u"T1"), 0);
  EXPECT_EQ(post.ToolListCount(), 2);

  ScopedErrorRecorder errors;
  // Makes the very next allocation fail; the list must keep its two entries and not count T3.
  AllocFailAt(1);
  EXPECT_EQ(post.AddToolListEntry(u"T3"), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(post.ToolListCount(), 2);

  post.ClearToolList();
  EXPECT_EQ(post.ToolListCount(), 0);
  EXPECT_EQ(post.AddToolListEntry(u"T4"), 0);  // a list is made again
  EXPECT_EQ(post.ToolListCount(), 1);
  EXPECT_EQ(post.Init(), 0);
  EXPECT_EQ(post.ToolListCount(), 0);
}

TEST(CPostToolList, WrittenOnlyForAPreparedRun) {
  CPost post;
  ASSERT_EQ(post.AddToolListEntry(u"T1"), 0);
  PostDefHolder def;
  // The definition is real but the engine was never prepared, so it returns 0 without needing the
  // null table and files.
  EXPECT_EQ(post.WriteToolList(def.postDef, nullptr, nullptr, nullptr), 0);
}

TEST(CPostNames, AllocAndFree) {
  CPost post;
  char16_t* names = nullptr;
  ASSERT_EQ(post.AllocNames(&names), 0);
  EXPECT_EQ(post.GetNames(), names);
  EXPECT_EQ(names[POST_NAMES_LENGTH - 1], 0);
  // Clears the caller's pointer and the engine's own copy, so neither is left pointing at freed
  // memory.
  EXPECT_EQ(post.FreeBuffer(&names), 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(post.GetNames(), nullptr);
  EXPECT_EQ(post.FreeBuffer(nullptr), 0);

  ScopedErrorRecorder errors;
  AllocFailAt(1);
  EXPECT_EQ(post.AllocNames(&names), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(names, nullptr);
}

TEST(CPostDecimalChar, TakenFromTheEnvironment) {
  // The engine sets the process-wide decimal character; later tests expect '.'.
  PostGlobalsGuard globals;
  // Set before the engine is built because the constructor reads it. Only the first character
  // counts: ",x" gives ','.
  setenv("TXPOST_DOT_CHAR", ",x", 1);
  CPost post;
  EXPECT_EQ(TabGetDecimalChar(), u',');
  // Put back to '.' so that the next check proves Init reads the environment again.
  TabSetDecimalChar(u".");
  EXPECT_EQ(post.Init(), 0);
  EXPECT_EQ(TabGetDecimalChar(), u',');
  unsetenv("TXPOST_DOT_CHAR");
}

TEST(PostApplyCoolantCommand, ParsesAndSets) {
  PostRun run(PostDataFile("block.spm"));
  ASSERT_EQ(run.prepared, 0);
  EXPECT_EQ(PostApplyCoolantCommand(run.Def(), run.Table(), u"FLOOD,NEXT"), 2);
  EXPECT_EQ(run.Text(u"[CLNT_CODE]"), u"M08");
  EXPECT_EQ(run.Var(u"COOLANT_MODE")->IntValue, 2);
}

TEST(CPostApplyCoolant, FirstCoolantCommandOfTheToolpath) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> commands;
    const char16_t* code;
    int mode;
  };
  // The PPRINT text "MIST" must not be taken for a coolant command, and the keyword match is
  // case-sensitive: "coolnt" is passed over. A variable nobody has set still holds its own keyword
  // as text, hence "[CLNT_CODE]" in the last case.
  const std::vector<Case> cases = {
      {"the first COOLNT wins", {{u"PPRINT", u"MIST"}, {u"COOLNT", u"FLOOD,NEXT"}, {u"COOLNT", u"MIST"}}, u"M08", 2},
      {"coolant now", {{u"COOLNT", u"MIST"}}, u"M07", 3},
      {"no COOLNT: nothing changes", {{u"LOADTL", u"1"}, {u"coolnt", u"FLOOD"}}, u"[CLNT_CODE]", 0},
  };
  for (const Case& c : cases) {
    PostRun run(PostDataFile("block.spm"));
    ASSERT_EQ(run.prepared, 0);
    ToolpathPtr toolpath = NewToolpath();
    const POINT3_t point{1, 2, 3};
    // A motion record comes first, so the search has to step over records that are not commands.
    EXPECT_GE(ClsAppendGoto(&point, nullptr, toolpath.get()), 0);
    for (const auto& [keyword, params] : c.commands) EXPECT_GE(ClsAppendText(keyword, params, toolpath.get()), 0);
    run.post.ApplyCoolant(run.Def(), run.Table(), toolpath->records);
    EXPECT_EQ(run.Text(u"[CLNT_CODE]"), c.code) << c.name;
    EXPECT_EQ(run.Var(u"COOLANT_MODE")->IntValue, c.mode) << c.name;
    // ApplyCoolant only reads the records: the first case still has its three commands plus the
    // GOTO, 4 in all.
    EXPECT_EQ(RecordTypes(toolpath.get()).size(), c.commands.size() + 1) << c.name;
  }
  PostRun run(PostDataFile("block.spm"));
  ASSERT_EQ(run.prepared, 0);
  // Neither missing records nor a missing definition may change the table.
  run.post.ApplyCoolant(run.Def(), run.Table(), nullptr);
  run.post.ApplyCoolant(nullptr, run.Table(), nullptr);
  EXPECT_EQ(run.Text(u"[CLNT_CODE]"), u"[CLNT_CODE]");
}
