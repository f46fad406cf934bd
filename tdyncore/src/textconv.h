// Text at the edges of the program: 16-bit wide text to and from one byte a
// character (codes 0..255, the text files on disk) and UTF-8 (file names, the
// widget toolkit, the environment); and number text in the C locale, so that
// "." is the decimal point whatever the process locale says.
#pragma once

#include <locale.h>

#include <clocale>
#include <string>
#include <string_view>

// Each byte becomes the unit of the same code.
std::u16string TextConvBytesToWide(std::string_view bytes);

// Each unit up to 255 becomes that byte, any other unit '?'.
std::string TextConvWideToBytes(std::u16string_view text);

// UTF-8 to 16-bit units (surrogate pairs above U+FFFF); malformed bytes become U+FFFD.
std::u16string TextConvUtf8ToWide(std::string_view utf8);

// 16-bit units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string TextConvWideToUtf8(std::u16string_view text);

// The C locale, made once for the process.
locale_t TextConvCLocale();

// Switches the calling thread to the C locale for its lifetime, so that the
// C library's formatted input and output use "." as decimal point.
class TextConvCLocaleScope {
 public:
  TextConvCLocaleScope() : previous_(uselocale(TextConvCLocale())) {}
  ~TextConvCLocaleScope() { uselocale(previous_); }
  TextConvCLocaleScope(const TextConvCLocaleScope&) = delete;
  TextConvCLocaleScope& operator=(const TextConvCLocaleScope&) = delete;

 private:
  locale_t previous_;
};
