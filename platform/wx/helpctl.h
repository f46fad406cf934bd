// Help by context number. The help path that the program forms names a
// ".chm" file; it is opened as the HTML help book of the same name with the
// extension ".htb", whose [MAP] section gives the dialog numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wx/gdicmn.h>

// The book that stands for a help path (its extension replaced by ".htb").
std::u16string HelpBookPath(const std::u16string& helpPath);
// Opens the book at the context; false when the book cannot be opened. A
// help window that was not shown opens beside the running dialog (the sheet
// or the browser); one that is shown stays where the user put it.
bool HelpShowContext(const std::u16string& helpPath, int32_t context);

// The narrowest help window that is still worth reading beside a dialog.
inline constexpr int HELP_LEAST_WIDTH = 480;
// Where a help window of the given rectangle goes beside `dialog` on
// `screen`: on the side with room for it (the right one first), narrowed
// to the wider side's room when that is at least HELP_LEAST_WIDTH, and over
// the dialog only where neither side has that much room (then
// HELP_LEAST_WIDTH wide at the screen's edge on the wider side, so that it
// covers as little as it can).
wxRect HelpRectBeside(const wxRect& help, const wxRect& dialog, const wxRect& screen);

using HelpResponder = std::function<bool(const std::u16string& bookPath, int32_t context)>;
HelpResponder HelpSetResponder(HelpResponder responder);
// Closes the help window and forgets the books (at program end).
void HelpShutdown();
