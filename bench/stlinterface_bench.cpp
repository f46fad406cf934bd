// STL import beside admesh's library on the same files: binary files of a
// 1M-facet sphere and a 2M-triangle height field, and ASCII files of a
// 200k-facet height field with LF and with CR LF line ends. The readers merge
// corners into shared vertices; admesh opens the file, matches the facets'
// edges exactly and makes its shared vertices. Counters: unique vertices,
// facets and the process's peak resident size.
//
// The files are written once into $TX_BENCH_STL_DIR (default
// /tmp/tx_stl_bench) and reused. The peak size is the process's: for the
// peak of one case, run it alone in a fresh process after the files exist,
// e.g. --benchmark_filter='BM_StlRead/0/'.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <admesh/stl.h>
#include <benchmark/benchmark.h>

#include "geom.h"
#include "meshinputs.h"
#include "stlinterface.h"
#include "textconv.h"

namespace {

enum StlInput : int32_t { kSphereBinary = 0, kFieldBinary = 1, kFieldAsciiLf = 2, kFieldAsciiCrLf = 3 };

const char* InputName(int64_t input) {
  switch (input) {
    case kSphereBinary: return "sphere 1M binary";
    case kFieldBinary: return "height field 2M binary";
    case kFieldAsciiLf: return "height field 200k ASCII LF";
    default: return "height field 200k ASCII CR LF";
  }
}

std::string Folder() {
  const char* folder = std::getenv("TX_BENCH_STL_DIR");
  return folder != nullptr ? folder : "/tmp/tx_stl_bench";
}

std::string FileOf(int64_t input) {
  static const char* names[] = {"sphere_1m.stl", "field_2m.stl", "field_200k_lf.stl", "field_200k_crlf.stl"};
  return Folder() + "/" + names[input];
}

MESH_t* HeightField(int32_t nu, int32_t nv) {
  return BenchGridMesh(nu, nv, [](int32_t i, int32_t j) {
    const double x = i * 0.1, y = j * 0.1;
    return POINT3_t{x, y, 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 2.3 + y / 3.1)};
  });
}

MESH_t* MeshOf(int64_t input) {
  switch (input) {
    case kSphereBinary: return BenchMesh(BenchInput::Sphere);
    case kFieldBinary: return HeightField(1000, 1000);
    default: return HeightField(400, 250);
  }
}

// Writes the input's file unless it is there.
bool MakeFile(int64_t input) {
  const std::string path = FileOf(input);
  if (std::filesystem::exists(path)) return true;
  std::filesystem::create_directories(Folder());
  MESH_t* mesh = MeshOf(input);
  if (mesh == nullptr) return false;
  int32_t status = 0;
  if (input == kFieldAsciiCrLf) {
    status = MeshWriteStlFile(TextConvUtf8ToWide(path).c_str(), mesh);
  } else {
    FILE* file = std::fopen(path.c_str(), "wb");
    status = file == nullptr
                 ? -8
                 : (input == kFieldAsciiLf ? MeshWriteStlAscii(file, mesh) : MeshWriteStlBinary(file, mesh));
    if (file != nullptr) std::fclose(file);
  }
  (void)MeshFree(&mesh);  // the bench's own mesh
  return status == 0;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_StlRead(benchmark::State& state) {
  const int64_t input = state.range(0);
  if (!MakeFile(input)) {
    state.SkipWithError("the input file could not be written");
    return;
  }
  const std::u16string path = TextConvUtf8ToWide(FileOf(input));
  const bool binary = input == kSphereBinary || input == kFieldBinary;
  int32_t vertices = 0, facets = 0;
  for (auto _ : state) {
    GEOM_t* geom = nullptr;
    const int32_t status = binary ? StlReadBinaryFile(path.c_str(), &geom) : StlReadAsciiFile(path.c_str(), &geom);
    if (status != 0) {
      state.SkipWithError("the reader failed");
      break;
    }
    const MESH_t* mesh = *static_cast<MESH_t* const*>(geom->meshes->first->data);
    vertices = mesh->vertexCount;
    facets = mesh->triangleCount;
    GeomFree(&geom);
  }
  state.counters["unique vertices"] = vertices;
  state.counters["facets"] = facets;
  state.counters["peak MB"] = PeakMegabytes();
  state.SetLabel(InputName(input));
}

void BM_AdmeshRead(benchmark::State& state) {
  const int64_t input = state.range(0);
  if (!MakeFile(input)) {
    state.SkipWithError("the input file could not be written");
    return;
  }
  std::string path = FileOf(input);
  int32_t vertices = 0, facets = 0;
  for (auto _ : state) {
    stl_file stl{};
    stl_open(&stl, path.data());
    if (stl_get_error(&stl) != 0) {
      state.SkipWithError("admesh could not open the file");
      stl_close(&stl);
      break;
    }
    stl_check_facets_exact(&stl);
    stl_generate_shared_vertices(&stl);
    vertices = stl.stats.shared_vertices;
    facets = stl.stats.number_of_facets;
    stl_close(&stl);
  }
  state.counters["unique vertices"] = vertices;
  state.counters["facets"] = facets;
  state.counters["peak MB"] = PeakMegabytes();
  state.SetLabel(InputName(input));
}

}  // namespace

BENCHMARK(BM_StlRead)->DenseRange(kSphereBinary, kFieldAsciiCrLf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AdmeshRead)->DenseRange(kSphereBinary, kFieldAsciiCrLf)->Unit(benchmark::kMillisecond)->Iterations(3);
