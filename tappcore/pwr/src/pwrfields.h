// The table of definition fields: for every field its section, key, kind,
// place in the record, factory default, written form, block end rule and
// place in the file. The reader, the writer and the factory defaults all
// work from it, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pwr.h"

// Sections in the order the writer writes them; the last two are read only.
enum PWRSECTION_t : uint8_t {
  PWR_SEC_INFORMATION,
  PWR_SEC_GENERAL,
  PWR_SEC_MOTION,
  PWR_SEC_CIRCLE,
  PWR_SEC_HELIXSPIRAL,
  PWR_SEC_GENERALMOTION,
  PWR_SEC_SETUP,
  PWR_SEC_SPINDLE,
  PWR_SEC_FEEDRATE,
  PWR_SEC_MISCELLANEOUS,
  PWR_SEC_STARTUP,
  PWR_SEC_TOOLCHANGE,
  PWR_SEC_CYCLES,
  PWR_SEC_END,
  PWR_SEC_CUTMOTIONSTARTUP,
  PWR_SEC_CUTMOTIONEND,
  PWR_SEC_3PEXTRUSION,
  PWR_SEC_3PTEMPERATURE,
  PWR_SECTION_COUNT
};

struct PWRSECTIONDEF_t {
  const char16_t* name;     // text before the first "_" of a line
  const char16_t* banner;   // banner title; null for sections never written
  bool emptyWithoutEquals;  // a value key on a line without "=" stores an empty value
};

enum PWRKIND_t : uint8_t {
  PWR_KIND_TEXT,    // char16_t[1024]
  PWR_KIND_CHAR,    // char16_t[2]
  PWR_KIND_EXT,     // char16_t[12], the reader keeps 10 characters
  PWR_KIND_INT,     // int32_t
  PWR_KIND_REAL,    // double
  PWR_KIND_LIST,    // PTRARRAY_t* of lines, a block in the file
  PWR_KIND_JOINED,  // char16_t[1024] holding lines joined by CR LF, a block in the file
};

// How the end line of a block is recognised; the line is compared after its
// line end is removed.
enum PWRENDRULE_t : uint8_t {
  PWR_END_NONE,
  PWR_END_EQUAL,    // the whole line equals the end line
  PWR_END_BEGINS,   // the line begins with the end line
  PWR_END_FIRST18,  // its first 18 characters equal those of the end line
  PWR_END_FIRST19,
  PWR_END_FIRST22,
  PWR_END_TOOLAXIS,  // begins with any of the three multi-axis linear block end lines
};

enum PWRFIELDFLAG_t : uint8_t {
  PWR_FLAG_NOT_WRITTEN = 0x01,     // read but never written
  PWR_FLAG_LEGACY = 0x02,          // a key of older files filling another field
  PWR_FLAG_NO_DEFAULT = 0x04,      // the factory defaults leave it alone
  PWR_FLAG_ONE_LINE = 0x08,        // a list that also takes a value line as one line
  PWR_FLAG_ONE_LINE_EMPTY = 0x10,  // ... and appends it also when it is empty
  PWR_FLAG_DROP_FIRST = 0x20,      // value: the text after "=" less its first character
  PWR_FLAG_ALL_PLANES = 0x40,      // lines go to the three CIRCLE plane blocks
  PWR_FLAG_COMPUTED = 0x80,        // default built from other fields
};

struct PWRFIELD_t {
  PWRSECTION_t section;
  const char16_t* key;  // null for CIRCLE_CurrentPlane, which no file holds
  PWRKIND_t kind;
  size_t offset;                // of the member in POSTDEF_t
  const char16_t* textDefault;  // text kinds; null for empty
  double numberDefault;         // integer and real kinds
  int decimals;                 // real kinds: digits written after the point
  PWRENDRULE_t endRule;         // list and joined kinds
  uint8_t flags;                // PWRFIELDFLAG_t bits
};

// The sections, indexed by PWRSECTION_t.
const PWRSECTIONDEF_t* PwrSectionTable();

// The fields in file order (section by section in writing order, each in its
// writing order; fields that are not written follow their section's written
// ones). Returns the table and stores its length in *count.
const PWRFIELD_t* PwrFieldTable(int* count);

// The section of a line's section name ("TOOLAXIS" is GENERALMOTION);
// PWR_SECTION_COUNT for none.
PWRSECTION_t PwrSectionFind(std::u16string_view name);

// The field whose key equals key in the section, or whose block starts with
// key (isStart set); null when the section has no such key.
const PWRFIELD_t* PwrFieldFind(PWRSECTION_t section, std::u16string_view key, bool* isStart);

// Members of a record by descriptor.
char16_t* PwrFieldText(POSTDEF_t* postDef, const PWRFIELD_t& field);
int32_t* PwrFieldInt(POSTDEF_t* postDef, const PWRFIELD_t& field);
double* PwrFieldReal(POSTDEF_t* postDef, const PWRFIELD_t& field);
PTRARRAY_t** PwrFieldList(POSTDEF_t* postDef, const PWRFIELD_t& field);

// Characters a text kind keeps when read: 1023, 1 or 10.
int PwrFieldTextLimit(PWRKIND_t kind);
