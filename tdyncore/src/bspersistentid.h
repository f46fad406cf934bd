// Persistent ids of part-geometry entities: names of a surface, curve or face
// that survive saving and reloading, so that regions, surfaces and machining
// features find again the geometry they were made from. An entity reference
// couples an id with a run-time pointer to the live object.
#pragma once

#include <cstdint>
#include <cstdio>

#include "array.h"
#include "owned.h"
#include "winguid.h"

enum PersistentIdKind : int32_t {
  PID_NONE = -1,  // no id (what a feature holds until it is found on an entity)
  PID_GUID = 0,
  PID_BYTES = 1,
  PID_GUID_INDEX = 2,
  PID_GUID_PATH = 3,
  PID_GUID_BYTES = 4,
  PID_SPLIT_BYTES = 5,  // two byte strings end to end; index is the first one's length
};

inline constexpr int32_t PERSISTENTID_PATH_LENGTH = 10;

// A tagged union: only the fields of the kind mean anything; the others are
// zero in a new id. The byte string is owned (kinds 1, 4 and 5 only).
struct PERSISTENTID_t {
  GUID guid;       // kinds 0, 2, 3, 4
  uint8_t* bytes;  // kinds 1, 4, 5
  int32_t size;    // length of bytes
  int32_t kind;
  int32_t index;                            // kinds 2, 5
  int32_t path[PERSISTENTID_PATH_LENGTH];  // kind 3
};

// The run-time data and the object pointer are never stored.
struct ENTITYREF_t {
  uint8_t runtimeData[8];
  void* object;
  PERSISTENTID_t id;
};

// Whether ids of the kind own a byte string (1, 4, 5).
bool PersistentIdKindHasBytes(int32_t kind);

// A new zeroed id of the kind. 0; -2 for a null output; -7.
[[nodiscard]] int32_t PersistentIdCreate(int32_t kind, PERSISTENTID_t** out);
// A new id with the kind and that kind's fields (byte string duplicated); a
// null id gives *out null and 0. -2 for a null output; -7.
[[nodiscard]] int32_t PersistentIdClone(const PERSISTENTID_t* id, PERSISTENTID_t** out);
// Frees the destination's byte string (kinds 1, 4, 5; the pointer is
// cleared, the old size stays), then copies the source's kind and the
// fields of that kind; the destination's other fields stay as they were.
// 0; -2 for a null argument; -7 (the destination then unchanged).
[[nodiscard]] int32_t PersistentIdCopyTo(const PERSISTENTID_t* source, PERSISTENTID_t* destination);
// Frees the byte string of an id held by value (kinds 1, 4, 5) and clears
// the pointer; the other fields stay. Null allowed.
void PersistentIdReleaseData(PERSISTENTID_t* id);
// Frees the byte string and the record; clears the pointer. Null allowed.
void PersistentIdFree(PERSISTENTID_t** id);
using PersistentIdPtr = Owned<PERSISTENTID_t, PersistentIdFree>;

// 1 when the kinds match and the fields of the kind are equal, else 0 (also
// for a null id).
int32_t PersistentIdEqual(const PERSISTENTID_t* a, const PERSISTENTID_t* b);
// 1 when the GUIDs are equal field by field, else 0 (also for a null id).
int32_t PersistentIdGuidEqual(const PERSISTENTID_t* a, const PERSISTENTID_t* b);

// A kind-5 id of bytes1 followed by bytes2, index length1. -2 for a null byte
// pointer or output or a length below 1; -7.
[[nodiscard]] int32_t PersistentIdMakeSplit(int32_t length1, const uint8_t* bytes1, int32_t length2,
                                            const uint8_t* bytes2, PERSISTENTID_t** out);
// Two kind-1 ids of the first index bytes and the remaining size - index
// bytes. -2 for a null argument, another kind, or an index outside 0..size;
// -7 (nothing handed out).
[[nodiscard]] int32_t PersistentIdSplit(const PERSISTENTID_t* id, PERSISTENTID_t** first,
                                        PERSISTENTID_t** second);

// Arrays of ids held by value (ARRAY_t of PERSISTENTID_t); the array owns the
// byte strings. A new array (capacity the source's count, growth 1) of
// clones; a null source gives 0 and no array. -2 for a null output, an
// array of other elements; -7 (nothing handed out).
[[nodiscard]] int32_t PersistentIdArrayCopy(const ARRAY_t* source, ARRAY_t** out);
// Frees every element's byte string, then the array; clears the pointer.
void PersistentIdArrayFree(ARRAY_t** array);

// The binary form: int32 kind, then the kind's fields (GUID 16 bytes, int32
// size and size bytes, int32 index, ten int32); an unknown kind is the kind
// alone. Read: a size below 0 or beyond what the stream holds is -18 before
// anything is allocated; on success *id is replaced whole (its old byte
// string is not freed: pass a zeroed or released id); on failure *id is
// unchanged. -18 for a null stream or a short read; -2 for a null id.
[[nodiscard]] int32_t PersistentIdRead(FILE* file, PERSISTENTID_t* id);
// -17 for a null stream or a short write; -2 for a null id or a byte string
// that its size does not describe.
[[nodiscard]] int32_t PersistentIdWrite(FILE* file, const PERSISTENTID_t* id);

// A new zeroed reference (id kind 0). 0; -2; -7.
[[nodiscard]] int32_t EntityRefCreate(ENTITYREF_t** out);
// Copies the whole reference, duplicating the byte string (kinds 1, 4, 5);
// the destination's old byte string is freed. 0; -9 for a null argument; -7
// (the destination then unchanged).
[[nodiscard]] int32_t EntityRefCopy(const ENTITYREF_t* source, ENTITYREF_t* destination);
// Frees the byte string and zeroes the reference. Null allowed.
void EntityRefClear(ENTITYREF_t* reference);
// Frees the byte string and the reference; clears the pointer. Null allowed.
void EntityRefFree(ENTITYREF_t** reference);
