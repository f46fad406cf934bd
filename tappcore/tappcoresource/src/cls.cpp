#include "cls.h"

#include <cstring>

#include "alloc.h"
#include "clsmopinfo.h"
#include "error.h"
#include "uid.h"

namespace {

constexpr int32_t CLS_ARCHIVE_VERSION = 5;

}  // namespace

size_t ClsPayloadSize(int32_t type) {
  switch (type) {
    case CLS_FEDRAT:
    case CLS_FEDSET: return sizeof(CLSFEDRAT_t);
    case CLS_GOTO: return sizeof(CLSGOTO_t);
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: return sizeof(CLSCIRCLE_t);
    case CLS_PAINT: return sizeof(CLSPAINT_t);
    case CLS_TEXT: return sizeof(CLSTEXT_t);
    case CLS_CYCLE: return sizeof(CLSCYCLE_t);
    case CLS_ROTATE: return sizeof(CLSROTATE_t);
    case CLS_GOTOAXIS: return sizeof(CLSGOTOAXIS_t);
    case CLS_HELIX:
    case CLS_SPIRAL: return sizeof(CLSHELIX_t);
    case CLS_ROTABL:
    case CLS_RESERVED16: return sizeof(CLSROTABL_t);
    case CLS_STKBOX: return sizeof(CLSSTKBOX_t);
    case CLS_TLCHPT: return sizeof(CLSTLCHPT_t);
    case CLS_DWELL: return sizeof(CLSDWELL_t);
    case CLS_THREAD: return sizeof(CLSTHREAD_t);
    case CLS_ROTAXIS: return sizeof(CLSROTAXIS_t);
    case CLS_GOTO5AX: return sizeof(CLSGOTO5AX_t);
    case CLS_EXTRUSION: return sizeof(CLSEXTRUSION_t);
    case CLS_FEEDCHANGE: return sizeof(CLSFEEDCHANGE_t);
    default: return 0;
  }
}

namespace {

// Every node is allocated with room behind it for a payload of up to this
// many bytes (a GOTO's): the common records then take one allocation, and a
// walk over them reads node and point from the same cache lines.
constexpr size_t kInlinePayloadBytes = sizeof(CLSGOTO_t);
constexpr size_t kNodeBlockBytes = sizeof(CLSToolOp_t) + kInlinePayloadBytes;
static_assert(sizeof(CLSToolOp_t) % alignof(CLSGOTO_t) == 0, "the inline payload must be aligned");
static_assert(sizeof(CLSToolOp_t) == sizeof(BSNODE_t) + 2 * sizeof(int32_t) + sizeof(void*),
              "a record node holds no padding");

void* InlinePayload(CLSToolOp_t* node) { return reinterpret_cast<char*>(node) + sizeof(CLSToolOp_t); }

bool FitsInline(size_t payloadSize) { return payloadSize > 0 && payloadSize <= kInlinePayloadBytes; }

// Frees a payload block unless it is the node's own inline one.
void FreePayloadBlock(CLSToolOp_t* node) {
  if (node->payload != InlinePayload(node)) AllocFree(node->payload);
  node->payload = nullptr;
}

// Frees what the node owns by its type: a CYCLE's expanded motion and block,
// a MOP-info object, any other payload block. The slot becomes null, except
// that a COLOR code stays when keepColorCode is set.
void ReleasePayload(CLSToolOp_t* node, bool keepColorCode) {
  if (node->type == CLS_COLOR) {
    if (!keepColorCode) node->payload = nullptr;
    return;
  }
  if (node->type == CLS_CYCLE && node->payload != nullptr) {
    ClsDestroy(&ClsPayload<CLSCYCLE_t>(node)->motion);
  }
  if (node->type == CLS_MOPINFO) {
    auto* info = ClsPayload<MOPINFO_t>(node);
    MopInfoFree(&info);
  } else if (ClsPayloadSize(node->type) > 0) {
    FreePayloadBlock(node);
  }
  node->payload = nullptr;
}

// Moves a record from the record ring to the end of the free ring as it is.
void MoveToFreeRing(CLSToolOp_t* node, CLS_t* toolpath) {
  BsListRemove(node, &toolpath->records);
  BsListAppend(node, &toolpath->freeRing);
}

// Returns a node just taken by ClsAllocRecord: to the front of the free ring,
// where it came from, or to the heap when there is no toolpath.
void GiveBackNode(CLSToolOp_t* node, CLS_t* toolpath) {
  ReleasePayload(node, false);
  node->type = CLS_SPARE;
  if (toolpath == nullptr) {
    AllocFree(node);
    return;
  }
  BsListPrepend(node, &toolpath->freeRing);
}

CLSToolOp_t* LastRecord(const CLS_t* toolpath) {
  return toolpath->records == nullptr ? nullptr : BsListPrev(toolpath->records);
}

// Takes the header fields that a copy into an existing toolpath receives.
void CopyNameFrameAndTool(const CLS_t* src, CLS_t* dst) {
  std::memcpy(dst->name, src->name, sizeof(dst->name));
  dst->msys = src->msys;
  std::memcpy(dst->toolName, src->toolName, sizeof(dst->toolName) - sizeof(char16_t));
  dst->toolName[CLS_TOOLNAME_SIZE - 1] = 0;
  dst->toolRadius = src->toolRadius;
  dst->cornerRadius = src->cornerRadius;
  dst->toolLength = src->toolLength;
  dst->taperAngle = src->taperAngle;
  dst->tipAngle = src->tipAngle;
  dst->extraToolValue = src->extraToolValue;
}

// Appends a copy of every record of src, in ring order, to dst.
int32_t CopyRecords(const CLS_t* src, CLS_t* dst) {
  const CLSToolOp_t* record = src->records;
  if (record == nullptr) return 0;
  do {
    CLSToolOp_t* copy = nullptr;
    ERR_PASS(ClsCloneRecord(record, dst, &copy));
    BsListAppend(copy, &dst->records);
    record = BsListNext(record);
  } while (record != src->records);
  return 0;
}

}  // namespace

int32_t ClsCreate(CLS_t** toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*toolpath != nullptr) return ClsClear(*toolpath);
  auto* created = static_cast<CLS_t*>(AllocZeroed(1, sizeof(CLS_t)));
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  created->id = UidGetNext();
  *toolpath = created;
  return 0;
}

int32_t ClsClear(CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  CLSToolOp_t* node = nullptr;
  while (toolpath->records != nullptr) {
    BsListPopFirst(&toolpath->records, &node);
    ReleasePayload(node, false);
    *node = CLSToolOp_t{};
    BsListAppend(node, &toolpath->freeRing);
  }
  toolpath->id = UidGetNext();
  return 0;
}

int32_t ClsDestroy(CLS_t** toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*toolpath == nullptr) return 0;
  ClsFreeRing(&(*toolpath)->records);
  ClsFreeRing(&(*toolpath)->freeRing);
  AllocFree(*toolpath);
  *toolpath = nullptr;
  return 0;
}

void ClsFreeRing(CLSToolOp_t** ring) {
  if (ring == nullptr) return;
  CLSToolOp_t* node = nullptr;
  while (*ring != nullptr) {
    BsListPopFirst(ring, &node);
    ReleasePayload(node, false);
    AllocFree(node);
  }
}

namespace {

// Bytes of a text payload block that ends after the terminator of params
// (cut to its field).
size_t SizedTextBytes(const char16_t* params) {
  size_t length = 0;
  while (params != nullptr && length < CLS_PARAMS_SIZE - 1 && params[length] != 0) ++length;
  return offsetof(CLSTEXT_t, params) + (length + 1) * sizeof(char16_t);
}

// A zero-filled text block of that size holding keyword and params.
CLSTEXT_t* SizedText(const char16_t* keyword, const char16_t* params) {
  const size_t bytes = SizedTextBytes(params);
  auto* text = static_cast<CLSTEXT_t*>(AllocZeroed(1, bytes));
  if (text == nullptr) return nullptr;
  ClsCopyText(text->keyword, keyword);
  const size_t length = bytes / sizeof(char16_t) - offsetof(CLSTEXT_t, params) / sizeof(char16_t) - 1;
  if (length > 0) std::memcpy(text->params, params, length * sizeof(char16_t));
  return text;
}

// A lone node of the type around payload (owned from then on), or around a
// zero-filled inline payload of inlineBytes when payload is null; see
// ClsAllocRecord.
int32_t AllocNode(int32_t type, void* payload, size_t inlineBytes, CLS_t* toolpath, CLSToolOp_t** out) {
  CLSToolOp_t* node = nullptr;
  if (toolpath != nullptr && toolpath->freeRing != nullptr) {
    BsListPopFirst(&toolpath->freeRing, &node);
    // A spare from a discarded range still owns its old payload.
    ReleasePayload(node, false);
  } else {
    node = static_cast<CLSToolOp_t*>(AllocBytes(kNodeBlockBytes));
    if (node == nullptr) {
      AllocFree(payload);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    *node = CLSToolOp_t{};
  }
  if (inlineBytes > 0) {
    payload = InlinePayload(node);
    std::memset(payload, 0, inlineBytes);
  }
  node->next = node;
  node->prev = node;
  node->type = type;
  node->payload = payload;
  // A reused node starts clean too: a stale flag would hide events or mark a
  // split point that is none.
  node->flags = 0;
  *out = node;
  return 0;
}

}  // namespace

size_t ClsRecordPayloadSize(const CLSToolOp_t* record) {
  if (record == nullptr || record->payload == nullptr) return 0;
  if (record->type == CLS_TEXT) return SizedTextBytes(ClsPayload<CLSTEXT_t>(record)->params);
  return ClsPayloadSize(record->type);
}

int32_t ClsAllocRecord(int32_t type, CLS_t* toolpath, CLSToolOp_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The payload comes first, so that a failure leaves the free ring as it was.
  void* payload = nullptr;
  const size_t payloadSize = ClsPayloadSize(type);
  if (FitsInline(payloadSize)) {
    ERR_PASS(AllocNode(type, nullptr, payloadSize, toolpath, out));
    return 0;
  }
  if (payloadSize > 0) {
    payload = AllocZeroed(1, payloadSize);
    if (payload == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  ERR_PASS(AllocNode(type, payload, 0, toolpath, out));
  return 0;
}

int32_t ClsAllocTextRecord(const char16_t* keyword, const char16_t* params, CLS_t* toolpath, CLSToolOp_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSTEXT_t* text = SizedText(keyword, params);
  if (text == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(AllocNode(CLS_TEXT, text, 0, toolpath, out));
  return 0;
}

int32_t ClsTextRecordSetParams(CLSToolOp_t* record, const char16_t* params) {
  if (record == nullptr || record->type != CLS_TEXT) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* old = ClsPayload<CLSTEXT_t>(record);
  CLSTEXT_t* text = SizedText(old != nullptr ? old->keyword : u"", params);
  if (text == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  FreePayloadBlock(record);
  record->payload = text;
  return 0;
}

void ClsReleaseRecordPayload(CLSToolOp_t* record) {
  if (record != nullptr) ReleasePayload(record, false);
}

void ClsFreeRecord(CLSToolOp_t** record) {
  if (record == nullptr || *record == nullptr) return;
  ReleasePayload(*record, false);
  AllocFree(*record);
  *record = nullptr;
}

void ClsFreeRecordShallow(CLSToolOp_t** record) {
  if (record == nullptr || *record == nullptr) return;
  // Detach the expanded motion first so that the release leaves it alive.
  if ((*record)->type == CLS_CYCLE && (*record)->payload != nullptr) {
    ClsPayload<CLSCYCLE_t>(*record)->motion = nullptr;
  }
  ClsFreeRecord(record);
}

int32_t ClsRecycleRecord(CLS_t* toolpath, CLSToolOp_t** node) {
  if (toolpath == nullptr || node == nullptr || *node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* spare = *node;
  ReleasePayload(spare, true);
  spare->type = CLS_SPARE;
  BsListAppend(spare, &toolpath->freeRing);
  *node = nullptr;
  return 0;
}

void ClsDiscardRange(CLSToolOp_t* after, CLSToolOp_t* end, CLS_t* toolpath, CLSToolOp_t** out) {
  if (out != nullptr) *out = after;
  if (after == nullptr || toolpath == nullptr) return;
  CLSToolOp_t* node = BsListNext(after);
  while (node != end && node != toolpath->records) {
    CLSToolOp_t* next = BsListNext(node);
    MoveToFreeRing(node, toolpath);
    node = next;
  }
}

void ClsDiscardRangeToPosition(CLSToolOp_t* start, CLSToolOp_t* end, CLS_t* toolpath, CLSToolOp_t** out) {
  CLSToolOp_t* result = start;
  if (start != nullptr && toolpath != nullptr && toolpath->records != nullptr) {
    const CLSToolOp_t* ringEnd = LastRecord(toolpath);
    CLSToolOp_t* node = start;
    bool reachedEnd = false;
    while (node != end) {
      CLSToolOp_t* next = BsListNext(node);
      const bool wasLast = (node == ringEnd);
      MoveToFreeRing(node, toolpath);
      if (wasLast || toolpath->records == nullptr) {
        reachedEnd = true;
        break;
      }
      node = next;
    }
    if (reachedEnd) {
      // start is on the free ring now: hand out the record before the moved run.
      result = LastRecord(toolpath);
    } else if (ClsIsPositionType(end->type)) {
      result = end;
    } else {
      CLSToolOp_t* next = BsListNext(end);
      MoveToFreeRing(end, toolpath);
      result = (toolpath->records == nullptr) ? nullptr : next;
    }
  }
  if (out != nullptr) *out = result;
}

int32_t ClsCopyPayload(const CLSToolOp_t* src, CLSToolOp_t* dst) {
  if (src == nullptr || dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  dst->type = src->type;
  dst->flags = src->flags;
  if (src->type == CLS_COLOR) {
    ClsRecordSetColorCode(dst, ClsRecordColorCode(src));
    return 0;
  }
  if (src->type == CLS_MOPINFO) {
    auto* old = ClsPayload<MOPINFO_t>(dst);
    MopInfoFree(&old);
    dst->payload = nullptr;
    if (src->payload == nullptr) return 0;
    MOPINFO_t* info = nullptr;
    ERR_PASS(MopInfoCreate(&info));
    *info = *ClsPayload<MOPINFO_t>(src);
    dst->payload = info;
    return 0;
  }
  const size_t payloadSize = ClsPayloadSize(src->type);
  if (payloadSize == 0 || src->payload == nullptr || dst->payload == nullptr) return 0;
  if (src->type == CLS_TEXT) {
    // Either block may be sized to its text: the copy gets a block of its own.
    const auto* text = ClsPayload<CLSTEXT_t>(src);
    CLSTEXT_t* copy = SizedText(text->keyword, text->params);
    if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    FreePayloadBlock(dst);
    dst->payload = copy;
    return 0;
  }
  if (src->type != CLS_CYCLE) {
    std::memcpy(dst->payload, src->payload, payloadSize);
    return 0;
  }
  auto* dstCycle = ClsPayload<CLSCYCLE_t>(dst);
  const CLS_t* srcMotion = ClsPayload<CLSCYCLE_t>(src)->motion;
  ClsDestroy(&dstCycle->motion);
  *dstCycle = *ClsPayload<CLSCYCLE_t>(src);
  // The nested toolpath is the copy's own: never share the source's.
  dstCycle->motion = nullptr;
  if (srcMotion != nullptr) ERR_PASS(ClsCopy(srcMotion, &dstCycle->motion));
  return 0;
}

int32_t ClsCloneRecord(const CLSToolOp_t* src, CLS_t* target, CLSToolOp_t** out) {
  if (src == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* clone = nullptr;
  if (src->type == CLS_TEXT && src->payload != nullptr) {
    const auto* text = ClsPayload<CLSTEXT_t>(src);
    ERR_PASS(ClsAllocTextRecord(text->keyword, text->params, target, &clone));
    clone->flags = src->flags;
    *out = clone;
    return 0;
  }
  ERR_PASS(ClsAllocRecord(src->type, target, &clone));
  const int32_t copied = ClsCopyPayload(src, clone);
  if (copied < 0) {
    GiveBackNode(clone, target);
    ERR_RETURN(copied);
  }
  *out = clone;
  return 0;
}

int32_t ClsCopy(const CLS_t* src, CLS_t** dst) {
  if (dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (src == nullptr || src == *dst) return 0;
  CLS_t* target = *dst;
  const bool created = (target == nullptr);
  if (created) {
    target = static_cast<CLS_t*>(AllocBytes(sizeof(CLS_t)));
    if (target == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    *target = *src;
    target->records = nullptr;
    target->freeRing = nullptr;
  } else {
    ClsClear(target);
    CopyNameFrameAndTool(src, target);
  }
  const int32_t copied = CopyRecords(src, target);
  if (copied < 0) {
    if (created) ClsDestroy(&target);
    ERR_RETURN(copied);
  }
  target->id = src->id;
  target->stamp = src->stamp;
  *dst = target;
  return 0;
}

int32_t ClsCopyHeader(const CLS_t* src, CLS_t** out) {
  if (src == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* copy = static_cast<CLS_t*>(AllocBytes(sizeof(CLS_t)));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *copy = *src;
  copy->records = nullptr;
  copy->freeRing = nullptr;
  *out = copy;
  return 0;
}

int32_t ClsGetArchiveVersion() { return CLS_ARCHIVE_VERSION; }
