// Help by context number. The help path that the program forms names a
// ".chm" file; it is opened as the HTML help book of the same name with the
// extension ".htb", whose [MAP] section gives the dialog numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The book that stands for a help path (its extension replaced by ".htb").
std::u16string HelpBookPath(const std::u16string& helpPath);
// Opens the book at the context; false when the book cannot be opened.
bool HelpShowContext(const std::u16string& helpPath, int32_t context);

using HelpResponder = std::function<bool(const std::u16string& bookPath, int32_t context)>;
HelpResponder HelpSetResponder(HelpResponder responder);
// Closes the help window and forgets the books (at program end).
void HelpShutdown();
