#include "postexpand.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "postclock.h"
#include "postslot.h"
#include "pwr.h"

namespace {

using View = std::u16string_view;

View TextOf(const POSTVAR_t* var) { return {var->StringValue, std::char_traits<char16_t>::length(var->StringValue)}; }

void SetText(POSTVAR_t* var, View text) {
  const size_t length = std::min<size_t>(text.size(), TAB_TEXT_MAX);
  std::copy(text.begin(), text.begin() + length, var->StringValue);
  var->StringValue[length] = 0;
  var->Type = POSTVAR_STRING;
}

bool IsDone(const POSTVAR_t* var) { return var != nullptr && var->Info == POSTVAR_INFO_DONE; }

void MarkDone(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_DONE;
}

void MarkPending(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_PENDING;
}

// What a variable's token turns into; the rows are tried by keyword.
enum class Rule : uint8_t {
  Clean,    // the text without a leading zero (when so configured)
  Raw,      // the text as it stands
  Outside,  // text from outside the definition: as it stands, never scanned again
  TimeStamp,
  SpindleBlock,
  SpindleWord,
  SeqNum,
  SeqPrechar,
  FeedBlock,
  ExtrusionBlock,
  FeedWord,
  LinearCode,  // the codes whose keyword BEF_URMODE remembers
  MotionCode,
  CirclePlane,
  NextR,
  NonModalR,
  Delimiter,
  CoolantCode,
  CoolantOff,
  CoolantInsert,
  Angle,  // slot: the angle whose state decides
  FeedCode,
  RotationFeed,
  WorkOffsetPart,
  WorkOffsetCode,
  Axis,            // reg: the address letter
  NonModalAxis,    // slot, slot2: the modal words it makes done
  NonModalCenter,  // slot
};

enum class Register : uint8_t { None, X, Y, Z, I, J, K, R };

struct RuleEntry {
  View keyword;
  int16_t self;  // the variable's own slot
  Rule rule;
  int16_t slot = -1;
  int16_t slot2 = -1;
  Register reg = Register::None;
};

constexpr RuleEntry kRules[] = {
    {u"[TIME_STAMP]", 187, Rule::TimeStamp},
    {u"[NEXT_TOOL_NAME]", 208, Rule::Outside},
    {u"[SPINDLE_BLK]", 22, Rule::SpindleBlock},
    {u"[SPINDLE_SPD]", 23, Rule::SpindleWord},
    {u"[SPINDLE_ARC]", 24, Rule::SpindleWord},
    {u"[SEQNUM]", 12, Rule::SeqNum},
    {u"[SEQ_PRECHAR]", 1, Rule::SeqPrechar},
    {u"[FEEDRATE_BLK]", 17, Rule::FeedBlock},
    {u"[EXTRUSION_BLK]", 188, Rule::ExtrusionBlock},
    {u"[FEEDRATE]", 18, Rule::FeedWord},
    {u"[ZFEEDRATE]", 120, Rule::FeedWord},
    {u"[CYCL_CODE]", 31, Rule::LinearCode},
    {u"[LINEAR]", 26, Rule::LinearCode},
    {u"[RAPID]", 27, Rule::MotionCode},
    {u"[CCW_ARC]", 72, Rule::MotionCode},
    {u"[CW_ARC]", 73, Rule::MotionCode},
    {u"[HELIX_CCW_ARC]", 134, Rule::MotionCode},
    {u"[HELIX_CW_ARC]", 135, Rule::MotionCode},
    {u"[SPIRAL_CCW_ARC]", 136, Rule::MotionCode},
    {u"[SPIRAL_CW_ARC]", 137, Rule::MotionCode},
    {u"[CIR_PLANE]", 71, Rule::CirclePlane},
    {u"[NEXT_R]", 77, Rule::NextR},
    {u"[NEXT_NONMDL_R]", 178, Rule::NonModalR},
    {u"[DELIMITER]", 13, Rule::Delimiter},
    {u"[CLNT_CODE]", 20, Rule::CoolantCode},
    {u"[COOLANT_OFF]", 241, Rule::CoolantOff},
    {u"[COOLANT_CODE_INSERT]", 224, Rule::CoolantInsert},
    {u"[ANGLE]", 108, Rule::Angle, SLOT_ANGLE},
    {u"[ROTATION_AXIS]", 106, Rule::Angle, SLOT_ANGLE},
    {u"[ANGLE_2]", 255, Rule::Angle, SLOT_ANGLE_2},
    {u"[ANGLE_SECONDARY]", 177, Rule::Angle, SLOT_ANGLE_SECONDARY},
    {u"[ROTATION_AXIS_SECONDARY]", 174, Rule::Angle, SLOT_ANGLE_SECONDARY},
    {u"[ANGLE_2_SECONDARY]", 256, Rule::Angle, SLOT_ANGLE_2_SECONDARY},
    {u"[ROTATION_DIR]", 109, Rule::Raw},
    {u"[FEEDRATE_CODE]", 19, Rule::FeedCode},
    {u"[ROTATION_FEEDVALUE]", 110, Rule::RotationFeed},
    {u"[WORK_OFFSET_PREFIX]", 179, Rule::WorkOffsetPart},
    {u"[WORK_OFFSET_NUM]", 180, Rule::WorkOffsetPart},
    {u"[WORK_OFFSET_CODE]", 227, Rule::WorkOffsetCode},
    {u"[SETUP_NAME]", 240, Rule::Outside},
    {u"[NEXT_X]", 88, Rule::Axis, -1, -1, Register::X},
    {u"[NEXT_X_WCS]", 215, Rule::Axis, -1, -1, Register::X},
    {u"[NEXT_Y]", 89, Rule::Axis, -1, -1, Register::Y},
    {u"[NEXT_Y_WCS]", 216, Rule::Axis, -1, -1, Register::Y},
    {u"[NEXT_Z]", 90, Rule::Axis, -1, -1, Register::Z},
    {u"[NEXT_Z_WCS]", 217, Rule::Axis, -1, -1, Register::Z},
    {u"[NEXT_I]", 74, Rule::Axis, -1, -1, Register::I},
    {u"[NEXT_J]", 75, Rule::Axis, -1, -1, Register::J},
    {u"[NEXT_K]", 76, Rule::Axis, -1, -1, Register::K},
    {u"[NEXT_NONMDL_X]", 91, Rule::NonModalAxis, SLOT_NEXT_X, SLOT_NEXT_X_WCS},
    {u"[NEXT_NONMDL_Y]", 92, Rule::NonModalAxis, SLOT_NEXT_Y, SLOT_NEXT_Y_WCS},
    {u"[NEXT_NONMDL_Z]", 93, Rule::NonModalAxis, SLOT_NEXT_Z, SLOT_NEXT_Z_WCS},
    {u"[NEXT_NONMDL_I]", 183, Rule::NonModalCenter, SLOT_NEXT_I},
    {u"[NEXT_NONMDL_J]", 184, Rule::NonModalCenter, SLOT_NEXT_J},
    {u"[NEXT_NONMDL_K]", 185, Rule::NonModalCenter, SLOT_NEXT_K},
    // Texts that come from outside the definition: comments, part, operation,
    // tool and file names. A token or an expression in them is not expanded.
    {u"[COMMENT]", 16, Rule::Outside},
    {u"[PROGRAM_NAME]", 9, Rule::Outside},
    {u"[POST_NAME]", 99, Rule::Outside},
    {u"[POST_NAME_LONG]", 100, Rule::Outside},
    {u"[INPUTFILE_NAME]", 101, Rule::Outside},
    {u"[INPUTFILE_NAME_LONG]", 102, Rule::Outside},
    {u"[TXPFILE_NAME]", 103, Rule::Outside},
    {u"[TXPFILE_NAME_LONG]", 104, Rule::Outside},
    {u"[MOP_NAME]", 105, Rule::Outside},
    {u"[PARTNUM]", 118, Rule::Outside},
    {u"[PARTNAME]", 119, Rule::Outside},
    {u"[OUTPUTFILE_NAME]", 181, Rule::Outside},
    {u"[OUTPUTFILE_NAME_LONG]", 182, Rule::Outside},
    {u"[TOOL_NAME]", 186, Rule::Outside},
    {u"[CURR_MACHINE_DEF]", 254, Rule::Outside},
};

// Rule look-up by keyword: an open-addressed table made once, cheaper than a
// string hash map on the hot path of every token.
class RuleIndex {
 public:
  RuleIndex() {
    for (const RuleEntry& entry : kRules) {
      size_t at = Hash(entry.keyword) & kMask;
      while (slots_[at] != nullptr) at = (at + 1) & kMask;
      slots_[at] = &entry;
    }
  }
  const RuleEntry* Find(View keyword) const {
    for (size_t at = Hash(keyword) & kMask; slots_[at] != nullptr; at = (at + 1) & kMask) {
      if (slots_[at]->keyword == keyword) return slots_[at];
    }
    return nullptr;
  }

 private:
  static constexpr size_t kSize = 256;
  static constexpr size_t kMask = kSize - 1;
  static_assert(std::size(kRules) < kSize / 2);
  static size_t Hash(View text) {
    size_t hash = text.size();
    for (char16_t ch : text) hash = hash * 31 + ch;
    return hash ^ (hash >> 7);
  }
  const RuleEntry* slots_[kSize] = {};
};

// keyword is the variable's keyword, as the token that found it.
// The rule of a keyword without a row of its own.
constexpr RuleEntry kCleanRule{u"", -1, Rule::Clean};

const RuleEntry& RuleOf(View keyword) {
  static const RuleIndex index;
  const RuleEntry* entry = index.Find(keyword);
  return entry != nullptr ? *entry : kCleanRule;
}

// A rule as a row of kRules, -1 for the clean rule, and back.
int16_t RuleRow(const RuleEntry& entry) {
  return &entry == &kCleanRule ? int16_t{-1} : static_cast<int16_t>(&entry - kRules);
}

const RuleEntry& RuleAt(int16_t row) { return row >= 0 ? kRules[row] : kCleanRule; }

View RegisterText(const POSTDEF_t& def, Register reg) {
  switch (reg) {
    case Register::X: return PostFieldView(def.GENERAL_XRegister);
    case Register::Y: return PostFieldView(def.GENERAL_YRegister);
    case Register::Z: return PostFieldView(def.GENERAL_ZRegister);
    case Register::I: return PostFieldView(def.CIRCLE_IRegister);
    case Register::J: return PostFieldView(def.CIRCLE_JRegister);
    case Register::K: return PostFieldView(def.CIRCLE_KRegister);
    case Register::R: return PostFieldView(def.CIRCLE_RRegister);
    default: return {};
  }
}

constexpr View kDelimiterToken = u"[DELIMITER]";

struct Replacement {
  View text;
  bool outside = false;
};

// The state of one expansion and the buffers its replacements are built in.
struct Expansion {
  // The buffers are written before they are read: left uninitialised, as
  // every token of every block passes here.
  Expansion(const POSTDEF_t& definition, POSTVAR_t** slots, int blockKind, int* sequenceCount, int* angle)
      : def(definition), index(slots), kind(blockKind), seqCount(sequenceCount), angleFlag(angle) {}

  const POSTDEF_t& def;
  POSTVAR_t** index;
  int kind;
  int* seqCount;
  int* angleFlag;
  char16_t clean[TAB_TEXT_SIZE];
  char16_t composed[2 * TAB_TEXT_SIZE];
  std::u16string stamp;

  POSTVAR_t* Slot(int slot) const { return index != nullptr ? index[slot] : nullptr; }
  bool DelimiterConfigured() const { return def.GENERAL_Delimiter != 0; }

  // The text without the leading zero of a number (PostStripLeadingZero),
  // copied only when a sign stays in front of what is left.
  View Clean(const POSTVAR_t* var) {
    const View raw = TextOf(var);
    if (def.GENERAL_XYZShowLeadingZeros != 0 || raw.empty()) return raw;
    const bool signedZero = (raw[0] == u'-' || raw[0] == u'+') && raw.size() > 1 && raw[1] == u'0';
    if (raw[0] != u'0' && !signedZero) return raw;
    const char16_t point = TabGetDecimalChar();
    if (raw.find(point) == View::npos) return raw;
    if (!signedZero) return raw.size() == 2 && raw[1] == point ? raw.substr(0, 1) : raw.substr(1);
    clean[0] = raw[0];
    std::copy(raw.begin() + 2, raw.end(), clean + 1);
    return View(clean, raw.size() - 1);
  }
  View Compose(View first, View second) {
    std::copy(first.begin(), first.end(), composed);
    std::copy(second.begin(), second.end(), composed + first.size());
    return View(composed, first.size() + second.size());
  }
  // A block variable: nothing when empty, else its text after a delimiter.
  View BlockText(const POSTVAR_t* var) {
    const View raw = TextOf(var);
    if (raw.empty()) return {};
    return DelimiterConfigured() ? Compose(kDelimiterToken, raw) : raw;
  }
};

// The replacement of a motion or cycle code, with its modal memories.
View MotionCodeText(Expansion& x, POSTVAR_t* var, bool remembersMode) {
  POSTVAR_t* lastCode = x.Slot(SLOT_BEF_GCODE);
  const View raw = TextOf(var);
  View text = x.Clean(var);
  if (lastCode == nullptr || raw != TextOf(lastCode)) {
    if (remembersMode) {
      if (POSTVAR_t* lastMode = x.Slot(SLOT_BEF_URMODE)) SetText(lastMode, View(var->Keyword));
    }
    if (lastCode != nullptr) SetText(lastCode, raw);
  } else if (x.def.GENERAL_ModalGCode == 1) {
    text = {};
  }
  return text;
}

Replacement Substitute(Expansion& x, POSTVAR_t* var, const RuleEntry& entry, bool atStart, bool atEnd) {
  const POSTDEF_t& def = x.def;
  switch (entry.rule) {
    case Rule::Clean: return {x.Clean(var)};
    case Rule::Raw: return {TextOf(var)};
    case Rule::Outside: return {TextOf(var), true};
    case Rule::TimeStamp:
      x.stamp = PostTimeStampText();
      SetText(var, x.stamp);
      return {TextOf(var), true};
    case Rule::SpindleBlock: {
      const View text = x.BlockText(var);
      MarkDone(var);
      return {text};
    }
    case Rule::SpindleWord: MarkDone(x.Slot(SLOT_SPINDLE_BLK)); return {x.Clean(var)};
    case Rule::SeqNum: {
      if (def.GENERAL_UseSequencNo == 0) return {};
      // The number written is the one before the advance.
      const View current = TextOf(var);
      std::copy(current.begin(), current.end(), x.composed);
      const View text(x.composed, current.size());
      PostStepSequenceNumber(&def, x.index);
      *x.seqCount += 1;
      return {text};
    }
    case Rule::SeqPrechar:
      if (def.GENERAL_UseSequencNo == 0) return {};
      *x.seqCount += 2;
      return {x.Clean(var)};
    case Rule::FeedBlock: {
      const View text = x.BlockText(var);
      if (def.GENERAL_ModalFeedrate != 0) MarkDone(var);
      return {text};
    }
    case Rule::ExtrusionBlock: return {x.BlockText(var)};
    case Rule::FeedWord:
      if (def.GENERAL_ModalFeedrate != 0) MarkDone(x.Slot(SLOT_FEEDRATE_BLK));
      return {x.Clean(var)};
    case Rule::LinearCode: return {MotionCodeText(x, var, true)};
    case Rule::MotionCode: {
      const View text = MotionCodeText(x, var, false);
      if (x.kind == BLOCK_EOB || x.kind == BLOCK_SEQ_EOB) {
        POSTVAR_t* motion = x.Slot(SLOT_G_CODE);
        POSTVAR_t* lastMode = x.Slot(SLOT_BEF_URMODE);
        if (motion != nullptr && lastMode != nullptr) SetText(motion, TextOf(lastMode));
      }
      return {text};
    }
    case Rule::CirclePlane: {
      POSTVAR_t* lastPlane = x.Slot(SLOT_BEF_PMODE);
      if (lastPlane != nullptr && TextOf(var) == TextOf(lastPlane)) return {};
      if (lastPlane != nullptr) SetText(lastPlane, TextOf(var));
      return {x.Clean(var)};
    }
    case Rule::NextR: MarkDone(var); return {x.Compose(RegisterText(def, Register::R), x.Clean(var))};
    case Rule::NonModalR: MarkDone(var); return {x.Clean(var)};
    case Rule::Delimiter:
      if (atStart || atEnd) return {};
      return {x.Clean(var)};
    case Rule::CoolantCode:
      if (x.DelimiterConfigured()) return {x.Compose(kDelimiterToken, x.Clean(var))};
      return {x.Clean(var)};
    case Rule::CoolantOff:
      if (x.Clean(var).empty()) return {};
      return {TextOf(var)};
    case Rule::CoolantInsert: return {};
    case Rule::Angle:
      *x.angleFlag = 1;
      if (IsDone(x.Slot(entry.slot))) return {};
      return {TextOf(var)};
    case Rule::FeedCode:
      if (IsDone(x.Slot(SLOT_ROTATION_FEEDVALUE))) return {};
      return {x.Clean(var)};
    case Rule::RotationFeed: {
      const View text = IsDone(var) ? View() : x.Clean(var);
      if (*x.angleFlag != 0 && def.GENERAL_ModalFeedrate != 0) MarkDone(var);
      MarkPending(x.Slot(SLOT_FEEDRATE_BLK));
      return {text};
    }
    case Rule::WorkOffsetPart: {
      const POSTVAR_t* number = x.Slot(SLOT_WORK_OFFSET_NUM);
      if (number == nullptr) return {x.Clean(var)};
      if (number->IntValue == 0) return {};
      return {TextOf(var)};
    }
    case Rule::WorkOffsetCode:
      if (!TextOf(var).empty()) return {TextOf(var)};
      return {u"[WORK_OFFSET_PREFIX][WORK_OFFSET_NUM]"};
    case Rule::Axis:
      if (IsDone(var)) return {};
      MarkDone(var);
      return {x.Compose(RegisterText(def, entry.reg), x.Clean(var))};
    case Rule::NonModalAxis:
      MarkDone(x.Slot(entry.slot));
      MarkDone(x.Slot(entry.slot2));
      return {x.Clean(var)};
    case Rule::NonModalCenter: MarkDone(x.Slot(entry.slot)); return {x.Clean(var)};
  }
  return {x.Clean(var)};
}

bool HasBracket(View text) {
  return std::any_of(text.begin(), text.end(), [](char16_t ch) { return ch == u'[' || ch == u']'; });
}

bool SameText(View a, View b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The text still to be scanned: at first the given line itself; the first
// replacement that may hold tokens moves it into a buffer of its own, in
// front of which such replacements go. It never holds more than 2055
// characters.
class Rest {
 public:
  explicit Rest(const POSTLINE_t* line)
      : text_(line->text), outside_(line->outside), end_(static_cast<size_t>(line->length)) {}

  const char16_t* Text() const { return text_ + start_; }
  const uint8_t* Outside() const { return outside_ + start_; }
  size_t Start() const { return start_; }
  size_t Length() const { return end_ - start_; }
  bool Empty() const { return start_ == end_; }
  void Skip(size_t count) { start_ += count; }

  // Puts definition text in front; returns how many characters of the old
  // rest were cut at the limit.
  size_t Prepend(View replacement) {
    const size_t oldLength = Length();
    if (text_ == buffer_ && replacement.size() <= start_) {
      start_ -= replacement.size();
      std::copy(replacement.begin(), replacement.end(), buffer_ + start_);
      std::memset(outsideBuffer_ + start_, 0, replacement.size());
      return 0;
    }
    const size_t total = std::min<size_t>(replacement.size() + oldLength, TAB_TEXT_MAX);
    const size_t keptReplacement = std::min(replacement.size(), total);
    const size_t keptTail = total - keptReplacement;
    std::memmove(buffer_ + keptReplacement, text_ + start_, keptTail * sizeof(char16_t));
    std::memmove(outsideBuffer_ + keptReplacement, outside_ + start_, keptTail);
    std::copy(replacement.begin(), replacement.begin() + keptReplacement, buffer_);
    std::memset(outsideBuffer_, 0, keptReplacement);
    text_ = buffer_;
    outside_ = outsideBuffer_;
    start_ = 0;
    end_ = total;
    return oldLength - keptTail;
  }

 private:
  const char16_t* text_;
  const uint8_t* outside_;
  size_t start_ = 0;
  size_t end_;
  char16_t buffer_[TAB_TEXT_SIZE];
  uint8_t outsideBuffer_[TAB_TEXT_SIZE];
};

// A replacement being scanned: tokens found before the rest shrinks to
// tailLength characters lie inside it.
struct ActiveExpansion {
  const POSTVAR_t* var;
  size_t tailLength;
};

// Bounds of the token loop. A replacement may hold tokens, so a variable that
// holds its own token (or a cycle of them) would never end; the nesting is
// bounded, and so is the total work for a line.
constexpr int kMaxNesting = 64;
constexpr int kMaxSubstitutions = 1 << 16;

void TrimTrailingBlanks(POSTLINE_t* line) {
  while (line->length > 0 && line->outside[line->length - 1] == 0 &&
         (line->text[line->length - 1] == u' ' || line->text[line->length - 1] == u'\t')) {
    --line->length;
  }
  line->text[line->length] = 0;
}

bool KeywordIs(const POSTVAR_t* var, View token) {
  return std::memcmp(var->Keyword, token.data(), token.size() * sizeof(char16_t)) == 0 &&
         var->Keyword[token.size()] == 0;
}

// The variable a token names, as TabFind finds it (the access counted); the
// slot index answers for the variables the rules know.
POSTVAR_t* FindVariable(const Expansion& x, POSTVARTABLE_t* table, const RuleEntry& entry, View token) {
  if (entry.self >= 0) {
    POSTVAR_t* var = x.Slot(entry.self);
    if (var != nullptr && KeywordIs(var, token)) {
      var->Access += 1;
      return var;
    }
  }
  POSTVAR_t* var = nullptr;
  return TabFindN(table, token.data(), static_cast<int>(token.size()), &var) == 1 ? var : nullptr;
}

// Appends the next count characters of the rest, with their marks.
void AppendRest(POSTLINE_t* line, const Rest& rest, size_t count) {
  if (count == 0) return;  // tokens mostly follow each other
  const size_t room = static_cast<size_t>(TAB_TEXT_MAX - line->length);
  const size_t taken = std::min(count, room);
  if (taken < count) line->cut = true;
  char16_t* to = line->text + line->length;
  uint8_t* marks = line->outside + line->length;
  const char16_t* from = rest.Text();
  const uint8_t* fromMarks = rest.Outside();
  for (size_t i = 0; i < taken; ++i) {
    to[i] = from[i];
    marks[i] = fromMarks[i];
  }
  line->length += static_cast<int32_t>(taken);
  line->text[line->length] = 0;
}

// Finds the next token of the rest. While the rest is the tail of the line
// as given, the tokens listed for the line's first characters answer: a scan
// that starts anywhere in a text finds exactly the listed tokens that begin
// there or later. Replacements and what follows the listed part are scanned.
class TokenFinder {
 public:
  TokenFinder(const POSTLINE_t* in, const POSTTOKENLIST_t* listed)
      : lineLength_(static_cast<size_t>(in->length)),
        ownTail_(lineLength_),
        listed_(listed != nullptr && listed->length <= in->length ? listed : nullptr) {}

  bool Next(const Rest& rest, size_t* begin, size_t* end, const RuleEntry** entry) {
    if (listed_ != nullptr && rest.Length() <= ownTail_) {
      const size_t at = lineLength_ - rest.Length();
      while (next_ < listed_->count && listed_->tokens[next_].begin < at) ++next_;
      if (next_ < listed_->count) {
        const POSTTOKEN_t& token = listed_->tokens[next_++];
        *begin = token.begin - at;
        *end = token.end - at;
        *entry = &RuleAt(token.rule);
        return true;
      }
      // A list of the whole line holds every token left in it.
      if (static_cast<size_t>(listed_->length) >= lineLength_) return false;
    }
    if (!PostFindToken(rest.Text(), rest.Outside(), rest.Length(), begin, end)) return false;
    *entry = &RuleOf(View(rest.Text() + *begin, *end - *begin));
    return true;
  }
  // A replacement went in front of a rest of oldLength characters; lost of
  // them were cut at the end, which ends the line's own tail.
  void Prepended(size_t oldLength, size_t lost) {
    ownTail_ = std::min(ownTail_, oldLength);
    if (lost > 0) listed_ = nullptr;
  }

 private:
  size_t lineLength_;
  size_t ownTail_;  // how many of the rest's last characters are the line's own
  const POSTTOKENLIST_t* listed_;
  int next_ = 0;
};

// Expands in into out (in and out must differ); listed (may be null) holds
// the tokens of in's first characters.
void ExpandTokens(Expansion& x, POSTVARTABLE_t* table, const POSTLINE_t* in, POSTLINE_t* out,
                  const POSTTOKENLIST_t* listed) {
  Rest rest(in);
  TokenFinder finder(in, listed);
  PostLineClear(out);
  out->cut = in->cut;

  ActiveExpansion active[kMaxNesting];
  int depth = 0;
  int substitutions = 0;
  size_t begin = 0;
  size_t end = 0;
  const RuleEntry* rule = nullptr;
  while (!rest.Empty() && finder.Next(rest, &begin, &end, &rule)) {
    if (++substitutions > kMaxSubstitutions) {
      PostCountTranslationError(x.index);
      break;
    }
    AppendRest(out, rest, begin);
    rest.Skip(begin);
    const size_t remainingAtToken = rest.Length();
    while (depth > 0 && active[depth - 1].tailLength >= remainingAtToken) --depth;
    const size_t tokenLength = end - begin;
    // Valid until the next prepend, which comes after the substitution.
    const View token(rest.Text(), tokenLength);

    const RuleEntry& entry = *rule;
    POSTVAR_t* var = FindVariable(x, table, entry, token);
    const bool known = var != nullptr;
    const bool recursive =
        known && (depth == kMaxNesting ||
                  std::any_of(active, active + depth, [var](const ActiveExpansion& a) { return a.var == var; }));
    if (!known || recursive) {
      PostCountTranslationError(x.index);
      AppendRest(out, rest, tokenLength);
      rest.Skip(tokenLength);
      continue;
    }
    rest.Skip(tokenLength);
    const bool atStart = out->length == 0;
    const bool atEnd = rest.Empty();
    const Replacement replacement = Substitute(x, var, entry, atStart, atEnd);
    if (replacement.text.empty()) {
      TrimTrailingBlanks(out);
    } else if (replacement.outside || !HasBracket(replacement.text)) {
      // Nothing in it can form a token with what follows: no need to scan it.
      PostLineAppend(out, replacement.text, replacement.outside);
    } else {
      const size_t tailLength = rest.Length();
      const size_t lost = rest.Prepend(replacement.text);
      finder.Prepended(tailLength, lost);
      if (lost > 0) {
        out->cut = true;
        for (int i = 0; i < depth; ++i)
          active[i].tailLength = active[i].tailLength > lost ? active[i].tailLength - lost : 0;
      }
      active[depth++] = {var, tailLength > lost ? tailLength - lost : 0};
    }
  }
  AppendRest(out, rest, rest.Length());
}

// A variable's text and kind, to be put back.
struct SavedText {
  explicit SavedText(const POSTVAR_t* source) : var(source) {
    if (var == nullptr) return;
    length = TextOf(var).size();
    std::copy(var->StringValue, var->StringValue + length + 1, text);
    type = var->Type;
  }
  void Restore(POSTVAR_t* target) const {
    if (var == nullptr || target == nullptr) return;
    std::copy(text, text + length + 1, target->StringValue);
    target->Type = type;
  }
  const POSTVAR_t* var;
  size_t length = 0;
  int32_t type = 0;
  char16_t text[TAB_TEXT_SIZE];
};

bool EndsWith(View text, View suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool OnlyBlanks(View text) {
  return std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch == u' '; });
}

// What is left of a line that holds nothing but a sequence number.
bool IsSequenceOnly(const POSTLINE_t* line, int seqCount, const POSTVAR_t* seqnum) {
  const size_t length = static_cast<size_t>(line->length);
  const size_t numberLength = seqnum != nullptr ? TextOf(seqnum).size() : 0;
  switch (seqCount) {
    case 1: return length == 1;
    case 2: return length == numberLength;
    case 3: return length <= numberLength + 1;
    default: return false;
  }
}

std::u16string SequenceText(const POSTDEF_t& def, int64_t number) {
  char digits[24];
  const auto printed = std::to_chars(digits, digits + sizeof digits, number);
  std::u16string text(digits, printed.ptr);
  if (def.GENERAL_ShowLeadingZeros != 0) {
    const size_t width = static_cast<size_t>(std::clamp(def.GENERAL_LeadingZerosNumOfDigit, 0, 18));
    if (text.size() < width) text.insert(0, width - text.size(), u'0');
  }
  return text;
}

int StoreSequenceNumber(const POSTDEF_t& def, POSTVAR_t* seqnum, int64_t number) {
  const int stored = static_cast<int>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
  TabSetLong(seqnum, stored);
  SetText(seqnum, SequenceText(def, stored));
  seqnum->Type = POSTVAR_LONG;
  return stored;
}

int64_t PowerOfTen(int exponent) {
  int64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

}  // namespace

void PostCountTranslationError(POSTVAR_t** index) {
  POSTVAR_t* errors = index != nullptr ? index[SLOT_TRANS_ERROR] : nullptr;
  if (errors != nullptr) TabSetInt(errors, errors->IntValue + 1);
}

void PostCountCutLine(POSTLINE_t* line, POSTVAR_t** index) {
  if (!line->cut) return;
  PostCountTranslationError(index);
  line->cut = false;
}

void PostExpandLineTokens(POSTLINE_t* line, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index, int kind,
                          int* seqCount, int* angleFlag) {
  if (line == nullptr || def == nullptr || seqCount == nullptr || angleFlag == nullptr) return;
  Expansion x(*def, index, kind, seqCount, angleFlag);
  POSTLINE_t expanded;
  ExpandTokens(x, table, line, &expanded, nullptr);
  PostLineCopy(line, &expanded);
}

void PostListTokens(std::u16string_view text, std::vector<POSTTOKEN_t>* tokens) {
  if (tokens == nullptr) return;
  tokens->clear();
  POSTLINE_t line;
  PostLineClear(&line);
  PostLineAppend(&line, text, false);
  PostLineForEachToken(&line, [&](View token, size_t begin) {
    tokens->push_back(
        {static_cast<uint16_t>(begin), static_cast<uint16_t>(begin + token.size()), RuleRow(RuleOf(token))});
    return true;
  });
}

void PostExpandLine(const POSTDEF_t* def, int kind, POSTLINE_t* line, POSTVARTABLE_t* table, POSTVAR_t** index) {
  PostExpandListedLine(def, kind, line, nullptr, table, index);
}

void PostExpandListedLine(const POSTDEF_t* def, int kind, POSTLINE_t* line, const POSTTOKENLIST_t* listed,
                          POSTVARTABLE_t* table, POSTVAR_t** index) {
  if (line == nullptr || def == nullptr) return;
  POSTVAR_t* lastCode = index != nullptr ? index[SLOT_BEF_GCODE] : nullptr;
  POSTVAR_t* lastMode = index != nullptr ? index[SLOT_BEF_URMODE] : nullptr;
  const SavedText savedCode(lastCode);
  const SavedText savedMode(lastMode);

  POSTLINE_t expanded;
  int seqCount = 0;
  int angleFlag = 0;
  Expansion x(*def, index, kind, &seqCount, &angleFlag);
  ExpandTokens(x, table, line, &expanded, listed);
  if (SameText(PostLineView(&expanded), PostLineView(line))) return;

  if (kind != BLOCK_PLAIN && kind != BLOCK_SEQ && lastCode != nullptr &&
      EndsWith(PostLineView(&expanded), TextOf(lastCode))) {
    // A line that would carry nothing but a new motion code loses it, and
    // the code counts as not output.
    expanded.length -= static_cast<int32_t>(TextOf(lastCode).size());
    expanded.text[expanded.length] = 0;
    savedCode.Restore(lastCode);
    savedMode.Restore(lastMode);
  }
  const View text = PostLineView(&expanded);
  if (IsSequenceOnly(&expanded, seqCount, index != nullptr ? index[SLOT_SEQNUM] : nullptr) ||
      text == PostFieldView(def->GENERAL_EndBlockCharacter) || OnlyBlanks(text)) {
    expanded.length = 0;
    expanded.text[0] = 0;
  }
  PostLineCopy(line, &expanded);
}

void PostExpandBlock(const POSTDEF_t* def, int kind, char16_t** text, POSTVARTABLE_t* table, POSTVAR_t** index) {
  if (text == nullptr || *text == nullptr || def == nullptr) return;
  POSTLINE_t line;
  PostLineSet(&line, *text, false);
  PostExpandLine(def, kind, &line, table, index);
  PostCountCutLine(&line, index);
  std::memcpy(*text, line.text, (line.length + 1) * sizeof(char16_t));
}

void PostExpandTokens(char16_t** text, const POSTDEF_t* def, POSTVARTABLE_t* table, POSTVAR_t** index, int kind,
                      int* seqCount, int* angleFlag) {
  if (text == nullptr || *text == nullptr) return;
  POSTLINE_t line;
  PostLineSet(&line, *text, false);
  PostExpandLineTokens(&line, def, table, index, kind, seqCount, angleFlag);
  PostCountCutLine(&line, index);
  std::memcpy(*text, line.text, (line.length + 1) * sizeof(char16_t));
}

void PostSubstituteVariable(char16_t** replacement, POSTVAR_t* var, const POSTDEF_t* def, POSTVAR_t** index, int kind,
                            int* seqCount, int* angleFlag, bool atStart, bool atEnd) {
  if (replacement == nullptr || *replacement == nullptr || var == nullptr || def == nullptr || seqCount == nullptr ||
      angleFlag == nullptr) {
    return;
  }
  Expansion x(*def, index, kind, seqCount, angleFlag);
  const Replacement result = Substitute(x, var, RuleOf(View(var->Keyword)), atStart, atEnd);
  const size_t length = std::min<size_t>(result.text.size(), TAB_TEXT_MAX);
  std::copy(result.text.begin(), result.text.begin() + length, *replacement);
  (*replacement)[length] = 0;
}

int PostStepSequenceNumber(const POSTDEF_t* def, POSTVAR_t** index) {
  POSTVAR_t* seqnum = index != nullptr ? index[SLOT_SEQNUM] : nullptr;
  if (def == nullptr || seqnum == nullptr) return 0;
  int64_t next = static_cast<int64_t>(seqnum->IntValue) + def->GENERAL_Increment;
  if (def->GENERAL_ShowLeadingZeros != 0) {
    // Wider numbers than 18 digits would not fit the arithmetic.
    const int64_t wrap = PowerOfTen(std::clamp(def->GENERAL_LeadingZerosNumOfDigit, 0, 18));
    if (next >= wrap) next -= wrap;
  }
  return StoreSequenceNumber(*def, seqnum, std::max<int64_t>(next, def->GENERAL_SequenceStartNo));
}

int PostStepBackSequenceNumber(const POSTDEF_t* def, POSTVAR_t** index) {
  POSTVAR_t* seqnum = index != nullptr ? index[SLOT_SEQNUM] : nullptr;
  if (def == nullptr || seqnum == nullptr) return 0;
  const int64_t previous = static_cast<int64_t>(seqnum->IntValue) - def->GENERAL_Increment;
  return StoreSequenceNumber(*def, seqnum, std::max<int64_t>(previous, def->GENERAL_SequenceStartNo));
}

void PostStripLeadingZero(char16_t* text) {
  if (text == nullptr) return;
  const char16_t point = TabGetDecimalChar();
  std::u16string_view view(text);
  if (view.find(point) == View::npos) return;
  size_t drop = View::npos;
  if ((view[0] == u'-' || view[0] == u'+') && view.size() > 1 && view[1] == u'0') {
    drop = 1;
  } else if (view[0] == u'0') {
    if (view.size() == 2 && view[1] == point) {
      text[1] = 0;
      return;
    }
    drop = 0;
  }
  if (drop == View::npos) return;
  std::memmove(text + drop, text + drop + 1, (view.size() - drop) * sizeof(char16_t));
}
