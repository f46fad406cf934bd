// Fuzz target of the readers of the older operation records: the first byte
// chooses the layout (1 to 11), the second whether the record comes from a
// stream in memory or from a pipe; the rest is the record. What reads must
// be written in the current layout (when its class's blocks are all there)
// and read back as the same record.
#include <cstdint>
#include <string>

#include "array.h"
#include "fuzz_support.h"
#include "mopfile.h"
#include "mopmachsurfaces.h"

namespace {

int32_t ReadLayout(uint32_t layout, FILE* file, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  switch (layout) {
    case 1: return MopReadLayout1(file, 1, toolIndex, items, out);
    case 2: return MopReadLayout2(file, 1, toolIndex, items, out);
    case 3: return MopReadLayout3(file, 1, toolIndex, items, out);
    case 4: return MopReadLayout4(file, 1, toolIndex, items, out);
    case 5: return MopReadLayout5(file, toolIndex, items, out);
    case 6: return MopReadLayout6(file, 5.5, 1, toolIndex, items, out);
    case 7: return MopReadLayout7(file, 0.0, 1, toolIndex, items, out);
    case 8: return MopReadLayout8(file, 1, toolIndex, out);
    case 9: return MopReadLayout9(file, 1, toolIndex, out);
    case 10: return MopReadLayout10(file, 1, toolIndex, out);
    default: return MopReadLayout11(file, 1, toolIndex, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint32_t layout = 1 + input.TakeChoice(11);
  const auto kind = input.TakeChoice(2) == 0 ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
  FuzzStream stream(input.Rest(), kind);
  ARRAY_t* rawItems = nullptr;
  if (ArrayCreate(layout == 6 || layout == 7 ? 16 : 4, 4, 4, &rawItems) < 0) return 0;
  ArrayPtr items(rawItems);
  MOP_t* read = nullptr;
  int32_t toolIndex = 0;
  if (ReadLayout(layout, stream.Get(), &toolIndex, items.get(), &read) < 0) {
    FuzzCheck(read == nullptr, "a failed read handed out an operation");
    return 0;
  }
  MopPtr op(read);
  const int32_t typeClass = MopClassOfType(op->type);
  if ((typeClass == 1 || typeClass == 2) && op->surfaces == nullptr && MopSurfacesCreate(&op->surfaces) < 0) return 0;
  int32_t status = 0;
  const std::string written = FuzzBytesWritten([&](FILE* file) {
    status = MopWrite(file, 1, op.get(), toolIndex);
    return status;
  });
  if (status < 0) return 0;  // a class whose blocks the old layout did not store
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  MOP_t* reread = nullptr;
  int32_t index = 0;
  FuzzCheck(MopReadLayout14(again.Get(), 1, &index, &reread) == 0, "a written record does not read back");
  MopPtr back(reread);
  const std::string rewritten = FuzzBytesWritten([&](FILE* file) { return MopWrite(file, 1, back.get(), index); });
  FuzzCheck(rewritten == written, "a written record reads back as another");
  return 0;
}
