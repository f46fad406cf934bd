// Wide formatted output as the C library's wide printf writes it, on 16-bit
// text: "%s" and "%ls" take a wide (char16_t) text, "%hs" and "%S" a narrow
// one; "%c" a wide character, "%hc" a narrow one. Numbers are formatted in the
// C locale. "%n" is not supported: its argument is taken and nothing is stored.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Appends the formatted text to out; result: characters appended, -1 for a null format.
[[nodiscard]] int32_t WFormatV(std::u16string& out, const char16_t* format, va_list args);
[[nodiscard]] int32_t WFormat(std::u16string& out, const char16_t* format, ...);
