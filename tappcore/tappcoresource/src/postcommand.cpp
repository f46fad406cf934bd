/*
 * Reads the parameter texts of post commands into command structs. An init function sets the
 * defaults of a struct and a parser then overwrites fields from the text, so init has to come
 * first and a value the text does not mention survives from an earlier parse. Keyword texts are
 * split by WordList and read word by word, positional ones are cut from a private copy by the
 * shared tokenizer, and names and messages are copied whole. The parsers return no status: a null
 * or empty text, or a null target, changes nothing.
 */
#include "postcommand.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "array.h"
#include "error.h"
#include "ustr.h"

namespace {

using Word = std::u16string_view;

bool IsEmpty(const char16_t* text) { return text == nullptr || text[0] == 0; }

// The words of a parameter text, parted at every ',' and not trimmed. An
// array that cannot be made or filled is reported and leaves no words.
class WordList {
 public:
  WordList(const char16_t* text, int capacity) {
    const int32_t created = PtrArrayCreate(capacity, 5, OwnedOut(array_));
    if (created < 0) {
      ErrorReport(created, __FILE__, __LINE__);
      return;
    }
    if (UStrSplitToPtrArray(text, u',', array_.get()) < 0) {
      ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
      // Dropping the array makes Count() 0, so the loops of the parsers do not run and At() is not
      // reached with a null array.
      array_.reset();
    }
  }

  int Count() const { return array_ == nullptr ? 0 : array_->count; }
  const char16_t* At(int i) const { return static_cast<const char16_t*>(array_->items[i]); }

 private:
  static void Free(PTRARRAY_t* array) {
    // The pieces are found through the array, so they have to be freed before it.
    UStrFreeSplitPieces(array);
    PtrArrayFree(array);
  }
  Owned<PTRARRAY_t, Free> array_;
};

constexpr int kWordCapacity = 25;
constexpr int kTempreWordCapacity = 3;

// A copy of at most 1023 characters of text, terminated.
void CopyText(char16_t* destination, const char16_t* text) {
  size_t length = 0;
  if (text != nullptr) {
    while (length < POSTCMD_TEXT_SIZE - 1 && text[length] != 0) ++length;
    std::memcpy(destination, text, length * sizeof(char16_t));
  }
  // Also reached for null text, which therefore gives an empty string.
  destination[length] = 0;
}

// A writable copy for the shared tokenizer, which cuts the text in place.
struct TokenText {
  explicit TokenText(const char16_t* text) { CopyText(buffer, text); }
  char16_t buffer[POSTCMD_TEXT_SIZE];
};

// Counts on a copy of its own because the tokenizer cuts what it reads; the caller needs a fresh
// copy to fetch the tokens. Both copies end at the same length, so the count holds for the second
// pass too.
int CountTokens(const char16_t* text, const char16_t* separators) {
  TokenText copy(text);
  int count = 0;
  for (char16_t* token = UStrTok(copy.buffer, separators); token != nullptr; token = UStrTok(nullptr, separators)) {
    ++count;
  }
  return count;
}

}  // namespace

void PostCmdInitCoolnt(COOLNTCMD_t* coolant) { *coolant = {COOLNT_NONE, POSTCMD_NOW, 0.0}; }

void PostCmdInitCutter(CUTTERCMD_t* cutter) { *cutter = {}; }

// Zero bytes give feeds of 0.0 and an empty unit; this holds only while the struct stays plain
// data.
void PostCmdInitFedset(FEDSETCMD_t* fedset) { std::memset(fedset, 0, sizeof *fedset); }

void PostCmdInitLoadtl(LOADTLCMD_t* load) {
  *load = {};
  // State 1 and manual 2 stand until the words OFF and MANUAL change them to 2 and 1.
  load->state = 1;
  load->timing = POSTCMD_NEXT;
  load->manual = 2;
}

void PostCmdInitUnit(UNITCMD_t* unit) { *unit = {0, POSTCMD_NEXT}; }

void PostCmdInitPartInfo(PARTINFOCMD_t* info) { info->partNumber[0] = info->partName[0] = info->operationName[0] = 0; }

// The buffer is the one PostCmdParsePprint fills, so it needs room for POSTCMD_TEXT_SIZE
// characters.
void PostCmdInitText(char16_t* text) { text[0] = 0; }

void PostCmdInitSpindl(SPINDLCMD_t* spindle) {
  *spindle = {};
  // Mode 7 and SPINDL_RPM are the pair the word RPM sets, so a text without a speed word is read
  // as RPM.
  spindle->mode = 7;
  spindle->state = 1;
  spindle->direction = SPINDL_CLW;
  spindle->speedType = SPINDL_RPM;
}

void PostCmdInitTempre(TEMPRECMD_t* temperature) { *temperature = {}; }

void PostCmdInitTldata(TLDATACMD_t* data) { *data = {}; }

// Words must match exactly, blanks and case included. The kind is a single field, so the last kind
// word wins: "FLOOD,NEXT" gives COOLNT_FLOOD with POSTCMD_NEXT.
void PostCmdParseCoolnt(const char16_t* text, COOLNTCMD_t* coolant) {
  if (IsEmpty(text) || coolant == nullptr) return;
  WordList words(text, kWordCapacity);
  for (int i = 0; i < words.Count(); ++i) {
    const Word word = words.At(i);
    if (word == u"MIST") {
      coolant->kind = COOLNT_MIST;
    } else if (word == u"FLOOD") {
      coolant->kind = COOLNT_FLOOD;
    } else if (word == u"THRU" || word == u"THROUGH") {
      coolant->kind = COOLNT_THRU;
    } else if (word == u"TAP") {
      coolant->kind = COOLNT_TAP;
    } else if (word == u"AIR") {
      coolant->kind = COOLNT_AIR;
    } else if (word == u"ON") {
      coolant->kind = COOLNT_ON;
    } else if (word == u"OFF") {
      coolant->kind = COOLNT_OFF;
    } else if (word == u"NOW") {
      coolant->timing = POSTCMD_NOW;
    } else if (word == u"NEXT") {
      coolant->timing = POSTCMD_NEXT;
    } else if (i == 0) {
      coolant->value = UStrToDouble(words.At(i));
    }
  }
}

// The caller owns *valueSlot, which selects the field for the next number and is not reset here,
// so it carries over between calls. Starting from 0, "5,LENGTH,120.5,ADJUST,3" gives tool number
// 5, length 120.5 and adjust register 3, and leaves the slot at 2.
void PostCmdParseLoadtl(const char16_t* text, LOADTLCMD_t* load, int* valueSlot) {
  if (IsEmpty(text) || load == nullptr || valueSlot == nullptr) return;
  WordList words(text, kWordCapacity);
  for (int i = 0; i < words.Count(); ++i) {
    const Word word = words.At(i);
    if (word == u"LENGTH") {
      *valueSlot = 1;
    } else if (word == u"ADJUST") {
      *valueSlot = 2;
    } else if (word == u"RADIUS") {
      *valueSlot = 3;
    } else if (word == u"OFF") {
      load->state = 2;
    } else if (word == u"NOW") {
      load->timing = POSTCMD_NOW;
    } else if (word == u"NEXT") {
      load->timing = POSTCMD_NEXT;
    } else if (word == u"MANUAL") {
      load->manual = 1;
    } else {
      switch (*valueSlot) {
        case 0: load->toolNumber = UStrToInt(words.At(i)); break;
        case 1: load->length = UStrToDouble(words.At(i)); break;
        case 2: load->adjustRegister = UStrToInt(words.At(i)); break;
        case 3:
          // The old radius has to be saved before the next line overwrites it.
          load->previousRadius = load->radius;
          load->radius = UStrToDouble(words.At(i));
          break;
        default: break;
      }
    }
  }
}

// A number is taken only after the word UNIT: "UNIT,2,NOW" sets unit 2 and POSTCMD_NOW, while a
// number in front of UNIT is ignored.
void PostCmdParseUnit(const char16_t* text, UNITCMD_t* unit) {
  if (IsEmpty(text) || unit == nullptr) return;
  WordList words(text, kWordCapacity);
  bool afterUnit = false;
  for (int i = 0; i < words.Count(); ++i) {
    const Word word = words.At(i);
    if (word == u"UNIT") {
      afterUnit = true;
    } else if (word == u"NOW") {
      unit->timing = POSTCMD_NOW;
    } else if (word == u"NEXT") {
      unit->timing = POSTCMD_NEXT;
    } else if (afterUnit) {
      unit->unit = UStrToInt(words.At(i));
    }
  }
}

namespace {

// What a SPINDL number fills.
enum SpindleSlot {
  kSpeed = 0,
  kOffValue = 1,
  kLockValue = 2,
  // Fills the same field as kSpeed, but with a whole number; chosen by RPM, CSS, SFM and SMM.
  kWholeSpeed = 3,
  kDirectionValue = 4,
  kRangeValue = 5,
  kMaxSpeed = 6,
};

// Speed without a speed word and the range value are converted again from the text to keep their
// fraction; the other slots take the whole number.
void StoreSpindleNumber(SPINDLCMD_t* spindle, int slot, const char16_t* word) {
  const double whole = UStrToInt(word);
  switch (slot) {
    case kSpeed: spindle->speed = UStrToDouble(word); break;
    case kOffValue: spindle->offValue = whole; break;
    case kLockValue: spindle->lockValue = whole; break;
    case kWholeSpeed: spindle->speed = whole; break;
    case kDirectionValue: spindle->directionValue = whole; break;
    case kRangeValue: spindle->rangeValue = UStrToDouble(word); break;
    case kMaxSpeed: spindle->maxSpeed = whole; break;
    default: break;
  }
}

}  // namespace

// Each keyword sets its fields and usually the slot for the numbers after it.
// "RPM,1200,CLW,MAXRPM,3000" stores speed 1200, then the direction, then maximum 3000. ON leaves
// the slot alone.
void PostCmdParseSpindl(const char16_t* text, SPINDLCMD_t* spindle) {
  if (IsEmpty(text) || spindle == nullptr) return;
  WordList words(text, kWordCapacity);
  int slot = kSpeed;
  for (int i = 0; i < words.Count(); ++i) {
    const Word word = words.At(i);
    // Without this, the empty word in "RPM,1200,,CLW" would be converted and stored over the 1200.
    if (word.empty()) continue;
    if (word == u"ON") {
      spindle->state = 1;
    } else if (word == u"OFF") {
      spindle->state = 2;
      slot = kOffValue;
    } else if (word == u"LOCK") {
      spindle->state = 3;
      slot = kLockValue;
    } else if (word == u"RPM") {
      spindle->mode = 7;
      spindle->speedType = SPINDL_RPM;
      slot = kWholeSpeed;
    } else if (word == u"CSS") {
      spindle->mode = 8;
      spindle->speedType = SPINDL_CSS;
      slot = kWholeSpeed;
    } else if (word == u"SFM") {
      spindle->mode = 8;
      slot = kWholeSpeed;
    } else if (word == u"SMM") {
      spindle->mode = 9;
      slot = kWholeSpeed;
    } else if (word == u"CLW") {
      spindle->direction = SPINDL_CLW;
      slot = kDirectionValue;
    } else if (word == u"CCLW") {
      spindle->direction = SPINDL_CCLW;
      slot = kDirectionValue;
    } else if (word == u"RANGE") {
      slot = kRangeValue;
    } else if (word == u"MAXRPM") {
      // Tested only while the range slot is active, and the slot stays, so in "RANGE,LOW,2" the 2
      // still becomes the range value.
      slot = kMaxSpeed;
    } else if (slot == kRangeValue && (word == u"LOW" || word == u"MEDIUM" || word == u"HIGH")) {
      // A named range stores no value.
    } else {
      StoreSpindleNumber(spindle, slot, words.At(i));
    }
  }
  // "RPM,1200" alone gives a maximum of 1200. That maximum is no longer zero, so a later parse
  // into the same struct keeps it unless MAXRPM or PostCmdInitSpindl changes it.
  if (spindle->maxSpeed == 0) spindle->maxSpeed = spindle->speed;
}

// The number needs no keyword in front and may stand anywhere: "EXTRUDER,210,WAIT" sets the
// target, 210 and TEMPRE_WAIT. With several numbers the last one stays.
void PostCmdParseTempre(const char16_t* text, TEMPRECMD_t* temperature) {
  if (IsEmpty(text) || temperature == nullptr) return;
  WordList words(text, kTempreWordCapacity);
  for (int i = 0; i < words.Count(); ++i) {
    const Word word = words.At(i);
    if (word.empty()) continue;
    if (word == u"BED") {
      temperature->target = TEMPRE_BED;
    } else if (word == u"EXTRUDER") {
      temperature->target = TEMPRE_EXTRUDER;
    } else if (word == u"SET") {
      temperature->mode = TEMPRE_SET;
    } else if (word == u"WAIT") {
      temperature->mode = TEMPRE_WAIT;
    } else {
      temperature->temperature = UStrToDouble(words.At(i));
    }
  }
}

// All or nothing: with fewer than seven values the struct is left as it was, which also keeps the
// loop from converting a null token. Values after the seventh are ignored.
void PostCmdParseCutter(const char16_t* text, CUTTERCMD_t* cutter) {
  constexpr int kValueCount = 7;
  if (IsEmpty(text) || cutter == nullptr || CountTokens(text, u",") < kValueCount) return;
  TokenText copy(text);
  double values[kValueCount];
  char16_t* token = UStrTok(copy.buffer, u",");
  for (double& value : values) {
    value = UStrToDouble(token);
    token = UStrTok(nullptr, u",");
  }
  // The first value is halved, so 10 is stored as radius 5.
  cutter->radius = values[0] * 0.5;
  cutter->second = values[1];
  cutter->third = values[2];
  cutter->fourth = values[3];
  cutter->sixth = values[5];
  cutter->fifth = values[4];
  cutter->height = values[6];
}

// Five values are required although only the first four are converted; a shorter text changes
// nothing.
void PostCmdParseTldata(const char16_t* text, TLDATACMD_t* data) {
  constexpr int kValueCount = 5;
  if (IsEmpty(text) || data == nullptr || CountTokens(text, u",") < kValueCount) return;
  TokenText copy(text);
  int32_t values[4];
  char16_t* token = UStrTok(copy.buffer, u",");
  for (int32_t& value : values) {
    value = UStrToInt(token);
    token = UStrTok(nullptr, u",");
  }
  data->first = values[0];
  data->fluteCount = values[1];
  data->adjustRegister = values[2];
  data->cutcomRegister = values[3];
  // Toolpaths already carry the tool's Z offset; reading it here would apply it twice.
  data->zOffset = 0;
}

void PostCmdParseFedset(const char16_t* text, FEDSETCMD_t* fedset) {
  if (IsEmpty(text) || fedset == nullptr) return;
  struct Kind {
    const char16_t* word;
    PostCmdFeedKind kind;
  };
  // The kind is also the index into feeds, so each value has to stay within that array.
  static constexpr Kind kKinds[] = {
      {u"APPROACH", FEDSET_APPROACH}, {u"CUT", FEDSET_CUT},       {u"DEPART", FEDSET_DEPART},
      {u"ENGAGE", FEDSET_ENGAGE},     {u"PLUNGE", FEDSET_PLUNGE}, {u"RETRACT", FEDSET_RETRACT},
      {u"TRANSFER", FEDSET_TRANSFER},
  };
  // The tokens point into this buffer, so anything kept from them must be copied or converted
  // before the function returns.
  TokenText copy(text);
  // A blank also ends the first word, so "CUT 250,MMPM" reads as CUT, 250 and MMPM; the later
  // tokens are parted at commas only.
  const char16_t* first = UStrTok(copy.buffer, u", ");
  if (first == nullptr) return;
  const Kind* kind =
      std::find_if(std::begin(kKinds), std::end(kKinds), [first](const Kind& k) { return Word(first) == k.word; });
  if (kind != std::end(kKinds)) {
    const char16_t* feed = UStrTok(nullptr, u",");
    // A kind without a feed ends here, leaving feeds and unit unchanged.
    if (feed == nullptr) return;
    fedset->feeds[kind->kind] = UStrToDouble(feed);
  }
  // When the first word is no known kind, no feed is stored and the second token is taken as the
  // unit. Without a token the earlier unit stays.
  const char16_t* unit = UStrTok(nullptr, u",");
  if (unit != nullptr) CopyText(fedset->unit, unit);
}

// The text is not split, so commas remain part of the number; an empty text keeps the earlier one.
void PostCmdParsePartno(const char16_t* text, PARTINFOCMD_t* info) {
  if (!IsEmpty(text) && info != nullptr) CopyText(info->partNumber, text);
}

void PostCmdParsePartnm(const char16_t* text, PARTINFOCMD_t* info) {
  if (!IsEmpty(text) && info != nullptr) CopyText(info->partName, text);
}

void PostCmdParseMopnm(const char16_t* text, PARTINFOCMD_t* info) {
  if (!IsEmpty(text) && info != nullptr) CopyText(info->operationName, text);
}

// The target must hold POSTCMD_TEXT_SIZE characters, since CopyText may fill it up to the
// terminator.
void PostCmdParsePprint(const char16_t* text, char16_t* pprint) {
  if (!IsEmpty(text) && pprint != nullptr) CopyText(pprint, text);
}
