/*
 * Keeps the picked surfaces of a machining operation in memory and moves them to and from binary
 * streams. Sets and groups own rings of entry pointers, and an entry owns its entity reference; a
 * group also owns an array of persistent ids. Copies and reads build the new objects completely
 * before the old ones are freed and replaced, so a failure halfway leaves the target's contents as
 * they were. Writers put down a placeholder count, then the items, then the true count. Of a
 * group, the value and the ids are stored, while its ring of entries is not.
 */
#include "mopmachsurfaces.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "ownedptrring.h"

namespace {

// Smallest stored sizes: an entry is key, value, an id's kind and five
// zeros; a group id is its kind.
constexpr int64_t ENTRY_MIN_BYTES = 4 * 8;
// With the kind of the id alone, an entry takes 4 + 4 + 4 + 20 = 32 bytes. These are lower bounds
// for testing a stored count against the stream, not the real record sizes, since an id may be
// longer.
constexpr int64_t ID_MIN_BYTES = 4;
constexpr int32_t ENTRY_RESERVED_INTS = 5;
// Ids reserved ahead when the stream cannot tell its size (a pipe).
constexpr int32_t IDS_RESERVED_BLIND = 1024;

// The ring stores pointers, not entries, so a node's data is the address of a pointer and has to
// be dereferenced once more. The node must not be null.
MOPSURFACE_t* EntryOf(const RINGNODE_t* node) { return *static_cast<MOPSURFACE_t* const*>(node->data); }

using EntryBatch = OwnedPtrBatch<MOPSURFACE_t, MopSurfaceFree>;

// Copies of the ring's entries into the batch. 0; -7.
int32_t CopyEach(const RING_t* list, EntryBatch& batch) {
  // The predicate accepts every entry, so nothing is filtered out.
  ERR_PASS(batch.AddCopies(list, MopSurfaceCopy, [](const MOPSURFACE_t*) { return true; }));
  return 0;
}

void FreeList(RING_t** list) {
  // The entries go first because the ring holds nothing but their pointers. MopSurfaceFree clears
  // only the lambda's own copy of the pointer, so the ring holds stale pointers until the next
  // line frees it.
  RingForEachPtr<MOPSURFACE_t>(*list, [](MOPSURFACE_t* entry) { MopSurfaceFree(&entry); });
  RingFree(list);
}

// The node MopSurfacesGetAt looks for, or null.
RINGNODE_t* FindNode(int32_t key, int32_t index, const MOPSURFACES_t* set) {
  if (set == nullptr || set->surfaceList == nullptr || index < 0) return nullptr;
  // For -1 the index is a plain position, so an entry whose own key is -1 cannot be asked for
  // separately.
  if (key == -1) return index < RingCount(set->surfaceList) ? RingGetNodeAt(set->surfaceList, index) : nullptr;
  const int32_t count = RingCount(set->surfaceList);
  int32_t seen = 0;
  for (int32_t i = 0; i < count; ++i) {
    RINGNODE_t* node = RingGetNodeAt(set->surfaceList, i);
    // The counter moves only on a matching key, because && skips the second half otherwise. With
    // keys 5, 7, 5 and a query for key 5, index 1: position 0 compares 0 with 1 and counts on,
    // position 1 is passed over, position 2 compares 1 with 1 and is returned.
    if (EntryOf(node)->key == key && seen++ == index) return node;
  }
  return nullptr;
}

// Shared body of MopSurfacesCopy and MopSurfacesCopyEntries, which differ only in the stamp. A
// null source is a success that leaves the destination's entries alone; it does not empty them.
int32_t ReplaceEntries(const MOPSURFACES_t* source, MOPSURFACES_t* destination, bool withStamp) {
  if (destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == nullptr || source == destination) return 0;
  EntryBatch batch;
  ERR_PASS(CopyEach(source->surfaceList, batch));
  RING_t* list = nullptr;
  ERR_PASS(batch.ToRing(&list));
  if (list == nullptr) ERR_PASS(RingCreate(sizeof(MOPSURFACE_t*), &list));  // a new, empty list
  // From here on nothing can fail. Freeing the old list any earlier would lose it when a copy or
  // the new ring runs out of memory.
  FreeList(&destination->surfaceList);
  destination->surfaceList = list;
  if (withStamp) destination->stamp = source->stamp;
  return 0;
}

// Index 2 gives 40 + 232 * 2 = 504. The index is not checked here, so callers must keep it within
// 0..3.
size_t GroupOffset(int32_t index) { return SURFACEGROUPS_FIRST_GROUP + SURFACEGROUPS_GROUP_SIZE * index; }

// The image is a plain byte array, so its integers are read and written through memcpy rather than
// through a cast pointer, which would break the aliasing rules.
int32_t ImageInt32(const SURFACEGROUPS_t* part, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, part->image + offset, sizeof value);
  return value;
}

void SetImageInt32(SURFACEGROUPS_t* part, size_t offset, int32_t value) {
  std::memcpy(part->image + offset, &value, sizeof value);
}

// The ids of one group into a new group. 0; -18; -7.
int32_t ReadGroup(FILE* file, int32_t count, SURFACEGROUP_t** group) {
  // The caller has already read the count and passes only values above 0. It is tested against the
  // bytes left before it is used to size the array.
  ERR_PASS(ArchiveCheckCount(file, count, ID_MIN_BYTES));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  const bool blind = remaining == ARCHIVE_BYTES_UNKNOWN;
  SurfaceGroupPtr read;
  ERR_PASS(SurfaceGroupCreate(OwnedOut(read)));
  ERR_PASS(ArchiveReadInt32(&read->groupValue, file));
  // When the stream size is unknown the count cannot be tested, so it may reserve no more than
  // 1024 ids: a count of 5000 reserves 1024 and the appends have to enlarge the array, a count of
  // 10 reserves 10. With a known size the full count is reserved.
  const int32_t capacity = blind ? std::min(count, IDS_RESERVED_BLIND) : count;
  ERR_PASS(ArrayCreate(sizeof(PERSISTENTID_t), capacity, blind ? IDS_RESERVED_BLIND : 1, &read->groupIds));
  for (int32_t i = 0; i < count; ++i) {
    PERSISTENTID_t id{};
    ERR_PASS(PersistentIdRead(file, &id));
    const int32_t appended = ArrayAppend(&id, read->groupIds);
    if (appended < 0) {
      // The id did not get into the array, so freeing the group would not reach its data; it has
      // to be released by hand. Ids appended before it go with the group.
      PersistentIdReleaseData(&id);
      ERR_RETURN(appended);
    }
  }
  *group = read.release();
  return 0;
}

}  // namespace

// ---- Image ----

int32_t SurfaceGroupsGetFlag(const SURFACEGROUPS_t* part, int32_t index) {
  // Index 4 would give byte 40 + 232 * 4 = 968, the first byte behind the image, where the group
  // pointers begin. In the setter the same check keeps a write from damaging groups[0].
  if (part == nullptr || index < 0 || index >= SURFACE_GROUP_COUNT) return 0;
  return ImageInt32(part, GroupOffset(index));
}

void SurfaceGroupsSetFlag(SURFACEGROUPS_t* part, int32_t index, int32_t flag) {
  if (part == nullptr || index < 0 || index >= SURFACE_GROUP_COUNT) return;
  SetImageInt32(part, GroupOffset(index), flag);
}

int32_t SurfaceGroupsGetStamp(const SURFACEGROUPS_t* part) {
  return part == nullptr ? 0 : ImageInt32(part, SURFACEGROUPS_STAMP_OFFSET);
}

void SurfaceGroupsSetStamp(SURFACEGROUPS_t* part, int32_t stamp) {
  if (part != nullptr) SetImageInt32(part, SURFACEGROUPS_STAMP_OFFSET, stamp);
}

void SurfaceGroupsRelease(SURFACEGROUPS_t* part) {
  if (part == nullptr) return;
  // The loop variable is a reference to the slot, so SurfaceGroupFree sets the slot itself to null
  // and a second release finds nothing to free.
  for (SURFACEGROUP_t*& group : part->groups) SurfaceGroupFree(&group);
}

// ---- Entries ----

MOPSURFACE_t* MopSurfaceCreate(int32_t key, const ENTITYREF_t* entity) {
  MopSurfacePtr entry(static_cast<MOPSURFACE_t*>(AllocZeroed(1, sizeof(MOPSURFACE_t))));
  if (entry == nullptr) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  entry->key = key;
  // Whatever code the entity copy fails with, it is reported as out of memory. The half-made entry
  // is freed by its holder on return.
  if (entity != nullptr && EntityRefCopy(entity, &entry->entity) < 0) {
    ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
    return nullptr;
  }
  return entry.release();
}

int32_t MopSurfaceCopy(const MOPSURFACE_t* entry, MOPSURFACE_t** copy) {
  if (entry == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MOPSURFACE_t* made = MopSurfaceCreate(entry->key, &entry->entity);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // MopSurfaceCreate takes only key and entity, so the value has to be carried over separately. A
  // field added to the entry needs a line here too.
  made->value = entry->value;
  *copy = made;
  return 0;
}

void MopSurfaceFree(MOPSURFACE_t** entry) {
  if (entry == nullptr || *entry == nullptr) return;
  // The reference is cleared while the entry still exists, because what it owns is reachable only
  // through it.
  EntityRefClear(&(*entry)->entity);
  AllocFree(*entry);
  *entry = nullptr;
}

// ---- Surface sets ----

int32_t MopSurfacesCreate(MOPSURFACES_t** set) {
  if (set == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A new set has stamp 0 and a null list. The ring is made by the first append or copy, so code
  // that uses surfaceList directly must expect null.
  auto* made = static_cast<MOPSURFACES_t*>(AllocZeroed(1, sizeof(MOPSURFACES_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *set = made;
  return 0;
}

void MopSurfacesFree(MOPSURFACES_t** set) {
  if (set == nullptr || *set == nullptr) return;
  FreeList(&(*set)->surfaceList);
  AllocFree(*set);
  *set = nullptr;
}

int32_t MopSurfacesAppend(MOPSURFACES_t* set, MOPSURFACE_t** entry) {
  if (set == nullptr || entry == nullptr || *entry == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (set->surfaceList == nullptr) ERR_PASS(RingCreate(sizeof(MOPSURFACE_t*), &set->surfaceList));
  // The ring is given the address of the pointer and stores the pointer, not the entry. The
  // caller's pointer is cleared only after this succeeds, so exactly one side owns the entry at
  // any time.
  ERR_PASS(RingAppend(set->surfaceList, entry));
  *entry = nullptr;
  return 0;
}

int32_t MopSurfacesCount(const MOPSURFACES_t* set, int32_t key) {
  if (set == nullptr) return 0;
  int32_t count = 0;
  RingForEachPtr<MOPSURFACE_t>(set->surfaceList, [&](const MOPSURFACE_t* entry) {
    if (key == -1 || entry->key == key) ++count;
  });
  return count;
}

// The entry stays owned by the set: the caller must not free it, and the pointer is dead once the
// entry is removed or the list is replaced by a copy.
MOPSURFACE_t* MopSurfacesGetAt(int32_t key, int32_t index, const MOPSURFACES_t* set) {
  RINGNODE_t* node = FindNode(key, index, set);
  return node == nullptr ? nullptr : EntryOf(node);
}

void MopSurfacesRemove(int32_t key, int32_t index, MOPSURFACES_t* set) {
  RINGNODE_t* node = FindNode(key, index, set);
  if (node == nullptr) return;
  // The pointer is fetched before the node is released, since it is read through the node.
  MOPSURFACE_t* entry = EntryOf(node);
  (void)RingReleaseNode(node, set->surfaceList);
  MopSurfaceFree(&entry);
}

void MopSurfacesRemoveKey(int32_t key, MOPSURFACES_t* set) {
  if (set == nullptr || set->surfaceList == nullptr) return;
  // Runs backwards because a removal shifts only the positions behind it, which are already done.
  // With keys 5, 5, 7 and key 5, positions 1 and 0 are removed; going forwards, the second 5 would
  // slide into position 0 and be skipped.
  for (int32_t i = RingCount(set->surfaceList) - 1; i >= 0; --i) {
    RINGNODE_t* node = RingGetNodeAt(set->surfaceList, i);
    MOPSURFACE_t* entry = EntryOf(node);
    if (key != -1 && entry->key != key) continue;
    (void)RingReleaseNode(node, set->surfaceList);
    MopSurfaceFree(&entry);
  }
}

int32_t MopSurfacesCopy(const MOPSURFACES_t* source, MOPSURFACES_t* destination) {
  ERR_PASS(ReplaceEntries(source, destination, true));
  return 0;
}

int32_t MopSurfacesCopyEntries(const MOPSURFACES_t* source, MOPSURFACES_t* destination) {
  ERR_PASS(ReplaceEntries(source, destination, false));
  return 0;
}

// Only entries are carried over: an existing destination keeps its stamp and a new one has stamp
// 0.
int32_t MopSurfacesCopyInto(const MOPSURFACES_t* source, MOPSURFACES_t** destination) {
  if (destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == nullptr) return 0;
  EntryBatch batch;
  // All copies are made before any is appended, so a set can be copied into itself: entries a, b
  // become a, b, a, b, and the ring does not grow while it is being walked.
  ERR_PASS(CopyEach(source->surfaceList, batch));
  MopSurfacesPtr made;
  MOPSURFACES_t* target = *destination;
  if (target == nullptr) {
    ERR_PASS(MopSurfacesCreate(OwnedOut(made)));
    target = made.get();
  }
  if (target->surfaceList == nullptr) ERR_PASS(RingCreate(sizeof(MOPSURFACE_t*), &target->surfaceList));
  ERR_PASS(batch.AppendTo(&target->surfaceList));
  // A newly made set is handed out only once it is filled; until then its holder frees it on every
  // early return.
  if (made != nullptr) *destination = made.release();
  return 0;
}

// ---- Surface groups ----

int32_t SurfaceGroupCreate(SURFACEGROUP_t** group) {
  if (group == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<SURFACEGROUP_t*>(AllocZeroed(1, sizeof(SURFACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *group = made;
  return 0;
}

int32_t SurfaceGroupClone(const SURFACEGROUP_t* group, SURFACEGROUP_t** copy) {
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (group == nullptr) {
    *copy = nullptr;
    return 0;
  }
  SurfaceGroupPtr made;
  ERR_PASS(SurfaceGroupCreate(OwnedOut(made)));
  made->groupValue = group->groupValue;
  EntryBatch batch;
  ERR_PASS(CopyEach(group->entries, batch));
  // No empty ring is made here for a group without entries, unlike in ReplaceEntries, so the
  // clone's list may be null.
  ERR_PASS(batch.ToRing(&made->entries));
  ERR_PASS(PersistentIdArrayCopy(group->groupIds, &made->groupIds));
  *copy = made.release();
  return 0;
}

int32_t SurfaceGroupCopyTo(const SURFACEGROUP_t* source, SURFACEGROUP_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == destination) return 0;
  SURFACEGROUP_t* clone = nullptr;
  ERR_PASS(SurfaceGroupClone(source, &clone));
  // Comes after the clone, so a failed clone leaves the destination alone, and before the
  // assignment, which would otherwise overwrite the only pointers to the old parts.
  SurfaceGroupClear(destination);
  *destination = *clone;
  AllocFree(clone);  // its parts now belong to the destination
  return 0;
}

// Frees only the owned parts; groupValue keeps its old number.
void SurfaceGroupClear(SURFACEGROUP_t* group) {
  if (group == nullptr) return;
  FreeList(&group->entries);
  PersistentIdArrayFree(&group->groupIds);
}

void SurfaceGroupFree(SURFACEGROUP_t** group) {
  if (group == nullptr || *group == nullptr) return;
  SurfaceGroupClear(*group);
  AllocFree(*group);
  *group = nullptr;
}

int32_t SurfaceGroupsCopy(const SURFACEGROUPS_t* source, SURFACEGROUPS_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == destination) return 0;
  // Starts as all nulls so that the clean-up loop can run over all slots, including those not
  // reached when a clone fails.
  SURFACEGROUP_t* clones[SURFACE_GROUP_COUNT] = {};
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    const int32_t result = SurfaceGroupClone(source->groups[i], &clones[i]);
    if (result < 0) {
      for (SURFACEGROUP_t*& clone : clones) SurfaceGroupFree(&clone);
      ERR_RETURN(result);
    }
  }
  // Carries the stamp and the used flags along with all unnamed bytes. It waits until every clone
  // exists, since it cannot be undone.
  std::memcpy(destination->image, source->image, SURFACEGROUPS_IMAGE_SIZE);
  SurfaceGroupsRelease(destination);
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) destination->groups[i] = clones[i];
  return 0;
}

// ---- Records ----

int32_t MopSurfacesWrite(FILE* file, double version, const MOPSURFACES_t* set) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // No entries: the count alone (a stamp behind a count of 0 would be read
  // as the next record).
  if (MopSurfacesCount(set, -1) == 0) {
    ERR_PASS(ArchiveWriteInt32(0, file));
    return 0;
  }
  int32_t position = 0;
  ERR_PASS(ArchiveBeginCount(file, &position));
  int32_t written = 0;
  int32_t result = ArchiveWriteInt32(set->stamp, file);
  RingForEachPtr<MOPSURFACE_t>(set->surfaceList, [&](const MOPSURFACE_t* entry) {
    // The walk cannot be broken off from inside the lambda, so after a failure the remaining
    // entries are passed over here.
    if (result < 0) return;
    result = ArchiveWriteInt32s({entry->key, entry->value}, file);
    if (result == 0) result = PersistentIdWrite(file, &entry->entity.id);
    if (result == 0) result = ArchiveWriteZeros(ENTRY_RESERVED_INTS * sizeof(int32_t), file);
    // Counts only entries written to their last byte.
    if (result == 0) ++written;
  });
  ERR_PASS(ArchiveEndCount(file, position, result, written));
  return 0;
}

int32_t MopSurfacesRead(FILE* file, double version, MOPSURFACES_t** set) {
  if (!ArchiveStreamUsable(file) || set == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  MopSurfacesPtr read;
  ERR_PASS(MopSurfacesCreate(OwnedOut(read)));
  if (count >= 1) {
    // A count below 1 skips this block, and the record gives an empty set that still replaces the
    // old one.
    ERR_PASS(ArchiveCheckCount(file, count, ENTRY_MIN_BYTES));
    ERR_PASS(ArchiveReadUid(&read->stamp, file));
    // Entries appended one by one as they arrive: a pipe cannot tell its size.
    for (int32_t i = 0; i < count; ++i) {
      MopSurfacePtr entry(MopSurfaceCreate(0, nullptr));
      if (entry == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
      ERR_PASS(ArchiveReadInt32s({&entry->key, &entry->value}, file));
      PERSISTENTID_t id{};
      ERR_PASS(PersistentIdRead(file, &id));
      // The id is moved in by plain assignment: the entry now owns its data, so the local must not
      // be released.
      entry->entity.id = id;
      ERR_PASS(ArchiveSkipBytes(ENTRY_RESERVED_INTS * sizeof(int32_t), file));
      // MopSurfacesAppend clears the pointer it is given, so it gets a second one. The holder
      // keeps the entry until the append has succeeded and would free it on failure; releasing it
      // earlier would leak it, never releasing it would free it twice.
      MOPSURFACE_t* held = entry.get();
      ERR_PASS(MopSurfacesAppend(read.get(), &held));
      (void)entry.release();
    }
  }
  MopSurfacesFree(set);
  *set = read.release();
  return 0;
}

int32_t SurfaceGroupsWrite(FILE* file, double version, const SURFACEGROUPS_t* part) {
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    const SURFACEGROUP_t* group = part->groups[i];
    // A group without ids is a count of 0 alone, as one not used: a value
    // behind a count of 0 would be read as the next group.
    if (SurfaceGroupsGetFlag(part, i) == 0 || group == nullptr || ArrayGetCount(group->groupIds) == 0) {
      // Each group writes a count even when empty, because the reader finds the groups by their
      // order alone.
      ERR_PASS(ArchiveWriteInt32(0, file));
      continue;
    }
    int32_t position = 0;
    ERR_PASS(ArchiveBeginCount(file, &position));
    int32_t written = 0;
    int32_t result = ArchiveWriteInt32(group->groupValue, file);
    const auto* ids = static_cast<const PERSISTENTID_t*>(group->groupIds->data);
    for (int32_t k = 0; result == 0 && k < group->groupIds->count; ++k) {
      result = PersistentIdWrite(file, &ids[k]);
      if (result == 0) ++written;
    }
    ERR_PASS(ArchiveEndCount(file, position, result, written));
  }
  return 0;
}

int32_t SurfaceGroupsRead(FILE* file, double version, SURFACEGROUPS_t* part) {
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The four groups are collected here first, so an error in the last one does not leave the part
  // with a mix of old and new groups.
  SURFACEGROUP_t* read[SURFACE_GROUP_COUNT] = {};
  int32_t result = 0;
  for (int32_t i = 0; result == 0 && i < SURFACE_GROUP_COUNT; ++i) {
    int32_t count = 0;
    result = ArchiveReadInt32(&count, file);
    // A negative count is no group record: reading on would take the bytes
    // behind it for the next field.
    if (result == 0 && count < 0) result = ERR_BINARY_READ;
    if (result == 0 && count > 0) result = ReadGroup(file, count, &read[i]);
  }
  if (result < 0) {
    for (SURFACEGROUP_t*& group : read) SurfaceGroupFree(&group);
    ERR_RETURN(result);
  }
  // The image is not touched: a group read here does not set its used flag. SurfaceGroupsWrite
  // goes by that flag, so the flag has to arrive with the image.
  SurfaceGroupsRelease(part);
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) part->groups[i] = read[i];
  return 0;
}
