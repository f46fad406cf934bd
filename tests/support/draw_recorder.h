// Test helper: a debug drawing sink that records every call it receives, and
// the record it keeps of one call.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dbgdraw.h"

// The colour of a record made by a call without one.
inline constexpr int32_t kDrawNoColor = -100;

// One call that reached the sink (or another drawing recorder).
struct DrawRecord {
  std::string operation;
  int32_t color;
  std::vector<POINT3_t> points;
};

// Equal operations, colours and exactly equal points.
bool operator==(const DrawRecord& a, const DrawRecord& b);
std::ostream& operator<<(std::ostream& out, const DrawRecord& r);

// Records "Clear", "Point", "Line", "Arc" and "Circle" calls.
class RecordingSink : public CDbgDrawSink {
 public:
  std::vector<DrawRecord> records;

  void Clear() override;
  void DrawPoint(const POINT3_t* p) override;
  void DrawPointColor(int32_t color, const POINT3_t* p) override;
  void DrawLine(const POINT3_t* p, const POINT3_t* q) override;
  void DrawLineColor(int32_t color, const POINT3_t* p, const POINT3_t* q) override;
  void DrawArc(int32_t color, const POINT3_t* start, const POINT3_t* mid, const POINT3_t* end) override;
  void DrawCircleArc(int32_t color, const POINT3_t* first, const POINT3_t* second, const POINT3_t* third) override;
};

// Installs a recording sink for its lifetime.
class ScopedRecordingSink {
 public:
  ScopedRecordingSink() { DbgDrawSetSink(&sink_); }
  ~ScopedRecordingSink() { DbgDrawSetSink(nullptr); }
  ScopedRecordingSink(const ScopedRecordingSink&) = delete;
  ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;

  std::vector<DrawRecord>& Records() { return sink_.records; }

 private:
  RecordingSink sink_;
};
