// The owning holder of a record: a std::unique_ptr that frees the record with
// the record's own free function, so that every exit of a function frees
// what it made and nothing half-built is handed out. Each record kind names
// its holder beside its free function (TracePtr in trace.h, MeshPtr in
// mesh.h, ...). The C-style interface still hands out and takes plain
// pointers: get() lends the record, release() hands it over.
#pragma once

#include <memory>
#include <type_traits>

// Frees a record with Free: by value (Free(record)) or, for the frees that
// null the caller's pointer, through its address (Free(&record)). By value is
// tried first: a Record** would pass for the void* of AllocFree.
template <auto Free>
struct OwnedFree {
  template <class Record>
  void operator()(Record* record) const noexcept {
    // A free's status says nothing a destructor could act on.
    if constexpr (std::is_invocable_v<decltype(Free), Record*>) {
      (void)Free(record);
    } else {
      (void)Free(&record);
    }
  }
};

template <class Record, auto Free>
using Owned = std::unique_ptr<Record, OwnedFree<Free>>;

// Lends a holder's record as an out (or in-out) parameter, Create(...,
// OwnedOut(holder)): the function sees the holder's record and may replace
// it; whatever the pointer holds at the end of the call is the holder's.
template <class Holder>
class OwnedOutParam {
 public:
  using Pointer = typename Holder::pointer;
  explicit OwnedOutParam(Holder& holder) : holder_(holder), record_(holder.release()) {}
  ~OwnedOutParam() { holder_.reset(record_); }
  OwnedOutParam(const OwnedOutParam&) = delete;
  OwnedOutParam& operator=(const OwnedOutParam&) = delete;
  operator Pointer*() { return &record_; }

 private:
  Holder& holder_;
  Pointer record_;
};

template <class Holder>
OwnedOutParam<Holder> OwnedOut(Holder& holder) {
  return OwnedOutParam<Holder>(holder);
}
