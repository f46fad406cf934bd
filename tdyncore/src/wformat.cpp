/*
 * Walks the format once, copying plain text and gathering each conversion into a Spec, whose
 * conversion character then picks the function that takes the argument and appends the result.
 * Numbers are formatted as narrow text by snprintf or to_chars and widened, while texts and
 * characters are padded here. All conversions draw from one argument list passed by reference, so
 * each must take exactly the type its length modifier promises, or those behind it read wrong
 * values.
 */
#include "wformat.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "textconv.h"

namespace {

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kIntMax, kSize, kPtrDiff };

// A width or precision of -1 means that none was given, which differs from 0: "%.0f" prints no
// decimals, "%f" prints six.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  char conversion = 0;
};

bool IsFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leaves p behind the last digit. The value stops growing once it reaches 1000000, so it cannot
// overflow however many digits follow. Without digits the result is 0, which makes "%.f" the same
// as "%.0f".
int ReadNumber(const char16_t*& p) {
  long value = 0;
  while (IsDigit(*p)) {
    if (value < 1000000) value = value * 10 + (*p - u'0');
    ++p;
  }
  return static_cast<int>(value);
}

// Moves p past the modifier, or leaves it in place when there is none. The longer forms are tested
// first, so "I64d" gives kLongLong with p on the 'd', and a lone 'I' counts as a size.
Length ReadLength(const char16_t*& p) {
  switch (*p) {
    case u'h':
      if (p[1] == u'h') return p += 2, Length::kChar;
      return ++p, Length::kShort;
    case u'l':
      if (p[1] == u'l') return p += 2, Length::kLongLong;
      return ++p, Length::kLong;
    case u'w': return ++p, Length::kLong;
    case u'L': return ++p, Length::kLongDouble;
    case u'j': return ++p, Length::kIntMax;
    case u'z': return ++p, Length::kSize;
    case u't': return ++p, Length::kPtrDiff;
    case u'I':
      if (p[1] == u'6' && p[2] == u'4') return p += 3, Length::kLongLong;
      if (p[1] == u'3' && p[2] == u'2') return p += 3, Length::kNone;
      return ++p, Length::kSize;
    default: return Length::kNone;
  }
}

// The printf spec of one conversion, with the given length modifier.
struct NarrowSpec_t {
  char text[64];
};

// Rebuilds the conversion as a narrow format for snprintf, with the length replaced by the one
// that fits the C++ type passed on. Flag '-', width 8, precision 3, length "ll" and 'd' give
// "%-8.3lld". The zeroed array supplies the terminator.
NarrowSpec_t NarrowSpec(const Spec& spec, const char* length) {
  NarrowSpec_t narrow{};
  char* at = narrow.text;
  char* const end = narrow.text + sizeof narrow.text - 8;
  *at++ = '%';
  for (char flag : spec.flags) {
    if (at < end) *at++ = flag;
  }
  if (spec.width >= 0) at = std::to_chars(at, end, spec.width).ptr;
  if (spec.precision >= 0) {
    *at++ = '.';
    at = std::to_chars(at, end, spec.precision).ptr;
  }
  while (*length) *at++ = *length++;
  *at = spec.conversion;
  return narrow;
}

// Widens byte by byte; the cast to unsigned char keeps codes above 127 from turning into 0xFFxx
// units.
void AppendNarrow(std::u16string& out, const char* begin, const char* end) {
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(end - begin));
  for (char16_t* to = out.data() + start; begin != end; ++begin, ++to) *to = static_cast<unsigned char>(*begin);
}

template <typename T>
void AppendNumber(std::u16string& out, const NarrowSpec_t& spec, T value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, spec.text, value);
  if (n < 0) return;
  // snprintf returns the full length without the terminator, so a result of 128 characters no
  // longer fits the small array and is formatted a second time into one of n + 1 bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    AppendNarrow(out, small, small + n);
    return;
  }
  std::vector<char> large(static_cast<size_t>(n) + 1);
  std::snprintf(large.data(), large.size(), spec.text, value);
  AppendNarrow(out, large.data(), large.data() + n);
}

// "%f" and "%.Nf" without flags or width, the common case of coordinates:
// to_chars writes the same text as printf in the C locale, faster.
bool AppendPlainFixed(std::u16string& out, const Spec& spec, double value) {
  if (!spec.flags.empty() || spec.width >= 0 || spec.conversion != 'f') return false;
  char buffer[128];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    spec.precision >= 0 ? spec.precision : 6);
  // Values too long for the buffer, such as 1e200 with its 201 digits before the point, are left
  // to snprintf; nothing has been appended by then.
  if (result.ec != std::errc()) return false;
  AppendNarrow(out, buffer, result.ptr);
  return true;
}

// The width is a minimum and never cuts: "ab" in width 5 gets three blanks in front, or behind
// with the '-' flag. A '0' flag has no effect here, padding is always blanks.
void AppendPadded(std::u16string& out, const Spec& spec, std::u16string_view text) {
  const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  const size_t pad = width > text.size() ? width - text.size() : 0;
  const bool left = spec.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

// Types shorter than int arrive promoted to int, so they are taken as int and then narrowed:
// "%hhd" with 300 prints 44. Every value ends up as long long, which is why one "ll" spec serves
// all lengths.
void AppendSigned(std::u16string& out, const Spec& spec, va_list& args) {
  long long value;
  switch (spec.length) {
    case Length::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
    case Length::kShort: value = static_cast<short>(va_arg(args, int)); break;
    case Length::kLong: value = va_arg(args, long); break;
    case Length::kLongLong: value = va_arg(args, long long); break;
    case Length::kIntMax: value = va_arg(args, intmax_t); break;
    case Length::kSize:
    case Length::kPtrDiff: value = va_arg(args, ptrdiff_t); break;
    default: value = va_arg(args, int); break;
  }
  AppendNumber(out, NarrowSpec(spec, "ll"), value);
}

// As AppendSigned, without a sign: "%hx" with -1 is narrowed to 65535 and prints ffff.
void AppendUnsigned(std::u16string& out, const Spec& spec, va_list& args) {
  unsigned long long value;
  switch (spec.length) {
    case Length::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
    case Length::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
    case Length::kLong: value = va_arg(args, unsigned long); break;
    case Length::kLongLong: value = va_arg(args, unsigned long long); break;
    case Length::kIntMax: value = va_arg(args, uintmax_t); break;
    case Length::kSize:
    case Length::kPtrDiff: value = va_arg(args, size_t); break;
    default: value = va_arg(args, unsigned); break;
  }
  AppendNumber(out, NarrowSpec(spec, "ll"), value);
}

// The precision limits the characters read as well as those written. The limit is tested before
// the character, so with "%.3s" a text of three units needs no terminator. It cuts the substitute
// for a null pointer too, to "(nu".
void AppendText(std::u16string& out, const Spec& spec, bool narrow, va_list& args) {
  const size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  std::u16string text;
  if (narrow) {
    const char* value = va_arg(args, const char*);
    if (!value) value = "(null)";
    for (size_t i = 0; i < limit && value[i]; ++i) text.push_back(static_cast<unsigned char>(value[i]));
  } else {
    const char16_t* value = va_arg(args, const char16_t*);
    if (!value) value = u"(null)";
    for (size_t i = 0; i < limit && value[i]; ++i) text.push_back(value[i]);
  }
  AppendPadded(out, spec, text);
}

void AppendCharacter(std::u16string& out, const Spec& spec, bool narrow, va_list& args) {
  const int value = va_arg(args, int);
  const char16_t unit = narrow ? static_cast<unsigned char>(value) : static_cast<char16_t>(value);
  // The view has an explicit length of 1, so a character of code 0 is appended like any other.
  AppendPadded(out, spec, std::u16string_view(&unit, 1));
}

// Formats one conversion; false when the conversion character is unknown.
bool AppendConversion(std::u16string& out, const Spec& spec, va_list& args) {
  switch (spec.conversion) {
    case 'd':
    case 'i': AppendSigned(out, spec, args); return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X': AppendUnsigned(out, spec, args); return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (spec.length == Length::kLongDouble) {
        AppendNumber(out, NarrowSpec(spec, "L"), va_arg(args, long double));
      } else {
        const double value = va_arg(args, double);
        if (!AppendPlainFixed(out, spec, value)) AppendNumber(out, NarrowSpec(spec, ""), value);
      }
      return true;
    case 'p': AppendNumber(out, NarrowSpec(spec, ""), va_arg(args, void*)); return true;
    // The defaults of the two letters are opposite: 's' is wide unless 'h' is given, 'S' is narrow
    // unless 'l' is given. 'c' and 'C' follow the same pattern.
    case 's': AppendText(out, spec, spec.length == Length::kShort, args); return true;
    case 'S': AppendText(out, spec, spec.length != Length::kLong, args); return true;
    case 'c': AppendCharacter(out, spec, spec.length == Length::kShort, args); return true;
    case 'C': AppendCharacter(out, spec, spec.length != Length::kLong, args); return true;
    // Taking the pointer keeps the conversions behind it in step with their arguments.
    case 'n': va_arg(args, void*); return true;
    default: return false;
  }
}

}  // namespace

int32_t WFormatV(std::u16string& out, const char16_t* format, va_list args) {
  if (!format) return -1;
  TextConvCLocaleScope cLocale;
  va_list work;
  // The work copy leaves the caller's list untouched and, being a local va_list, can be handed on
  // by reference so that each conversion continues where the last one stopped.
  va_copy(work, args);
  const size_t start = out.size();
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* specStart = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Spec spec;
    while (IsFlag(*p)) spec.flags.push_back(static_cast<char>(*p++));
    if (*p == u'*') {
      ++p;
      spec.width = va_arg(work, int);
      if (spec.width < 0) {
        // A negative width from an argument means left-aligned: -8 becomes flag '-' and width 8.
        // INT32_MIN has no positive counterpart and becomes 0.
        spec.flags.push_back('-');
        spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
      }
    } else if (IsDigit(*p)) {
      spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        spec.precision = va_arg(work, int);
        // A negative precision from an argument counts as not given.
        if (spec.precision < 0) spec.precision = -1;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    spec.length = ReadLength(p);
    const char16_t conversion = *p;
    // Units outside ASCII become 0, an unknown conversion, as a plain cast could turn them into a
    // valid letter: 0x0164 would become 'd'.
    spec.conversion = conversion < 0x80 ? static_cast<char>(conversion) : 0;
    // At the end of the format p must stay on the terminator, or the loop would run past it.
    if (conversion) ++p;
    // An unknown conversion is copied as it stands, from its '%' on: "%5y" prints "%5y", and a
    // lone '%' at the end prints itself. Arguments already taken for a '*' are not given back.
    if (!AppendConversion(out, spec, work)) out.append(specStart, p);
  }
  va_end(work);
  return static_cast<int32_t>(out.size() - start);
}

int32_t WFormat(std::u16string& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = WFormatV(out, format, args);
  va_end(args);
  return result;
}
