// The application's own facts: its program file, its folder, its name and
// the file named on its command line.
#pragma once

#include <string>

// Full path of the program file.
std::u16string AppProgramPath();
// Folder of the program file, ending in '/'.
std::u16string AppProgramFolder();
// The program file's name without extension; message boxes of the
// application carry it as their title.
std::u16string AppName();
// The first argument that is not a switch (switches begin with '-'; '/'
// begins paths here), empty when there is none. Arguments are UTF-8.
std::u16string AppFirstFileArgument(int argc, const char* const* argv);
