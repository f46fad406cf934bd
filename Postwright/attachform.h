// Anchor-and-resize layout engine: every edge of every control is attached
// to the form, to another control or to a fraction of a size, and solved
// again for each new form size. Works on records only, without windows.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

// Left, top, right, bottom in form client coordinates.
struct AttachRect_t {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

enum AttachKind : int32_t {
  ATTACH_FREE = 0,
  ATTACH_FORM = 1,
  ATTACH_ADJACENT = 2,
  ATTACH_OPPOSITE_FORM = 3,
  ATTACH_ALIGNED = 4,
  ATTACH_FORM_FRACTION = 5,
  ATTACH_CONTROL_FRACTION = 6,
};

enum AttachCode : int32_t {
  ATTR_END = 0,
  ATTR_TOP_KIND = 1,
  ATTR_LEFT_KIND = 2,
  ATTR_RIGHT_KIND = 3,
  ATTR_BOTTOM_KIND = 4,
  ATTR_TOP_OFFSET = 5,
  ATTR_LEFT_OFFSET = 6,
  ATTR_RIGHT_OFFSET = 7,
  ATTR_BOTTOM_OFFSET = 8,
  ATTR_TOP_FRACTION = 9,
  ATTR_LEFT_FRACTION = 10,
  ATTR_RIGHT_FRACTION = 11,
  ATTR_BOTTOM_FRACTION = 12,
  ATTR_TOP_CONTROL = 13,
  ATTR_LEFT_CONTROL = 14,
  ATTR_RIGHT_CONTROL = 15,
  ATTR_BOTTOM_CONTROL = 16,
};

// Marks an offset that the attach call did not give; preparation derives it.
constexpr int32_t ATTACH_OFFSET_NOT_GIVEN = 0x7FFFFFFF;

enum AttachFlag : int32_t {
  ATTACH_SETTLED_TOP = 1,
  ATTACH_SETTLED_LEFT = 2,
  ATTACH_SETTLED_RIGHT = 4,
  ATTACH_SETTLED_BOTTOM = 8,
  ATTACH_FREE_VERTICAL = 16,
  ATTACH_FREE_HORIZONTAL = 32,
};

// One control's attachments and rectangles. References to other records are
// kept as indexes (-1: none), so that the array may grow.
struct CAttachData {
  int32_t nID = 0;
  int32_t nTopKind = 0;
  int32_t nLeftKind = 0;
  int32_t nRightKind = 0;
  int32_t nBottomKind = 0;
  AttachRect_t rcOffset{ATTACH_OFFSET_NOT_GIVEN, ATTACH_OFFSET_NOT_GIVEN, ATTACH_OFFSET_NOT_GIVEN,
                        ATTACH_OFFSET_NOT_GIVEN};
  AttachRect_t rcEffOffset;
  AttachRect_t rcFraction;
  int32_t nTopCtrl = 0;
  int32_t nLeftCtrl = 0;
  int32_t nRightCtrl = 0;
  int32_t nBottomCtrl = 0;
  int32_t pTop = -1;
  int32_t pLeft = -1;
  int32_t pRight = -1;
  int32_t pBottom = -1;
  AttachRect_t rcWork;
  AttachRect_t rcCurrent;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nFlags = 0;
};

class CAttachForm {
 public:
  CAttachForm() = default;
  virtual ~CAttachForm() = default;

  // Pairs of AttachCode and value, ended by ATTR_END; true unless the call failed
  // (a failed call removes the control's record).
  bool Attach(int32_t id, ...);
  virtual bool AttachList(int32_t id, va_list args);
  virtual bool AttachPairs(int32_t id, const int32_t* pairs, int32_t pairCount);
  // Creates the record when missing and sets its current rectangle; true.
  virtual bool SetControlRect(int32_t id, const AttachRect_t& rect);
  // False when the control has no record.
  virtual bool GetControlRect(int32_t id, AttachRect_t& rect) const;
  // Removes the control's record when it has one; true in every case.
  virtual bool Detach(int32_t id);
  // Resolves references, derives missing offsets, checks that every edge can
  // be solved and lays out once at the present size; false when unsolvable.
  virtual bool Prepare();
  // Solves every edge for the given form size; false (nothing changes) when
  // unprepared or unsolvable.
  virtual bool Layout(int32_t width, int32_t height);

  // Index of the first record of the id, or -1.
  int32_t FindRecord(int32_t id) const;

  int32_t m_bPrepared = 0;
  std::vector<CAttachData> m_aRecords;
  int32_t m_nRecords = 0;
  int32_t m_nFractionBaseX = 100;
  int32_t m_nFractionBaseY = 100;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;

 private:
  // The record of the id, appended (all kinds free, no offsets given) when missing.
  int32_t FindOrAddRecord(int32_t id);
  void RemoveRecord(int32_t index);
  void DeriveOffsets(CAttachData& record);
  // One solving run over all records; computeCoordinates false checks only
  // whether every edge can be settled.
  bool Solve(bool computeCoordinates);
  bool SolveEdge(CAttachData& record, int32_t edge, bool computeCoordinates);
};
