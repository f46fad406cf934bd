// Unique object ids: one process-wide counter, 0 at start. Atomic, so
// threads creating objects at once never share an id.
#pragma once

#include <cstdint>

// The counter's value; the counter then rises by one (the first id is 0).
int32_t UidGetNext();
// Sets the counter; returns value.
int32_t UidSetNext(int32_t value);
// Sets the counter to the larger of itself and value; returns the new counter.
int32_t UidRaiseNext(int32_t value);
