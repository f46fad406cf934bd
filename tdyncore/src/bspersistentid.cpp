/*
 * Creates, copies, compares, stores and frees ids whose kind decides which fields count: a GUID,
 * an index, a path, an owned byte string or a mix of these. HasGuid, HasIndex and
 * PersistentIdKindHasBytes hold that choice, and copying, reading and writing all ask them. A byte
 * string has one owner, so copies duplicate it first and then move the other fields over with
 * CopyKindFields. Entity references embed such an id and follow the same ownership rule.
 */
#include "bspersistentid.h"

#include <cstring>
#include <utility>

#include "alloc.h"
#include "archive.h"
#include "error.h"

namespace {

// A new kind must be entered in these kind tests and in the switch of PersistentIdEqual; otherwise
// its fields are neither copied nor stored, and two such ids never compare equal.
bool HasGuid(int32_t kind) {
  return kind == PID_GUID || kind == PID_GUID_INDEX || kind == PID_GUID_PATH || kind == PID_GUID_BYTES;
}

bool HasIndex(int32_t kind) { return kind == PID_GUID_INDEX || kind == PID_SPLIT_BYTES; }

// A copy of size bytes (null for 0). 0; -2 when the size does not describe
// the bytes; -7.
int32_t DuplicateBytes(const uint8_t* bytes, int32_t size, uint8_t** copy) {
  // A positive size without bytes is refused before memcpy could read from null. Size 0 is valid
  // and needs no allocation.
  if (size < 0 || (size > 0 && bytes == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (size == 0) {
    *copy = nullptr;
    return 0;
  }
  auto* made = static_cast<uint8_t*>(AllocBytes(static_cast<size_t>(size)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(made, bytes, static_cast<size_t>(size));
  *copy = made;
  return 0;
}

bool BytesEqual(const PERSISTENTID_t& a, const PERSISTENTID_t& b) {
  if (a.size != b.size) return false;
  // Without a positive size there is nothing to compare, so the pointers are not looked at.
  if (a.size <= 0) return true;
  // memcmp must not get a null pointer. Two missing strings of the same size count as equal, one
  // missing string does not.
  if (a.bytes == nullptr || b.bytes == nullptr) return a.bytes == b.bytes;
  return std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.size)) == 0;
}

bool PathEqual(const PERSISTENTID_t& a, const PERSISTENTID_t& b) {
  for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH; ++i) {
    if (a.path[i] != b.path[i]) return false;
  }
  return true;
}

// The kind's fields of source into destination, whose byte string (if any)
// is replaced by duplicate; destination's other fields are not touched.
void CopyKindFields(const PERSISTENTID_t& source, uint8_t* duplicate, PERSISTENTID_t* destination) {
  destination->kind = source.kind;
  if (HasGuid(source.kind)) destination->guid = source.guid;
  if (HasIndex(source.kind)) destination->index = source.index;
  if (source.kind == PID_GUID_PATH) std::memcpy(destination->path, source.path, sizeof(source.path));
  if (PersistentIdKindHasBytes(source.kind)) {
    // The pointer in source is never copied here, as two ids would then free the same string.
    destination->bytes = duplicate;
    destination->size = source.size;
  }
}

// The byte string of a kind that has one, duplicated; else null.
int32_t DuplicateKindBytes(const PERSISTENTID_t& id, uint8_t** copy) {
  *copy = nullptr;
  if (!PersistentIdKindHasBytes(id.kind)) return 0;
  ERR_PASS(DuplicateBytes(id.bytes, id.size, copy));
  return 0;
}

// The element array of an ARRAY_t of ids.
PERSISTENTID_t* Elements(const ARRAY_t* array) { return static_cast<PERSISTENTID_t*>(array->data); }

// Ids stored with a byte string: int32 size, then the bytes.
int32_t ReadSizedBytes(FILE* file, PERSISTENTID_t* id) {
  int32_t status = ArchiveReadInt32(&id->size, file);
  if (status < 0) return status;
  return ArchiveReadByteString(id->size, file, &id->bytes);
}

int32_t WriteSizedBytes(FILE* file, const PERSISTENTID_t& id) {
  // Checked before the size is written, so that the stream does not announce bytes that cannot
  // follow.
  if (id.size < 0 || (id.size > 0 && id.bytes == nullptr)) return ERR_BAD_ARGUMENT;
  int32_t status = ArchiveWriteInt32(id.size, file);
  if (status < 0 || id.size == 0) return status;
  return ArchiveWriteBytes(id.bytes, static_cast<size_t>(id.size), file);
}

}  // namespace

bool PersistentIdKindHasBytes(int32_t kind) {
  return kind == PID_BYTES || kind == PID_GUID_BYTES || kind == PID_SPLIT_BYTES;
}

int32_t PersistentIdCreate(int32_t kind, PERSISTENTID_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<PERSISTENTID_t*>(AllocZeroed(1, sizeof(PERSISTENTID_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The kind is stored unchecked. The other fields start zeroed, so a byte kind begins with a null
  // string and can be freed at once.
  made->kind = kind;
  *out = made;
  return 0;
}

int32_t PersistentIdClone(const PERSISTENTID_t* id, PERSISTENTID_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (id == nullptr) {
    *out = nullptr;
    return 0;
  }
  PERSISTENTID_t* made = nullptr;
  ERR_PASS(PersistentIdCreate(id->kind, &made));
  // held owns the new record until release(), so a failed duplication does not leak it.
  PersistentIdPtr held(made);
  uint8_t* duplicate = nullptr;
  ERR_PASS(DuplicateKindBytes(*id, &duplicate));
  CopyKindFields(*id, duplicate, made);
  *out = held.release();
  return 0;
}

int32_t PersistentIdCopyTo(const PERSISTENTID_t* source, PERSISTENTID_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Duplicated before the old string goes, so that a failure changes nothing
  // and a copy onto itself reads live bytes.
  uint8_t* duplicate = nullptr;
  ERR_PASS(DuplicateKindBytes(*source, &duplicate));
  // Must run before CopyKindFields: the destination's old kind tells whether it holds a string to
  // free.
  PersistentIdReleaseData(destination);
  CopyKindFields(*source, duplicate, destination);
  return 0;
}

void PersistentIdReleaseData(PERSISTENTID_t* id) {
  // The kind alone decides whether bytes is freed, so it must not be changed while the id still
  // owns a string. The size is left as it was.
  if (id == nullptr || !PersistentIdKindHasBytes(id->kind)) return;
  AllocFree(id->bytes);
  id->bytes = nullptr;
}

void PersistentIdFree(PERSISTENTID_t** id) {
  if (id == nullptr || *id == nullptr) return;
  PersistentIdReleaseData(*id);
  AllocFree(*id);
  *id = nullptr;
}

int32_t PersistentIdEqual(const PERSISTENTID_t* a, const PERSISTENTID_t* b) {
  // A null id equals nothing, not even another null. Fields outside the shared kind play no part
  // in the comparison below.
  if (a == nullptr || b == nullptr || a->kind != b->kind) return 0;
  bool equal = false;
  switch (a->kind) {
    case PID_GUID: equal = GuidEqual(a->guid, b->guid); break;
    case PID_BYTES: equal = BytesEqual(*a, *b); break;
    case PID_GUID_INDEX: equal = a->index == b->index && GuidEqual(a->guid, b->guid); break;
    case PID_GUID_PATH: equal = PathEqual(*a, *b) && GuidEqual(a->guid, b->guid); break;
    case PID_GUID_BYTES: equal = GuidEqual(a->guid, b->guid) && BytesEqual(*a, *b); break;
    case PID_SPLIT_BYTES: equal = a->index == b->index && BytesEqual(*a, *b); break;
    // An id of an unlisted kind is unequal even to itself.
    default: break;
  }
  return equal ? 1 : 0;
}

int32_t PersistentIdGuidEqual(const PERSISTENTID_t* a, const PERSISTENTID_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  // The kinds are not compared, so a plain GUID id can match one that adds an index or a path.
  return GuidEqual(a->guid, b->guid) ? 1 : 0;
}

int32_t PersistentIdMakeSplit(int32_t length1, const uint8_t* bytes1, int32_t length2, const uint8_t* bytes2,
                              PERSISTENTID_t** out) {
  // Both parts need at least one byte. The last test is written as a subtraction because length1 +
  // length2 could itself overflow int32.
  if (bytes1 == nullptr || bytes2 == nullptr || out == nullptr || length1 < 1 || length2 < 1 ||
      length1 > INT32_MAX - length2) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  PERSISTENTID_t* made = nullptr;
  ERR_PASS(PersistentIdCreate(PID_SPLIT_BYTES, &made));
  PersistentIdPtr held(made);
  const int32_t size = length1 + length2;
  made->bytes = static_cast<uint8_t*>(AllocBytes(static_cast<size_t>(size)));
  if (made->bytes == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(made->bytes, bytes1, static_cast<size_t>(length1));
  std::memcpy(made->bytes + length1, bytes2, static_cast<size_t>(length2));
  made->size = size;
  // The index marks where the second part starts: parts of 3 and 5 bytes give size 8 and index 3,
  // from which PersistentIdSplit recovers both lengths.
  made->index = length1;
  *out = held.release();
  return 0;
}

int32_t PersistentIdSplit(const PERSISTENTID_t* id, PERSISTENTID_t** first, PERSISTENTID_t** second) {
  if (id == nullptr || first == nullptr || second == nullptr || id->kind != PID_SPLIT_BYTES) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // A read id may carry any index: outside the string it would reach past it.
  if (id->size < 0 || id->index < 0 || id->index > id->size || (id->size > 0 && id->bytes == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // With size 8 and index 3 the parts are bytes 0 to 2 and 3 to 7. An index of 0 or of size is
  // accepted and makes one part empty, with a null string.
  const int32_t lengths[2] = {id->index, id->size - id->index};
  const uint8_t* starts[2] = {id->bytes, id->bytes == nullptr ? nullptr : id->bytes + id->index};
  // Both parts are held here until both are complete, so a failure frees what was made and leaves
  // first and second untouched.
  PersistentIdPtr parts[2];
  for (int i = 0; i < 2; ++i) {
    PERSISTENTID_t* made = nullptr;
    ERR_PASS(PersistentIdCreate(PID_BYTES, &made));
    parts[i].reset(made);
    ERR_PASS(DuplicateBytes(starts[i], lengths[i], &made->bytes));
    made->size = lengths[i];
  }
  *first = parts[0].release();
  *second = parts[1].release();
  return 0;
}

int32_t PersistentIdArrayCopy(const ARRAY_t* source, ARRAY_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A null source succeeds without writing to out, so the caller should set it beforehand.
  if (source == nullptr) return 0;
  if (source->elementSize != static_cast<int32_t>(sizeof(PERSISTENTID_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* made = nullptr;
  // At least one element is requested, so an empty source still yields an array of its own.
  ERR_PASS(ArrayCreate(sizeof(PERSISTENTID_t), source->count > 0 ? source->count : 1, 1, &made));
  for (int32_t i = 0; i < source->count; ++i) {
    PERSISTENTID_t element{};
    uint8_t* duplicate = nullptr;
    int32_t status = DuplicateKindBytes(Elements(source)[i], &duplicate);
    if (status >= 0) {
      CopyKindFields(Elements(source)[i], duplicate, &element);
      status = ArrayAppend(&element, made);
      // After a successful append the array owns the string. After a failed one the local element
      // still does, and it must be freed here.
      if (status < 0) PersistentIdReleaseData(&element);
    }
    if (status < 0) {
      // Frees the strings of the elements appended so far along with the array.
      PersistentIdArrayFree(&made);
      ERR_RETURN(status);
    }
  }
  *out = made;
  return 0;
}

void PersistentIdArrayFree(ARRAY_t** array) {
  if (array == nullptr || *array == nullptr) return;
  // The strings go first, while the elements that point to them can still be reached.
  for (int32_t i = 0; i < (*array)->count; ++i) PersistentIdReleaseData(&Elements(*array)[i]);
  ArrayFree(*array);
  *array = nullptr;
}

// Read and write hand their codes back without a report of their own: the
// records that embed ids report where they failed.
int32_t PersistentIdRead(FILE* file, PERSISTENTID_t* id) {
  if (!ArchiveStreamUsable(file)) return ERR_BINARY_READ;
  if (id == nullptr) return ERR_BAD_ARGUMENT;
  // Reading into a zeroed local keeps the caller's id unchanged on failure, and bytes is null
  // until a string is read, so the cleanup below can run after any failed step. On success the
  // whole id is overwritten without freeing, so the caller's id must not own a string on entry.
  PERSISTENTID_t read{};
  int32_t status = ArchiveReadInt32(&read.kind, file);
  // The order is kind, GUID, index, path, then sized bytes, each present only if the kind has it.
  // PersistentIdWrite must keep the same order. An unlisted kind consists of the kind number
  // alone.
  if (status >= 0 && HasGuid(read.kind)) status = ArchiveReadGuid(&read.guid, file);
  if (status >= 0 && HasIndex(read.kind)) status = ArchiveReadInt32(&read.index, file);
  if (status >= 0 && read.kind == PID_GUID_PATH) {
    for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH && status >= 0; ++i) {
      status = ArchiveReadInt32(&read.path[i], file);
    }
  }
  if (status >= 0 && PersistentIdKindHasBytes(read.kind)) status = ReadSizedBytes(file, &read);
  if (status < 0) {
    PersistentIdReleaseData(&read);
    return status;
  }
  *id = read;
  return 0;
}

int32_t PersistentIdWrite(FILE* file, const PERSISTENTID_t* id) {
  if (!ArchiveStreamUsable(file)) return ERR_BINARY_WRITE;
  if (id == nullptr) return ERR_BAD_ARGUMENT;
  // Each step runs only while status is not negative, so the first failure is the code returned.
  // Whatever was written before it stays in the stream.
  int32_t status = ArchiveWriteInt32(id->kind, file);
  if (status >= 0 && HasGuid(id->kind)) status = ArchiveWriteGuid(id->guid, file);
  if (status >= 0 && HasIndex(id->kind)) status = ArchiveWriteInt32(id->index, file);
  if (status >= 0 && id->kind == PID_GUID_PATH) {
    for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH && status >= 0; ++i) {
      status = ArchiveWriteInt32(id->path[i], file);
    }
  }
  if (status >= 0 && PersistentIdKindHasBytes(id->kind)) status = WriteSizedBytes(file, *id);
  return status;
}

int32_t EntityRefCreate(ENTITYREF_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<ENTITYREF_t*>(AllocZeroed(1, sizeof(ENTITYREF_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = made;
  return 0;
}

int32_t EntityRefCopy(const ENTITYREF_t* source, ENTITYREF_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  uint8_t* duplicate = nullptr;
  // Duplicating first means a failure leaves the destination as it was, and copying a reference
  // onto itself still finds its string.
  ERR_PASS(DuplicateKindBytes(source->id, &duplicate));
  // The destination's own string would leak under the copied pointer.
  PersistentIdReleaseData(&destination->id);
  *destination = *source;
  // The assignment above also copied the source's pointer. It is replaced at once, by the
  // duplicate or by null for a kind without bytes, so that the two references never free the same
  // string.
  destination->id.bytes = PersistentIdKindHasBytes(source->id.kind) ? duplicate : nullptr;
  return 0;
}

void EntityRefClear(ENTITYREF_t* reference) {
  if (reference == nullptr) return;
  // The string must be freed before the reset below, which wipes both the pointer and the kind
  // that marks it as owned.
  PersistentIdReleaseData(&reference->id);
  *reference = ENTITYREF_t{};
}

void EntityRefFree(ENTITYREF_t** reference) {
  if (reference == nullptr || *reference == nullptr) return;
  // The embedded id is part of the record, so only its string is released here; PersistentIdFree
  // would try to free the id as a block of its own.
  PersistentIdReleaseData(&(*reference)->id);
  AllocFree(*reference);
  *reference = nullptr;
}
