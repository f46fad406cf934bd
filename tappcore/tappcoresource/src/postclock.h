// The clock of the posting engine's time stamp, replaceable so that a posting
// run can be repeated byte for byte.
#pragma once

#include <ctime>
#include <string>

// Fills *now with the broken-down local time.
using PostClockFn = void (*)(std::tm* now);

// Installs a clock (null: the system's local time); returns the previous one.
PostClockFn PostSetClock(PostClockFn clock);

// The clock's time as "%A, %B %d, %Y, %X %Z" in the C locale (English names,
// "%X" as hours:minutes:seconds), at most 256 characters.
std::u16string PostTimeStampText();
