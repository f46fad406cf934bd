#include "postblock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame.h"
#include "mathutil.h"
#include "postexpr.h"
#include "postslot.h"
#include "pwr.h"
#include "ustr.h"

namespace {

using View = std::u16string_view;

View TextOf(const POSTVAR_t* var) { return View(var->StringValue, UStrLength(var->StringValue)); }

bool IsPending(const POSTVAR_t* var) { return var != nullptr && var->Info == POSTVAR_INFO_PENDING; }

void SetText(POSTVAR_t* var, View text) {
  std::copy(text.begin(), text.end(), var->StringValue);
  var->StringValue[text.size()] = 0;
  var->Type = POSTVAR_STRING;
}

POSTVAR_t* Slot(POSTVAR_t** index, int slot) { return index != nullptr ? index[slot] : nullptr; }

bool IsBuilt(POSTVAR_t** index) { return index != nullptr && index[SLOT_EOB] != nullptr; }

// A line of the definition's own text.
struct DefinitionLine {
  explicit DefinitionLine(const char16_t* text) { PostLineSet(&line, text, false); }
  POSTLINE_t line;
};

// Runs a step on a caller's buffer of TAB_TEXT_SIZE characters.
template <typename Step>
void OnBuffer(char16_t** text, Step step) {
  if (text == nullptr || *text == nullptr) return;
  DefinitionLine work(*text);
  step(&work.line);
  std::memcpy(*text, work.line.text, (work.line.length + 1) * sizeof(char16_t));
}

// What the writer's steps look for in a line, found in one pass.
enum TokenFlag : uint32_t {
  kRollPitchYaw = 1u << 0,
  kPosition = 1u << 1,
  kRotary = 1u << 2,
  kExtrusionBlock = 1u << 3,
  kFeedWord = 1u << 4,
  kSpindleWord = 1u << 5,
  kCoolantInsert = 1u << 6,
  kStep = 1u << 7,
};

struct FlaggedToken {
  View token;
  uint32_t flags;
};

constexpr FlaggedToken kFlaggedTokens[] = {
    {u"[NEXT_X]", kPosition},
    {u"[NEXT_Y]", kPosition},
    {u"[NEXT_Z]", kPosition},
    {u"[NEXT_NONMDL_X]", kPosition},
    {u"[NEXT_NONMDL_Y]", kPosition},
    {u"[NEXT_NONMDL_Z]", kPosition},
    {u"[NEXT_ABS_X]", kPosition},
    {u"[NEXT_ABS_Y]", kPosition},
    {u"[NEXT_ABS_Z]", kPosition},
    {u"[NEXT_X_WCS]", kPosition},
    {u"[NEXT_Y_WCS]", kPosition},
    {u"[NEXT_Z_WCS]", kPosition},
    {u"[NEXT_NONMDL_X_WCS]", kPosition},
    {u"[NEXT_NONMDL_Y_WCS]", kPosition},
    {u"[NEXT_NONMDL_Z_WCS]", kPosition},
    {u"[NEXT_ABS_X_WCS]", kPosition},
    {u"[NEXT_ABS_Y_WCS]", kPosition},
    {u"[NEXT_ABS_Z_WCS]", kPosition},
    {u"[ANGLE]", kRotary},
    {u"[ANGLE_2]", kRotary},
    {u"[ABS_ANGLE]", kRotary},
    {u"[ROTATION_AXIS]", kRotary},
    {u"[ROTATION_MODE]", kRotary},
    {u"[ROTATION_DIR]", kRotary},
    {u"[ROTATION_FEEDVALUE]", kRotary},
    {u"[ANGLE_ROLL]", kRollPitchYaw},
    {u"[ANGLE_PITCH]", kRollPitchYaw},
    {u"[ANGLE_YAW]", kRollPitchYaw},
    {u"[EXTRUSION_BLK]", kExtrusionBlock},
    {u"[FEEDRATE]", kFeedWord},
    {u"[FEEDRATE_BLK]", kFeedWord},
    {u"[CYCL_IPM]", kFeedWord},
    {u"[CYCL_IPR]", kFeedWord},
    {u"[SPINDLE_SPD]", kSpindleWord},
    {u"[SPINDLE_BLK]", kSpindleWord},
    {u"[COOLANT_CODE_INSERT]", kCoolantInsert},
    {u"[STEP_NEXT_X]", kStep},
    {u"[STEP_NEXT_Y]", kStep},
    {u"[STEP_NEXT_Z]", kStep},
};

uint32_t FlagsOf(View token) {
  for (const FlaggedToken& flagged : kFlaggedTokens) {
    if (flagged.token == token) return flagged.flags;
  }
  return 0;
}

uint32_t ScanTokens(const POSTLINE_t* line) {
  uint32_t flags = 0;
  PostLineForEachToken(line, [&flags](View token, size_t) {
    flags |= FlagsOf(token);
    return true;
  });
  return flags;
}

// A block text's tokens and the flags of the writer's steps, found once: the
// same few texts come back for every position of a run. Kept by the text
// itself, so a changed definition or variable text is a new entry.
struct BlockFormat {
  uint32_t flags = 0;
  std::vector<POSTTOKEN_t> tokens;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(View text) const noexcept { return std::hash<View>{}(text); }
};

struct SameText {
  using is_transparent = void;
  bool operator()(View a, View b) const noexcept {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
  }
};

// Enough for every text of a definition; a run that makes more (texts built
// from values) starts over instead of growing without end.
constexpr size_t kMaxFormats = 1024;

using FormatMap = std::unordered_map<std::u16string, BlockFormat, TextHash, SameText>;

// The formats by text, and by where the last texts were found: a
// definition's lists hand the same texts from the same places every time.
// Only for speed: postblock_bench's BM_PostWriteBlockMotion and
// BM_PostSetPositionAndMotionBlock take about twice as long, and
// postloop_bench's BM_PostOperations half as long again, with every text
// tokenised afresh; the lookup by place saves about a tenth more.
// Two places share a set of two, so that two texts whose places fall on one
// set do not push each other out on every line (postloop_bench).
struct FormatCache {
  struct Recent {
    const char16_t* where = nullptr;
    const FormatMap::value_type* entry = nullptr;
  };
  static constexpr size_t kSets = 32;
  FormatMap formats;
  Recent recent[2 * kSets];
  uint8_t lastUsed[kSets] = {};
};

const FormatMap::value_type& FindOrMakeFormat(FormatCache& cache, View text) {
  const auto found = cache.formats.find(text);
  if (found != cache.formats.end()) return *found;
  if (cache.formats.size() >= kMaxFormats) {
    cache.formats.clear();
    for (FormatCache::Recent& recent : cache.recent) recent = {};
  }
  BlockFormat format;
  PostListTokens(text, &format.tokens);
  for (const POSTTOKEN_t& token : format.tokens)
    format.flags |= FlagsOf(text.substr(token.begin, token.end - token.begin));
  return *cache.formats.emplace(std::u16string(text), std::move(format)).first;
}

// The format of text, which was found at where.
const BlockFormat& FormatOf(const char16_t* where, View text) {
  thread_local FormatCache cache;
  const size_t set = (reinterpret_cast<uintptr_t>(where) >> 3) % FormatCache::kSets;
  FormatCache::Recent* ways = cache.recent + 2 * set;
  for (uint8_t way = 0; way < 2; ++way) {
    const FormatCache::Recent& recent = ways[way];
    if (recent.where == where && recent.entry != nullptr && SameText{}(recent.entry->first, text)) {
      cache.lastUsed[set] = way;
      return recent.entry->second;
    }
  }
  const uint8_t older = cache.lastUsed[set] == 0 ? 1 : 0;
  ways[older] = {where, &FindOrMakeFormat(cache, text)};
  cache.lastUsed[set] = older;
  return ways[older].entry->second;
}

POSTTOKENLIST_t ListOf(const BlockFormat& format, View text) {
  return {format.tokens.data(), static_cast<int>(format.tokens.size()), static_cast<int>(text.size())};
}

bool HasRollPitchYaw(const POSTLINE_t* line) { return (ScanTokens(line) & kRollPitchYaw) != 0; }

using EulerAngles = void (*)(const FRAME_t*, double*, double*, double*, int32_t);

// The rotation order a block line asks for; the first pair found decides.
EulerAngles RotationOrder(const POSTLINE_t* line) {
  struct Order {
    View code;
    View axes;
    EulerAngles angles;
  };
  static const Order kOrders[] = {
      {u"Q123", u"XYZ", FrameGetEulerAngles},    {u"Q132", u"XZY", FrameGetEulerAnglesXZY},
      {u"Q213", u"YXZ", FrameGetEulerAnglesYXZ}, {u"Q231", u"YZX", FrameGetEulerAnglesYZX},
      {u"Q312", u"ZXY", FrameGetEulerAnglesZXY}, {u"Q321", u"ZYX", FrameGetEulerAnglesZYX},
  };
  for (const Order& order : kOrders) {
    if (PostLineHasText(line, order.code) || PostLineHasText(line, order.axes)) return order.angles;
  }
  return FrameGetEulerAngles;
}

void SetRollPitchYaw(const POSTDEF_t& def, POSTVAR_t** index, const POSTLINE_t* line) {
  FRAME_t frame{};
  POINT3_t* axes[3] = {&frame.xAxis, &frame.yAxis, &frame.zAxis};
  for (int axis = 0; axis < 3; ++axis) {
    double* components[3] = {&axes[axis]->x, &axes[axis]->y, &axes[axis]->z};
    for (int c = 0; c < 3; ++c) {
      const POSTVAR_t* var = Slot(index, SLOT_SETUP_XAXIS_X + 3 * axis + c);
      *components[c] = var != nullptr ? var->DoubleValue : (axis == c ? 1.0 : 0.0);
    }
  }
  double angles[3] = {0, 0, 0};
  RotationOrder(line)(&frame, &angles[0], &angles[1], &angles[2], 0);
  const double scale = std::fabs(def.GENERALMOTION_ScaleFactor);
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  const int slots[3] = {SLOT_ANGLE_ROLL, SLOT_ANGLE_PITCH, SLOT_ANGLE_YAW};
  for (int i = 0; i < 3; ++i) {
    POSTVAR_t* var = Slot(index, slots[i]);
    if (var == nullptr) continue;
    TabSetDoubleFmtDot(var, MathRoundToDecimals(scale * angles[i], decimals), decimals,
                       def.FEEDRATE_FeedShowTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
  }
}

bool IsPositionOnly(uint32_t flags) { return (flags & kPosition) != 0 && (flags & kRotary) == 0; }

void AppendCoolantCode(POSTLINE_t* line, POSTVAR_t** index) {
  POSTVAR_t* mode = Slot(index, SLOT_COOLANT_MODE);
  if (mode == nullptr || mode->IntValue != 2) return;
  TabSetInt(mode, 1);
  PostLineAppend(line, u"[CLNT_CODE]", false);
}

void AppendExtrusionBlock(POSTLINE_t* line, POSTVAR_t** index, uint32_t flags) {
  if ((flags & kExtrusionBlock) != 0) return;
  if (IsPending(Slot(index, SLOT_EXTRUSION_BLK))) PostLineAppend(line, u"[EXTRUSION_BLK]", false);
}

bool IsFeedMotion(const POSTVAR_t* motion) {
  if (motion == nullptr) return true;
  static constexpr View kFeedMotions[] = {
      u"[LINEAR]",       u"[CCW_ARC]",        u"[CW_ARC]",        u"[HELIX_CCW_ARC]",
      u"[HELIX_CW_ARC]", u"[SPIRAL_CCW_ARC]", u"[SPIRAL_CW_ARC]",
  };
  return std::find(std::begin(kFeedMotions), std::end(kFeedMotions), TextOf(motion)) != std::end(kFeedMotions);
}

void AppendFeedBlock(POSTLINE_t* line, POSTVAR_t** index, uint32_t flags) {
  if ((flags & kFeedWord) != 0) return;
  // The pending test first: it is one load, the motion test a text search,
  // and most motion lines have no feed to add (postloop_bench).
  if (!IsPending(Slot(index, SLOT_FEEDRATE_BLK))) return;
  if (IsFeedMotion(Slot(index, SLOT_G_CODE))) PostLineAppend(line, u"[FEEDRATE_BLK]", false);
}

void AppendSpindleBlock(POSTLINE_t* line, POSTVAR_t** index, uint32_t flags) {
  if ((flags & kSpindleWord) != 0) return;
  POSTVAR_t* spindle = Slot(index, SLOT_SPINDLE_BLK);
  if (!IsPending(spindle)) return;
  spindle->Info = POSTVAR_INFO_DONE;
  PostLineAppend(line, u"[SPINDLE_BLK]", false);
}

// The words appended here are none that the later steps look for, so the
// flags of the line as given hold throughout.
void AppendPendingWords(POSTLINE_t* line, POSTVAR_t** index, uint32_t flags) {
  AppendCoolantCode(line, index);
  AppendExtrusionBlock(line, index, flags);
  AppendFeedBlock(line, index, flags);
  AppendSpindleBlock(line, index, flags);
}

constexpr View kCoolantInsertToken = u"[COOLANT_CODE_INSERT]";

void InsertCoolantCode(POSTLINE_t* line, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index) {
  if (!IsBuilt(index) || def == nullptr || table == nullptr) return;
  size_t at = View::npos;
  PostLineForEachToken(line, [&](View token, size_t begin) {
    if (token == kCoolantInsertToken) at = begin;
    return at == View::npos;
  });
  POSTVAR_t* mode = Slot(index, SLOT_COOLANT_MODE);
  if (at == View::npos || mode == nullptr || mode->IntValue != 3) return;
  TabSetInt(mode, 0);
  POSTLINE_t tail;
  PostLineClear(&tail);
  const size_t rest = at + kCoolantInsertToken.size();
  std::memcpy(tail.text, line->text + rest, (line->length - rest) * sizeof(char16_t));
  std::memcpy(tail.outside, line->outside + rest, line->length - rest);
  tail.length = static_cast<int32_t>(line->length - rest);
  line->length = static_cast<int32_t>(at);
  PostLineAppend(line, u"[CLNT_CODE]", false);
  PostLineAppendLine(line, &tail);
  PostSetCoolantOff(def, table);
}

// A step block: one expanded copy of the line per intermediate depth, each
// axis value less the depth (a definition uses the token of its drilling
// axis). The line becomes those copies, each ending in a line feed.
void ExpandStepLines(POSTLINE_t* line, const POSTDEF_t& def, int kind, POSTVARTABLE_t* table, POSTVAR_t** index) {
  POSTVAR_t* steps[3] = {Slot(index, SLOT_STEP_NEXT_X), Slot(index, SLOT_STEP_NEXT_Y), Slot(index, SLOT_STEP_NEXT_Z)};
  const POSTVAR_t* axes[3] = {Slot(index, SLOT_NEXT_X), Slot(index, SLOT_NEXT_Y), Slot(index, SLOT_NEXT_Z)};
  for (int i = 0; i < 3; ++i) {
    if (steps[i] != nullptr && axes[i] != nullptr) TabSetDouble(steps[i], axes[i]->DoubleValue);
  }
  auto valueOf = [&](int slot) {
    const POSTVAR_t* var = Slot(index, slot);
    return var != nullptr ? var->DoubleValue : 0.0;
  };
  const POSTVAR_t* countVar = Slot(index, SLOT_CYCL_NUM_STEPS);
  const int count = countVar != nullptr ? countVar->IntValue : 0;
  const double increment = valueOf(SLOT_CYCL_INCR);
  if (count == 0 || std::fabs(increment) <= 1e-14) return;
  const double depth = valueOf(SLOT_CYCL_DEPTH);
  const double start = valueOf(SLOT_STEP_START_DEPTH);
  const POSTVAR_t* unitScale = Slot(index, SLOT_SCALE_FOR_UNITS);
  const double scale = (unitScale != nullptr ? unitScale->DoubleValue : 1.0) * def.MOTION_ScaleFactorZ;
  const int decimals = def.MOTION_NumOfDecimalPlaces;

  POSTLINE_t lines;
  PostLineClear(&lines);
  POSTLINE_t copy;
  // A full accumulator takes no more lines, however many steps are asked for.
  for (int step = 1; step < count && !lines.cut; ++step) {
    const double stepDepth = std::min(depth, step * increment + start);
    for (int i = 0; i < 3; ++i) {
      if (steps[i] == nullptr || axes[i] == nullptr) continue;
      const double value = MathRoundToDecimals((axes[i]->DoubleValue - stepDepth) * scale, decimals);
      TabSetDoubleFmt(steps[i], value, decimals, decimals, decimals, def.GENERAL_OutputPlusSign);
    }
    PostLineCopy(&copy, line);
    PostExpandLine(&def, kind, &copy, table, index);
    PostLineAppendLine(&lines, &copy);
    PostLineAppend(&lines, u"\n", false);
  }
  PostLineCopy(line, &lines);
}

bool HasSequence(int kind) { return kind == BLOCK_SEQ || kind == BLOCK_SEQ_EOB; }

bool EndsWith(View text, View suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Calls take(piece, last) for each line of a text, in order.
template <typename Take>
void ForEachLine(View text, Take take) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'\n', start);
    if (end == View::npos) {
      take(text.substr(start), true);
      return;
    }
    take(text.substr(start, end - start), false);
    start = end + 1;
  }
}

// Every non-empty line of a block ends with the end-of-block text, whatever
// wrote it (rapid, cycle, macro and program lines, each line of a block of
// several). False, with nothing built, when every line already does.
bool EndEveryLine(View text, View endOfBlock, std::u16string* ended) {
  if (endOfBlock.empty() || text.empty()) return false;
  // A line's own text, without the CR of a CR LF.
  auto content = [](View piece) {
    return !piece.empty() && piece.back() == u'\r' ? piece.substr(0, piece.size() - 1) : piece;
  };
  auto lacks = [&](View piece) { return !content(piece).empty() && !EndsWith(content(piece), endOfBlock); };
  bool any = false;
  ForEachLine(text, [&](View piece, bool) { any = any || lacks(piece); });
  if (!any) return false;
  ForEachLine(text, [&](View piece, bool last) {
    const View own = content(piece);
    ended->append(own);
    if (lacks(piece)) ended->append(endOfBlock);
    ended->append(piece.substr(own.size()));
    if (!last) ended->push_back(u'\n');
  });
  return true;
}

bool HasEndOfBlock(int kind) { return kind == BLOCK_EOB || kind == BLOCK_SEQ_EOB; }

// The line as bytes, one a character (above 255 '?'), each CR LF as a line
// feed, with a line feed at the end.
void WriteLine(FILE* file, View prefix, View text) {
  if (file == nullptr) return;
  char bytes[2 * TAB_TEXT_SIZE + 8];
  size_t length = 0;
  auto put = [&](View part) {
    for (size_t i = 0; i < part.size(); ++i) {
      const char16_t ch = part[i];
      if (ch == u'\r' && i + 1 < part.size() && part[i + 1] == u'\n') continue;
      bytes[length++] = ch <= 0xff ? static_cast<char>(ch) : '?';
    }
  };
  put(prefix);
  put(text);
  bytes[length++] = '\n';
  fwrite_unlocked(bytes, 1, length, file);
}

// source is the line to write; a format, when given, is that of the
// definition text the line holds.
int WriteBlock(POSTLINE_t* source, const BlockFormat* format, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table,
               FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (!IsBuilt(index) || def == nullptr || source->length == 0) return 0;
  POSTVAR_t* seqnum = index[SLOT_SEQNUM];
  const int numberBefore = seqnum != nullptr ? seqnum->IntValue : 0;

  const uint32_t flags = format != nullptr ? format->flags : ScanTokens(source);
  // The coolant insert and the step lines rewrite the text the tokens were
  // listed for.
  POSTTOKENLIST_t listed{};
  const bool useListed = format != nullptr && (flags & (kCoolantInsert | kStep)) == 0;
  if (useListed) listed = ListOf(*format, PostLineView(source));
  if ((flags & kRollPitchYaw) != 0) SetRollPitchYaw(*def, index, source);
  if (IsPositionOnly(flags)) {
    AppendPendingWords(source, index, flags);
    if (POSTVAR_t* rotationFeed = index[SLOT_ROTATION_FEEDVALUE]) rotationFeed->Info = POSTVAR_INFO_PENDING;
  }
  if ((flags & kCoolantInsert) != 0) InsertCoolantCode(source, def, table, index);
  if ((flags & kStep) != 0) ExpandStepLines(source, *def, kind, table, index);

  // The source is the caller's scratch copy: it becomes the line written.
  POSTLINE_t& line = *source;
  if (HasEndOfBlock(kind)) PostLineAppend(&line, PostFieldView(def->GENERAL_EndBlockCharacter), false);
  PostLineTrimNewlines(&line);
  PostExpandListedLine(def, kind, &line, useListed ? &listed : nullptr, table, index);

  if (line.length > 0 && HasSequence(kind)) {
    const View prefix =
        def->GENERAL_Delimiter != 0 ? View(u"[SEQ_PRECHAR][SEQNUM][DELIMITER]") : View(u"[SEQ_PRECHAR][SEQNUM]");
    POSTLINE_t numbered;
    PostLineClear(&numbered);
    PostLineAppend(&numbered, prefix, false);
    PostLineAppendLine(&numbered, &line);
    PostLineTrimNewlines(&numbered);
    // Only the prefix is expanded: a name the line kept as no variable was
    // counted when the line was expanded and is not counted again.
    POSTTOKENLIST_t prefixTokens = ListOf(FormatOf(prefix.data(), prefix), prefix);
    prefixTokens.length = numbered.length;
    PostExpandListedLine(def, kind, &numbered, &prefixTokens, table, index);
    PostLineCopy(&line, &numbered);
  }

  std::u16string evaluated;
  View text = PostLineView(&line);
  if (text.find(POSTEXPR_START) != View::npos) {
    evaluated.assign(text);
    PostExpandExpressions(evaluated, def, line.outside);
    if (evaluated.size() > static_cast<size_t>(TAB_TEXT_MAX)) {
      evaluated.resize(TAB_TEXT_MAX);
      line.cut = true;
    }
    text = evaluated;
  }
  std::u16string ended;
  const View endOfBlock = PostFieldView(def->GENERAL_EndBlockCharacter);
  if (EndEveryLine(text, endOfBlock, &ended)) {
    // A block at the length limit gives up its last characters, not its end.
    if (ended.size() > static_cast<size_t>(TAB_TEXT_MAX)) {
      const size_t excess = ended.size() - TAB_TEXT_MAX;
      const size_t end = ended.size() - endOfBlock.size();
      ended.erase(end - std::min(excess, end), std::min(excess, end));
      ended.resize(std::min<size_t>(ended.size(), TAB_TEXT_MAX));
      line.cut = true;
    }
    text = ended;
  }
  PostCountCutLine(&line, index);

  // A motion line repeated is a motion made again (three equal full
  // circles are three cuts): only other lines are dropped as repeats.
  const bool motion = (flags & kPosition) != 0;
  POSTVAR_t* lastLine = index[SLOT_PRE_LINE];
  if (!text.empty() && (def->GENERAL_Mode != 0 || motion || lastLine == nullptr || TextOf(lastLine) != text)) {
    if (lastLine != nullptr) SetText(lastLine, text);
    WriteLine(nc, {}, text);
    WriteLine(listing, u"\t\t", text);
    return 1;
  }
  if (seqnum != nullptr && seqnum->IntValue > numberBefore) PostStepBackSequenceNumber(def, index);
  return 0;
}

}  // namespace

int PostWriteBlockLine(const POSTLINE_t* line, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc,
                       FILE* listing, POSTVAR_t** index) {
  if (line == nullptr) return 0;
  POSTLINE_t work;
  PostLineCopy(&work, line);
  return WriteBlock(&work, nullptr, def, kind, table, nc, listing, index);
}

int PostWriteBlock(const char16_t* text, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc, FILE* listing,
                   POSTVAR_t** index) {
  if (text == nullptr) return 0;
  DefinitionLine work(text);
  if (!IsBuilt(index) || def == nullptr || work.line.length == 0) return 0;
  const BlockFormat& format = FormatOf(text, PostLineView(&work.line));
  return WriteBlock(&work.line, &format, def, kind, table, nc, listing, index);
}

int PostWriteBlockParts(const POSTBLOCKPART_t* parts, int count, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table,
                        FILE* nc, FILE* listing, POSTVAR_t** index) {
  if (parts == nullptr || count <= 0) return 0;
  POSTLINE_t line;
  PostLineClear(&line);
  for (int i = 0; i < count; ++i) {
    if (parts[i].text != nullptr) PostLineAppend(&line, parts[i].text, parts[i].outside);
  }
  return WriteBlock(&line, nullptr, def, kind, table, nc, listing, index);
}

int PostWriteTextBlock(const char16_t* text, const POSTDEF_t* def, int kind, POSTVARTABLE_t* table, FILE* nc,
                       FILE* listing, POSTVAR_t** index) {
  const POSTBLOCKPART_t part{text, true};
  return PostWriteBlockParts(&part, 1, def, kind, table, nc, listing, index);
}

void PostSetRollPitchYaw(const POSTDEF_t* def, POSTVAR_t** index, const char16_t* text) {
  if (def == nullptr || text == nullptr) return;
  DefinitionLine work(text);
  if (HasRollPitchYaw(&work.line)) SetRollPitchYaw(*def, index, &work.line);
}

bool PostHasRollPitchYaw(const char16_t* text) {
  if (text == nullptr) return false;
  DefinitionLine work(text);
  return HasRollPitchYaw(&work.line);
}

bool PostIsPositionOnlyLine(const char16_t* text) {
  if (text == nullptr) return false;
  DefinitionLine work(text);
  return IsPositionOnly(ScanTokens(&work.line));
}

void PostAppendCoolantCode(char16_t** text, POSTVAR_t** index) {
  OnBuffer(text, [index](POSTLINE_t* line) { AppendCoolantCode(line, index); });
}

void PostAppendExtrusionBlock(char16_t** text, POSTVAR_t** index) {
  OnBuffer(text, [index](POSTLINE_t* line) { AppendExtrusionBlock(line, index, ScanTokens(line)); });
}

void PostAppendFeedBlock(char16_t** text, POSTVAR_t** index) {
  OnBuffer(text, [index](POSTLINE_t* line) { AppendFeedBlock(line, index, ScanTokens(line)); });
}

void PostAppendSpindleBlock(char16_t** text, POSTVAR_t** index) {
  OnBuffer(text, [index](POSTLINE_t* line) { AppendSpindleBlock(line, index, ScanTokens(line)); });
}

void PostAppendPendingWords(char16_t** text, POSTVAR_t** index) {
  OnBuffer(text, [index](POSTLINE_t* line) {
    if (line->length > 0) AppendPendingWords(line, index, ScanTokens(line));
  });
}

void PostInsertCoolantCode(char16_t* text, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index) {
  OnBuffer(&text, [&](POSTLINE_t* line) { InsertCoolantCode(line, def, table, index); });
}

bool PostHasCoolantInsert(const char16_t* text) {
  if (text == nullptr) return false;
  DefinitionLine work(text);
  return (ScanTokens(&work.line) & kCoolantInsert) != 0;
}

int PostSetCoolantOff(const POSTDEF_t* def, POSTVARTABLE_t* table) {
  if (def == nullptr || table == nullptr) return 0;
  POSTVAR_t* off = nullptr;
  POSTVAR_t* code = nullptr;
  if (TabFind(table, u"[COOLANT_OFF]", &off) != 1 || TabFind(table, u"[CLNT_CODE]", &code) != 1) return 1;
  struct Pair {
    View on;
    View off;
  };
  const Pair pairs[] = {
      {PostFieldView(def->MISCELLANEOUS_CoolantMist), PostFieldView(def->MISCELLANEOUS_CoolantMistOff)},
      {PostFieldView(def->MISCELLANEOUS_CoolantFlood), PostFieldView(def->MISCELLANEOUS_CoolantFloodOff)},
      {PostFieldView(def->MISCELLANEOUS_CoolantThru), PostFieldView(def->MISCELLANEOUS_CoolantThruOff)},
      {PostFieldView(def->MISCELLANEOUS_CoolantTap), PostFieldView(def->MISCELLANEOUS_CoolantTapOff)},
      {PostFieldView(def->MISCELLANEOUS_CoolantAir), PostFieldView(def->MISCELLANEOUS_CoolantAirOff)},
  };
  const View current = TextOf(code);
  const Pair* match =
      std::find_if(std::begin(pairs), std::end(pairs), [current](const Pair& pair) { return pair.on == current; });
  const std::u16string offCode(match != std::end(pairs) ? match->off : View());
  TabSetString(off, offCode.c_str());
  return 1;
}

bool PostHasStepTokens(const char16_t* text) {
  if (text == nullptr) return false;
  DefinitionLine work(text);
  return (ScanTokens(&work.line) & kStep) != 0;
}
