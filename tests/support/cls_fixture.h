// Test helpers for toolpaths: owning handles, ring walks and an allocation
// fault guard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls.h"

inline ToolpathPtr NewToolpath() {
  CLS_t* toolpath = nullptr;
  if (ClsCreate(&toolpath) != 0) return ToolpathPtr();  // the callers check for null
  return ToolpathPtr(toolpath);
}

// The nodes of a ring in order, from its first node.
inline std::vector<CLSToolOp_t*> RingNodes(CLSToolOp_t* ring) {
  std::vector<CLSToolOp_t*> nodes;
  if (ring == nullptr) return nodes;
  CLSToolOp_t* node = ring;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != ring);
  return nodes;
}

inline std::vector<int32_t> RecordTypes(const CLS_t* toolpath) {
  std::vector<int32_t> types;
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) types.push_back(node->type);
  return types;
}

// Arms the allocation fault hook for one scope and always disarms it.
class AllocFault {
 public:
  explicit AllocFault(int64_t n) { AllocFailAt(n); }
  ~AllocFault() { AllocFailAt(0); }
  AllocFault(const AllocFault&) = delete;
  AllocFault& operator=(const AllocFault&) = delete;
};

// Counts the allocations of one scope (the hook off).
class AllocCounter {
 public:
  AllocCounter() { AllocFailAt(0); }
  int64_t Count() const { return AllocCount(); }
};

// A record of the type with its zero payload, linked at the end; for the
// types that only the readers make.
inline CLSToolOp_t* AppendBare(int32_t type, CLS_t* toolpath) {
  CLSToolOp_t* node = nullptr;
  if (ClsAllocRecord(type, toolpath, &node) < 0) return nullptr;
  BsListAppend(node, &toolpath->records);
  return node;
}

// Fills toolpath with one record of each of the 26 types, through the
// appenders where there is one; the CYCLE owns a nested toolpath that holds
// a GOTO, a MOP-info record and a cycle of its own. seed varies the values.
void BuildEveryType(CLS_t* toolpath, double seed);
// Every record of a and b alike, nested toolpaths compared too.
void ExpectSameRecords(const CLS_t* a, const CLS_t* b);

// Builds a toolpath record by record, through the appenders:
//   ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Arc({1, 0, 0}, {0, 0, 1}, 1).Goto(2, 0, 0).Take();
class ToolpathBuilder {
 public:
  ToolpathBuilder();
  ToolpathBuilder& Goto(double x, double y, double z);
  ToolpathBuilder& GotoAxis(const POINT3_t& point, const POINT3_t& axis);
  ToolpathBuilder& Goto5Ax(const POINT3_t& point, const POINT3_t& axis);
  ToolpathBuilder& Arc(const POINT3_t& centre, const POINT3_t& axis, double radius);
  ToolpathBuilder& Color(int32_t code);
  ToolpathBuilder& Paint(int32_t colour, const char16_t* keyword = u"COLOR");
  ToolpathBuilder& Text(const char16_t* keyword, const char16_t* params);
  ToolpathBuilder& Fedrat(double feed);
  ToolpathBuilder& Rapid();
  // A cut: TRANSFER, above the first point at the height, PLUNGE, down to
  // it, CUT, every point, RETRACT, above the last point.
  ToolpathBuilder& Cut(const std::vector<POINT3_t>& points, double height);
  CLS_t* Get() const { return toolpath_.get(); }
  ToolpathPtr Take() { return std::move(toolpath_); }

 private:
  ToolpathPtr toolpath_;
};

// The point a position record's payload begins with.
inline POINT3_t RecordPoint(const CLSToolOp_t* record) { return *static_cast<const POINT3_t*>(record->payload); }
// The points of the toolpath's position records, in order.
std::vector<POINT3_t> PositionPoints(const CLS_t* toolpath);

// Record summaries, for comparing a ring with a table of expected records.
namespace clsshape {
// The type, and the motion code of a marker or the point of a position.
struct Rec {
  int32_t type;
  int32_t code = 0;
  POINT3_t point{};
};
inline Rec Marker(int32_t code) { return {CLS_COLOR, code, {}}; }
inline Rec Go(double x, double y, double z) { return {CLS_GOTO, 0, {x, y, z}}; }
inline Rec GoAxis(double x, double y, double z) { return {CLS_GOTOAXIS, 0, {x, y, z}}; }
inline Rec Other(int32_t type) { return {type, 0, {}}; }
// Every record of the ring against the table (points within 1e-9).
void ExpectRecords(const CLS_t* toolpath, const std::vector<Rec>& expected);
// The rotation records (type 22) in order: primary angle (within 1e-9) and
// its direction word.
struct Rotation {
  double angle;
  std::u16string direction;
};
void ExpectRotations(const CLS_t* toolpath, const std::vector<Rotation>& expected);
}  // namespace clsshape
