// Post variable table: named values that block formats refer to by keyword,
// each kept as a typed value and as the text written into an NC block.
#pragma once

#include <cstdint>

// Room of a keyword or value text: 2055 characters and the terminator.
constexpr int TAB_TEXT_SIZE = 2056;
constexpr int TAB_TEXT_MAX = TAB_TEXT_SIZE - 1;

enum PostVarType : int32_t {
  POSTVAR_INT = 1,
  POSTVAR_DOUBLE = 2,
  POSTVAR_CHAR = 3,
  POSTVAR_STRING = 4,
  POSTVAR_LONG = 5,
};

// Output state kept in Info for modal output.
enum PostVarInfo : int32_t {
  POSTVAR_INFO_UNTRACKED = 0,
  POSTVAR_INFO_DONE = 1,     // written and unchanged since
  POSTVAR_INFO_PENDING = 2,  // changed, to be written at its next use
};

struct POSTVAR_t {
  int32_t Type;    // PostVarType; 0 until a setter touches the record
  int32_t Info;    // PostVarInfo
  int32_t Access;  // successful look-ups, shown by TabDump only
  char16_t Keyword[TAB_TEXT_SIZE];
  int32_t IntValue;
  double DoubleValue;
  char16_t CharValue;
  char16_t StringValue[TAB_TEXT_SIZE];  // the text that expansion writes
};

// Records in insertion order, owned by the table. A record's Keyword is its
// key: change it only through TabAdd or TabUpdate.
struct POSTVARTABLE_t;

// Creates an empty table into *table; 0, -2 for a null address, -7.
[[nodiscard]] int TabCreate(POSTVARTABLE_t** table);
// Frees every record and the table and clears *table; null is allowed.
void TabDestroy(POSTVARTABLE_t** table);
// Frees every record; the table stays usable. Null is allowed.
void TabFreeEntries(POSTVARTABLE_t* table);

// Add-or-update by var->Keyword: an existing record takes the values and type
// (keeping Keyword and Info, Access + 1); else a copy is appended.
// 0, -2 for a null table or record, -7 without memory.
[[nodiscard]] int TabAdd(POSTVARTABLE_t* table, const POSTVAR_t* var);
// Updates an existing record of that name (Access + 1, values, type and
// Keyword); adds nothing. 0, -2 for a null table or record.
[[nodiscard]] int TabUpdate(POSTVARTABLE_t* table, const POSTVAR_t* var);
// First record whose Keyword equals name exactly: Access + 1, *found set,
// returns 1; otherwise 0 with *found untouched.
int TabFind(POSTVARTABLE_t* table, const char16_t* name, POSTVAR_t** found);
// TabFind for the name made of the first length characters of name.
int TabFindN(POSTVARTABLE_t* table, const char16_t* name, int length, POSTVAR_t** found);
int TabCount(const POSTVARTABLE_t* table);
// *var = record at index or null when out of range; 0, -9 for a null table.
int TabGetAt(const POSTVARTABLE_t* table, int index, POSTVAR_t** var);
// Frees and removes the record of that name, keeping the others' order.
void TabDelete(POSTVARTABLE_t* table, const char16_t* name);
// Sets every Access to 0; returns the count.
int TabResetAccess(POSTVARTABLE_t* table);
// Copies the value fields and Type; Keyword, Info and Access stay.
void TabCopyValue(POSTVAR_t* destination, const POSTVAR_t* source);

// Writes a header line and one line a record, the columns parted by " ",
// the separator and " ", replacing the file (a null table leaves it empty).
// 0 when the file cannot be opened, else the result of closing it (0).
int TabDump(const POSTVARTABLE_t* table, char16_t separator, const char16_t* path);

// Process-wide decimal character used by TabSetDoubleFmt; initially '.'.
char16_t TabGetDecimalChar();
// Takes the text's first character; a null or empty text changes nothing.
void TabSetDecimalChar(const char16_t* text);

// Setters: write the typed value and StringValue together and set Type.
// Keyword, Info and Access stay. Each returns 0, or -2 for a null variable.
int TabSetInt(POSTVAR_t* var, int value);
// Two digits at least for 0 to 9 ("07"); other values as "%d".
int TabSetInt2(POSTVAR_t* var, int value);
int TabSetLong(POSTVAR_t* var, int value);
int TabSetChar(POSTVAR_t* var, char16_t value);
// Copies at most 2055 characters of text (null counts as empty).
int TabSetString(POSTVAR_t* var, const char16_t* text);
// Shortest text: "%.7f" without trailing zeros and point.
int TabSetDouble(POSTVAR_t* var, double value);
// Number text shows seven decimals; eight, the most a definition asks for,
// trims every trailing zero. Decimal places taken from a definition are
// clamped to 0 .. TAB_MAX_DECIMALS before they are used.
inline constexpr int TAB_MAX_DECIMALS = 8;
int TabClampDecimals(int decimals);
// "%.7f" with trailing zeros trimmed down to the given decimals.
int TabSetDoubleTrim(POSTVAR_t* var, double value, int keepZeros, int decimals);
// As TabSetDoubleTrim, then cut to a whole number when decimals is 0.
int TabSetDoubleTrimCut(POSTVAR_t* var, double value, int keepZeros, int decimals);
// NC number text with the process decimal character.
int TabSetDoubleFmt(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus);
// NC number text that always uses '.'.
int TabSetDoubleFmtDot(POSTVAR_t* var, double value, int keepPoint, int keepZeros, int decimals, int plus);
