/*
 * Creates, re-sets, copies, compares and frees lathe insert records, and works out their nose
 * offsets. TToolCreate goes through TToolInit, which like TToolSet packs its arguments into
 * TurnParams and calls SetAndBuild, where the outline is rebuilt and a new id given. A record owns
 * its outline and polyline, so the code that replaces, copies or frees a record deals with both
 * traces. Shape parameters written directly into a record leave its outline out of date.
 */
#include "ttool.h"

#include <algorithm>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "toolnodes.h"
#include "tracemeasure.h"
#include "ttoolgeometry.h"
#include "uid.h"
#include "ustr.h"

namespace {

constexpr double kNoNose = 1e-14;

// The parameters of TToolInit and TToolSet.
struct TurnParams {
  // TToolInit and TToolSet fill this struct by position. Twelve neighbouring members are doubles,
  // so a changed order here would still compile and put values into the wrong fields.
  const char16_t* name;
  double noseRadius, icSize, thickness, grooveDepth, grooveWidth, length, width, threadHeight, frontAngle, insertAngle,
      rotation, holderAngle;
  int32_t orientation, referenceSide, insertCode;
};

// Writes only the name and the shape parameters; the texts, number, registers and other fields
// keep what the copy took over from the tool.
void Apply(const TurnParams& p, TURNTOOL_t* work) {
  UStrCopyField(work->name, TTOOL_NAME_LEN, p.name);
  work->noseRadius = p.noseRadius;
  work->icSize = p.icSize;
  work->thickness = p.thickness;
  work->grooveDepth = p.grooveDepth;
  work->grooveWidth = p.grooveWidth;
  work->length = p.length;
  work->width = p.width;
  work->threadHeight = p.threadHeight;
  work->frontAngle = p.frontAngle;
  work->insertAngle = p.insertAngle;
  work->rotation = p.rotation;
  work->holderAngle = p.holderAngle;
  work->orientation = p.orientation;
  work->referenceSide = p.referenceSide;
  work->insertCode = p.insertCode;
}

// Stores the parameters into a copy of the tool, builds the copy's outline
// and only then replaces the tool (and its old traces) by it.
int32_t SetAndBuild(const TurnParams& p, TURNTOOL_t* tool) {
  double tolerance = 0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  TURNTOOL_t work = *tool;
  // The copy starts with the tool's own trace pointers. They are cleared so that the old traces
  // belong to the tool alone until the new geometry is ready.
  work.outline = nullptr;
  work.polyline = nullptr;
  Apply(p, &work);
  ERR_PASS(TToolBuildGeometry(tolerance, &work));
  // The old traces must go before the assignment below, which overwrites the only pointers to
  // them. A failure returns before this point, with the tool untouched.
  RingFree(&tool->outline);
  RingFree(&tool->polyline);
  *tool = work;
  // The assignment brought back the old id, so the new one is set after it; a failed build uses up
  // no id.
  tool->id = UidGetNext();
  return 0;
}

// Relies on the codes 43 to 48 being consecutive.
bool IsGrooveOrRectangle(int32_t code) { return code >= TTOOL_GROOVE && code <= TTOOL_PLAIN_RECTANGLE; }

// Codes 43 to 48: the offset by referenceSide and mode.
POINT3_t OffsetBySide(int32_t mode, int32_t side, double r) {
  // Indexed by side first, then mode. Side 2, mode 1 and a radius of 0.4 select {1, -1} and give
  // (0.4, 0, -0.4); side 1 moves along one axis only, as in mode 2 with (0, 0, -0.4).
  static constexpr double kSigns[3][3][2] = {
      // mode 0       mode 1      mode 2      (x, z signs)
      {{-1, -1}, {1, 1}, {1, -1}},   // side 0
      {{-1, 0}, {1, 0}, {0, -1}},    // side 1
      {{-1, 1}, {1, -1}, {-1, -1}},  // side 2
  };
  if (side < 0 || side > 2 || mode < 0 || mode > 2) return {0, 0, 0};
  return {kSigns[side][mode][0] * r, 0, kSigns[side][mode][1] * r};
}

// The other codes: the offset by orientation and mode.
POINT3_t OffsetByOrientation(int32_t mode, int32_t orientation, double r) {
  // Mode 0 knows only orientations 0 and 1, mode 1 only 2 and 3, and mode 2 ignores the
  // orientation. With a radius of 0.8, mode 1 and orientation 3 give (0.8, 0, 0.8), while mode 0
  // and orientation 3 fall through to the zero vector.
  if (mode == 0 && orientation == 0) return {-r, 0, -r};
  if (mode == 0 && orientation == 1) return {-r, 0, r};
  if (mode == 1 && orientation == 2) return {r, 0, -r};
  if (mode == 1 && orientation == 3) return {r, 0, r};
  if (mode == 2) return {-r, 0, -r};
  return {0, 0, 0};
}

}  // namespace

int32_t TToolInit(const char16_t* name, double noseRadius, double icSize, double thickness, double grooveDepth,
                  double grooveWidth, double length, double width, double threadHeight, double frontAngle,
                  double insertAngle, double rotation, double holderAngle, int32_t orientation, int32_t referenceSide,
                  int32_t insertCode, TURNTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TurnParams p{name,        noseRadius,  icSize,        thickness,  grooveDepth, grooveWidth,
                     length,      width,       threadHeight,  frontAngle, insertAngle, rotation,
                     holderAngle, orientation, referenceSide, insertCode};
  // SetAndBuild frees the traces the record already points to, so the record must be zeroed
  // beforehand; uninitialised pointers would be handed to RingFree.
  ERR_PASS(SetAndBuild(p, tool));
  return 0;
}

int32_t TToolCreate(const char16_t* name, double noseRadius, double icSize, double thickness, double grooveDepth,
                    double grooveWidth, double length, double width, double threadHeight, double frontAngle,
                    double insertAngle, double rotation, double holderAngle, int32_t orientation, int32_t referenceSide,
                    int32_t insertCode, TURNTOOL_t** tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* record = static_cast<TURNTOOL_t*>(AllocZeroed(1, sizeof(TURNTOOL_t)));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t status =
      TToolInit(name, noseRadius, icSize, thickness, grooveDepth, grooveWidth, length, width, threadHeight, frontAngle,
                insertAngle, rotation, holderAngle, orientation, referenceSide, insertCode, record);
  // A failed TToolInit leaves the zeroed record as it was, so TToolFree finds no traces and
  // releases just the record.
  if (status < 0) {
    TToolFree(&record);
    ERR_PASS(status);
  }
  *tool = record;
  return 0;
}

int32_t TToolSet(const char16_t* name, double noseRadius, double icSize, double thickness, double grooveDepth,
                 double grooveWidth, double length, double width, double threadHeight, double frontAngle,
                 double insertAngle, double rotation, double holderAngle, int32_t orientation, int32_t referenceSide,
                 int32_t insertCode, TURNTOOL_t** tool) {
  if (tool == nullptr || *tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TurnParams p{name,        noseRadius,  icSize,        thickness,  grooveDepth, grooveWidth,
                     length,      width,       threadHeight,  frontAngle, insertAngle, rotation,
                     holderAngle, orientation, referenceSide, insertCode};
  // Same path as TToolInit, but here the record usually has traces, which are replaced once the
  // new ones are built.
  ERR_PASS(SetAndBuild(p, *tool));
  return 0;
}

int32_t TToolCopy(const TURNTOOL_t* source, TURNTOOL_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* outline = nullptr;
  TRACE_t* polyline = nullptr;
  int32_t status = 0;
  // Both traces are copied into locals first, so that a failure leaves the destination unchanged.
  // A missing trace is no error and stays null in the copy.
  if (source->outline != nullptr) status = TraceCopy(source->outline, &outline);
  if (status >= 0 && source->polyline != nullptr) status = TraceCopy(source->polyline, &polyline);
  if (status < 0) {
    // The polyline is copied last, so the outline is the only finished copy that can need freeing
    // here.
    RingFree(&outline);
    ERR_PASS(status);
  }
  *destination = *source;
  // The assignment above also copied the source's trace pointers. They must be replaced, or both
  // records would own and later free the same traces.
  destination->outline = outline;
  destination->polyline = polyline;
  destination->id = UidGetNext();
  return 0;
}

int32_t TToolFree(TURNTOOL_t** tool) {
  if (tool == nullptr || *tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The traces go first, because their pointers are stored in the record itself.
  RingFree(&(*tool)->outline);
  RingFree(&(*tool)->polyline);
  AllocFree(*tool);
  *tool = nullptr;
  return 0;
}

int32_t TToolListFree(TURNTOOLNODE_t** list) {
  // TToolFree reports a node without a tool; the walk goes on.
  return ToolNodesFree(&TURNTOOLNODE_t::tool, TToolFree, list);
}

int32_t TToolListGetMaxId(const TURNTOOLNODE_t* list) {
  return ToolNodesMaxId(list, &TURNTOOLNODE_t::tool, [](const TURNTOOL_t* t) { return t->id; });
}

int32_t TToolIsEqual(const TURNTOOL_t* a, const TURNTOOL_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  // The comparison has no tolerance: values that differ only by rounding, such as 0.1 + 0.2 and
  // 0.3, make the tools unequal.
  const bool equal = a->noseRadius == b->noseRadius && a->icSize == b->icSize && a->thickness == b->thickness &&
                     a->grooveDepth == b->grooveDepth && a->grooveWidth == b->grooveWidth && a->length == b->length &&
                     a->width == b->width && a->threadHeight == b->threadHeight && a->frontAngle == b->frontAngle &&
                     a->insertAngle == b->insertAngle && a->rotation == b->rotation &&
                     a->holderAngle == b->holderAngle && a->orientation == b->orientation &&
                     a->referenceSide == b->referenceSide && a->insertCode == b->insertCode;
  return equal ? 1 : 0;
}

int32_t TToolIsEqualFull(const TURNTOOL_t* a, const TURNTOOL_t* b) {
  if (TToolIsEqual(a, b) == 0) return 0;
  // The ids are left out, so the new id that TToolCopy gives does not make a copy differ from its
  // source. The text, comment and notes are not compared either.
  const bool equal = UStrCmp(a->name, b->name) == 0 && a->number == b->number && a->customCode == b->customCode &&
                     a->adjustRegister == b->adjustRegister && a->cutcomRegister == b->cutcomRegister;
  return equal ? 1 : 0;
}

int32_t TToolFeedBlockIsEqual(const FEEDPARAMS_t* a, const FEEDPARAMS_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  const bool equal = a->spindleSpeed == b->spindleSpeed && a->plungeFeed == b->plungeFeed &&
                     a->approachFeed == b->approachFeed && a->engageFeed == b->engageFeed && a->cutFeed == b->cutFeed &&
                     a->retractFeed == b->retractFeed && a->departFeed == b->departFeed &&
                     a->transferFeed == b->transferFeed && a->transferAtRapid == b->transferAtRapid &&
                     a->cssFlag == b->cssFlag && a->perRevFlag == b->perRevFlag && a->spindleCcw == b->spindleCcw;
  return equal ? 1 : 0;
}

int32_t TToolIsGroove(const TURNTOOL_t* tool) {
  if (tool == nullptr) return 0;
  // Stops at 47, unlike IsGrooveOrRectangle, which also takes in the plain rectangle, 48.
  return tool->insertCode >= TTOOL_GROOVE && tool->insertCode <= TTOOL_FULL_RADIUS_ALT ? 1 : 0;
}

int32_t TToolIsPlainRectangle(const TURNTOOL_t* tool) {
  return tool != nullptr && tool->insertCode == TTOOL_PLAIN_RECTANGLE ? 1 : 0;
}

int32_t TToolIsPointedBar(const TURNTOOL_t* tool) {
  if (tool == nullptr) return 0;
  return tool->insertCode == TTOOL_POINTED_BAR || tool->insertCode == TTOOL_POINTED_BAR2 ? 1 : 0;
}

int32_t TToolCodeIsNot44Or47(const TURNTOOL_t* tool) {
  if (tool == nullptr) return 0;
  const int32_t code = tool->insertCode;
  // A null tool has already given 0, so a result of 0 does not by itself mean code 44 or 47.
  return code != TTOOL_ANGLED_GROOVE && code != TTOOL_FULL_RADIUS_ALT ? 1 : 0;
}

int32_t TToolGetNoseOffset(int32_t mode, const TURNTOOL_t* tool, POINT3_t* offset) {
  if (tool == nullptr || offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *offset = {0, 0, 0};
  const double r = tool->noseRadius;
  // The pointed bars, 41 and 42, must be sorted out here, since they would otherwise be given an
  // offset by orientation. The offset is already zero at this point.
  if (r <= kNoNose || TToolIsPointedBar(tool)) return 0;
  *offset = IsGrooveOrRectangle(tool->insertCode) ? OffsetBySide(mode, tool->referenceSide, r)
                                                  : OffsetByOrientation(mode, tool->orientation, r);
  return 0;
}

int32_t TToolPickLargestLoop(TRACELISTNODE_t** list, TRACE_t** trace) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* largest = nullptr;
  double largestArea = 0;
  const int32_t status = TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    // Returning 0 moves on to the next node, so open and missing traces are passed over without an
    // error.
    if (node->trace == nullptr || !TraceIsClosedXY(node->trace)) return 0;
    double area = 0;
    ERR_PASS(TraceArea(node->trace, &area));
    // The null test lets the first closed trace in whatever its area. After that only a strictly
    // larger one wins: areas 4, 9, 9 pick the second trace.
    if (largest == nullptr || area > largestArea) {
      largest = node;
      largestArea = area;
    }
    return 0;
  });
  if (status >= 0 && largest != nullptr && trace != nullptr) {
    *trace = largest->trace;
    // Takes the trace away from its node, so that freeing the list below does not free what the
    // caller now owns. With a null trace argument the loop stays in the list and is freed with it.
    largest->trace = nullptr;
  }
  TraceListFree(list);
  // The status is passed on only after the list is freed, so the caller's list is used up on
  // failure too.
  ERR_PASS(status);
  if (largest == nullptr) ERR_RETURN(ERR_FAILED);
  return 0;
}
