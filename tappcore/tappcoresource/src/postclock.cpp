/*
 * Formats the current local time as wide text for the time stamp, reading it through one
 * replaceable function pointer that falls back to the system clock.
 */
#include "postclock.h"

#include "textconv.h"

namespace {

void SystemClock(std::tm* now) {
  const std::time_t seconds = std::time(nullptr);
  localtime_r(&seconds, now);
}

PostClockFn g_clock = SystemClock;

}  // namespace

PostClockFn PostSetClock(PostClockFn clock) {
  PostClockFn previous = g_clock;
  g_clock = clock != nullptr ? clock : SystemClock;
  return previous;
}

std::u16string PostTimeStampText() {
  std::tm now{};
  g_clock(&now);
  char text[257];
  // strftime_l returns 0 when the result does not fit, which gives an empty stamp.
  const size_t length = strftime_l(text, sizeof text, "%A, %B %d, %Y, %X %Z", &now, TextConvCLocale());
  return TextConvBytesToWide(std::string_view(text, length));
}
