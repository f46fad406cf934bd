// The machining surfaces of an operation, in two forms: the surface set, a
// list of picked surfaces each tagged with a group key; and the four surface
// groups of the parameter block, each with the persistent ids of its
// surfaces.
//
// Surface set record (little-endian): int32 count; when the count is at
// least 1, int32 stamp, then per entry int32 key, int32 value, the entry's
// persistent id and five int32 zeros (read and ignored).
// Surface groups record, four times in group order: int32 count of ids (0
// for a group that is not used, has no group object or no ids, and then
// nothing more); when at least 1, int32 groupValue and the ids.
// Counts are written as placeholders and set once the entries are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "array.h"
#include "bspersistentid.h"
#include "owned.h"
#include "ring.h"

struct MOPSURFACE_t {
  int32_t key;  // group key; -1 in a query means any key
  ENTITYREF_t entity;
  int32_t value;  // stored with the entry
};

struct MOPSURFACES_t {
  int32_t stamp;
  RING_t* surfaceList;  // ring of MOPSURFACE_t*, owned
};

struct SURFACEGROUP_t {
  int32_t groupValue;  // stored with the group
  RING_t* entries;     // ring of MOPSURFACE_t*, owned: the run-time picks
  ARRAY_t* groupIds;   // PERSISTENTID_t array, owned: what is stored
};

// The surface-group part of an operation's parameter block: its 968-byte
// image and, beside it, the four group objects. In the image, a 40-byte head
// whose int32 at byte 32 is the stamp, then four group records of 232 bytes
// (at 40, 272, 504 and 736), each beginning with an int32 flag that marks the
// group as used and ending with an 8-byte pointer slot, kept zero here: the
// group objects are held in groups, never in the image.
inline constexpr int32_t SURFACE_GROUP_COUNT = 4;
inline constexpr size_t SURFACEGROUPS_IMAGE_SIZE = 968;
inline constexpr size_t SURFACEGROUPS_STAMP_OFFSET = 32;
inline constexpr size_t SURFACEGROUPS_FIRST_GROUP = 40;
inline constexpr size_t SURFACEGROUPS_GROUP_SIZE = 232;
inline constexpr size_t SURFACEGROUPS_POINTER_SLOT = 224;  // within a group record

struct SURFACEGROUPS_t {
  uint8_t image[SURFACEGROUPS_IMAGE_SIZE];
  SURFACEGROUP_t* groups[SURFACE_GROUP_COUNT];  // owned; null for none
};

// Fields of the image; an index outside 0..3 reads 0 and sets nothing.
int32_t SurfaceGroupsGetFlag(const SURFACEGROUPS_t* part, int32_t index);
void SurfaceGroupsSetFlag(SURFACEGROUPS_t* part, int32_t index, int32_t flag);
int32_t SurfaceGroupsGetStamp(const SURFACEGROUPS_t* part);
void SurfaceGroupsSetStamp(SURFACEGROUPS_t* part, int32_t stamp);
// Frees the four group objects (the image stays). Null allowed.
void SurfaceGroupsRelease(SURFACEGROUPS_t* part);

// ---- Entries ----

// A new entry with the key and a copy of the reference (when given); null
// when out of memory (-7 reported).
MOPSURFACE_t* MopSurfaceCreate(int32_t key, const ENTITYREF_t* entity);
// A copy of key, value and entity. 0; -9 for a null entry; -2 for a null output; -7.
[[nodiscard]] int32_t MopSurfaceCopy(const MOPSURFACE_t* entry, MOPSURFACE_t** copy);
// Frees the entry and clears the pointer. Null allowed.
void MopSurfaceFree(MOPSURFACE_t** entry);
using MopSurfacePtr = Owned<MOPSURFACE_t, MopSurfaceFree>;

// ---- Surface sets ----

// A new zeroed set. 0; -2; -7.
[[nodiscard]] int32_t MopSurfacesCreate(MOPSURFACES_t** set);
// Frees every entry, the list and the set; clears the pointer. Null allowed.
void MopSurfacesFree(MOPSURFACES_t** set);
using MopSurfacesPtr = Owned<MOPSURFACES_t, MopSurfacesFree>;
// Appends the entry (taken over, *entry becomes null), creating the list when
// missing; the stamp stays. 0; -2; -7 (the entry stays the caller's).
[[nodiscard]] int32_t MopSurfacesAppend(MOPSURFACES_t* set, MOPSURFACE_t** entry);
// Number of entries with the key (any key for -1); 0 for a null or empty set.
int32_t MopSurfacesCount(const MOPSURFACES_t* set, int32_t key);
// Key -1: the entry at the 0-based position; else the index-th entry with
// the key. Null when there is none or the index is negative.
MOPSURFACE_t* MopSurfacesGetAt(int32_t key, int32_t index, const MOPSURFACES_t* set);
// Detaches and frees the entry MopSurfacesGetAt gives.
void MopSurfacesRemove(int32_t key, int32_t index, MOPSURFACES_t* set);
// Frees every entry with the key (every entry for -1); the others keep their order.
void MopSurfacesRemoveKey(int32_t key, MOPSURFACES_t* set);
// Replaces the destination's entries by copies of the source's and takes the
// source's stamp. 0 (also for a null source); -2 for a null destination; -7
// (the destination as it was).
[[nodiscard]] int32_t MopSurfacesCopy(const MOPSURFACES_t* source, MOPSURFACES_t* destination);
// The same, the destination keeping its stamp.
[[nodiscard]] int32_t MopSurfacesCopyEntries(const MOPSURFACES_t* source, MOPSURFACES_t* destination);
// Appends copies of the source's entries, creating the destination set and
// list when missing. 0 (also for a null source); -2; -7 (the destination as it was).
[[nodiscard]] int32_t MopSurfacesCopyInto(const MOPSURFACES_t* source, MOPSURFACES_t** destination);

// ---- Surface groups ----

// A new empty group. 0; -2; -7.
[[nodiscard]] int32_t SurfaceGroupCreate(SURFACEGROUP_t** group);
// A new group with the value, copies of the entries and of the id array; a
// null group gives *copy null and 0. -2 for a null output; -7.
[[nodiscard]] int32_t SurfaceGroupClone(const SURFACEGROUP_t* group, SURFACEGROUP_t** copy);
// Clears the destination and fills it as SurfaceGroupClone does. 0; -2 for
// a null argument; -7 (the destination as it was).
[[nodiscard]] int32_t SurfaceGroupCopyTo(const SURFACEGROUP_t* source, SURFACEGROUP_t* destination);
// Frees the entries, the list and the id array.
void SurfaceGroupClear(SURFACEGROUP_t* group);
// Clears and frees the group; clears the pointer. Null allowed.
void SurfaceGroupFree(SURFACEGROUP_t** group);
using SurfaceGroupPtr = Owned<SURFACEGROUP_t, SurfaceGroupFree>;
// Copies the image, then gives the destination clones of the source's
// groups (null where the source has none; flags are not looked at). The
// destination's own groups are freed. 0; -2 for a null argument; -7 (the
// destination as it was).
[[nodiscard]] int32_t SurfaceGroupsCopy(const SURFACEGROUPS_t* source, SURFACEGROUPS_t* destination);

// ---- Records (the version is handed down and does not change the layout) ----

// Reads a surface set into a new set, which replaces (and frees) *set.
// Counts beyond the stream are -18 before anything is allocated. 0; -2 for a
// null file or output; -18; -7. On failure *set is unchanged.
[[nodiscard]] int32_t MopSurfacesRead(FILE* file, double version, MOPSURFACES_t** set);
// 0; -2 for a null file; -17 or an id's code (the count at its place set back to 0).
[[nodiscard]] int32_t MopSurfacesWrite(FILE* file, double version, const MOPSURFACES_t* set);
// Reads the four groups: a count of 0 gives no group, a positive count a new
// group with its value and ids and no entries; a negative count is corrupt
// (-18). The groups read replace (and free) the part's. 0; -2; -18; -7. On
// failure the part is unchanged.
[[nodiscard]] int32_t SurfaceGroupsRead(FILE* file, double version, SURFACEGROUPS_t* part);
// 0; -2; -17 or an id's code.
[[nodiscard]] int32_t SurfaceGroupsWrite(FILE* file, double version, const SURFACEGROUPS_t* part);
