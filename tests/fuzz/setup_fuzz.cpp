// Fuzz target of the set-up record readers: the first byte chooses the form
// (full, short or narrow short), the second whether the record comes from a
// stream in memory or from a pipe; the rest is the record. What reads is
// written (the full form as full, the short forms as short), read back and
// written again: the two writes must agree.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mopsetup.h"

namespace {

using Writer = int32_t (*)(FILE*, const SETUP_t*);
using Reader = int32_t (*)(FILE*, SETUP_t**);

struct Form {
  Reader read;
  Writer write;
  Reader readBack;
};
constexpr Form kForms[] = {
    {SetupRead, SetupWrite, SetupRead},
    {SetupReadShort, SetupWriteShort, SetupReadShort},
    {SetupReadShortNarrow, SetupWriteShort, SetupReadShort},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const Form& form = kForms[input.TakeChoice(3)];
  const auto kind = input.TakeChoice(2) == 0 ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
  FuzzStream stream(input.Rest(), kind);
  SETUP_t* read = nullptr;
  if (form.read(stream.Get(), &read) < 0) {
    FuzzCheck(read == nullptr, "a failed read handed out a set-up");
    return 0;
  }
  SetupPtr setup(read);
  FuzzCheck(setup->simSnapshot != nullptr, "a set-up read without its snapshot record");
  const std::string written = FuzzBytesWritten([&](FILE* file) { return form.write(file, setup.get()); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  SETUP_t* reread = nullptr;
  FuzzCheck(form.readBack(again.Get(), &reread) == 0, "a written record does not read back");
  SetupPtr back(reread);
  const std::string rewritten = FuzzBytesWritten([&](FILE* file) { return form.write(file, back.get()); });
  FuzzCheck(rewritten == written, "a written record reads back as another");
  return 0;
}
