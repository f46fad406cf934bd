/*
 * Places controls in a resizable form by solving each edge from the form, from another control or
 * from the control's own opposite edge. The attach calls store these rules in m_aRecords. Prepare
 * turns control ids into record indexes, derives missing offsets from the present rectangles and
 * tests with a dry run of Solve that every edge can be reached. Layout then runs Solve with
 * coordinates for a given size, and refuses until Prepare has succeeded. Results build up in
 * rcWork and are copied to rcCurrent once all edges are settled.
 */
#include "attachform.h"

namespace {

// The order matters: it matches each group of four in AttachCode, so a code minus the first of its
// group gives the edge, and opposite edges add up to 3, which OppositeEdge relies on.
enum Edge { EDGE_TOP, EDGE_LEFT, EDGE_RIGHT, EDGE_BOTTOM };

constexpr int32_t kEdgeSettled[4] = {ATTACH_SETTLED_TOP, ATTACH_SETTLED_LEFT, ATTACH_SETTLED_RIGHT,
                                     ATTACH_SETTLED_BOTTOM};
constexpr int32_t kAllSettled = ATTACH_SETTLED_TOP | ATTACH_SETTLED_LEFT | ATTACH_SETTLED_RIGHT | ATTACH_SETTLED_BOTTOM;
constexpr int32_t kMaxPasses = 10000;

// The engine's arithmetic is on 32-bit integers; sums are formed wide and
// wrapped so that extreme offsets cannot make undefined behaviour.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Multiplies before dividing, in 64 bits, so the product cannot overflow; the remainder is dropped
// toward zero. Fraction 33 of size 250 with base 100 gives 8250 / 100 = 82.
int32_t Fraction(int32_t fraction, int32_t size, int32_t base) {
  return Wrap(static_cast<int64_t>(fraction) * size / base);
}

bool RefersToControl(int32_t kind) {
  return kind == ATTACH_ADJACENT || kind == ATTACH_ALIGNED || kind == ATTACH_CONTROL_FRACTION;
}

int32_t& KindOf(CAttachData& r, int edge) {
  switch (edge) {
    case EDGE_TOP: return r.nTopKind;
    case EDGE_LEFT: return r.nLeftKind;
    case EDGE_RIGHT: return r.nRightKind;
    default: return r.nBottomKind;
  }
}

int32_t& ControlOf(CAttachData& r, int edge) {
  switch (edge) {
    case EDGE_TOP: return r.nTopCtrl;
    case EDGE_LEFT: return r.nLeftCtrl;
    case EDGE_RIGHT: return r.nRightCtrl;
    default: return r.nBottomCtrl;
  }
}

int32_t& OtherOf(CAttachData& r, int edge) {
  switch (edge) {
    case EDGE_TOP: return r.pTop;
    case EDGE_LEFT: return r.pLeft;
    case EDGE_RIGHT: return r.pRight;
    default: return r.pBottom;
  }
}

// Rectangles hold left, top, right, bottom; edges count top, left, right, bottom.
int32_t& RectEdge(AttachRect_t& rect, int edge) {
  switch (edge) {
    case EDGE_TOP: return rect.top;
    case EDGE_LEFT: return rect.left;
    case EDGE_RIGHT: return rect.right;
    default: return rect.bottom;
  }
}

int32_t RectEdgeValue(const AttachRect_t& rect, int edge) { return RectEdge(const_cast<AttachRect_t&>(rect), edge); }

int OppositeEdge(int edge) { return 3 - edge; }
bool IsVertical(int edge) { return edge == EDGE_TOP || edge == EDGE_BOTTOM; }

}  // namespace

bool CAttachForm::Attach(int32_t id, ...) {
  va_list args;
  va_start(args, id);
  const bool result = AttachList(id, args);
  va_end(args);
  return result;
}

// ATTR_END counts only in the code position, so a value of 0, such as ATTACH_FREE, does not end
// the list. An empty list succeeds here without creating a record.
bool CAttachForm::AttachList(int32_t id, va_list args) {
  std::vector<int32_t> pairs;
  for (;;) {
    const int32_t code = va_arg(args, int32_t);
    if (code == ATTR_END) break;
    pairs.push_back(code);
    pairs.push_back(va_arg(args, int32_t));
  }
  if (pairs.empty()) return true;
  return AttachPairs(id, pairs.data(), static_cast<int32_t>(pairs.size() / 2));
}

// Updates the record in place: kinds, fractions and control ids not named in this call keep their
// earlier values, while offsets start over as not given. One unknown code or missing control id
// fails the whole call, and the record is then removed, not restored, so its earlier attachments
// and rectangle go too.
bool CAttachForm::AttachPairs(int32_t id, const int32_t* pairs, int32_t pairCount) {
  const int32_t index = FindOrAddRecord(id);
  CAttachData& record = m_aRecords[index];
  AttachRect_t given{ATTACH_OFFSET_NOT_GIVEN, ATTACH_OFFSET_NOT_GIVEN, ATTACH_OFFSET_NOT_GIVEN,
                     ATTACH_OFFSET_NOT_GIVEN};
  bool failed = false;
  for (int32_t i = 0; i < pairCount; ++i) {
    const int32_t code = pairs[2 * i];
    const int32_t value = pairs[2 * i + 1];
    if (code >= ATTR_TOP_KIND && code <= ATTR_BOTTOM_KIND) {
      KindOf(record, code - ATTR_TOP_KIND) = value;
    } else if (code >= ATTR_TOP_OFFSET && code <= ATTR_BOTTOM_OFFSET) {
      RectEdge(given, code - ATTR_TOP_OFFSET) = value;
    } else if (code >= ATTR_TOP_FRACTION && code <= ATTR_BOTTOM_FRACTION) {
      RectEdge(record.rcFraction, code - ATTR_TOP_FRACTION) = value;
    } else if (code >= ATTR_TOP_CONTROL && code <= ATTR_BOTTOM_CONTROL) {
      ControlOf(record, code - ATTR_TOP_CONTROL) = value;
    } else {
      failed = true;
    }
  }
  record.rcOffset = given;
  for (int edge = EDGE_TOP; edge <= EDGE_BOTTOM; ++edge) {
    // Checked after all pairs are read, so a kind and its control id may come in either order. Id
    // 0 stands for no control, and edges that need none have theirs cleared.
    if (!RefersToControl(KindOf(record, edge))) {
      ControlOf(record, edge) = 0;
    } else if (ControlOf(record, edge) == 0) {
      failed = true;
    }
  }
  if (failed) {
    RemoveRecord(index);
    return false;
  }
  return true;
}

// Set the rectangle before Prepare if missing offsets are to be derived from it. A later Layout
// still takes the control's width and height from it.
bool CAttachForm::SetControlRect(int32_t id, const AttachRect_t& rect) {
  m_aRecords[FindOrAddRecord(id)].rcCurrent = rect;
  return true;
}

bool CAttachForm::GetControlRect(int32_t id, AttachRect_t& rect) const {
  const int32_t index = FindRecord(id);
  if (index < 0) return false;
  rect = m_aRecords[index].rcCurrent;
  return true;
}

bool CAttachForm::Detach(int32_t id) {
  const int32_t index = FindRecord(id);
  if (index >= 0) RemoveRecord(index);
  return true;
}

int32_t CAttachForm::FindRecord(int32_t id) const {
  for (int32_t i = 0; i < m_nRecords; ++i) {
    if (m_aRecords[i].nID == id) return i;
  }
  return -1;
}

int32_t CAttachForm::FindOrAddRecord(int32_t id) {
  const int32_t index = FindRecord(id);
  if (index >= 0) return index;
  CAttachData record;
  record.nID = id;
  m_aRecords.push_back(record);
  m_nRecords = static_cast<int32_t>(m_aRecords.size());
  return m_nRecords - 1;
}

void CAttachForm::RemoveRecord(int32_t index) {
  m_aRecords.erase(m_aRecords.begin() + index);
  m_nRecords = static_cast<int32_t>(m_aRecords.size());
  // Indexes found by an earlier preparation would now point at other records.
  m_bPrepared = 0;
}

// Finds the offset with which SolveEdge would reproduce the present position, so each formula here
// is the inverse of one there and the two must change together. A right edge at 180 in a form 200
// wide gets offset 20 under ATTACH_FORM; at width 300 it then lands at 280. The record indexes,
// the form size and the copy of rcOffset in rcEffOffset must be in place first.
void CAttachForm::DeriveOffsets(CAttachData& record) {
  const AttachRect_t& rc = record.rcCurrent;
  for (int edge = EDGE_TOP; edge <= EDGE_BOTTOM; ++edge) {
    if (RectEdge(record.rcOffset, edge) != ATTACH_OFFSET_NOT_GIVEN) continue;
    const int32_t kind = KindOf(record, edge);
    const int32_t f = RectEdge(record.rcFraction, edge);
    const int32_t other = OtherOf(record, edge);
    const AttachRect_t o = other >= 0 ? m_aRecords[other].rcCurrent : AttachRect_t{};
    const int32_t oWidth = Wrap(int64_t{o.right} - o.left);
    const int32_t oHeight = Wrap(int64_t{o.bottom} - o.top);
    int64_t off = 0;
    switch (kind) {
      case ATTACH_FORM:
        off = edge == EDGE_TOP     ? rc.top
              : edge == EDGE_LEFT  ? rc.left
              : edge == EDGE_RIGHT ? int64_t{m_nWidth} - rc.right
                                   : int64_t{m_nHeight} - rc.bottom;
        break;
      case ATTACH_ADJACENT:
        off = edge == EDGE_TOP     ? int64_t{rc.top} - o.bottom
              : edge == EDGE_LEFT  ? int64_t{rc.left} - o.right
              : edge == EDGE_RIGHT ? int64_t{o.left} - rc.right
                                   : int64_t{o.top} - rc.bottom;
        break;
      // Measured from the far side: a left edge at 150 in a form 200 wide gets offset 50, and
      // lands at 250 when the width becomes 300.
      case ATTACH_OPPOSITE_FORM:
        off = edge == EDGE_TOP     ? int64_t{m_nHeight} - rc.top
              : edge == EDGE_LEFT  ? int64_t{m_nWidth} - rc.left
              : edge == EDGE_RIGHT ? rc.right
                                   : rc.bottom;
        break;
      case ATTACH_ALIGNED:
        off = edge == EDGE_TOP     ? int64_t{rc.top} - o.top
              : edge == EDGE_LEFT  ? int64_t{rc.left} - o.left
              : edge == EDGE_RIGHT ? int64_t{o.right} - rc.right
                                   : int64_t{o.bottom} - rc.bottom;
        break;
      case ATTACH_FORM_FRACTION: {
        // Right and bottom fractions count from the near side, as the layout
        // does, so that the first layout keeps the edge in place.
        const int32_t part =
            IsVertical(edge) ? Fraction(f, m_nHeight, m_nFractionBaseY) : Fraction(f, m_nWidth, m_nFractionBaseX);
        // With base 100, fraction 50 of width 200 gives part 100, so a right edge at 90 gets
        // offset 10; at width 300 it lands at 150 - 10 = 140.
        off = edge == EDGE_TOP     ? int64_t{rc.top} - part
              : edge == EDGE_LEFT  ? int64_t{rc.left} - part
              : edge == EDGE_RIGHT ? int64_t{part} - rc.right
                                   : int64_t{part} - rc.bottom;
        break;
      }
      case ATTACH_CONTROL_FRACTION: {
        const int32_t part =
            IsVertical(edge) ? Fraction(f, oHeight, m_nFractionBaseY) : Fraction(f, oWidth, m_nFractionBaseX);
        // The sign is the same for all four edges, as in SolveEdge. With part 20, an edge at 100
        // gets offset 80 whichever side it is.
        off = int64_t{RectEdge(record.rcCurrent, edge)} - part;
        break;
      }
      default: continue;
    }
    RectEdge(record.rcEffOffset, edge) = Wrap(off);
  }
}

// The first loop must finish before any offset is derived, because DeriveOffsets reads the indexes
// and copied offsets it sets. Each failure leaves m_bPrepared at 0, which keeps Layout from
// running.
bool CAttachForm::Prepare() {
  m_bPrepared = 0;
  for (CAttachData& record : m_aRecords) {
    record.nFlags = 0;
    if (record.nTopKind == ATTACH_FREE && record.nBottomKind == ATTACH_FREE) record.nFlags |= ATTACH_FREE_VERTICAL;
    if (record.nLeftKind == ATTACH_FREE && record.nRightKind == ATTACH_FREE) record.nFlags |= ATTACH_FREE_HORIZONTAL;
    record.rcEffOffset = record.rcOffset;
    for (int edge = EDGE_TOP; edge <= EDGE_BOTTOM; ++edge) {
      OtherOf(record, edge) = -1;
      if (!RefersToControl(KindOf(record, edge))) continue;
      const int32_t other = FindRecord(ControlOf(record, edge));
      if (other < 0) return false;
      OtherOf(record, edge) = other;
    }
  }
  for (CAttachData& record : m_aRecords) DeriveOffsets(record);
  // The dry run fails on circular references, such as a left edge adjacent to a control whose
  // right edge is adjacent back, before any rectangle changes.
  if (!Solve(false)) return false;
  // Must be set before the call, since Layout tests it. The call is virtual, so an override in a
  // derived class runs here too.
  m_bPrepared = 1;
  Layout(m_nWidth, m_nHeight);
  return true;
}

bool CAttachForm::Layout(int32_t width, int32_t height) {
  if (!m_bPrepared) return false;
  if (m_nRecords == 0) return true;
  m_nWidth = width;
  m_nHeight = height;
  if (!Solve(true)) return false;
  for (CAttachData& record : m_aRecords) record.rcCurrent = record.rcWork;
  return true;
}

// Settles one edge if everything it depends on is settled already; false means not yet, and Solve
// tries again in a later pass. In a coordinate run the flag tells dependent edges that the value
// in rcWork is final.
bool CAttachForm::SolveEdge(CAttachData& record, int32_t edge, bool computeCoordinates) {
  const int32_t kind = KindOf(record, edge);
  const int32_t otherIndex = OtherOf(record, edge);
  const CAttachData* other = otherIndex >= 0 ? &m_aRecords[otherIndex] : nullptr;
  bool solvable = false;
  switch (kind) {
    case ATTACH_FREE: solvable = (record.nFlags & kEdgeSettled[OppositeEdge(edge)]) != 0; break;
    case ATTACH_FORM:
    case ATTACH_OPPOSITE_FORM:
    case ATTACH_FORM_FRACTION: solvable = true; break;
    // Adjacent controls face each other, so a left edge waits for the other's right edge, while an
    // aligned edge waits for the same edge.
    case ATTACH_ADJACENT: solvable = other && (other->nFlags & kEdgeSettled[OppositeEdge(edge)]) != 0; break;
    case ATTACH_ALIGNED: solvable = other && (other->nFlags & kEdgeSettled[edge]) != 0; break;
    case ATTACH_CONTROL_FRACTION: {
      const int32_t both = IsVertical(edge) ? (ATTACH_SETTLED_TOP | ATTACH_SETTLED_BOTTOM)
                                            : (ATTACH_SETTLED_LEFT | ATTACH_SETTLED_RIGHT);
      solvable = other && (other->nFlags & both) == both;
      break;
    }
    default: break;
  }
  if (!solvable) return false;
  record.nFlags |= kEdgeSettled[edge];
  if (!computeCoordinates) return true;

  AttachRect_t& work = record.rcWork;
  const int64_t off = RectEdge(record.rcEffOffset, edge);
  const int32_t f = RectEdge(record.rcFraction, edge);
  const bool vertical = IsVertical(edge);
  const int32_t formSize = vertical ? m_nHeight : m_nWidth;
  const int32_t base = vertical ? m_nFractionBaseY : m_nFractionBaseX;
  int64_t value = 0;
  switch (kind) {
    // Keeps the size the control had before this run: with the right edge settled at 280 and
    // nWidth 80, the left edge becomes 200.
    case ATTACH_FREE:
      value = edge == EDGE_TOP     ? int64_t{work.bottom} - record.nHeight
              : edge == EDGE_LEFT  ? int64_t{work.right} - record.nWidth
              : edge == EDGE_RIGHT ? int64_t{work.left} + record.nWidth
                                   : int64_t{work.top} + record.nHeight;
      break;
    case ATTACH_FORM: value = (edge == EDGE_TOP || edge == EDGE_LEFT) ? off : formSize - off; break;
    case ATTACH_OPPOSITE_FORM: value = (edge == EDGE_TOP || edge == EDGE_LEFT) ? formSize - off : off; break;
    // A positive offset opens a gap: with offset 5, a left edge facing 100 lands at 105 and a
    // right edge facing 100 at 95.
    case ATTACH_ADJACENT: {
      const int32_t facing = RectEdgeValue(other->rcWork, OppositeEdge(edge));
      value = (edge == EDGE_TOP || edge == EDGE_LEFT) ? facing + off : facing - off;
      break;
    }
    case ATTACH_ALIGNED: {
      const int32_t same = RectEdgeValue(other->rcWork, edge);
      value = (edge == EDGE_TOP || edge == EDGE_LEFT) ? same + off : same - off;
      break;
    }
    case ATTACH_FORM_FRACTION: {
      const int32_t part = Fraction(f, formSize, base);
      value = (edge == EDGE_TOP || edge == EDGE_LEFT) ? part + off : part - off;
      break;
    }
    case ATTACH_CONTROL_FRACTION: {
      // Measured from the form's origin, not from the other control's edge.
      const AttachRect_t& o = other->rcWork;
      const int32_t otherSize = vertical ? Wrap(int64_t{o.bottom} - o.top) : Wrap(int64_t{o.right} - o.left);
      value = Fraction(f, otherSize, base) + off;
      break;
    }
    default: break;
  }
  RectEdge(work, edge) = Wrap(value);
  return true;
}

// Repeats passes until every edge is settled or a pass gets nowhere. Record order changes the
// number of passes but not the result, because an edge is computed once, and only from edges
// already settled.
bool CAttachForm::Solve(bool computeCoordinates) {
  int32_t remaining = 0;
  for (CAttachData& record : m_aRecords) {
    record.rcWork = record.rcCurrent;
    record.nWidth = Wrap(int64_t{record.rcCurrent.right} - record.rcCurrent.left);
    record.nHeight = Wrap(int64_t{record.rcCurrent.bottom} - record.rcCurrent.top);
    // Keeps the free-axis flags from Prepare but drops the settled flags of the last run;
    // otherwise the dry run would leave every edge looking done and Layout would compute no
    // coordinates.
    record.nFlags &= ATTACH_FREE_VERTICAL | ATTACH_FREE_HORIZONTAL;
    // A free axis keeps its present coordinates.
    if (record.nFlags & ATTACH_FREE_VERTICAL) record.nFlags |= ATTACH_SETTLED_TOP | ATTACH_SETTLED_BOTTOM;
    if (record.nFlags & ATTACH_FREE_HORIZONTAL) record.nFlags |= ATTACH_SETTLED_LEFT | ATTACH_SETTLED_RIGHT;
    if ((record.nFlags & kAllSettled) != kAllSettled) ++remaining;
  }
  // A pass that settles nothing leaves the next one unchanged, so stopping
  // there gives the same answer as running all passes.
  for (int32_t pass = 0; pass < kMaxPasses && remaining > 0; ++pass) {
    bool progress = false;
    for (CAttachData& record : m_aRecords) {
      if ((record.nFlags & kAllSettled) == kAllSettled) continue;
      for (int edge = EDGE_TOP; edge <= EDGE_BOTTOM; ++edge) {
        if (record.nFlags & kEdgeSettled[edge]) continue;
        if (SolveEdge(record, edge, computeCoordinates)) progress = true;
      }
      if ((record.nFlags & kAllSettled) == kAllSettled) --remaining;
    }
    if (!progress) break;
  }
  return remaining == 0;
}
