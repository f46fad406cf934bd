// Fuzz target of the definition reader: any bytes are checked and read as a
// definition (with and without comments); what reads is saved and read again
// and must mean what was read. The sanitizers catch the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pwr.h"
#include "pwr_roundtrip.h"
#include "pwrfile.h"
#include "textconv.h"

namespace {

// A folder of our own for the files of every input, in memory where the
// system has such a folder: a save flushes to disk.
// Kept for the life of the process: the exit handler that removes it runs
// after the static objects are gone.
const std::string& Folder() {
  static const std::string* folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    auto* path = new std::string(std::string(base) + "/pwrfuzz-XXXXXX");
    if (mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return *folder;
}

std::u16string WidePath(const char* name) { return TextConvUtf8ToWide(Folder() + "/" + name); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = Folder() + "/in.spm";
  FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  const std::u16string path = WidePath("in.spm");
  int cannotOpen = 1, cannotRead = 1, notDefinition = 1;
  PwrCheckFile(path.c_str(), &cannotOpen, &cannotRead, &notDefinition);
  POSTDEF_t* postDef = nullptr;
  if (PwrCreate(&postDef) == 0) {
    PwrSetDefaults(postDef);
    PwrRead(path.c_str(), 1, postDef);
    PwrFree(&postDef);
  }
  const std::string difference = PwrRoundTripDifference(path, WidePath("saved.spm"));
  if (!difference.empty()) {
    std::fprintf(stderr, "saved definition changed its meaning: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
