// Fuzz target of the operation record readers: the first byte chooses the
// layout (12, 13 or 14), the second whether the record comes from a stream
// in memory or from a pipe; the rest is the record. What reads is written in
// its layout, read back and written again: the two writes must agree.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mopfile.h"

namespace {

using Writer = int32_t (*)(FILE*, int32_t, const MOP_t*, int32_t);
using Reader = int32_t (*)(FILE*, int32_t, int32_t*, MOP_t**);

struct Layout {
  Writer write;
  Reader read;
};
constexpr Layout kLayouts[] = {
    {MopWriteLayout12, MopReadLayout12},
    {MopWriteLayout13, MopReadLayout13},
    {MopWrite, MopReadLayout14},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const Layout& layout = kLayouts[input.TakeChoice(3)];
  const auto kind = input.TakeChoice(2) == 0 ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
  FuzzStream stream(input.Rest(), kind);
  MOP_t* read = nullptr;
  int32_t toolIndex = 0;
  if (layout.read(stream.Get(), 1, &toolIndex, &read) < 0) {
    FuzzCheck(read == nullptr, "a failed read handed out an operation");
    return 0;
  }
  MopPtr op(read);
  const std::string written = FuzzBytesWritten([&](FILE* file) { return layout.write(file, 1, op.get(), toolIndex); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  MOP_t* reread = nullptr;
  int32_t index = 0;
  FuzzCheck(layout.read(again.Get(), 1, &index, &reread) == 0, "a written record does not read back");
  MopPtr back(reread);
  FuzzCheck(index == toolIndex, "the tool key changed");
  const std::string rewritten =
      FuzzBytesWritten([&](FILE* file) { return layout.write(file, 1, back.get(), index); });
  FuzzCheck(rewritten == written, "a written record reads back as another");
  return 0;
}
