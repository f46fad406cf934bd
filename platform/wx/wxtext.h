// Text at the toolkit's edge: the program's 16-bit wide texts to and from
// the toolkit's strings.
#pragma once

#include <string>

#include <wx/string.h>

wxString WxText(const std::u16string& text);
std::u16string WxToU16(const wxString& text);

// Multi-line edits of the toolkit use "\n"; the program keeps CR LF.
std::u16string WxCrLfToLf(const std::u16string& text);
std::u16string WxLfToCrLf(const std::u16string& text);
