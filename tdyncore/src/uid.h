// Unique object ids: one process-wide counter, 0 at start. Atomic, so
// threads creating objects at once never share an id.
#pragma once

#include <cstdint>

// The ids handed out lie in 0 .. UID_LAST; a counter at UID_LAST + 1
// (INT32_MAX) has handed out every id.
inline constexpr int32_t UID_LAST = INT32_MAX - 1;

// The counter's value; the counter then rises by one (the first id is 0).
// An id is never handed out twice: once every id is taken, or while the
// counter was set below 0, -1 (ERR_FAILED, reported) and the counter stays.
[[nodiscard]] int32_t UidGetNext();
// Sets the counter; returns value.
int32_t UidSetNext(int32_t value);
// Sets the counter to the larger of itself and value; returns the new counter.
int32_t UidRaiseNext(int32_t value);
