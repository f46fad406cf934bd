// Fuzz target of the tool records: the first byte chooses the record (mill,
// drill, turning insert, each wide or narrow, mill and drill lists, saw,
// knife, colour, tool list), the second the archive version it is read at,
// the next five a tool list's type filter; the rest is the record. What
// reads is used as its users use it: held, labelled, copied, compared and
// queried; and written again, which must read back to what was written.
#include <cstdint>
#include <iterator>
#include <new>
#include <string>

#include "box.h"
#include "dtool.h"
#include "dtoolarchive.h"
#include "fuzz_support.h"
#include "knifetool.h"
#include "mtool.h"
#include "mtoolarchive.h"
#include "mtoolquery.h"
#include "sawtool.h"
#include "tool.h"
#include "toolvisualsettings.h"
#include "ttool.h"
#include "ttoolarchive.h"
#include "ttoolgeometry.h"

namespace {

constexpr double kVersions[] = {1.0, 2.0, 3.0, 4.0, 4.5, 5.0, 6.0, 6.5, 7.0, 8.0};
// Writers write every field: read back at a version that upgrades nothing.
constexpr double kWrittenVersion = 8.0;

// The holder of a record, as operations hand tools around: label, coolant,
// a copy that compares, and the record's kind's queries.
void UseHolder(int32_t kind, void* record) {
  TOOL_t* tool = nullptr;
  FuzzCheck(ToolCreate(kind, record, &tool, {}) == 0, "a read record does not go into a holder");
  char16_t label[256];
  ToolGetLabel(tool, label, 256);
  (void)ToolGetCoolant(tool);
  (void)ToolIsProfileShaped(tool);
  TOOL_t* copy = nullptr;
  FuzzCheck(ToolCopy(tool, &copy) == 0, "a held record does not copy");
  (void)ToolIsEqual(tool, copy);  // NaN sizes make no record equal to its copy
  ToolFree(&copy);
  ToolFree(&tool);
}

// The record written, read back and written again. The first reading may
// normalise stored values (an old version's upgrade, defaults in the place
// of sizes the setters refuse), so the record the readers make of what they
// wrote is the one that must stay the same: read and written again it gives
// the same bytes.
template <class Record, class Read, class Write, class Free>
void RoundTrip(Record* record, Read read, Write write, Free free) {
  const auto readBack = [&](const std::string& written) {
    FuzzStream stream(written, FuzzStream::Kind::kMemory);
    Record* again = nullptr;
    FuzzCheck(read(kWrittenVersion, stream.Get(), &again) == 0, "a written record does not read back");
    std::string rewritten = FuzzBytesWritten([&](FILE* file) { return write(file, again); });
    free(&again);
    return rewritten;
  };
  const std::string normalised = readBack(FuzzBytesWritten([&](FILE* file) { return write(file, record); }));
  FuzzCheck(readBack(normalised) == normalised, "a written record reads back as another");
}

void Mill(bool wide, double version, FILE* stream) {
  MILLTOOL_t* mill = nullptr;
  if ((wide ? MToolRead : MToolReadNarrow)(version, stream, &mill) < 0) return;
  double value = 0;
  (void)MToolGetRadiusAtHeight(mill, 1.0, &value, 0);
  (void)MToolGetCutWidthAtDepth(0.5, mill, &value);
  (void)MToolGetHeightAtRadius(mill, 0.5, &value);
  (void)MToolGetMaxRadius(0.1, mill);
  RoundTrip(mill, MToolRead, MToolWrite, MToolFree);
  UseHolder(TOOLKIND_MILL, mill);
}

void MillList(bool wide, double version, FILE* stream) {
  MILLTOOLNODE_t* list = nullptr;
  if ((wide ? MToolListRead : MToolListReadNarrow)(version, stream, &list) < 0) return;
  (void)MToolListGetMaxId(list);
  RoundTrip(list, MToolListRead, MToolListWrite, MToolListFree);
  MToolListFree(&list);
}

void Drill(int variant, double version, FILE* stream) {
  using Reader = int32_t (*)(DToolArchiveVersion, FILE*, DRILLTOOL_t**);
  constexpr Reader kReaders[] = {DToolRead, DToolReadNarrow, DToolReadNarrowNoUpgrade};
  DRILLTOOL_t* drill = nullptr;
  if (kReaders[variant](version, stream, &drill) < 0) return;
  double width = 0;
  (void)DToolGetCutWidth(drill, 0.5, &width);
  RoundTrip(drill, DToolRead, DToolWrite, DToolFree);
  UseHolder(TOOLKIND_DRILL, drill);
}

void DrillList(double version, FILE* stream) {
  DRILLTOOLNODE_t* list = nullptr;
  if (DToolListRead(version, stream, &list) < 0) return;
  (void)DToolListGetMaxId(list);
  RoundTrip(list, DToolListRead, DToolListWrite, DToolListFree);
  DToolListFree(&list);
}

void Turning(bool wide, double version, FILE* stream) {
  TURNTOOL_t* insert = nullptr;
  if ((wide ? TToolRead : TToolReadNarrow)(version, stream, &insert) < 0) return;
  for (int32_t mode = 0; mode < 3; ++mode) {
    POINT3_t offset{};
    (void)TToolGetNoseOffset(mode, insert, &offset);
    TRACE_t* holder = nullptr;
    if (RingCreate(sizeof(TRACEVERTEX_t), &holder) == 0) {
      (void)TToolBuildHolderOutline(mode, insert, insert->outline, holder);
      RingFree(&holder);
    }
  }
  RoundTrip(insert, TToolRead, TToolWrite, TToolFree);
  UseHolder(TOOLKIND_TURN, insert);
}

// A saw or a knife: its box, a copy that compares, and its record again.
template <class Blade>
void Specific(FILE* stream) {
  auto* blade = new (std::nothrow) Blade();
  FuzzCheck(blade != nullptr, "no blade");
  if (blade->Read(stream) < 0) {
    delete blade;
    return;
  }
  BOX_t box{};
  blade->GetBox(&box);
  (void)blade->GetCuttingLength();
  (void)blade->GetShankLength();
  const std::string written = FuzzBytesWritten([&](FILE* file) { return blade->Write(file); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  Blade reread;
  FuzzCheck(reread.Read(again.Get()) == 0, "a written blade does not read back");
  FuzzCheck(FuzzBytesWritten([&](FILE* file) { return reread.Write(file); }) == written,
            "a written blade reads back as another");
  UseHolder(TOOLKIND_SPECIFIC, blade);
}

void Colour(FILE* stream) {
  COLOR_t colour{};
  if (ToolColorRead(&colour, stream) < 0) return;
  const std::string written = FuzzBytesWritten([&](FILE* file) { return ToolColorWrite(&colour, file); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  COLOR_t reread{};
  FuzzCheck(ToolColorRead(&reread, again.Get()) == 0, "a written colour does not read back");
  FuzzCheck(reread.r == colour.r && reread.g == colour.g && reread.b == colour.b,
            "a written colour reads back as another");
}

// The type filter of a tool list read: none, or a count and types.
struct TypeFilter {
  const int32_t* types = nullptr;
  int32_t count = 0;
  int32_t storage[4] = {};
};

TypeFilter TakeTypeFilter(FuzzInput& input) {
  TypeFilter filter;
  filter.count = static_cast<int32_t>(input.TakeChoice(5));
  for (int32_t& type : filter.storage) type = input.TakeByte();
  if (input.TakeByte() % 2 != 0) filter.types = filter.storage;
  return filter;
}

void ToolList(bool millsOnly, double version, const TypeFilter& filter, FILE* stream) {
  const int32_t* typeFilter = filter.types;
  const int32_t filterCount = filter.count;
  TOOLNODE_t* list = nullptr;
  const int32_t read = millsOnly ? ToolListReadMills(stream, typeFilter, filterCount, &list)
                                 : ToolListRead(version, stream, typeFilter, filterCount, &list);
  if (read < 0) return;
  (void)ToolListGetMaxId(list);
  const auto readAll = [](double at, FILE* file, TOOLNODE_t** out) { return ToolListRead(at, file, nullptr, 0, out); };
  RoundTrip(list, readAll, ToolListWrite, ToolListFree);
  ToolListFree(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint32_t kind = input.TakeChoice(16);
  const double version = kVersions[input.TakeChoice(std::size(kVersions))];
  const TypeFilter filter = TakeTypeFilter(input);
  FuzzStream stream(input.Rest(), FuzzStream::Kind::kMemory);
  FILE* file = stream.Get();
  switch (kind) {
    case 0: Mill(true, version, file); break;
    case 1: Mill(false, version, file); break;
    case 2: MillList(true, version, file); break;
    case 3: MillList(false, version, file); break;
    case 4:
    case 5:
    case 6: Drill(static_cast<int>(kind - 4), version, file); break;
    case 7: DrillList(version, file); break;
    case 8: Turning(true, version, file); break;
    case 9: Turning(false, version, file); break;
    case 10: Specific<CSawTool>(file); break;
    case 11: Specific<CKnifeTool>(file); break;
    case 12: Colour(file); break;
    case 13: ToolList(false, version, filter, file); break;
    default: ToolList(true, version, filter, file); break;
  }
  return 0;
}
