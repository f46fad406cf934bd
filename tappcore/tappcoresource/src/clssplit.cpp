/*
 * Cuts a toolpath into pieces at its MOPNM text records, gathers neighbouring pieces of equal name
 * into groups, and repeats a toolpath's moves at growing offsets. Splitting moves the records
 * instead of copying them, so on success the caller's toolpath pointer becomes null and the pieces
 * own everything. Grouping starts from such a split and returns two parallel arrays, names and
 * groups, matched by index and released together by ClsFreeGroups. Repeating clones records into a
 * separate ring and links that ring into the toolpath only once every pass has succeeded.
 */
#include "clssplit.h"

#include <string_view>

#include "alloc.h"
#include "array.h"
#include "clsjoin.h"
#include "clsquery.h"
#include "clsread.h"
#include "clstransform.h"
#include "error.h"
#include "ustr.h"

namespace {

// Colour codes that mark the three entry moves of a repeated pass; AppendPass uses them in the
// order 100, 98, 101.
constexpr int32_t CODE_TRANSFER = 100;
constexpr int32_t CODE_ENGAGE = 98;
constexpr int32_t CODE_CUT = 101;

// The keyword must match exactly, including case; the type is tested first because the payload is
// read as CLSTEXT_t only for text records.
bool IsMopName(const CLSToolOp_t* record) {
  return record->type == CLS_TEXT && record->payload != nullptr &&
         std::u16string_view(ClsPayload<CLSTEXT_t>(record)->keyword) == u"MOPNM";
}

bool HasMopName(const CLS_t* toolpath) { return ClsFindForward(toolpath, toolpath->records, IsMopName) != nullptr; }

// Destroys the toolpaths as well as the array, so it must not be used once a piece has been handed
// to another owner.
void FreePieces(PTRARRAY_t* pieces) {
  for (int32_t i = 0; i < PtrArrayGetCount(pieces); ++i) {
    auto* piece = static_cast<CLS_t*>(pieces->items[i]);
    (void)ClsDestroy(&piece);  // the address is valid
  }
  PtrArrayFree(pieces);
}

// Moves the source's records into pieces opened at each MOPNM record.
int32_t MovePieces(CLS_t* source, PTRARRAY_t* pieces) {
  // Stays null until the first MOPNM record has opened a piece.
  CLS_t* open = nullptr;
  while (source->records != nullptr) {
    CLSToolOp_t* record = source->records;
    if (IsMopName(record)) {
      CLS_t* piece = nullptr;
      ERR_PASS(ClsCreate(&piece));
      // The array owns the piece from here on; if the append fails, the piece is still local and
      // has to be destroyed here.
      const int32_t result = PtrArrayAppend(piece, pieces);
      if (result < 0) {
        (void)ClsDestroy(&piece);  // the address is valid
        ERR_RETURN(result);
      }
      open = piece;
    }
    // The record itself changes rings, so it must leave the source before it is appended. This
    // also advances the loop, which always takes the head.
    BsListRemove(record, &source->records);
    if (open != nullptr) {
      BsListAppend(record, &open->records);
    } else {
      // Records ahead of the first MOPNM belong to no piece and are dropped: X, MOPNM, Y gives one
      // piece holding MOPNM, Y.
      ClsFreeRecord(&record);
    }
  }
  return 0;
}

// The result is never a null literal, and it may point into the piece's own record, so it is valid
// only as long as that record; AppendGroup stores a copy.
const char16_t* PieceName(const CLS_t* piece) {
  const CLSToolOp_t* first = piece->records;
  return first != nullptr && IsMopName(first) ? ClsPayload<CLSTEXT_t>(first)->params : u"";
}

char16_t* CopyName(const char16_t* text) {
  const size_t length = UStrLength(text);
  auto* copy = static_cast<char16_t*>(AllocBytes((length + 1) * sizeof(char16_t)));
  if (copy != nullptr) {
    // The bound includes the terminator: a name of 2 characters allocates and copies 3 units.
    for (size_t i = 0; i <= length; ++i) copy[i] = text[i];
  }
  return copy;
}

// Opens a new group with the piece as its first content. On failure the piece still belongs to the
// caller, while a name already appended stays in the names array and is freed with it.
int32_t AppendGroup(CLS_t* piece, PTRARRAY_t* names, PTRARRAY_t* groups) {
  char16_t* name = CopyName(PieceName(piece));
  if (name == nullptr) ERR_RETURN(-7);
  int32_t result = PtrArrayAppend(name, names);
  if (result < 0) {
    AllocFree(name);
    ERR_RETURN(result);
  }
  result = PtrArrayAppend(piece, groups);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

}  // namespace

// Only the types listed below move; others are cloned unchanged. The clone is not linked into a
// ring here, which is left to the caller.
int32_t ClsCopyRecordShifted(const CLSToolOp_t* record, const POINT3_t& shift, CLS_t* toolpath, CLSToolOp_t** out) {
  if (record == nullptr || out == nullptr) ERR_RETURN(-2);
  ERR_PASS(ClsCloneRecord(record, toolpath, out));
  CLSToolOp_t* copy = *out;
  if (copy->payload == nullptr) return 0;
  if (copy->type == CLS_GOTO || copy->type == CLS_GOTOAXIS || copy->type == CLS_CIRCLE || copy->type == CLS_HPARMS ||
      copy->type == CLS_SPARMS) {
    // Relies on the payloads of these five types beginning with their point; only that leading
    // point is shifted.
    auto* point = static_cast<POINT3_t*>(copy->payload);
    *point = MathAdd(*point, shift);
  } else if (copy->type == CLS_CYCLE) {
    // A cycle carries its moves in a nested toolpath, which is translated as a whole.
    const int32_t result = ClsTranslate(ClsPayload<CLSCYCLE_t>(copy)->motion, &shift);
    if (result < 0) {
      ClsFreeRecord(out);
      ERR_RETURN(result);
    }
  }
  return 0;
}

int32_t ClsListAppendColor(int32_t code, CLS_t* toolpath, CLSToolOp_t** list) {
  if (list == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* marker = nullptr;
  ERR_PASS(ClsAllocRecord(CLS_COLOR, toolpath, &marker));
  ClsRecordSetColorCode(marker, code);
  // The marker is allocated for the toolpath but linked into the separate list.
  BsListAppend(marker, list);
  return 0;
}

namespace {

// One shifted pass over first..last into list; a first GOTO is entered by
// TRANSFER, ENGAGE and CUT onto its shifted point.
int32_t AppendPass(const CLSToolOp_t* first, const CLSToolOp_t* last, const POINT3_t& shift, CLS_t* toolpath,
                   CLSToolOp_t** list) {
  const bool entered = first->type == CLS_GOTO || first->type == CLS_GOTOAXIS;
  for (const CLSToolOp_t* record = first;; record = BsListNext(record)) {
    // A first GOTO is copied three times at the same shifted point, giving colour 100, point,
    // colour 98, point, colour 101, point. Later records are copied once without a colour.
    const int32_t moves = record == first && entered ? 3 : 1;
    for (int32_t m = 0; m < moves; ++m) {
      if (moves == 3)
        ERR_PASS(ClsListAppendColor(m == 0 ? CODE_TRANSFER : (m == 1 ? CODE_ENGAGE : CODE_CUT), toolpath, list));
      CLSToolOp_t* copy = nullptr;
      ERR_PASS(ClsCopyRecordShifted(record, shift, toolpath, &copy));
      BsListAppend(copy, list);
    }
    // Tested after copying, so last is included and first == last still gives one pass. This is
    // the only normal exit: last must be reachable from first.
    if (record == last) return 0;
  }
}

}  // namespace

int32_t ClsSplitAtMopNames(CLS_t** toolpath, PTRARRAY_t** pieces) {
  if (toolpath == nullptr || pieces == nullptr) ERR_RETURN(-2);
  *pieces = nullptr;
  if (*toolpath == nullptr) ERR_RETURN(-9);
  PTRARRAY_t* array = nullptr;
  ERR_PASS(PtrArrayCreate(10, 10, &array));
  // Checked beforehand because MovePieces would otherwise free every record for want of an open
  // piece.
  if (!HasMopName(*toolpath)) {
    // Nothing to split at: the toolpath is the only piece, records and header kept.
    const int32_t result = PtrArrayAppend(*toolpath, array);
    if (result < 0) {
      PtrArrayFree(array);
      ERR_RETURN(result);
    }
    *toolpath = nullptr;
    *pieces = array;
    return 0;
  }
  const int32_t result = MovePieces(*toolpath, array);
  if (result < 0) {
    FreePieces(array);
    ERR_RETURN(result);
  }
  (void)ClsSetPieceHeaders(*toolpath, array);  // both are valid: it cannot fail
  (void)ClsDestroy(toolpath);                  // every record has moved; the address is valid
  *pieces = array;
  return 0;
}

int32_t ClsGroupByMopName(CLS_t** toolpath, PTRARRAY_t** names, PTRARRAY_t** groups) {
  if (names == nullptr || groups == nullptr) ERR_RETURN(-2);
  *names = nullptr;
  *groups = nullptr;
  PTRARRAY_t* pieces = nullptr;
  ERR_PASS(ClsSplitAtMopNames(toolpath, &pieces));
  const int32_t count = PtrArrayGetCount(pieces);
  int32_t result = PtrArrayCreate(count > 0 ? count : 1, 1, names);
  if (result >= 0) result = PtrArrayCreate(count > 0 ? count : 1, 1, groups);
  int32_t i = 0;
  for (; i < count && result >= 0; ++i) {
    auto* piece = static_cast<CLS_t*>(pieces->items[i]);
    // Only the latest group is compared, so equal names merge only when adjacent: A, A, B, A gives
    // the groups A, B, A.
    const int32_t groupCount = PtrArrayGetCount(*groups);
    CLS_t* group = groupCount > 0 ? static_cast<CLS_t*>((*groups)->items[groupCount - 1]) : nullptr;
    if (group != nullptr && UStrCmp(static_cast<char16_t*>((*names)->items[groupCount - 1]), PieceName(piece)) == 0) {
      result = ClsAppendCls(nullptr, piece, group);
      (void)ClsDestroy(&piece);  // merged into its group
    } else {
      result = AppendGroup(piece, *names, *groups);
      // After a failure the loop still increments i, so this piece must be destroyed here; the
      // clean-up loop below starts at the next one.
      if (result < 0) (void)ClsDestroy(&piece);  // not handed to a group
    }
  }
  for (; i < count; ++i) {
    auto* piece = static_cast<CLS_t*>(pieces->items[i]);
    (void)ClsDestroy(&piece);  // the grouping failed before this piece
  }
  // Frees the array alone, since each piece has by now been merged, handed to a group or
  // destroyed.
  PtrArrayFree(pieces);
  if (result < 0) {
    ClsFreeGroups(names, groups);
    ERR_RETURN(result);
  }
  return 0;
}

void ClsFreeGroups(PTRARRAY_t** names, PTRARRAY_t** groups) {
  if (names != nullptr && *names != nullptr) {
    for (int32_t i = 0; i < PtrArrayGetCount(*names); ++i) AllocFree((*names)->items[i]);
    PtrArrayFree(*names);
    *names = nullptr;
  }
  if (groups != nullptr && *groups != nullptr) {
    // The groups are toolpaths themselves, so their records go with them, whereas the names are
    // plain allocations.
    FreePieces(*groups);
    *groups = nullptr;
  }
}

int32_t ClsRepeatWithOffset(int32_t count, const POINT3_t* offset, CLS_t* toolpath) {
  if (toolpath == nullptr || count <= 0) return 0;
  if (offset == nullptr) ERR_RETURN(-2);
  // Both ends are fixed before copying, so each pass repeats the original moves and not earlier
  // copies.
  CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (first == nullptr || last == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* copies = nullptr;
  for (int32_t k = 1; k <= count; ++k) {
    // Scaled from the original position, not accumulated: offset z -2 with count 3 gives passes at
    // -2, -4 and -6 besides the original.
    const POINT3_t shift{offset->x * k, offset->y * k, offset->z * k};
    const int32_t result = AppendPass(first, last, shift, toolpath, &copies);
    if (result < 0) {
      // Nothing has been linked into the toolpath yet, so freeing the ring leaves its records as
      // they were.
      ClsFreeRing(&copies);
      ERR_RETURN(result);
    }
  }
  // The copies go between the last position and the tail.
  CLSToolOp_t* after = last;
  BsListInsertListAfter(copies, &after);
  return 0;
}
