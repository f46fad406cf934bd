// posthost: posts CL files through a post-processor definition.
//
//   posthost [-r rotary-axes] definition.spm toolpath.cl output.nc listing.lis [more.cl ...]
//
// Each CL file is one operation; they are posted in order into one program.
// An empty listing path ("") writes no listing. Exit status: 0 when the run
// posted without errors, 1 when errors were counted (listed at the end of
// the listing), 2 for a failed run or bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "post_host.h"
#include "textconv.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: posthost [-r rotary-axes] definition.spm toolpath.cl output.nc "
               "listing.lis [more.cl ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  PostHostJob job;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    job.rotaryAxes = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first < 4) return Usage();
  job.definition = TextConvUtf8ToWide(argv[first]);
  job.clFiles.push_back(TextConvUtf8ToWide(argv[first + 1]));
  job.nc = TextConvUtf8ToWide(argv[first + 2]);
  job.listing = TextConvUtf8ToWide(argv[first + 3]);
  for (int i = first + 4; i < argc; ++i) job.clFiles.push_back(TextConvUtf8ToWide(argv[i]));

  PostHostResult result;
  const int code = PostHostRun(job, &result);
  if (code < 0) {
    std::fprintf(stderr, "posthost: the run failed (%d)\n", code);
    return 2;
  }
  if (result.posted != 0) std::fprintf(stderr, "posthost: an expression could not be evaluated\n");
  if (result.finished > 0) std::fprintf(stderr, "posthost: %d errors\n", result.finished);
  return result.finished > 0 || result.posted != 0 ? 1 : 0;
}
