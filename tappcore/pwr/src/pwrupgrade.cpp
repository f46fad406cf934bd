/*
 * Fills the blocks and fields that older definition files do not describe from those they do, and
 * re-saves a folder of such files. PwrUpgrade picks its steps by comparing INFORMATION_Version
 * with the version limits; the steps edit the record in place and leave the version alone. For a
 * folder, the names are gathered first, then each file is checked, read over default values (the
 * read runs the upgrade), stamped with the current version and written back. The stamp has to come
 * after the read, because the upgrade is chosen by the version the file held.
 */
#include "pwrupgrade.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "array.h"
#include "error.h"
#include "pwrfile.h"
#include "textconv.h"
#include "ustr.h"
#include "winnls.h"

namespace {

// Versions at which the file format changed.
constexpr double kVersionMotionFields = 1.1;
// Compared with <=, unlike the other limits: a file of exactly 3.0 still gets its set-up blocks
// rebuilt.
constexpr double kVersionSetupFromLinear = 3.0;
constexpr double kVersionCoolantOffCodes = 14.0;
constexpr double kVersionCutEndMacro = 16.0;

// Texts are built in a work buffer of one text's capacity.
void AppendCut(std::u16string& line, std::u16string_view part) {
  // The line size is clamped before the subtraction so that the unsigned result cannot wrap. One
  // place stays free for the terminator. Once a line is full, room is 0 and later parts add
  // nothing.
  const size_t room = PWR_TEXT_SIZE - 1 - std::min<size_t>(line.size(), PWR_TEXT_SIZE - 1);
  line.append(part.substr(0, room));
}

std::u16string Join(std::initializer_list<std::u16string_view> parts) {
  std::u16string line;
  for (std::u16string_view part : parts) AppendCut(line, part);
  return line;
}

std::u16string_view ArcParameterPart(int32_t format) {
  switch (format) {
    case 0: return u"[NEXT_I][NEXT_J][NEXT_K][NEXT_R]";
    case 1: return u"[NEXT_I][NEXT_J][NEXT_K]";
    default: return u"[NEXT_R]";
  }
}

// A list the record does not have counts as success, so one absent block does not stop the upgrade
// of the others.
int AppendLine(PTRARRAY_t* list, std::u16string_view line) {
  if (list == nullptr) return 0;
  ERR_PASS(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())));
  return 0;
}

bool IsPrimaryRotaryName(std::u16string_view name) {
  static constexpr std::u16string_view kKept[] = {
      u"[ROTATION_AXIS]", u"[DELIMITER]",     u"[ROTATION_DIR]",      u"[ANGLE]",
      u"[ANGLE_2]",       u"[FEEDRATE_CODE]", u"[ROTATION_FEEDVALUE]"};
  return std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept);
}

std::u16string PathJoin(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  // Either slash counts as a separator already present: "a" and "b.spm" give "a/b.spm", "a\" gives
  // "a\b.spm". An empty folder gives the bare name, not a path from the root.
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
  path += name;
  return path;
}

bool HasSpmExtension(std::u16string_view name) {
  if (name.size() < 4) return false;
  std::u16string extension(name.substr(name.size() - 4));
  UStrToLower(extension.data());
  return extension == u".spm";
}

// Names of the regular files of a folder whose names end in ".spm", sorted.
std::vector<std::u16string> SpmFileNames(const char16_t* folder) {
  // The names are complete before any file is rewritten, since PwrWrite may put temporary files in
  // the same folder while it works.
  std::vector<std::u16string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(WinPathToNative(folder), error);
  // A folder that cannot be opened gives an empty list, so the re-save does nothing.
  if (error) return names;
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    std::u16string name = TextConvUtf8ToWide(entry.path().filename().string());
    if (HasSpmExtension(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ResaveFile(const std::u16string& path) {
  int cannotOpen = 1, cannotRead = 1, notDefinition = 1;
  // PwrRead would report a file that is no definition; checking first passes over it without a
  // report.
  PwrCheckFile(path.c_str(), &cannotOpen, &cannotRead, &notDefinition);
  if (cannotOpen || cannotRead || notDefinition) return;
  POSTDEF_t* postDef = nullptr;
  if (PwrCreate(&postDef) < 0) return;
  (void)PwrSetDefaults(postDef);  // the file's lines are read over the defaults
  // Comments are not stripped, because the text read here is what gets written back.
  const int result = PwrRead(path.c_str(), 0, postDef);
  // -3 marks an older version whose record has been read and upgraded all the same. After any
  // other result the record still holds the defaults, and writing it would replace the file's
  // settings with them.
  if (result == 1 || result == -3) {
    // Without the new version the next read would take the file for an old one and upgrade its
    // content again.
    postDef->INFORMATION_Version = PWR_CURRENT_VERSION;
    (void)PwrWrite(path.c_str(), postDef);  // a file that cannot be written keeps its old form
  }
  PwrFree(&postDef);
}

}  // namespace

std::u16string PwrUpgradeCoordinatePart(int32_t order) {
  switch (order) {
    case 0: return u"[NEXT_X][NEXT_Y][NEXT_Z]";
    case 1: return u"[NEXT_X][NEXT_Z][NEXT_Y]";
    case 2: return u"[NEXT_Y][NEXT_X][NEXT_Z]";
    case 3: return u"[NEXT_Y][NEXT_Z][NEXT_X]";
    case 4: return u"[NEXT_Z][NEXT_X][NEXT_Y]";
    case 5: return u"[NEXT_Z][NEXT_Y][NEXT_X]";
    default: return u"";
  }
}

int PwrUpgradeMotionBlocks(POSTDEF_t* postDef) {
  if (postDef == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // With MOTION_Order 1 and empty prefix and postfix the linear line becomes
  // "[G_CODE][NEXT_X][NEXT_Z][NEXT_Y]". An order outside 0 to 5 leaves the coordinates out of both
  // the linear and the arc text.
  const std::u16string coordinates = PwrUpgradeCoordinatePart(postDef->MOTION_Order);
  const std::u16string linear =
      Join({postDef->MOTION_BlockPrefix, u"[G_CODE]", coordinates, postDef->MOTION_BlockPostfix});
  ERR_PASS(AppendLine(postDef->MOTION_LinearBlock, linear));
  // Plane and move form one text with CR LF between them; the same text goes to the lists of all
  // three planes.
  const std::u16string arc =
      Join({u"[CIR_PLANE]", u"\r\n", u"[G_CODE]", coordinates, ArcParameterPart(postDef->CIRCLE_Format)});
  for (PTRARRAY_t* list : {postDef->CIRCLE_BlockXY, postDef->CIRCLE_BlockZX, postDef->CIRCLE_BlockYZ}) {
    ERR_PASS(AppendLine(list, arc));
  }
  // Z moves on a line before X and Y, whatever MOTION_Order says. With GENERAL_ModalGCode 0 the
  // second line repeats the code, "[G_CODE][NEXT_X][NEXT_Y]"; otherwise it starts at "[NEXT_X]".
  const std::u16string rapid =
      Join({u"[G_CODE][NEXT_Z]", u"\r\n", postDef->GENERAL_ModalGCode == 0 ? u"[G_CODE]" : u"", u"[NEXT_X][NEXT_Y]"});
  ERR_PASS(AppendLine(postDef->MOTION_RapidBlock, rapid));
  return 0;
}

void PwrFilterRotaryVariables(char16_t* line) {
  if (line == nullptr) return;
  // Works from a copy because the result is written over the line. Names are dropped and nothing
  // is added, so the result fits where the source was.
  const std::u16string source(line, static_cast<size_t>(std::min(UStrLen(line), PWR_FILTER_BUFFER_SIZE - 1)));
  std::u16string result;
  size_t at = 0;
  for (;;) {
    const size_t open = source.find(u'[', at);
    if (open == std::u16string::npos) break;
    const size_t close = source.find(u']', open + 1);
    // A bracket that is never closed, or has nothing inside, ends the scan, and the text from
    // there on stays as it is. Otherwise "G0 [NEXT_X][ANGLE]" first yields "G0 ", loses
    // "[NEXT_X]", then keeps "[ANGLE]", giving "G0 [ANGLE]".
    if (close == std::u16string::npos || close == open + 1) break;
    result.append(source, at, open - at);
    const std::u16string_view name(source.data() + open, close - open + 1);
    if (IsPrimaryRotaryName(name)) result.append(name);
    at = close + 1;
  }
  // Text after the last name, and a line without names, are kept whole.
  result.append(source, at, std::u16string::npos);
  std::copy(result.begin(), result.end(), line);
  line[result.size()] = 0;
}

int PwrUpgradeSetupBlocks(POSTDEF_t* postDef) {
  if (postDef == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Addresses of the fields are used so that a newly created list lands in the record. Both lists
  // are emptied first, so running this step twice does not double the lines, whereas the motion
  // step appends.
  for (PTRARRAY_t** list : {&postDef->SETUP_Setup0Block, &postDef->SETUP_Setup1Block}) {
    if (*list == nullptr) ERR_PASS(PtrArrayCreate(PWR_LIST_CAPACITY, PWR_LIST_GROWBY, list));
    PwrListClear(*list);
  }
  PTRARRAY_t* linear = postDef->GENERALMOTION_LinearBlock;
  const int32_t count = linear != nullptr ? linear->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto* line = static_cast<const char16_t*>(linear->items[i]);
    if (line != nullptr && line[0] != 0) ERR_PASS(AppendLine(postDef->SETUP_Setup0Block, line));
  }
  // The filter rewrites its argument, so each line is copied here first and
  // GENERALMOTION_LinearBlock keeps its text.
  std::vector<char16_t> work(PWR_FILTER_BUFFER_SIZE);
  for (int32_t i = 0; i < count; ++i) {
    const auto* line = static_cast<const char16_t*>(linear->items[i]);
    if (line == nullptr || line[0] == 0) continue;
    const size_t length = std::min<size_t>(static_cast<size_t>(UStrLen(line)), work.size() - 1);
    std::copy(line, line + length, work.begin());
    work[length] = 0;
    PwrFilterRotaryVariables(work.data());
    // The filtered text is not tested for being empty: "[NEXT_X][NEXT_Y]" is passed on as an empty
    // line.
    ERR_PASS(AppendLine(postDef->SETUP_Setup1Block, work.data()));
  }
  return 0;
}

void PwrUpgradeCoolantOff(POSTDEF_t* postDef) {
  if (postDef == nullptr) return;
  // Whatever the four fields held, defaults included, is overwritten.
  for (char16_t* code : {postDef->MISCELLANEOUS_CoolantFloodOff, postDef->MISCELLANEOUS_CoolantMistOff,
                         postDef->MISCELLANEOUS_CoolantTapOff, postDef->MISCELLANEOUS_CoolantThruOff}) {
    UStrCpy(code, postDef->MISCELLANEOUS_CoolantOff);
  }
}

void PwrUpgradeCutEndMacro(POSTDEF_t* postDef) {
  if (postDef == nullptr) return;
  postDef->MOTION_OutputCutEndMacroAfterRetract = postDef->MOTION_OutputCutMacroBeforePlunge;
}

int PwrUpgrade(POSTDEF_t* postDef) {
  if (postDef == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double version = postDef->INFORMATION_Version;
  int result = 0;
  // A failed step does not stop the later ones, and its code is not replaced by a later failure.
  auto keepFirstFailure = [&result](int stepResult) {
    if (result == 0 && stepResult < 0) result = stepResult;
  };
  // Version 1.0 takes the motion, set-up, coolant and cut end steps; 1.1 and 3.0 take all but the
  // motion step; 14.0 takes the cut end step alone; 16.0 takes none.
  if (version < kVersionMotionFields) {
    keepFirstFailure(PwrUpgradeMotionBlocks(postDef));
    keepFirstFailure(PwrUpgradeSetupBlocks(postDef));
  } else if (version <= kVersionSetupFromLinear) {
    keepFirstFailure(PwrUpgradeSetupBlocks(postDef));
  }
  if (version < kVersionCoolantOffCodes) PwrUpgradeCoolantOff(postDef);
  if (version < kVersionCutEndMacro) PwrUpgradeCutEndMacro(postDef);
  return result;
}

void PwrResaveFolder(const char16_t* folder) {
  if (folder == nullptr) return;
  // ResaveFile returns nothing, so a file that is skipped or cannot be written does not keep the
  // following ones from their turn.
  for (const std::u16string& name : SpmFileNames(folder)) ResaveFile(PathJoin(folder, name));
}
