#include "tab.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "file.h"
#include "fixedtext.h"
#include "ustr.h"

namespace {

struct KeywordHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const noexcept { return std::hash<std::u16string_view>{}(text); }
};

// Length of a text held in a record field, never reading past the field.
size_t FieldLength(const char16_t* text) {
  size_t length = 0;
  while (length < TAB_TEXT_MAX && text[length] != 0) ++length;
  return length;
}

std::u16string_view KeywordOf(const POSTVAR_t* var) { return {var->Keyword, FieldLength(var->Keyword)}; }

// Copies at most 2055 characters and terminates; longer texts are cut.
void CopyText(char16_t* destination, const char16_t* source) {
  size_t length = 0;
  if (source != nullptr) {
    while (length < TAB_TEXT_MAX && source[length] != 0) ++length;
    std::memmove(destination, source, length * sizeof(char16_t));
  }
  destination[length] = 0;
}

void CopyAsciiText(char16_t* destination, std::string_view text) {
  size_t length = text.size() < TAB_TEXT_MAX ? text.size() : TAB_TEXT_MAX;
  for (size_t i = 0; i < length; ++i) destination[i] = static_cast<unsigned char>(text[i]);
  destination[length] = 0;
}

char16_t g_decimalChar = u'.';

}  // namespace

// The table keeps its records in insertion order; the keyword index holds,
// for every keyword, the first record of that name, so that look-ups cost
// one hash instead of a scan while answering exactly as a scan would.
struct POSTVARTABLE_t {
  std::vector<POSTVAR_t*> entries;
  std::unordered_map<std::u16string, POSTVAR_t*, KeywordHash, std::equal_to<>> firstByKeyword;
};

namespace {

constexpr size_t kInitialCapacity = 25;

POSTVAR_t* ScanFirst(const POSTVARTABLE_t* table, std::u16string_view name) {
  for (POSTVAR_t* var : table->entries) {
    if (KeywordOf(var) == name) return var;
  }
  return nullptr;
}

// Rebuilds the keyword index from the records; false without memory.
bool RebuildIndex(POSTVARTABLE_t* table) {
  try {
    table->firstByKeyword.clear();
    for (POSTVAR_t* var : table->entries) {
      table->firstByKeyword.try_emplace(std::u16string(KeywordOf(var)), var);
    }
    return true;
  } catch (const std::bad_alloc&) {
    table->firstByKeyword.clear();
    return false;
  }
}

// The first record of that name, or null; no access is counted.
POSTVAR_t* Lookup(POSTVARTABLE_t* table, std::u16string_view name) {
  auto hit = table->firstByKeyword.find(name);
  if (hit != table->firstByKeyword.end()) {
    if (KeywordOf(hit->second) == name) return hit->second;
    // A keyword was changed behind the table's back: fall back to the scan.
    POSTVAR_t* found = ScanFirst(table, name);
    RebuildIndex(table);
    return found;
  }
  if (table->firstByKeyword.size() != table->entries.size()) return ScanFirst(table, name);
  return nullptr;
}

void CopyValues(POSTVAR_t* destination, const POSTVAR_t* source) {
  destination->CharValue = source->CharValue;
  destination->DoubleValue = source->DoubleValue;
  destination->IntValue = source->IntValue;
  if (destination != source) {
    // Two records: the text is copied as it is measured (positions copy
    // several values each).
    size_t length = 0;
    for (; length < TAB_TEXT_MAX && source->StringValue[length] != 0; ++length)
      destination->StringValue[length] = source->StringValue[length];
    destination->StringValue[length] = 0;
  }
  destination->Type = source->Type;
}

void FreeAll(POSTVARTABLE_t* table) {
  for (POSTVAR_t* var : table->entries) delete var;
  table->entries.clear();
  table->firstByKeyword.clear();
}

}  // namespace

int TabCreate(POSTVARTABLE_t** table) {
  if (table == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = new (std::nothrow) POSTVARTABLE_t;
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  try {
    created->entries.reserve(kInitialCapacity);
  } catch (const std::bad_alloc&) {
    delete created;
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  *table = created;
  return 0;
}

void TabDestroy(POSTVARTABLE_t** table) {
  if (table == nullptr || *table == nullptr) return;
  FreeAll(*table);
  delete *table;
  *table = nullptr;
}

void TabFreeEntries(POSTVARTABLE_t* table) {
  if (table != nullptr) FreeAll(table);
}

int TabAdd(POSTVARTABLE_t* table, const POSTVAR_t* var) {
  if (table == nullptr || var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (POSTVAR_t* existing = Lookup(table, KeywordOf(var))) {
    existing->Access += 1;
    CopyValues(existing, var);
    return 0;
  }
  auto* added = new (std::nothrow) POSTVAR_t;
  if (added == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *added = *var;
  CopyText(added->Keyword, var->Keyword);
  CopyText(added->StringValue, var->StringValue);
  try {
    table->entries.push_back(added);
  } catch (const std::bad_alloc&) {
    delete added;
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  try {
    table->firstByKeyword.try_emplace(std::u16string(KeywordOf(added)), added);
  } catch (const std::bad_alloc&) {
    table->entries.pop_back();
    delete added;
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

int TabUpdate(POSTVARTABLE_t* table, const POSTVAR_t* var) {
  if (table == nullptr || var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (POSTVAR_t* existing = Lookup(table, KeywordOf(var))) {
    existing->Access += 1;
    CopyValues(existing, var);
    CopyText(existing->Keyword, var->Keyword);
  }
  return 0;
}

int TabFind(POSTVARTABLE_t* table, const char16_t* name, POSTVAR_t** found) {
  if (name == nullptr) return 0;
  return TabFindN(table, name, static_cast<int>(std::char_traits<char16_t>::length(name)), found);
}

int TabFindN(POSTVARTABLE_t* table, const char16_t* name, int length, POSTVAR_t** found) {
  if (table == nullptr || name == nullptr || length < 0) return 0;
  POSTVAR_t* var = Lookup(table, std::u16string_view(name, static_cast<size_t>(length)));
  if (var == nullptr) return 0;
  var->Access += 1;
  if (found != nullptr) *found = var;
  return 1;
}

int TabCount(const POSTVARTABLE_t* table) { return table == nullptr ? 0 : static_cast<int>(table->entries.size()); }

int TabGetAt(const POSTVARTABLE_t* table, int index, POSTVAR_t** var) {
  if (table == nullptr) {
    if (var != nullptr) *var = nullptr;
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  bool inRange = index >= 0 && static_cast<size_t>(index) < table->entries.size();
  *var = inRange ? table->entries[index] : nullptr;
  return 0;
}

void TabDelete(POSTVARTABLE_t* table, const char16_t* name) {
  if (table == nullptr || name == nullptr) return;
  POSTVAR_t* var = Lookup(table, name);
  if (var == nullptr) return;
  for (auto it = table->entries.begin(); it != table->entries.end(); ++it) {
    if (*it == var) {
      table->entries.erase(it);
      break;
    }
  }
  auto hit = table->firstByKeyword.find(std::u16string_view(name));
  if (hit != table->firstByKeyword.end() && hit->second == var) {
    table->firstByKeyword.erase(hit);
  }
  delete var;
  // A second record of that name can only come from a keyword changed in
  // place; the rebuild lets it be found again.
  if (ScanFirst(table, name) != nullptr) RebuildIndex(table);
}

int TabResetAccess(POSTVARTABLE_t* table) {
  if (table == nullptr) return 0;
  for (POSTVAR_t* var : table->entries) var->Access = 0;
  return TabCount(table);
}

void TabCopyValue(POSTVAR_t* destination, const POSTVAR_t* source) {
  if (destination == nullptr || source == nullptr) return;
  CopyValues(destination, source);
}

namespace {

const char16_t* TypeName(int32_t type) {
  switch (type) {
    case POSTVAR_INT: return u"int";
    case POSTVAR_DOUBLE: return u"double";
    case POSTVAR_CHAR: return u"_TCHAR";
    case POSTVAR_STRING: return u"_TCHAR[2056]";
    case POSTVAR_LONG: return u"long";
    default: return u"error";
  }
}

}  // namespace

int TabDump(const POSTVARTABLE_t* table, char16_t separator, const char16_t* path) {
  FILE* file = UStrFOpen(path, u"w");
  if (file == nullptr) return 0;
  if (table == nullptr) return std::fclose(file);
  const char16_t s = separator;
  FileWPrintf(file, u"No %c Keyword %c Type %c int %c double %c _TCHAR %c string %c Info %c Access\n", s, s, s, s, s, s,
              s, s);
  int position = 0;
  for (const POSTVAR_t* var : table->entries) {
    FileWPrintf(file, u"%d %c %s %c %s %c %ld %c %f %c %c %c %s %c %d %c %d\n", position++, s, var->Keyword, s,
                TypeName(var->Type), s, static_cast<long>(var->IntValue), s, var->DoubleValue, s, var->CharValue, s,
                var->StringValue, s, var->Info, s, var->Access);
  }
  return std::fclose(file);
}

char16_t TabGetDecimalChar() { return g_decimalChar; }

void TabSetDecimalChar(const char16_t* text) {
  // A terminator as decimal character would cut every number text short.
  if (text != nullptr && text[0] != 0) g_decimalChar = text[0];
}

namespace {

std::string IntText(int value) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A number text being shaped: the few string operations the setters use, on
// a buffer of its own (every coordinate of every position passes here). It
// starts as "%.7f" in the C locale: always seven decimals and a '-' for every
// negative value, also one that rounds to zero.
class NumberText {
 public:
  explicit NumberText(double value)
      : end_(static_cast<size_t>(FixedTextWrite(value, 7, text_ + kHeadroom) - text_)), point_(std::isfinite(value)) {}

  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  char back() const { return text_[end_ - 1]; }
  char operator[](size_t at) const { return text_[begin_ + at]; }
  bool HasPoint() const { return point_; }
  bool operator==(std::string_view other) const { return View() == other; }
  std::string_view View() const { return {text_ + begin_, size()}; }

  void pop_back() { Dropped(text_[--end_]); }
  // Removes trailing zeros, at most budget of them (a negative budget never
  // runs out); reaching the point removes it and ends. Returns the index of
  // the last character examined, or -1 when none was.
  int TrimZeros(int64_t budget) {
    if (budget == 0 || empty()) return -1;
    // The zeros that may go: the budget's last characters, all for a
    // negative budget or one at least as long as the text.
    const bool limited = budget > 0 && static_cast<uint64_t>(budget) < size();
    const size_t limit = limited ? end_ - static_cast<size_t>(budget) : begin_;
    size_t end = end_;
    while (end > limit && text_[end - 1] == '0') --end;
    const bool zerosLeft = end > begin_ && !(limited && end == limit);
    if (!zerosLeft) {
      // The budget ran out or the text did: the last zero taken was the
      // last character looked at.
      const int lastExamined = static_cast<int>(end - begin_);
      end_ = end;
      return lastExamined;
    }
    // The character in front of the zeros was looked at: a point goes too.
    const int lastExamined = static_cast<int>(end - 1 - begin_);
    if (text_[end - 1] == '.') {
      --end;
      point_ = false;
    }
    end_ = end;
    return lastExamined;
  }
  void push_back(char ch) {
    text_[end_++] = ch;
    point_ = point_ || ch == '.';
  }
  void resize(size_t size) {  // never longer
    while (this->size() > size) pop_back();
  }
  void insert(size_t at, char ch) {
    point_ = point_ || ch == '.';
    if (at == 0 && begin_ > 0) {
      text_[--begin_] = ch;
      return;
    }
    std::memmove(text_ + begin_ + at + 1, text_ + begin_ + at, size() - at);
    text_[begin_ + at] = ch;
    ++end_;
  }
  void erase(size_t at) {
    Dropped(text_[begin_ + at]);
    if (at == 0) {
      ++begin_;
      return;
    }
    std::memmove(text_ + begin_ + at, text_ + begin_ + at + 1, size() - at - 1);
    --end_;
  }

 private:
  // A text holds one point at most: the one of "%.7f".
  void Dropped(char ch) {
    if (ch == '.') point_ = false;
  }

  // Room for the few characters the setters put in front and behind.
  static constexpr size_t kHeadroom = 8;
  char text_[kHeadroom + FIXED_TEXT_SIZE + 8];
  size_t begin_ = kHeadroom;
  size_t end_;
  bool point_;  // the text holds a point
};

int TrimDecimals(NumberText& text, int keepZeros, int decimals) {
  if (!text.HasPoint()) return -1;
  // 64 bits: 7 minus any 32-bit number of decimals stays in range.
  return text.TrimZeros(keepZeros == 1 ? 7 - int64_t{decimals} : 7);
}

// With zero decimals the text is cut before the character in front of the
// last one the trimming examined: "90.5" and "90." both become "90".
void CutForZeroDecimals(NumberText& text, int decimals, int lastExamined) {
  if (decimals != 0 || lastExamined < 0) return;
  size_t cut = lastExamined >= 1 ? static_cast<size_t>(lastExamined - 1) : 0;
  if (cut < text.size()) text.resize(cut);
}

void ApplyPoint(NumberText& text, int keepPoint) {
  if (keepPoint != 0) {
    if (!text.HasPoint()) text.push_back('.');
    return;
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text.push_back('0');
}

// Steps shared by both NC number texts once the leading character is gone:
// ".0" for a bare point, the plus sign, and the leading zero back.
void FinishNumber(NumberText& text, double value, int keepZeros, int plus, double below) {
  if (keepZeros != 0 && text == ".") text.push_back('0');
  if (plus != 0 && value > 0) text.insert(0, '+');
  if (std::fabs(value) < below && !text.empty()) {
    if (text[0] == '.') {
      text.insert(0, '0');
    } else if (text.size() >= 2 && text[0] == '-' && text[1] == '.') {
      text.insert(1, '0');
    }
  }
}

void StoreInt(POSTVAR_t* var, int value, std::string_view text, PostVarType type) {
  var->IntValue = value;
  CopyAsciiText(var->StringValue, text);
  var->Type = type;
}

void StoreDouble(POSTVAR_t* var, double value, std::string_view text) {
  var->DoubleValue = value;
  CopyAsciiText(var->StringValue, text);
  var->Type = POSTVAR_DOUBLE;
}

}  // namespace

int TabClampDecimals(int decimals) { return std::clamp(decimals, 0, TAB_MAX_DECIMALS); }

int TabSetInt(POSTVAR_t* var, int value) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StoreInt(var, value, IntText(value), POSTVAR_INT);
  return 0;
}

int TabSetInt2(POSTVAR_t* var, int value) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Negative values keep their sign in front: -1 is "-1", never "0-1".
  std::string text = IntText(value);
  if (value >= 0 && value < 10) text.insert(text.begin(), '0');
  StoreInt(var, value, text, POSTVAR_INT);
  return 0;
}

int TabSetLong(POSTVAR_t* var, int value) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StoreInt(var, value, IntText(value), POSTVAR_LONG);
  return 0;
}

int TabSetChar(POSTVAR_t* var, char16_t value) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  var->CharValue = value;
  var->StringValue[0] = value;
  var->StringValue[1] = 0;
  var->Type = POSTVAR_CHAR;
  return 0;
}

int TabSetString(POSTVAR_t* var, const char16_t* text) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CopyText(var->StringValue, text);
  var->Type = POSTVAR_STRING;
  return 0;
}

int TabSetDouble(POSTVAR_t* var, double value) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NumberText text(value);
  if (text.HasPoint()) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  StoreDouble(var, value, text.View());
  return 0;
}

int TabSetDoubleTrim(POSTVAR_t* var, double value, int keepZeros, int decimals) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NumberText text(value);
  TrimDecimals(text, keepZeros, decimals);
  StoreDouble(var, value, text.View());
  return 0;
}

int TabSetDoubleTrimCut(POSTVAR_t* var, double value, int keepZeros, int decimals) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NumberText text(value);
  int lastExamined = TrimDecimals(text, keepZeros, decimals);
  CutForZeroDecimals(text, decimals, lastExamined);
  StoreDouble(var, value, text.View());
  return 0;
}

namespace {

// TabSetDoubleFmt for the usual case, straight into the variable's text: '.'
// as decimal character, at most seven decimals and a value FixedTextParts
// takes. The steps of the general way below, done on the parts of "%.7f":
// trailing zeros trimmed, the point kept or not, the leading zero of a value
// below one dropped (and put back in front of a point), the plus sign.
bool SetUsualDouble(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus) {
  if (g_decimalChar != u'.' || decimals < 0 || decimals > 7) return false;
  FIXEDPARTS_t parts;
  if (!FixedTextParts(value, 7, &parts)) return false;
  char digits[7];
  FixedTextWriteUnits(parts.units, 7, digits);
  const int budget = keepZeros == 1 ? 7 - decimals : 7;
  int kept = 7;
  while (kept > 7 - budget && digits[kept - 1] == '0') --kept;
  const bool point = keepPoint != 0 || kept > 0;
  constexpr double kBelowOne = 0.99999999999999;
  const bool belowOne = std::fabs(value) < kBelowOne;
  // The zero of "-0" (a negative zero) stays.
  const bool zeroDropped = decimals != 0 && belowOne && parts.whole == 0 && !(value >= 0 && parts.negative);
  const bool plusSign = plus != 0 && value > 0;
  // A bare point gets a zero after it; a point in front gets the zero back.
  const bool zeroAfterPoint = keepZeros != 0 && !parts.negative && zeroDropped && point && kept == 0;
  const bool wholeShown = !zeroDropped || (point && !plusSign);

  char16_t* out = var->StringValue;
  if (plusSign) *out++ = u'+';
  if (parts.negative) *out++ = u'-';
  if (wholeShown) {
    char whole[24];
    const char* end = std::to_chars(whole, whole + sizeof whole, parts.whole).ptr;
    for (const char* at = whole; at < end; ++at) *out++ = static_cast<char16_t>(*at);
  }
  if (point) {
    *out++ = u'.';
    for (int i = 0; i < kept; ++i) *out++ = static_cast<char16_t>(digits[i]);
    if (zeroAfterPoint) *out++ = u'0';
  }
  *out = 0;
  var->DoubleValue = value;
  var->Type = POSTVAR_DOUBLE;
  return true;
}

}  // namespace

int TabSetDoubleFmt(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (SetUsualDouble(var, value, keepPoint, keepZeros, decimals, plus)) return 0;
  constexpr double kBelowOne = 0.99999999999999;
  NumberText text(value);
  TrimDecimals(text, keepZeros, decimals);
  ApplyPoint(text, keepPoint);
  if (decimals != 0 && std::fabs(value) < kBelowOne && !text.empty()) {
    size_t zeroAt = value >= 0 ? 0 : 1;
    if (zeroAt < text.size() && text[zeroAt] == '0') text.erase(zeroAt);
  }
  FinishNumber(text, value, keepZeros, plus, kBelowOne);
  StoreDouble(var, value, text.View());
  if (g_decimalChar != u'.') {
    size_t length = FieldLength(var->StringValue);
    for (size_t i = 0; i < length; ++i) {
      if (var->StringValue[i] == u'.') var->StringValue[i] = g_decimalChar;
    }
    // A trailing comma goes whatever the decimal character is.
    if (length > 0 && var->StringValue[length - 1] == u',') var->StringValue[--length] = 0;
    if (length == 0) CopyAsciiText(var->StringValue, "0");
  }
  return 0;
}

int TabSetDoubleFmtDot(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus) {
  if (var == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NumberText text(value);
  int lastExamined = TrimDecimals(text, keepZeros, decimals);
  CutForZeroDecimals(text, decimals, lastExamined);
  ApplyPoint(text, keepPoint);
  if (keepPoint == 0) ApplyPoint(text, keepPoint);
  if (decimals != 0 && std::fabs(value) < 1.0 && !text.empty()) {
    size_t dropAt = value >= 0 ? 0 : 1;
    if (dropAt < text.size()) text.erase(dropAt);
  }
  FinishNumber(text, value, keepZeros, plus, 1.0);
  StoreDouble(var, value, text.View());
  return 0;
}
