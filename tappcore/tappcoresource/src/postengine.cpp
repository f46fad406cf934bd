/*
 * Runs the life of a posting object: it holds the path names, loads a definition, builds the
 * variable table and slot index from it, and closes the run with its totals. The host gets the
 * name buffer from AllocNames and fills it, Prepare then builds the run state, blocks are written
 * while that state stands, and Finish appends the counts and takes the state down. The writing
 * methods test the slot index first and do nothing without it. The tool list has a life of its
 * own, independent of Prepare and Finish, and is emptied by Init or the destructor.
 */
#include "postengine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "error.h"
#include "file.h"
#include "postblock.h"
#include "postcommand.h"
#include "postexpand.h"
#include "postline.h"
#include "postrefuse.h"
#include "postslot.h"
#include "pwr.h"
#include "pwrfile.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

using View = std::u16string_view;

constexpr int kToolListCapacity = 25;
constexpr int kToolListGrowBy = 5;
// The last index of a name's part of the buffer, kept for the terminating null; a path can have at
// most this many characters.
constexpr size_t kNameMax = POST_NAME_SIZE - 1;

// When the environment variable is not set, the decimal character in force stays unchanged.
void TakeDecimalCharFromEnvironment() {
  if (const char16_t* dot = UStrGetEnv(u"TXPOST_DOT_CHAR")) TabSetDecimalChar(dot);
}

bool IsSeparator(char16_t ch) { return ch == u'/' || ch == u'\\'; }

// A point that belongs to a folder name does not start an extension: such a
// path gets a point of its own at the end.
void AppendPointAfterFolderPoint(char16_t* path) {
  // "jobs.v2/part" has its last point in the folder, so it becomes "jobs.v2/part."; "jobs/part.nc"
  // stays as it is, and so does a path without a point. A path already at full length is not
  // extended, as there is no room left for the point and its null.
  const View view(path);
  const size_t point = view.rfind(u'.');
  if (point == View::npos) return;
  const View after = view.substr(point + 1);
  if (std::none_of(after.begin(), after.end(), IsSeparator)) return;
  if (view.back() == u'.' || view.size() >= kNameMax) return;
  path[view.size()] = u'.';
  path[view.size() + 1] = 0;
}

// Only the letters A to Z are folded; other letters must match exactly for two paths to count as
// equal.
char16_t FoldForPath(char16_t ch) {
  if (ch >= u'A' && ch <= u'Z') return static_cast<char16_t>(ch - u'A' + u'a');
  return ch == u'\\' ? u'/' : ch;
}

// Equal paths but for the case of letters and the kind of separator.
bool SamePath(View a, View b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return FoldForPath(x) == FoldForPath(y); });
}

// A listing must not overwrite the NC file.
void KeepListingApart(char16_t* listing, const char16_t* output) {
  // With output "OUT\A.nc" and listing "out/a.nc" the two count as the same file, and the listing
  // becomes "out/a.nc.lis". The text is extended in place, so the change shows in the shared name
  // buffer. When the longer name would not fit, the path stays as it was.
  const View view(listing);
  constexpr View kExtension = u".lis";
  if (!SamePath(view, View(output)) || view.size() + kExtension.size() > kNameMax) return;
  std::copy(kExtension.begin(), kExtension.end(), listing + view.size());
  listing[view.size() + kExtension.size()] = 0;
}

int DefinitionFileState(const char16_t* path) {
  // The flags start as failures, so a check that ends early without clearing them still counts
  // against the file. Zero comes back only when all three were cleared.
  int cannotOpen = 1;
  int cannotRead = 1;
  int notDefinition = 1;
  PwrCheckFile(path, &cannotOpen, &cannotRead, &notDefinition);
  return cannotOpen | cannotRead | notDefinition;
}

int InverseTimeKind(const POSTDEF_t* def) { return def->GENERAL_UseSequencNo != 0 ? BLOCK_SEQ_EOB : BLOCK_EOB; }

}  // namespace

CPost::CPost() {
  TakeDecimalCharFromEnvironment();
  // A constructor has no result to return, so a failure is only reported. AddToolListEntry creates
  // the list later if it is missing.
  const int created = CreateToolList();
  if (created < 0) ErrorReport(created, __FILE__, __LINE__);
}

CPost::~CPost() {
  ReleasePrepared();
  ClearToolList();
}

int CPost::CreateToolList() {
  PTRARRAY_t* list = nullptr;
  ERR_PASS(PtrArrayCreate(kToolListCapacity, kToolListGrowBy, &list));
  toolList_ = list;
  return 0;
}

// Serves Prepare, both at its start and on failure, and the destructor. Setting slots_ to null
// matters beyond the memory: the other methods take it as the sign that no run is prepared.
void CPost::ReleasePrepared() {
  PwrFree(&definition_);
  TabDestroy(&table_);
  AllocFree(slots_);
  slots_ = nullptr;
}

int CPost::AllocNames(char16_t** names) {
  // Zeroed memory makes every path in the buffer start out empty. The caller receives the same
  // buffer that names_ points to, not a copy, so what the host writes there is what Prepare reads.
  auto* buffer = static_cast<char16_t*>(AllocZeroed(POST_NAMES_LENGTH, sizeof(char16_t)));
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  names_ = buffer;
  if (names != nullptr) *names = buffer;
  return 0;
}

int CPost::FreeBuffer(char16_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return 0;
  // The member is cleared when the host hands back the name buffer; otherwise Prepare would go on
  // using freed memory.
  if (*buffer == names_) names_ = nullptr;
  AllocFree(*buffer);
  *buffer = nullptr;
  return 0;
}

int CPost::NoOp() { return 0; }

// Builds everything a run needs, in a fixed order: names, definition, table, slot index, then the
// variables that depend on them. State from an earlier run is dropped first, so calling it again
// starts afresh.
int CPost::Prepare() {
  ReleasePrepared();
  if (names_ == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Each path ends within its part of the buffer, whatever the host wrote.
  for (int offset : {POST_NAME_OUTPUT, POST_NAME_LISTING, POST_NAME_DEFINITION}) names_[offset + kNameMax] = 0;
  const char16_t* definitionPath = Name(POST_NAME_DEFINITION);
  // The file is checked before anything is allocated, so an unusable definition path ends here
  // with nothing to release.
  if (DefinitionFileState(definitionPath) != 0) ERR_RETURN(ERR_BAD_ARGUMENT);

  POSTDEF_t* def = nullptr;
  ERR_PASS(PwrCreate(&def));
  definition_ = def;
  int code = PwrSetDefaults(def);
  // A definition that cannot be read is never posted with factory values;
  // an older one (-3) has been upgraded by the reader and is fine.
  if (code == 0) {
    // A positive result is success. Zero and negative results become a bad argument, except that
    // running out of memory keeps its own code and ERR_DEGENERATE, the upgraded older definition,
    // lets the run go on.
    const int readResult = PwrRead(definitionPath, 1, def);
    if (readResult == ERR_OUT_OF_MEMORY)
      code = readResult;
    else if (readResult == 0 || (readResult < 0 && readResult != ERR_DEGENERATE))
      code = ERR_BAD_ARGUMENT;
  }
  if (code == 0) code = TabCreate(&table_);
  if (code == 0) {
    // The array must start zeroed: a slot whose variable the definition lacks stays null, and that
    // null is what the tests on single slots look for.
    slots_ = static_cast<POSTVAR_t**>(AllocZeroed(POSTVAR_SLOT_COUNT, sizeof(POSTVAR_t*)));
    if (slots_ == nullptr) code = ERR_OUT_OF_MEMORY;
  }
  // Taking the minimum with 0 turns positive results into success and lets only negative ones
  // through as errors, so the chain of tests on code == 0 holds.
  if (code == 0) code = std::min(0, PwrTabUtilBuild(def, &table_, slots_));
  if (code == 0) code = std::min(0, PwrTabUtilBuildPostVars(def, &table_, slots_));
  if (code < 0) {
    ErrorReport(code, __FILE__, __LINE__);
    // One exit for every failure from the defaults to the slot index, so a half-built state never
    // remains behind.
    ReleasePrepared();
    return code;
  }
  char16_t* output = Name(POST_NAME_OUTPUT);
  ERR_PASS(PwrTabUtilSetPostName(definitionPath, &table_));
  ERR_PASS(PwrTabUtilSetOutputFileName(nullptr, output, &table_));
  ERR_PASS(PwrTabUtilReset(def, PWRTAB_PHASE_RUN_START, &table_));
  PostStepSequenceNumber(def, slots_);
  AppendPointAfterFolderPoint(output);
  // Compared only after the output path has its final form, since the step before may have added a
  // point to it.
  KeepListingApart(Name(POST_NAME_LISTING), output);
  ERR_PASS(PwrTabUtilReset(def, PWRTAB_PHASE_RUN_NAMED, &table_));
  return 0;
}

int CPost::Finish() {
  // The end-of-block slot serves as the sign that the index was really built, not merely
  // allocated; the other writing methods make the same test.
  if (slots_ == nullptr || slots_[SLOT_EOB] == nullptr) ERR_RETURN(ERR_FAILED);
  int result = 0;
  // Opened for appending, so blocks already written stay in place. Failing to open it makes the
  // run's result ERR_FAILED, and the counts are then neither read nor listed.
  FILE* output = UStrFOpen(Name(POST_NAME_OUTPUT), u"a");
  FILE* listing = nullptr;
  if (output == nullptr) {
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    result = ERR_FAILED;
  } else {
    if (Name(POST_NAME_LISTING)[0] != 0) listing = UStrFOpen(Name(POST_NAME_LISTING), u"a");
    // The counters belong to the table, so they must be read before it is destroyed below. Two
    // errors and one warning give a result of 2 and a line for each count in the listing; warnings
    // alone leave the result at 0.
    const POSTVAR_t* errors = slots_[SLOT_TRANS_ERROR];
    const POSTVAR_t* warnings = slots_[SLOT_TRANS_WARNING];
    if (errors != nullptr && warnings != nullptr) {
      // Errors are the run's result whether or not a listing shows them.
      if (errors->IntValue > 0) {
        if (listing != nullptr) FileWPrintf(listing, u"# of error is %d\n", errors->IntValue);
        result = errors->IntValue;
      }
      if (warnings->IntValue > 0 && listing != nullptr)
        FileWPrintf(listing, u"# of warning is %d\n\n", warnings->IntValue);
    }
    PwrFree(&definition_);
  }
  TabDestroy(&table_);
  if (listing != nullptr) std::fclose(listing);
  if (output != nullptr) std::fclose(output);
  AllocFree(slots_);
  slots_ = nullptr;
  return result;
}

// Resets the decimal character, tool list and full-position flag only. A prepared definition,
// table or name buffer is left alone.
int CPost::Init() {
  TakeDecimalCharFromEnvironment();
  ClearToolList();
  forceFullPosition_ = false;
  return CreateToolList();
}

void CPost::CheckDefinitionFile(const char16_t* path, int* notFound, int* notWritable, int* notDefinition) {
  // All answers start as failures and are cleared one by one as checks pass; a caller may pass
  // null for those it does not want. A missing file leaves all three at 1, while a read-only file
  // with a proper header ends with only notWritable at 1.
  for (int* flag : {notFound, notWritable, notDefinition}) {
    if (flag != nullptr) *flag = 1;
  }
  if (path == nullptr || UStrFileExists(path) == 0) return;
  if (notFound != nullptr) *notFound = 0;
  if (UStrFileWritable(path) != 0 && notWritable != nullptr) *notWritable = 0;
  // The header is checked for a read-only file as well.
  FILE* file = UStrOpenFileShared(path);
  if (file == nullptr) return;
  char16_t line[1001];
  if (UStrGetLine(line, 1001, file) != nullptr && View(line).starts_with(PWR_FILE_HEADER) && notDefinition != nullptr) {
    *notDefinition = 0;
  }
  std::fclose(file);
}

// This pointer and the table's are lent, not handed over: Finish or another Prepare can free what
// they point to, so hosts should fetch them anew for each run.
POSTDEF_t* CPost::GetDefinition() { return definition_; }

POSTVARTABLE_t* CPost::GetVariableTable() { return table_; }

char16_t* CPost::GetNames() { return names_; }

int CPost::ToolListCount() const { return toolList_ != nullptr ? toolList_->count : 0; }

const char16_t* CPost::ToolListEntry(int i) const {
  if (i < 0 || i >= ToolListCount()) return nullptr;
  return static_cast<const char16_t*>(toolList_->items[i]);
}

// The list owns a private copy of each text, so the caller's buffer may change afterwards. A text
// equal to one already listed is skipped with result 0: adding "T1", "T2", "T1" leaves two entries
// in order of first use. A null text gives 1 and adds nothing.
int CPost::AddToolListEntry(const char16_t* text) {
  if (text == nullptr) return 1;
  if (toolList_ == nullptr) ERR_PASS(CreateToolList());
  for (int i = 0; i < ToolListCount(); ++i) {
    if (View(ToolListEntry(i)) == View(text)) return 0;
  }
  const size_t length = View(text).size();
  auto* copy = static_cast<char16_t*>(AllocBytes((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  const int appended = PtrArrayAppend(copy, toolList_);
  if (appended < 0) {
    // The list did not take the copy, so it still belongs to this function and is freed here.
    AllocFree(copy);
    ERR_RETURN(appended);
  }
  return 0;
}

void CPost::ClearToolList() {
  if (toolList_ == nullptr) return;
  // The entries go before the array that holds their pointers; afterwards there would be no way to
  // reach them.
  for (int i = 0; i < toolList_->count; ++i) AllocFree(toolList_->items[i]);
  PtrArrayFree(toolList_);
  toolList_ = nullptr;
}

int CPost::WriteToolList(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing) {
  if (slots_ == nullptr || slots_[SLOT_EOB] == nullptr || def == nullptr) return 0;
  const std::u16string start = std::u16string(PostFieldView(def->GENERAL_CommentStartChar));
  const std::u16string end = std::u16string(PostFieldView(def->GENERAL_CommentEndChar));
  // Wraps fixed words in the definition's comment characters. With "(" and ")" the first line
  // reads "( BEGIN TOOL LIST )". The frame is written even when the list is empty, and the
  // method's result is that of the closing line.
  auto writeFrame = [&](const char16_t* words) {
    const POSTBLOCKPART_t parts[] = {{start.c_str(), false}, {words, false}, {end.c_str(), false}};
    return PostWriteBlockParts(parts, 3, def, BLOCK_PLAIN, table, nc, listing, slots_);
  };
  writeFrame(u" BEGIN TOOL LIST ");
  for (int i = 0; i < ToolListCount(); ++i) {
    const char16_t* text = ToolListEntry(i);
    if (text[0] == 0) continue;
    // Tool texts come from outside the definition: written as they stand.
    const POSTBLOCKPART_t parts[] = {
        {start.c_str(), false}, {u" ", false}, {text, true}, {u" ", false}, {end.c_str(), false}};
    PostWriteBlockParts(parts, 5, def, BLOCK_PLAIN, table, nc, listing, slots_);
  }
  return writeFrame(u" ENDOF TOOL LIST ");
}

void CPost::ApplyCoolant(POSTDEF_t* def, POSTVARTABLE_t* table, CLSToolOp_t* records) {
  if (def == nullptr || table == nullptr || records == nullptr) return;
  const CLSToolOp_t* record = records;
  // The records form a ring, so the loop tests after each step: the first record is examined too,
  // and returning to it ends the search. The first postable COOLNT is applied and ends it early,
  // so later coolant commands are not looked at.
  do {
    if (record->type == CLS_TEXT) {
      const CLSTEXT_t* command = ClsPayload<CLSTEXT_t>(record);
      // A command with a number that is not finite is no command.
      if (PostFieldView(command->keyword) == u"COOLNT" && PostCommandIsPostable(command)) {
        PostApplyCoolantCommand(def, table, command->params);
        return;
      }
    }
    record = BsListNext(record);
  } while (record != records);
}

// The flag carries the state between three methods: 1 here means requested,
// OutputInverseTimeFeedOn turns it to 2 once it writes the block, and OutputInverseTimeFeedOff
// writes only at 2.
int CPost::RequestInverseTimeFeed() {
  if (slots_ != nullptr && slots_[SLOT_EOB] != nullptr && slots_[SLOT_INV_TIME_FEEDRATE_FLAG] != nullptr)
    TabSetInt(slots_[SLOT_INV_TIME_FEEDRATE_FLAG], 1);
  return 0;
}

int CPost::OutputInverseTimeFeedOn(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing) {
  if (slots_ == nullptr || slots_[SLOT_EOB] == nullptr || def == nullptr) return 0;
  const POSTVAR_t* on = slots_[SLOT_INV_TIME_FEEDRATE_ON];
  if (on == nullptr) return 1;
  POSTVAR_t* flag = slots_[SLOT_INV_TIME_FEEDRATE_FLAG];
  if (flag != nullptr && flag->IntValue == 1) {
    // Moving from 1 to 2 makes the block come out once per request; a further call finds 2 and
    // writes nothing, yet still returns 1.
    TabSetInt(flag, 2);
    PostWriteBlock(on->StringValue, def, InverseTimeKind(def), table, nc, listing, slots_);
  }
  return 1;
}

int CPost::OutputInverseTimeFeedOff(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing) {
  if (slots_ == nullptr || slots_[SLOT_EOB] == nullptr || def == nullptr) return 0;
  const POSTVAR_t* off = slots_[SLOT_INV_TIME_FEEDRATE_OFF];
  const POSTVAR_t* flag = slots_[SLOT_INV_TIME_FEEDRATE_FLAG];
  // A request that never reached the on block has the flag at 1, so there is nothing to switch off
  // and no block is written.
  if (off != nullptr && flag != nullptr && flag->IntValue == 2)
    PostWriteBlock(off->StringValue, def, InverseTimeKind(def), table, nc, listing, slots_);
  return 1;
}

// Sets the coolant variables without writing a block, and returns the setter's result.
int PostApplyCoolantCommand(const POSTDEF_t* def, POSTVARTABLE_t* table, const char16_t* parameters) {
  COOLNTCMD_t coolant;
  PostCmdInitCoolnt(&coolant);
  PostCmdParseCoolnt(parameters, &coolant);
  return PwrTabUtilSetCoolant(def, &coolant, table);
}
