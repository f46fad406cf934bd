// Every benchmark runs with glibc's heap on transparent huge pages. Where the
// kernel grants them only on request ("madvise"), a fresh heap page is faulted
// in 4 KB at a time, and on virtual machines that first touch can cost more
// than the work measured; the same program then times the machine's paging
// rather than the code. glibc asks for huge pages when started with its
// hugetlb tunable, read only at start-up, so the program starts itself again
// with it. TX_BENCH_SMALL_PAGES=1 keeps the pages as the system gives them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kTunable = "glibc.malloc.hugetlb=1";

bool SmallPagesAsked() {
  const char* small = std::getenv("TX_BENCH_SMALL_PAGES");
  return small != nullptr && std::strcmp(small, "0") != 0;
}

bool HugetlbAlreadySet(const char* tunables) {
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.hugetlb") != nullptr;
}

std::string TunablesWithHugetlb(const char* tunables) {
  if (tunables == nullptr || *tunables == '\0') return kTunable;
  return std::string(tunables) + ":" + kTunable;
}

// The program's own arguments, read back from the kernel: a constructor runs
// before main is handed argv.
std::string ReadCommandLine() {
  std::string line;
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (file == nullptr) return line;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) line.append(buffer, n);
  std::fclose(file);
  return line;
}

[[gnu::constructor]] void RestartOnHugePages() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (SmallPagesAsked() || HugetlbAlreadySet(tunables)) return;
  std::string line = ReadCommandLine();
  if (line.empty()) return;
  std::string value = TunablesWithHugetlb(tunables);
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  std::vector<char*> args;
  for (size_t at = 0; at < line.size(); at += std::strlen(&line[at]) + 1) args.push_back(&line[at]);
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  unsetenv("GLIBC_TUNABLES");  // could not start again: run as started
  if (tunables != nullptr) setenv("GLIBC_TUNABLES", tunables, 1);
}

}  // namespace
