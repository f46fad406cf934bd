/*
 * Converts between UTF-16 texts and toolkit strings, and between the two line-end forms.
 */
#include "wxtext.h"

#include <wx/strconv.h>

wxString WxText(const std::u16string& text) {
  if (text.empty()) return wxString();
  wxMBConvUTF16LE conv;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  // Low byte first whatever the machine's byte order, as the UTF-16LE converter expects.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return wxString(bytes.data(), conv, bytes.size());
}

std::u16string WxToU16(const wxString& text) {
  std::u16string out;
  for (wxUniChar ch : text) {
    const uint32_t code = ch.GetValue();
    if (code >= 0x10000) {
      // Splits a code point above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
      // giving 0xD83D and 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

std::u16string WxCrLfToLf(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before LF; a lone CR stays.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::u16string WxLfToCrLf(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF already preceded by CR gains no second one, so converting twice is harmless.
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out.push_back(u'\r');
    out.push_back(text[i]);
  }
  return out;
}
