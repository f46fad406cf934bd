/*
 * Builds, edits, copies and stores sets of regions, where the kind of a region decides which of
 * entity, point and traces it carries. MopRegionCreate applies that rule, and copies pass through
 * it, while reading fills an empty region by the same kinds. A set owns its regions through a ring
 * of pointers, but owns only the nodes of its linked traces. Copy and read functions build their
 * result apart and hand it over once nothing more can fail, so a failure leaves the caller's set
 * usable. WriteRegion and ReadRegion must change together, since a record has no field lengths by
 * which to skip an unexpected part.
 */
#include "mopmachregions.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <new>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "ownedptrring.h"
#include "tracearchive.h"

namespace {

constexpr int32_t REGION_FILE_VERSION = 1;
// Smallest stored sizes: a region is its kind and group; a trace its vertex count.
constexpr int64_t REGION_MIN_BYTES = 4;
constexpr int64_t TRACE_MIN_BYTES = 4;

// The node's data holds the region's address, not the region itself, hence the double pointer. The
// returned pointer does not depend on the node once read.
MOPREGION_t* RegionOf(const RINGNODE_t* node) { return *static_cast<MOPREGION_t* const*>(node->data); }

bool KindHasPoint(int32_t kind) { return kind == 1; }

using RegionBatch = OwnedPtrBatch<MOPREGION_t, MopRegionFree>;

// Copies of the source's regions of the kind and group (a null filter matches all).
int32_t CopyEach(const MOPREGIONS_t* source, RegionBatch& batch, const int32_t* kindFilter,
                 const int32_t* groupFilter) {
  // The copies gather in the batch, so a copy that fails midway has not yet touched any
  // destination set.
  ERR_PASS(batch.AddCopies(source->regionList, MopRegionCopy, [&](const MOPREGION_t* region) {
    // Both filters must match: kind 1 with a null group filter takes the kind 1 regions of all
    // groups.
    return (kindFilter == nullptr || region->kind == *kindFilter) &&
           (groupFilter == nullptr || region->group == *groupFilter);
  }));
  return 0;
}

void FreeLinkedNodes(TRACELISTNODE_t** list) {
  // Only the nodes are freed. The traces they point to belong to others and must survive this.
  TRACELISTNODE_t* node = nullptr;
  while (*list != nullptr && BsListPopFirst(list, &node) == 0) AllocFree(node);
  *list = nullptr;
}

// New nodes, whole copies of the source's, pointing to the same traces.
int32_t CopyLinkedNodes(const TRACELISTNODE_t* source, TRACELISTNODE_t** copy) {
  TRACELISTNODE_t* made = nullptr;
  const int32_t result = TraceListForEach(const_cast<TRACELISTNODE_t*>(source), [&](TRACELISTNODE_t* node) {
    auto* twin = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
    if (twin == nullptr) return static_cast<int32_t>(ERR_OUT_OF_MEMORY);
    *twin = *node;
    // The whole-struct copy also brought over the source's links. The twin must stand alone before
    // it is appended, or the new list would be tied into the source's.
    twin->next = twin->prev = twin;
    BsListAppend(twin, &made);
    return static_cast<int32_t>(0);
  });
  if (result < 0) {
    // Nodes made before the failure are freed here, and the caller's output stays as it was.
    FreeLinkedNodes(&made);
    ERR_RETURN(result);
  }
  *copy = made;
  return 0;
}

// ---- Records ----

int32_t WriteTraces(FILE* file, double version, const TRACELISTNODE_t* traces) {
  ERR_PASS(ArchiveWriteInt32(TraceListCount(traces), file));
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(traces), [&](const TRACELISTNODE_t* node) {
    return TraceArchiveWriteTrace(version, file, node->trace);
  }));
  return 0;
}

int32_t WriteRegion(FILE* file, double version, const MOPREGION_t* region) {
  // Kind and group are narrowed to 16 bits, so only values from -32768 to 32767 come back
  // unchanged.
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(region->kind), file));
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(region->group), file));
  switch (region->kind) {
    case 0:
    case 4:
      // An exact comparison, so callers must pass the named constant and not a computed value. At
      // other versions only the GUID is stored, and the rest of the id is lost.
      if (version == MOPREGIONS_VERSION_IDS) ERR_PASS(PersistentIdWrite(file, &region->entity.id));
      else ERR_PASS(ArchiveWriteGuid(region->entity.id.guid, file));
      break;
    case 5:
    case 7: ERR_PASS(PersistentIdWrite(file, &region->entity.id)); break;
    case 1:
      // The point goes first, then the traces. The entity that a kind 1 region can carry is not
      // part of its record.
      ERR_PASS(ArchiveWriteDoubles({region->point[0], region->point[1], region->point[2]}, file));
      ERR_PASS(WriteTraces(file, version, region->traces));
      break;
    case 6: ERR_PASS(WriteTraces(file, version, region->traces)); break;
    case 8:
      ERR_PASS(PersistentIdWrite(file, &region->entity.id));
      ERR_PASS(WriteTraces(file, version, region->traces));
      break;
    // Kinds without parts end after the two int16 values, which is where the 4 bytes of
    // REGION_MIN_BYTES come from.
    default: break;
  }
  return 0;
}

// Traces of a region; records without a vertex give no node.
int32_t ReadTraces(FILE* file, double version, TRACELISTNODE_t** traces) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  // Checked before the loop, so a damaged count is refused early: 500 traces need at least 2000
  // more bytes.
  ERR_PASS(ArchiveCheckCount(file, count, TRACE_MIN_BYTES));
  TraceListPtr list;
  for (int32_t i = 0; i < count; ++i) {
    TracePtr trace;
    ERR_PASS(TraceArchiveReadTrace(version, file, OwnedOut(trace)));
    if (trace == nullptr) continue;
    // The append may change the head, so the list is handed out as a raw pointer and taken back
    // before the result is checked. That way a failure still frees the traces read so far. The
    // trace itself is let go only after the append succeeded.
    TRACELISTNODE_t* head = list.release();
    const int32_t appended = TraceListAppendTrace(trace.get(), &head);
    list.reset(head);
    ERR_PASS(appended);
    (void)trace.release();
  }
  *traces = list.release();
  return 0;
}

// Reads into a local id first, so a failed read leaves the target id unchanged.
int32_t ReadEntityId(FILE* file, PERSISTENTID_t* id) {
  PERSISTENTID_t read{};
  ERR_PASS(PersistentIdRead(file, &read));
  *id = read;
  return 0;
}

// Expects a freshly zeroed region: the id and the trace pointer are overwritten without freeing
// what they held. After a failure the region may be partly filled, and the caller frees it.
int32_t ReadRegion(FILE* file, double version, MOPREGION_t* region) {
  int16_t kind = 0;
  int16_t group = 0;
  ERR_PASS(ArchiveReadInt16(&kind, file));
  ERR_PASS(ArchiveReadInt16(&group, file));
  region->kind = kind;
  region->group = group;
  switch (region->kind) {
    case 0:
    case 4:
      if (version == MOPREGIONS_VERSION_IDS) {
        ERR_PASS(ReadEntityId(file, &region->entity.id));
      } else {
        // The record holds no id kind at these versions, so it is set here. The other id fields
        // stay zero from the region's creation.
        region->entity.id.kind = PID_GUID;
        ERR_PASS(ArchiveReadGuid(&region->entity.id.guid, file));
      }
      break;
    case 5:
    case 7: ERR_PASS(ReadEntityId(file, &region->entity.id)); break;
    case 1:
      ERR_PASS(ArchiveReadDoubles({&region->point[0], &region->point[1], &region->point[2]}, file));
      ERR_PASS(ReadTraces(file, version, &region->traces));
      break;
    case 6: ERR_PASS(ReadTraces(file, version, &region->traces)); break;
    case 8:
      ERR_PASS(ReadEntityId(file, &region->entity.id));
      ERR_PASS(ReadTraces(file, version, &region->traces));
      break;
    default: break;
  }
  return 0;
}

}  // namespace

// ---- Regions ----

bool MopRegionKindHasEntity(int32_t kind) {
  return kind == 0 || kind == 1 || kind == 4 || kind == 5 || kind == 7 || kind == 8;
}

// Together with the entity test this decides what MopRegionCreate copies. A new kind has to be
// added here, in WriteRegion and in ReadRegion.
bool MopRegionKindHasTraces(int32_t kind) { return kind == 1 || kind == 6 || kind == 8; }

// Parts that the kind does not carry are ignored even when given, so a caller may pass everything
// it has. The group stays 0, and a null point leaves the point at zero.
MOPREGION_t* MopRegionCreate(int32_t kind, const double* point, const ENTITYREF_t* entity,
                             TRACELISTNODE_t* traces) {
  // The owner frees a half-built region on the early returns below. This relies on the zeroed
  // memory, in which parts not yet copied are empty.
  MopRegionPtr region(static_cast<MOPREGION_t*>(AllocZeroed(1, sizeof(MOPREGION_t))));
  if (region == nullptr) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  region->kind = kind;
  if (KindHasPoint(kind) && point != nullptr) std::copy(point, point + 3, region->point);
  if (MopRegionKindHasEntity(kind) && entity != nullptr && EntityRefCopy(entity, &region->entity) < 0) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  if (MopRegionKindHasTraces(kind) && traces != nullptr && TraceListCopy(traces, &region->traces) < 0) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  return region.release();
}

int32_t MopRegionCopy(const MOPREGION_t* region, MOPREGION_t** copy) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Copying through MopRegionCreate drops parts foreign to the kind: a kind 6 region keeps its
  // traces but not an entity left in the struct.
  MopRegionPtr made(MopRegionCreate(region->kind, region->point, &region->entity, region->traces));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // MopRegionCreate takes no group, so it is carried over separately.
  made->group = region->group;
  *copy = made.release();
  return 0;
}

void MopRegionFree(MOPREGION_t** region) {
  if (region == nullptr || *region == nullptr) return;
  // Here the traces go along with their nodes, unlike the linked traces of a set.
  TraceListFree(&(*region)->traces);
  EntityRefClear(&(*region)->entity);
  AllocFree(*region);
  *region = nullptr;
}

// ---- Region sets ----

int32_t MopRegionsCreate(MOPREGIONS_t** set) {
  if (set == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<MOPREGIONS_t*>(AllocZeroed(1, sizeof(MOPREGIONS_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *set = made;
  return 0;
}

void MopRegionsClear(MOPREGIONS_t* set) {
  if (set == nullptr) return;
  // MopRegionFree clears only the lambda's own pointer, so the ring still holds stale addresses
  // until it is freed on the next line. Nothing may use the list in between.
  RingForEachPtr<MOPREGION_t>(set->regionList, [](MOPREGION_t* region) { MopRegionFree(&region); });
  RingFree(&set->regionList);
}

void MopRegionsFree(MOPREGIONS_t** set) {
  if (set == nullptr || *set == nullptr) return;
  MOPREGIONS_t* held = *set;
  MopRegionsClear(held);
  // Nodes only: the traces behind them stay alive for their owner.
  FreeLinkedNodes(&held->linkedTraces);
  RingFree(&held->idRing);
  PersistentIdArrayFree(&held->ids);
  MopRegionOptionsFree(&held->options);
  AllocFree(held);
  *set = nullptr;
}

int32_t MopRegionsAppend(MOPREGIONS_t* set, MOPREGION_t** region) {
  if (set == nullptr || region == nullptr || *region == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (set->regionList == nullptr) ERR_PASS(RingCreate(sizeof(MOPREGION_t*), &set->regionList));
  // The ring stores the pointer value found at region. The caller's pointer is cleared only after
  // this succeeds, so there is one owner at each moment.
  ERR_PASS(RingAppend(set->regionList, region));
  *region = nullptr;
  // Only appending raises the stamp here; the removal functions and MopRegionsClear leave it
  // alone.
  ++set->stamp;
  return 0;
}

int32_t MopRegionsCount(const MOPREGIONS_t* set) { return set == nullptr ? 0 : RingCount(set->regionList); }

MOPREGION_t* MopRegionsGetAt(int32_t index, const MOPREGIONS_t* set) {
  // A missing list counts as 0 regions, so each index is then out of range.
  if (set == nullptr || index < 0 || index >= RingCount(set->regionList)) return nullptr;
  return RegionOf(RingGetNodeAt(set->regionList, index));
}

namespace {
void RemoveNode(RINGNODE_t* node, MOPREGIONS_t* set) {
  // The address is taken before the node leaves the ring, as the node must not be used afterwards.
  // The region is freed last, when the ring no longer refers to it.
  MOPREGION_t* region = RegionOf(node);
  (void)RingReleaseNode(node, set->regionList);
  MopRegionFree(&region);
}
}  // namespace

void MopRegionsRemoveAt(int32_t index, MOPREGIONS_t* set) {
  if (set == nullptr || index < 0 || index >= RingCount(set->regionList)) return;
  RemoveNode(RingGetNodeAt(set->regionList, index), set);
}

int32_t MopRegionsRemoveByObject(MOPREGIONS_t* set, const void* object) {
  if (set == nullptr || object == nullptr) return 0;
  const int32_t count = RingCount(set->regionList);
  for (int32_t i = 0; i < count; ++i) {
    RINGNODE_t* node = RingGetNodeAt(set->regionList, i);
    // Compares the live object's address, not the persistent id, so a region whose entity has no
    // object yet does not match. Returning right after the removal keeps the count taken above
    // from going stale.
    if (RegionOf(node)->entity.object == object) {
      RemoveNode(node, set);
      return 1;
    }
  }
  return 0;
}

int32_t MopRegionsContains(const MOPREGIONS_t* set, const ENTITYREF_t* entity) {
  // Regions without a live object hold null too, so a null object would otherwise match them.
  if (set == nullptr || entity == nullptr || entity->object == nullptr) return 0;
  int32_t found = 0;
  RingForEachPtr<MOPREGION_t>(set->regionList, [&](const MOPREGION_t* region) {
    if (region->entity.object == entity->object) found = 1;
  });
  return found;
}

void MopRegionsRemoveAllButKind7(MOPREGIONS_t* set) {
  if (set == nullptr || set->regionList == nullptr) return;
  // Runs backwards because a removal shifts the later indices. With kinds 0, 7, 1 it removes index
  // 2, keeps index 1 and removes index 0, leaving the 7.
  for (int32_t i = RingCount(set->regionList) - 1; i >= 0; --i) {
    RINGNODE_t* node = RingGetNodeAt(set->regionList, i);
    if (RegionOf(node)->kind != MOPREGION_KIND_KEPT) RemoveNode(node, set);
  }
  if (RingIsEmpty(set->regionList)) RingFree(&set->regionList);
}

int32_t MopRegionsCopyRegions(const MOPREGIONS_t* source, MOPREGIONS_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == destination) return 0;
  RegionBatch batch;
  ERR_PASS(CopyEach(source, batch, nullptr, nullptr));
  RING_t* list = nullptr;
  ERR_PASS(batch.ToRing(&list));
  // The old regions go only now, when the new ring is complete. The destination's stamp, options,
  // extra and linked nodes are not touched.
  MopRegionsClear(destination);
  destination->regionList = list;
  return 0;
}

int32_t MopRegionsCopyFiltered(const MOPREGIONS_t* source, MOPREGIONS_t** destination, const int32_t* kindFilter,
                               const int32_t* groupFilter) {
  if (destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == nullptr) return 0;
  RegionBatch batch;
  // All copies are made before the destination changes, so source and destination may be the same
  // set; its matching regions are then doubled.
  ERR_PASS(CopyEach(source, batch, kindFilter, groupFilter));
  MopRegionsPtr made;
  MOPREGIONS_t* target = *destination;
  // A set made here belongs to made until the end, so a failure below frees it and the caller's
  // holder stays null. It is handed over even when no region matched.
  if (target == nullptr) {
    ERR_PASS(MopRegionsCreate(OwnedOut(made)));
    target = made.get();
  }
  if (target->regionList == nullptr) ERR_PASS(RingCreate(sizeof(MOPREGION_t*), &target->regionList));
  ERR_PASS(batch.AppendTo(&target->regionList));
  // The larger stamp wins regardless of how many regions were added: 4 and 9 give 9.
  target->stamp = std::max(target->stamp, source->stamp);
  if (made != nullptr) *destination = made.release();
  return 0;
}

int32_t MopRegionsCopy(const MOPREGIONS_t* source, MOPREGIONS_t* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return 0;
  RegionBatch batch;
  ERR_PASS(CopyEach(source, batch, nullptr, nullptr));
  TRACELISTNODE_t* linked = nullptr;
  ERR_PASS(CopyLinkedNodes(source->linkedTraces, &linked));
  MOPREGIONOPTS_t* options = nullptr;
  RING_t* list = nullptr;
  // Everything that can fail is done before the destination is touched. The ring comes last, so no
  // later failure can leave it without an owner; only the linked nodes and options need freeing
  // here.
  if ((source->options != nullptr && MopRegionOptionsCopy(source->options, &options) < 0) ||
      batch.ToRing(&list) < 0) {
    FreeLinkedNodes(&linked);
    MopRegionOptionsFree(&options);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  MopRegionsClear(destination);
  destination->regionList = list;
  std::copy(std::begin(source->extra), std::end(source->extra), destination->extra);
  destination->stamp = source->stamp;
  // The new nodes point to the source's traces, so those must outlive this set as well. The idRing
  // and ids remain the destination's own.
  FreeLinkedNodes(&destination->linkedTraces);
  destination->linkedTraces = linked;
  // A source without options leaves the destination's existing options in place.
  if (options != nullptr) {
    MopRegionOptionsFree(&destination->options);
    destination->options = options;
  }
  return 0;
}

int32_t MopCountRegionLinks(const MOPREGIONS_t* set) {
  if (set == nullptr) return 0;
  int32_t count = 0;
  (void)TraceListForEach(set->linkedTraces, [&](const TRACELISTNODE_t* node) {
    if (node->trace != nullptr) ++count;
  });
  return count;
}

// ---- Options ----

int32_t MopRegionOptionsCreate(int32_t option, float value1, float value2, MOPREGIONOPTS_t** options) {
  if (options == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<MOPREGIONOPTS_t*>(AllocZeroed(1, sizeof(MOPREGIONOPTS_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *made = MOPREGIONOPTS_t{option, value1, value2};
  *options = made;
  return 0;
}

int32_t MopRegionOptionsCopy(const MOPREGIONOPTS_t* options, MOPREGIONOPTS_t** copy) {
  if (options == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MopRegionOptionsCreate(options->option, options->value1, options->value2, copy));
  return 0;
}

void MopRegionOptionsFree(MOPREGIONOPTS_t** options) {
  if (options == nullptr) return;
  AllocFree(*options);
  *options = nullptr;
}

// ---- Records ----

int32_t MopRegionsWrite(FILE* file, double version, const MOPREGIONS_t* set) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // No list, or an empty one: the count alone (a stamp behind a count of 0
  // would be read as the next record).
  if (MopRegionsCount(set) == 0) {
    ERR_PASS(ArchiveWriteInt32(0, file));
    return 0;
  }
  int32_t position = 0;
  ERR_PASS(ArchiveBeginCount(file, &position));
  int32_t written = 0;
  // A failure is kept in result and not returned at once, because ArchiveEndCount below must still
  // run to settle the count placeholder.
  int32_t result = ArchiveWriteInt32(set->stamp, file);
  RingForEachPtr<MOPREGION_t>(set->regionList, [&](const MOPREGION_t* region) {
    // The ring walk has no early exit here, so after the first error the remaining regions are
    // passed over and that error is kept.
    if (result < 0) return;
    result = WriteRegion(file, version, region);
    if (result == 0) ++written;
  });
  ERR_PASS(ArchiveEndCount(file, position, result, written));
  return 0;
}

int32_t MopRegionsRead(FILE* file, double version, MOPREGIONS_t** set) {
  if (!ArchiveStreamUsable(file) || set == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  MopRegionsPtr read;
  ERR_PASS(MopRegionsCreate(OwnedOut(read)));
  // The stamp exists only behind a count of at least 1. Reading it after a count of 0 would
  // consume the start of whatever follows.
  if (count >= 1) {
    ERR_PASS(ArchiveCheckCount(file, count, REGION_MIN_BYTES));
    int32_t stamp = 0;
    ERR_PASS(ArchiveReadUid(&stamp, file));
    // Regions appended one by one as they arrive: a pipe cannot tell its size.
    for (int32_t i = 0; i < count; ++i) {
      // Kind 0 without parts is just an empty region; ReadRegion then sets the real kind.
      MopRegionPtr region(MopRegionCreate(0, nullptr, nullptr, nullptr));
      if (region == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
      ERR_PASS(ReadRegion(file, version, region.get()));
      // The append clears held, not region, so region still frees the object if the append fails
      // and is released only after success.
      MOPREGION_t* held = region.get();
      ERR_PASS(MopRegionsAppend(read.get(), &held));
      (void)region.release();
    }
    // Without this a stored set of 3 regions would come back with stamp 3, whatever the record
    // said.
    read->stamp = stamp;  // the appends raised it
  }
  // The caller's former set is freed only after the whole record has been read.
  MopRegionsFree(set);
  *set = read.release();
  return 0;
}

int32_t MopRegionsWriteFile(FILE* file, const MOPREGIONS_t* set) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A null set or missing options are written as zeros, so the file layout stays the same.
  const MOPREGIONOPTS_t options = set != nullptr && set->options != nullptr ? *set->options : MOPREGIONOPTS_t{};
  ERR_PASS(ArchiveWriteInt32(REGION_FILE_VERSION, file));
  ERR_PASS(ArchiveWriteInt32(options.option, file));
  // The bit pattern is stored, so the float comes back exactly; 1.0f is written as 0x3F800000.
  ERR_PASS(ArchiveWriteUInt32(std::bit_cast<uint32_t>(options.value1), file));
  ERR_PASS(ArchiveWriteUInt32(std::bit_cast<uint32_t>(options.value2), file));
  ERR_PASS(MopRegionsWrite(file, MOPREGIONS_VERSION_IDS, set));
  return 0;
}

int32_t MopRegionsReadFile(FILE* file, MOPREGIONS_t** set) {
  if (!ArchiveStreamUsable(file) || set == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != REGION_FILE_VERSION) ERR_RETURN(ERR_FAILED);
  MOPREGIONOPTS_t options{};
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  ERR_PASS(ArchiveReadInt32(&options.option, file));
  ERR_PASS(ArchiveReadUInt32(&value1, file));
  ERR_PASS(ArchiveReadUInt32(&value2, file));
  options.value1 = std::bit_cast<float>(value1);
  options.value2 = std::bit_cast<float>(value2);
  MopRegionsPtr read;
  ERR_PASS(MopRegionsRead(file, MOPREGIONS_VERSION_IDS, OwnedOut(read)));
  // The fresh set has no options yet, so nothing is overwritten. A file written without options
  // therefore yields a set with zeroed options, not a null pointer.
  ERR_PASS(MopRegionOptionsCreate(options.option, options.value1, options.value2, &read->options));
  MopRegionsFree(set);
  *set = read.release();
  return 0;
}
