/*
 * Turns each drawing call into a DrawRecord appended to one vector, so a test can compare the
 * whole sequence with an expected one. Points are copied during the call, so the caller's storage
 * need not outlive it.
 */
#include "draw_recorder.h"

#include "mathutil.h"

bool operator==(const DrawRecord& a, const DrawRecord& b) {
  // Point counts are compared first, so the loop below can index b.points by the size of a.points.
  if (a.operation != b.operation || a.color != b.color || a.points.size() != b.points.size()) {
    return false;
  }
  for (size_t i = 0; i < a.points.size(); ++i) {
    // There is no tolerance: a distance of 1e-15 already makes two records differ.
    if (MathDistance(a.points[i], b.points[i]) != 0.0) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const DrawRecord& r) {
  out << r.operation << "(" << r.color;
  for (const POINT3_t& p : r.points) out << ", (" << p.x << " " << p.y << " " << p.z << ")";
  return out << ")";
}

// Erases nothing: the call is logged after the earlier records, which stay.
void RecordingSink::Clear() { records.push_back({"Clear", kDrawNoColor, {}}); }
void RecordingSink::DrawPoint(const POINT3_t* p) { records.push_back({"Point", kDrawNoColor, {*p}}); }
void RecordingSink::DrawPointColor(int32_t color, const POINT3_t* p) { records.push_back({"Point", color, {*p}}); }
void RecordingSink::DrawLine(const POINT3_t* p, const POINT3_t* q) {
  records.push_back({"Line", kDrawNoColor, {*p, *q}});
}
void RecordingSink::DrawLineColor(int32_t color, const POINT3_t* p, const POINT3_t* q) {
  records.push_back({"Line", color, {*p, *q}});
}
void RecordingSink::DrawArc(int32_t color, const POINT3_t* start, const POINT3_t* mid, const POINT3_t* end) {
  records.push_back({"Arc", color, {*start, *mid, *end}});
}
void RecordingSink::DrawCircleArc(int32_t color, const POINT3_t* first, const POINT3_t* second, const POINT3_t* third) {
  records.push_back({"Circle", color, {*first, *second, *third}});
}
