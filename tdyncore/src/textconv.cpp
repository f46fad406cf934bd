#include "textconv.h"

#include <algorithm>

#include "winnls.h"

namespace {
// The conversion calls take int sizes; longer texts are converted in pieces
// of this many input units, cut where no character is split.
constexpr size_t kPiece = 1 << 28;
}  // namespace

std::u16string TextConvBytesToWide(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return text;
}

std::string TextConvWideToBytes(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  return bytes;
}

std::u16string TextConvUtf8ToWide(std::string_view utf8) {
  std::u16string text;
  while (!utf8.empty()) {
    size_t take = std::min(utf8.size(), kPiece);
    // Do not cut a sequence: step back over continuation bytes.
    while (take < utf8.size() && take > 0 && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) --take;
    const size_t start = text.size();
    text.resize(start + take);  // never more units than bytes
    const int written = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take), text.data() + start,
                                            static_cast<int>(take));
    text.resize(start + static_cast<size_t>(written));
    utf8.remove_prefix(take);
  }
  return text;
}

std::string TextConvWideToUtf8(std::u16string_view text) {
  std::string utf8;
  while (!text.empty()) {
    size_t take = std::min(text.size(), kPiece);
    // Keep a surrogate pair together.
    if (take < text.size() && text[take - 1] >= 0xD800 && text[take - 1] <= 0xDBFF) --take;
    const size_t start = utf8.size();
    utf8.resize(start + take * 3);  // never more than three bytes a unit
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(take), utf8.data() + start,
                                            static_cast<int>(take * 3), nullptr, nullptr);
    utf8.resize(start + static_cast<size_t>(written));
    text.remove_prefix(take);
  }
  return utf8;
}

locale_t TextConvCLocale() {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale;
}
