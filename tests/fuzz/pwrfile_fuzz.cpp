// Fuzz target of the definition reader: any bytes are checked and read as a
// definition (with and without comments); what reads is saved and read again
// and must mean what was read. The sanitizers catch the rest.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "pwr.h"
#include "pwr_roundtrip.h"
#include "pwrfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWriteFile(FuzzFile("in.spm"), {reinterpret_cast<const char*>(data), size});
  const std::u16string path = FuzzWideFile("in.spm");
  int cannotOpen = 1, cannotRead = 1, notDefinition = 1;
  PwrCheckFile(path.c_str(), &cannotOpen, &cannotRead, &notDefinition);
  POSTDEF_t* postDef = nullptr;
  if (PwrCreate(&postDef) == 0) {
    (void)PwrSetDefaults(postDef);  // any bytes are fed: failures are expected answers
    (void)PwrRead(path.c_str(), 1, postDef);
    PwrFree(&postDef);
  }
  const std::string difference = PwrRoundTripDifference(path, FuzzWideFile("saved.spm"));
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  FuzzCheck(difference.empty(), "saved definition changed its meaning");
  return 0;
}
