// Fuzz target of posting: the bytes after the first are a CL file, posted
// through one of a few fixed definitions of tests/data, with or without a
// listing and with 0, 1 or 2 rotary axes (the first byte chooses), as the
// posting host runs a job: read, prepare, post, finish. The sanitizers catch
// what goes wrong on the way; the run must end with its status.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "post_host.h"
#include "textconv.h"

namespace {

constexpr const char* kDefinitions[] = {"post/run.spm", "post/e2e/ngc.spm", "post/e2e/lathe.spm", "post/e2e/rotary.spm",
                                        "post/e2e/wrap.spm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  FuzzWriteFile(FuzzFile("in.cl"), input.Rest());

  PostHostJob job;
  job.definition = TextConvUtf8ToWide(std::string(TX_TEST_DATA_DIR) + "/" + kDefinitions[options % 5]);
  job.clFiles = {FuzzWideFile("in.cl")};
  job.nc = FuzzWideFile("out.nc");
  if ((options & 8) != 0) job.listing = FuzzWideFile("out.lis");
  job.rotaryAxes = (options >> 4) % 3;
  PostHostResult result;
  const int code = PostHostRun(job, &result);
  FuzzCheck(result.prepared == 0, "a fixed definition did not prepare");
  FuzzCheck(code == 0 || code == -1, "posting a CL file failed in another way than an expression");
  FuzzCheck(result.finished >= 0, "a prepared run did not finish");
  return 0;
}
