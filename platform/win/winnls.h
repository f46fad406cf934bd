// Stand-ins for the Windows national-language calls: code-page conversions
// and the user's default locale, written on POSIX.
#pragma once

#include <cstdint>
#include <string>

using LCID = uint32_t;
using LCTYPE = uint32_t;

// The "ANSI code page" of this system holds one byte a character: byte b is code b.
constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF8 = 65001;

constexpr LCTYPE LOCALE_SABBREVLANGNAME = 3;  // three letters, "DEU", "ENU", ...

constexpr LCID LCID_ENGLISH_US = 0x0409;

// Converts bytes of the code page into 16-bit units. byteCount -1 converts up to
// and including the terminator. unitCount 0 asks for the units needed.
// Result: units written (or needed); 0 for an unknown code page, a null text or
// an output too small (what fits is written, possibly without terminator).
// Invalid UTF-8 becomes U+FFFD.
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* bytes, int byteCount, char16_t* units,
                        int unitCount);

// Converts 16-bit units into bytes of the code page; unitCount -1 includes the
// terminator, byteCount 0 asks for the bytes needed. With CP_ACP a unit above
// 255 becomes defaultChar (or '?') and sets *usedDefaultChar; with CP_UTF8 an
// unpaired surrogate becomes U+FFFD. Result as for MultiByteToWideChar.
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* units, int unitCount, char* bytes,
                        int byteCount, const char* defaultChar, int* usedDefaultChar);

// The locale of the user's messages from LC_ALL, LC_MESSAGES or LANG (the first
// that is set and not empty); English (US) when none names a known locale.
LCID GetUserDefaultLCID();

// Writes a locale item with its terminator; bufferSize 0 asks for the size.
// Result: characters written including the terminator, 0 for an unknown locale
// or item or a buffer too small.
int GetLocaleInfoW(LCID locale, LCTYPE item, char16_t* buffer, int bufferSize);

// The locale id of a POSIX locale name such as "de_DE.UTF-8" or "fr_CA@euro";
// a known language with an unknown country gives that language's main locale,
// anything else (also "C" and "POSIX") English (US).
LCID WinLcidFromLocaleName(const char* localeName);

// A wide path as the native file system takes it: UTF-8, '\\' turned into '/'.
std::string WinPathToNative(const char16_t* path);
