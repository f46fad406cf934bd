// Rings of pointers to records that the ring's holder owns (an operation's
// regions, its surface entries). New records are gathered in a batch first
// and enter a ring only once all of them are made, so that a copy or a read
// that fails part way frees what it made and leaves the ring as it was.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "error.h"
#include "ring.h"

template <class Record, void (*Free)(Record**)>
class OwnedPtrBatch {
 public:
  OwnedPtrBatch() = default;
  ~OwnedPtrBatch() {
    for (Record* record : records_) Free(&record);
  }
  OwnedPtrBatch(const OwnedPtrBatch&) = delete;
  OwnedPtrBatch& operator=(const OwnedPtrBatch&) = delete;

  // Takes the record over. 0; -7 (the record is freed).
  [[nodiscard]] int32_t Add(Record* record) {
    try {
      records_.push_back(record);
    } catch (const std::bad_alloc&) {
      Free(&record);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    return 0;
  }

  // Adds a copy (copy(record, &made), 0 or a code) of every record of the
  // ring that keep(record) accepts. 0; the first failing copy's code.
  template <class Copy, class Keep>
  [[nodiscard]] int32_t AddCopies(const RING_t* ring, Copy copy, Keep keep) {
    int32_t result = 0;
    RingForEachPtr<Record>(ring, [&](const Record* record) {
      if (result < 0 || !keep(record)) return;
      Record* made = nullptr;
      result = copy(record, &made);
      if (result == 0) result = Add(made);
    });
    ERR_PASS(result);
    return 0;
  }

  // A new ring holding the records (it takes them over), or null when the
  // batch is empty. 0; -7 (the batch keeps them).
  [[nodiscard]] int32_t ToRing(RING_t** ring) {
    *ring = nullptr;
    if (records_.empty()) return 0;
    RingPtr made;
    ERR_PASS(RingCreate(sizeof(Record*), OwnedOut(made)));
    for (Record* record : records_) ERR_PASS(RingAppend(made.get(), &record));
    records_.clear();
    *ring = made.release();
    return 0;
  }

  // Appends the records to *ring, which is made when null. 0; -7 (nothing
  // appended, the batch keeps them).
  [[nodiscard]] int32_t AppendTo(RING_t** ring) {
    RING_t* added = nullptr;
    ERR_PASS(ToRing(&added));
    if (added == nullptr) return 0;
    // Same element size, both on the heap: the move cannot fail.
    (void)RingAppendRing(&added, ring);
    return 0;
  }

 private:
  std::vector<Record*> records_;
};
