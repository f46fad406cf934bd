// The machining regions of an operation: what the user picked to bound or
// drive it (geometry entities by persistent id, points and curves), in the
// order picked. The operation drivers turn them into region traces.
//
// Region list record (little-endian): int32 count; when the count is at
// least 1, int32 stamp of the set, then per region int16 kind, int16 group
// and by kind:
//   0, 4  with version 6.1 a persistent id; with any other version a 16-byte
//         GUID, read into a kind-0 id
//   5, 7  a persistent id
//   1     three doubles (the point), int32 trace count, the traces
//   6     int32 trace count, the traces
//   8     a persistent id, int32 trace count, the traces
//   other nothing more
// The traces are trace-archive records at the list's version. The count is
// written as a placeholder and set once the regions are written.
//
// Stand-alone region file: int32 version 1; the options as int32, float,
// float (zeros without options); the region list at version 6.1.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bspersistentid.h"
#include "owned.h"
#include "ring.h"
#include "trace.h"

// Region kinds by what they carry: 0, 4, 5, 7 an entity; 1 an entity, a
// point and traces; 6 traces; 8 an entity and traces; 2 and 3 nothing.
inline constexpr int32_t MOPREGION_KIND_KEPT = 7;  // the kind MopRegionsRemoveAllButKind7 keeps

// Versions of the region list that the operation records hand down.
inline constexpr double MOPREGIONS_VERSION_GUID = 6.0;
inline constexpr double MOPREGIONS_VERSION_IDS = 6.1;  // the only version storing full ids for kinds 0 and 4

struct MOPREGION_t {
  int32_t kind;          // 0-8, stored as int16
  int32_t group;         // stored as int16
  ENTITYREF_t entity;    // kinds 0, 1, 4, 5, 7, 8
  double point[3];       // kind 1
  TRACELISTNODE_t* traces;  // owned; kinds 1, 6, 8
};

// Options of a stand-alone region file: stored and copied, no meaning here.
struct MOPREGIONOPTS_t {
  int32_t option;
  float value1;
  float value2;
};

struct MOPREGIONS_t {
  int32_t stamp;
  RING_t* idRing;                 // run-time, owned; never copied or stored
  TRACELISTNODE_t* linkedTraces;  // nodes owned, their traces someone else's
  ARRAY_t* ids;                   // run-time PERSISTENTID_t array, owned; never copied or stored
  uint8_t extra[8];               // copied with the set
  RING_t* regionList;             // ring of MOPREGION_t*, owned
  MOPREGIONOPTS_t* options;       // owned; options of a stand-alone region file
};

// ---- Regions ----

// A new region of the kind with the parts its kind carries copied from the
// arguments (the point for kind 1; the entity when given, kinds 0, 1, 4, 5,
// 7, 8; the traces when given, kinds 1, 6, 8). Null when out of memory (-7
// reported).
MOPREGION_t* MopRegionCreate(int32_t kind, const double* point, const ENTITYREF_t* entity,
                             TRACELISTNODE_t* traces);
// A copy of kind, group and the parts of the kind. 0; -9 for a null region;
// -2 for a null output; -7 (*copy untouched).
[[nodiscard]] int32_t MopRegionCopy(const MOPREGION_t* region, MOPREGION_t** copy);
// Frees the region's traces and entity id and the region; clears the holder. Null allowed.
void MopRegionFree(MOPREGION_t** region);
using MopRegionPtr = Owned<MOPREGION_t, MopRegionFree>;
// Whether regions of the kind carry an entity / traces.
bool MopRegionKindHasEntity(int32_t kind);
bool MopRegionKindHasTraces(int32_t kind);

// ---- Region sets ----

// A new zeroed set. 0; -2 for a null output; -7.
[[nodiscard]] int32_t MopRegionsCreate(MOPREGIONS_t** set);
// Frees everything the set holds (regions and list, the linked-trace nodes
// but not their traces, idRing, ids, options) and the set; clears the
// pointer. Null allowed.
void MopRegionsFree(MOPREGIONS_t** set);
using MopRegionsPtr = Owned<MOPREGIONS_t, MopRegionsFree>;
// Frees every region and the list.
void MopRegionsClear(MOPREGIONS_t* set);
// Appends the region (the set takes it over and *region becomes null),
// creating the list when missing; the stamp rises by 1. 0; -2 for a null
// argument; -7 (the region stays the caller's).
[[nodiscard]] int32_t MopRegionsAppend(MOPREGIONS_t* set, MOPREGION_t** region);
// Number of regions; 0 for a null set or list.
int32_t MopRegionsCount(const MOPREGIONS_t* set);
// The region at the 0-based index; null out of range.
MOPREGION_t* MopRegionsGetAt(int32_t index, const MOPREGIONS_t* set);
// Detaches and frees the region at the index; nothing out of range.
void MopRegionsRemoveAt(int32_t index, MOPREGIONS_t* set);
// Detaches and frees the first region whose entity refers to the object;
// 1 when one was removed, else 0 (also for a null object).
int32_t MopRegionsRemoveByObject(MOPREGIONS_t* set, const void* object);
// 1 when a region's entity refers to the live object of the reference; 0
// otherwise and for a reference without an object.
int32_t MopRegionsContains(const MOPREGIONS_t* set, const ENTITYREF_t* entity);
// Frees every region but those of kind 7, which keep their order; the list
// is freed when it becomes empty.
void MopRegionsRemoveAllButKind7(MOPREGIONS_t* set);
// Replaces the destination's regions by copies of the source's. 0; -2 for a
// null argument; -7 (the destination as it was).
[[nodiscard]] int32_t MopRegionsCopyRegions(const MOPREGIONS_t* source, MOPREGIONS_t* destination);
// Appends copies of the source regions of the kind and the group (a null
// filter matches all), creating the destination set and list when missing;
// the destination's stamp becomes the larger of the two. 0 (also for a null
// source); -2 for a null destination holder; -7 (the destination as it was).
[[nodiscard]] int32_t MopRegionsCopyFiltered(const MOPREGIONS_t* source, MOPREGIONS_t** destination,
                                             const int32_t* kindFilter, const int32_t* groupFilter);
// Copies the regions, extra and stamp; replaces the destination's linked
// nodes by new nodes pointing to the source's traces; copies the options
// when the source has them. 0 (also for a null argument); -7 (the
// destination as it was).
[[nodiscard]] int32_t MopRegionsCopy(const MOPREGIONS_t* source, MOPREGIONS_t* destination);
// Number of linked-trace nodes that point to a trace.
int32_t MopCountRegionLinks(const MOPREGIONS_t* set);

// ---- Options ----

// 0; -2 for a null output; -7.
[[nodiscard]] int32_t MopRegionOptionsCreate(int32_t option, float value1, float value2, MOPREGIONOPTS_t** options);
// 0; -2 for a null argument; -7.
[[nodiscard]] int32_t MopRegionOptionsCopy(const MOPREGIONOPTS_t* options, MOPREGIONOPTS_t** copy);
void MopRegionOptionsFree(MOPREGIONOPTS_t** options);

// ---- Records ----

// Reads a region list of the version into a new set, which replaces (and
// frees) the set in *set. Counts beyond the stream are -18 before anything
// is allocated. 0; -2 for a null file or output; -18; -7. On failure the
// partly read set is freed and *set is unchanged.
[[nodiscard]] int32_t MopRegionsRead(FILE* file, double version, MOPREGIONS_t** set);
// Writes the region list (a null set, or one without regions, as a count of
// 0 alone). 0; -2 for a null file; -17 or a trace's or id's code, the count
// at its place set back to 0.
[[nodiscard]] int32_t MopRegionsWrite(FILE* file, double version, const MOPREGIONS_t* set);
// Reads a stand-alone region file into a new set with options, as
// MopRegionsRead. 0; -2; -1 for another version (reported, nothing more
// read); -18; -7.
[[nodiscard]] int32_t MopRegionsReadFile(FILE* file, MOPREGIONS_t** set);
// Writes a stand-alone region file. 0; -2; -17.
[[nodiscard]] int32_t MopRegionsWriteFile(FILE* file, const MOPREGIONS_t* set);
