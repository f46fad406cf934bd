// Fuzz target of the records an operation carries: the first byte chooses
// the record (region list, region file, surface set, surface groups,
// simulation metadata, G-code text, hole-making data, selection-rule set),
// the second the version it is read at, the third whether it comes from a
// stream in memory or from a pipe; the rest is the record. What reads is
// copied as the operations copy it and written again, which must read back
// to what was written.
#include <cstdint>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "mopgcodedata.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "mopsimmetadata.h"
#include "selectionrules.h"
#include "typedmopdata.h"

namespace {

// Indexed by the input's version byte modulo the number of entries, so any byte picks a valid one:
// byte 7 gives 7 % 3 = 1, version 6.1.
constexpr double kRegionVersions[] = {6.0, 6.1, 7.0};
// Same modulo rule as the region versions: byte 7 gives 7 % 5 = 2, so the rules are read at
// version 2.
constexpr int32_t kRuleVersions[] = {0, 1, 2, 3, 4};

// Written, read back and written again: the bytes must not change.
template <class Write, class ReadBack>
void Stable(Write write, ReadBack readBack) {
  // The reference is the first write, not the fuzz input: an input may be in an older version or a
  // form the writer never produces, so only write, read, write can be held to equal bytes.
  const std::string written = FuzzBytesWritten(write);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  std::string rewritten;
  // readBack returns false when its read fails and otherwise fills rewritten from the object it
  // has just read.
  FuzzCheck(readBack(again.Get(), &rewritten), "a written record does not read back");
  FuzzCheck(rewritten == written, "a written record reads back as another");
}

// With standAlone the file reader is used, which takes no version, so version matters only for the
// embedded list.
void Regions(double version, bool standAlone, FILE* stream) {
  MopRegionsPtr set;
  if ((standAlone ? MopRegionsReadFile(stream, OwnedOut(set)) : MopRegionsRead(stream, version, OwnedOut(set))) < 0) {
    return;
  }
  MopRegionsPtr copy;
  FuzzCheck(MopRegionsCreate(OwnedOut(copy)) == 0, "no set");
  // The destination must already exist, hence the create just before; the copy fills it rather
  // than making a new set.
  FuzzCheck(MopRegionsCopy(set.get(), copy.get()) == 0, "a read set does not copy");
  MOPREGIONS_t* filtered = nullptr;
  const int32_t kind = 6;
  // Unlike the plain copy, the filtered one makes its own set and hands it out through a raw
  // pointer, so it has to be freed by hand.
  FuzzCheck(MopRegionsCopyFiltered(set.get(), &filtered, &kind, nullptr) == 0, "a read set does not filter");
  MopRegionsFree(&filtered);
  // Only the copy is cut down. The set itself is still needed whole below, and storage the two
  // wrongly shared would show up when it is written.
  MopRegionsRemoveAllButKind7(copy.get());
  // Both forms are written and reread through the versioned functions; the stand-alone one needs
  // the version fixed here because its reader was given none.
  const double written = standAlone ? MOPREGIONS_VERSION_IDS : version;
  Stable([&](FILE* file) { return MopRegionsWrite(file, written, set.get()); },
         [&](FILE* file, std::string* bytes) {
           MopRegionsPtr reread;
           if (MopRegionsRead(file, written, OwnedOut(reread)) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return MopRegionsWrite(out, written, reread.get()); });
           return true;
         });
}

void Surfaces(FILE* stream) {
  MopSurfacesPtr set;
  if (MopSurfacesRead(stream, 7.0, OwnedOut(set)) < 0) return;
  (void)MopSurfacesCount(set.get(), 2);
  MopSurfacesPtr copy;
  FuzzCheck(MopSurfacesCreate(OwnedOut(copy)) == 0, "no set");
  FuzzCheck(MopSurfacesCopy(set.get(), copy.get()) == 0, "a read set does not copy");
  MopSurfacesRemoveKey(2, copy.get());
  Stable([&](FILE* file) { return MopSurfacesWrite(file, 7.0, set.get()); },
         [&](FILE* file, std::string* bytes) {
           MopSurfacesPtr reread;
           if (MopSurfacesRead(file, 7.0, OwnedOut(reread)) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return MopSurfacesWrite(out, 7.0, reread.get()); });
           return true;
         });
}

// Groups are written only where the image marks them used.
void MarkUsed(SURFACEGROUPS_t* part) {
  // Every group is flagged, on the first object and on the reread one alike; flagging just one
  // side would make the two writes cover different groups and the comparison fail.
  for (int32_t index = 0; index < SURFACE_GROUP_COUNT; ++index) SurfaceGroupsSetFlag(part, index, 1);
}

void Groups(FILE* stream) {
  SURFACEGROUPS_t part{};
  if (SurfaceGroupsRead(stream, 7.0, &part) < 0) return;
  MarkUsed(&part);
  SURFACEGROUPS_t copy{};
  // Copied after the flags are set, so the copy is taken from a part with every group marked used.
  FuzzCheck(SurfaceGroupsCopy(&part, &copy) == 0, "read groups do not copy");
  Stable([&](FILE* file) { return SurfaceGroupsWrite(file, 7.0, &part); },
         [&](FILE* file, std::string* bytes) {
           SURFACEGROUPS_t reread{};
           if (SurfaceGroupsRead(file, 7.0, &reread) < 0) return false;
           MarkUsed(&reread);
           *bytes = FuzzBytesWritten([&](FILE* out) { return SurfaceGroupsWrite(out, 7.0, &reread); });
           // A plain struct with no owner to clean it up; the bytes are already in the string, so
           // the groups can go.
           SurfaceGroupsRelease(&reread);
           return true;
         });
  // Copy and source are released separately, so a group held by both would be freed twice and
  // reported by the sanitizers.
  SurfaceGroupsRelease(&copy);
  SurfaceGroupsRelease(&part);
}

void Metadata(FILE* stream) {
  MOPSIMMETA_t meta{};
  if (SimMetaRead(&meta, stream) < 0) return;
  Stable([&](FILE* file) { return SimMetaWrite(&meta, file); },
         [&](FILE* file, std::string* bytes) {
           MOPSIMMETA_t reread{};
           if (SimMetaRead(&reread, file) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return SimMetaWrite(&reread, out); });
           return true;
         });
}

void Gcode(FILE* stream) {
  MOPGCODE_t gcode;
  if (GcodeDataRead(&gcode, stream) < 0) return;
  Stable([&](FILE* file) { return GcodeDataWrite(&gcode, file); },
         [&](FILE* file, std::string* bytes) {
           MOPGCODE_t reread;
           if (GcodeDataRead(&reread, file) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return GcodeDataWrite(&reread, out); });
           return true;
         });
}

void HoleMaking(FILE* stream) {
  CHoleMakingMOpData data;
  if (data.Read(stream) < 0) return;
  Stable([&](FILE* file) { return data.Write(file); },
         [&](FILE* file, std::string* bytes) {
           CHoleMakingMOpData reread;
           reread.setting4 = data.setting4;  // the record keeps the low half alone
           if (reread.Read(file) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return reread.Write(out); });
           return true;
         });
}

void Rules(int32_t version, FILE* stream) {
  CSelectionRules set;
  if (set.Read(version, stream) < 0) return;
  CSelectionRules copy;
  FuzzCheck(copy.CopyFrom(&set) == 0, "a read rule set does not copy");
  // Write takes no version, so a set read at version 0 goes out in the current form and must come
  // back through ReadCurrent, not Read.
  Stable([&](FILE* file) { return set.Write(file); },
         [&](FILE* file, std::string* bytes) {
           CSelectionRules reread;
           if (reread.ReadCurrent(file) < 0) return false;
           *bytes = FuzzBytesWritten([&](FILE* out) { return reread.Write(out); });
           return true;
         });
  // This copy was left unmodified, unlike those of the regions and surfaces, so its bytes can be
  // compared directly with the source's.
  FuzzCheck(FuzzBytesWritten([&](FILE* out) { return copy.Write(out); }) ==
                FuzzBytesWritten([&](FILE* out) { return set.Write(out); }),
            "a copied rule set differs from its source");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  // Choices run from 0 to 8; 7 and 8 both reach the default case, so the rules get two of the
  // nine.
  const uint32_t record = input.TakeChoice(9);
  // Taken for every record, even those that ignore it, so the stream choice and the record start
  // at the same place in any input.
  const uint32_t version = input.TakeByte();
  const auto kind = input.TakeChoice(2) == 0 ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
  FuzzStream stream(input.Rest(), kind);
  FILE* file = stream.Get();
  switch (record) {
    case 0: Regions(kRegionVersions[version % std::size(kRegionVersions)], false, file); break;
    case 1: Regions(MOPREGIONS_VERSION_IDS, true, file); break;
    case 2: Surfaces(file); break;
    case 3: Groups(file); break;
    case 4: Metadata(file); break;
    case 5: Gcode(file); break;
    case 6: HoleMaking(file); break;
    default: Rules(kRuleVersions[version % std::size(kRuleVersions)], file); break;
  }
  return 0;
}
