/*
 * Converts text between 16-bit units and bytes, and maps POSIX locale names to Windows locale ids.
 * Both converters run the same loop for measuring and writing: a null output only counts, so a
 * caller can ask for the size and then convert. UTF-8 passes through DecodeUtf8 and EncodeUtf8 one
 * code point at a time, with surrogate pairs joined or split in the converters. The locale calls
 * share one constant table, and WinPathToNative builds on WideCharToMultiByte.
 */
#include "winnls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Names are matched by exact text against a lower-case language and upper-case country, and the
// language fallback compares three characters, so a new entry needs a two-letter language followed
// by '_'.
struct LocaleEntry {
  LCID id;
  const char* name;          // language_COUNTRY
  const char* abbreviation;  // Windows' three-letter language name
};

// The first entry of a language is its main locale (used for unknown countries).
constexpr LocaleEntry kLocales[] = {
    {0x0407, "de_DE", "DEU"}, {0x0C07, "de_AT", "DEA"}, {0x0807, "de_CH", "DES"}, {0x1007, "de_LU", "DEL"},
    {0x1407, "de_LI", "DEC"}, {0x0409, "en_US", "ENU"}, {0x0809, "en_GB", "ENG"}, {0x0C09, "en_AU", "ENA"},
    {0x1009, "en_CA", "ENC"}, {0x1409, "en_NZ", "ENZ"}, {0x1809, "en_IE", "ENI"}, {0x1C09, "en_ZA", "ENS"},
    {0x4009, "en_IN", "ENN"}, {0x040C, "fr_FR", "FRA"}, {0x080C, "fr_BE", "FRB"}, {0x0C0C, "fr_CA", "FRC"},
    {0x100C, "fr_CH", "FRS"}, {0x140C, "fr_LU", "FRL"}, {0x0410, "it_IT", "ITA"}, {0x0810, "it_CH", "ITS"},
    {0x0C0A, "es_ES", "ESN"}, {0x080A, "es_MX", "ESM"}, {0x2C0A, "es_AR", "ESS"}, {0x0416, "pt_BR", "PTB"},
    {0x0816, "pt_PT", "PTG"}, {0x0413, "nl_NL", "NLD"}, {0x0813, "nl_BE", "NLB"}, {0x041D, "sv_SE", "SVE"},
    {0x0406, "da_DK", "DAN"}, {0x0414, "nb_NO", "NOR"}, {0x0814, "nn_NO", "NON"}, {0x040B, "fi_FI", "FIN"},
    {0x0415, "pl_PL", "PLK"}, {0x0405, "cs_CZ", "CSY"}, {0x041B, "sk_SK", "SKY"}, {0x040E, "hu_HU", "HUN"},
    {0x0418, "ro_RO", "ROM"}, {0x0419, "ru_RU", "RUS"}, {0x0422, "uk_UA", "UKR"}, {0x041F, "tr_TR", "TRK"},
    {0x0408, "el_GR", "ELL"}, {0x0424, "sl_SI", "SLV"}, {0x041A, "hr_HR", "HRV"}, {0x0402, "bg_BG", "BGR"},
    {0x0411, "ja_JP", "JPN"}, {0x0412, "ko_KR", "KOR"}, {0x0804, "zh_CN", "CHS"}, {0x0404, "zh_TW", "CHT"},
};

const LocaleEntry* FindLocale(LCID id) {
  for (const LocaleEntry& entry : kLocales) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Appends one code point as UTF-8 when it fits; returns the bytes it takes.
int EncodeUtf8(char32_t cp, char* out, int room) {
  char buf[4];
  int n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  // Copies no more than room bytes, so a sequence that does not fit is cut. The caller notices
  // because the returned length exceeds room.
  if (out) std::memcpy(out, buf, static_cast<size_t>(std::min(n, room)));
  return n;
}

// Decodes one UTF-8 sequence at bytes[i]; advances i past it (one byte for an
// invalid sequence) and gives U+FFFD for anything malformed.
char32_t DecodeUtf8(const unsigned char* bytes, int count, int& i) {
  const unsigned char lead = bytes[i++];
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  int j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    // i still stands just after the lead byte here, so a broken sequence costs one byte and
    // decoding resumes at the byte that did not fit, which may start a valid character.
    if (j >= count || (bytes[j] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (bytes[j] & 0x3F);
  }
  i = j;
  // The minimum rejects overlong forms: C0 AF would decode to 0x2F, below 0x80, and so gives
  // U+FFFD instead of a slash. Surrogate codes are refused because they are no characters of their
  // own.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Stores one unit when there is room; counts it either way.
inline void PutUnit(char16_t unit, char16_t* units, int unitCount, int& written, bool& overflow) {
  if (units) {
    if (written < unitCount) {
      units[written] = unit;
    } else {
      overflow = true;
    }
  }
  ++written;
}

}  // namespace

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* bytes, int byteCount, char16_t* units,
                        int unitCount) {
  if (!bytes || byteCount == 0 || byteCount < -1 || unitCount < 0) return 0;
  if (codePage != CP_ACP && codePage != CP_UTF8) return 0;
  // With -1 the terminator counts as input, so it is converted and included in the result.
  const int count = byteCount == -1 ? static_cast<int>(std::strlen(bytes)) + 1 : byteCount;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  // A zero size turns the call into a pure count, even if a buffer was passed.
  char16_t* out = unitCount == 0 ? nullptr : units;
  int written = 0;
  bool overflow = false;
  if (codePage == CP_ACP) {
    if (out) {
      const int n = std::min(count, unitCount);
      // Reading through unsigned char keeps byte E9 as unit 0x00E9; a signed char would extend to
      // 0xFFE9.
      for (int i = 0; i < n; ++i) out[i] = in[i];
      overflow = count > unitCount;
    }
    written = count;
  } else {
    for (int i = 0; i < count && !overflow;) {
      const char32_t cp = DecodeUtf8(in, count, i);
      if (cp >= 0x10000) {
        // Above U+FFFF the 20 bits left after subtracting 0x10000 are split in halves: U+1F600
        // leaves 0xF600, giving D83D and DE00.
        PutUnit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), out, unitCount, written, overflow);
        PutUnit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), out, unitCount, written, overflow);
      } else {
        PutUnit(static_cast<char16_t>(cp), out, unitCount, written, overflow);
      }
    }
  }
  return overflow ? 0 : written;
}

int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* units, int unitCount, char* bytes,
                        int byteCount, const char* defaultChar, int* usedDefaultChar) {
  // Cleared before the argument checks, so the caller's flag is defined even when the call fails.
  if (usedDefaultChar) *usedDefaultChar = 0;
  if (!units || unitCount == 0 || unitCount < -1 || byteCount < 0) return 0;
  if (codePage != CP_ACP && codePage != CP_UTF8) return 0;
  int count = unitCount;
  if (count == -1) {
    count = 0;
    while (units[count]) ++count;
    ++count;
  }
  char* out = byteCount == 0 ? nullptr : bytes;
  int written = 0;
  if (codePage == CP_ACP) {
    const char fallback = defaultChar ? *defaultChar : '?';
    for (int i = 0; i < count; ++i, ++written) {
      const char16_t unit = units[i];
      const bool representable = unit <= 0xFF;
      // Set while measuring too, so a size query already tells whether characters would be lost.
      if (!representable && usedDefaultChar) *usedDefaultChar = 1;
      if (out) {
        if (written >= byteCount) return 0;
        out[written] = representable ? static_cast<char>(unit) : fallback;
      }
    }
    return written;
  }
  for (int i = 0; i < count; ++i) {
    char32_t cp = units[i];
    // The i + 1 < count test keeps a high surrogate at the end of the input from reading past it;
    // such a unit falls to the replacement branch. D83D DE00 joins to U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    const int room = out ? byteCount - written : 0;
    const int n = EncodeUtf8(cp, out ? out + written : nullptr, std::max(room, 0));
    if (out && n > room) return 0;
    written += n;
  }
  return written;
}

LCID WinLcidFromLocaleName(const char* localeName) {
  if (!localeName) return LCID_ENGLISH_US;
  std::string_view name(localeName);
  // Cuts the encoding and modifier: "de_AT.UTF-8" becomes "de_AT", which matches 0x0C07.
  name = name.substr(0, name.find_first_of(".@"));
  const size_t underscore = name.find('_');
  std::string language(name.substr(0, underscore));
  std::string country(underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A name without a country, such as "de", becomes "de_", which equals no entry and so ends at
  // the language's first entry, 0x0407. This makes the table order matter.
  const std::string full = language + "_" + country;
  const LocaleEntry* sameLanguage = nullptr;
  for (const LocaleEntry& entry : kLocales) {
    if (full == entry.name) return entry.id;
    if (!sameLanguage && std::string_view(entry.name).substr(0, 3) == language + "_") sameLanguage = &entry;
  }
  return sameLanguage ? sameLanguage->id : LCID_ENGLISH_US;
}

LCID GetUserDefaultLCID() {
  // The first non-empty variable decides even if its locale is unknown: LC_ALL=C gives English
  // whatever LANG says.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return WinLcidFromLocaleName(value);
  }
  return LCID_ENGLISH_US;
}

int GetLocaleInfoW(LCID locale, LCTYPE item, char16_t* buffer, int bufferSize) {
  const LocaleEntry* entry = FindLocale(locale);
  if (!entry || item != LOCALE_SABBREVLANGNAME || bufferSize < 0) return 0;
  const int needed = static_cast<int>(std::strlen(entry->abbreviation)) + 1;
  if (bufferSize == 0) return needed;
  // Nothing is written unless the whole text and its terminator fit; "DEU" needs 4 units.
  if (!buffer || bufferSize < needed) return 0;
  for (int i = 0; i < needed; ++i) buffer[i] = static_cast<unsigned char>(entry->abbreviation[i]);
  return needed;
}

std::string WinPathToNative(const char16_t* path) {
  if (!path || !*path) return {};
  const int needed = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  std::string native(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, -1, native.data(), needed, nullptr, nullptr);
  // Drops the converted terminator, which the -1 length included, since std::string keeps its own.
  native.pop_back();
  // Replacing after conversion cannot damage a character, because all bytes of a multi-byte UTF-8
  // sequence are 0x80 or above.
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}
