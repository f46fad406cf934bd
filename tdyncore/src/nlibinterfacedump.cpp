/*
 * Writes a surface and its trimming loops as readable text to a file in the temporary folder. The
 * dump opens the file, publishes it in one shared stream pointer, calls the printers and clears
 * the pointer again; outside a dump the printers do nothing. That pointer has no lock, so two
 * dumps must not run at once. Counts are highest indexes, printed with 1 added.
 */
#include "nlibinterfacedump.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>

namespace {

// The stream of the dump under way; only the dump opens and closes it.
FILE* g_debugStream = nullptr;

// printf to the debug stream, every "\n" written as CR LF.
[[gnu::format(printf, 1, 2)]] void DebugPrint(const char* format, ...) {
  if (g_debugStream == nullptr) return;
  // Longer output is cut at 511 characters, losing its line end. Ordinary numbers fit easily, but
  // %f writes 1e300 with 308 characters, so two such values in one call already overflow.
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  std::string text;
  for (const char* c = buffer; *c != 0; ++c) {
    if (*c == '\n') text += '\r';
    text += *c;
  }
  std::fwrite(text.data(), 1, text.size(), g_debugStream);
}

constexpr char kBanner[] = "\n ////////////////////////////////////////////////////\n";

}  // namespace

std::filesystem::path NLIBTessDumpPath() {
  std::error_code error;
  // The error_code form does not throw. An empty path tells the dump that there is no folder, and
  // it then gives up silently.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return {};
  return folder / NLIB_TESS_DUMP_NAME;
}

void NLIBPrintKnotVector(const NKNOTS* knots) {
  if (knots == nullptr) return;
  DebugPrint("KNOT VECTOR  of length %d \n", knots->m + 1);
  // With m = 7 this prints eight knots. A missing array leaves just the heading and the line end.
  for (int32_t i = 0; knots->knots != nullptr && i <= knots->m; ++i) DebugPrint(" %f", knots->knots[i]);
  DebugPrint("\n");
}

void NLIBPrintControlPolygon(const NPOLY* polygon) {
  if (polygon == nullptr) return;
  DebugPrint("CONTROL POLYGON of length %d \n", polygon->n + 1);
  for (int32_t i = 0; polygon->points != nullptr && i <= polygon->n; ++i) {
    const NHPOINT& p = polygon->points[i];
    DebugPrint("%f %f %f %f \n", p.x, p.y, p.z, p.w);
  }
}

void NLIBPrintControlNet(const NNET* net) {
  if (net == nullptr) return;
  DebugPrint("CONTROL NET of size %d X %d \n", net->n + 1, net->m + 1);
  // The first index runs to n and the second to m, with a line break before each row.
  for (int32_t i = 0; net->rows != nullptr && i <= net->n; ++i) {
    DebugPrint("\n");
    for (int32_t j = 0; j <= net->m; ++j) {
      const NHPOINT& p = net->rows[i][j];
      DebugPrint(" %f %f %f %f \n", p.x, p.y, p.z, p.w);
    }
  }
}

void NLIBPrintCurve(const NCURVE* curve) {
  if (curve == nullptr) return;
  // The address appears in the opening and closing lines, so the two can be matched in a long
  // dump.
  DebugPrint("\n CURVE %p -------------------\n", static_cast<const void*>(curve));
  DebugPrint("degree %d\n", curve->degree);
  NLIBPrintKnotVector(&curve->knots);
  NLIBPrintControlPolygon(&curve->polygon);
  DebugPrint("CURVE %p -------------------\n", static_cast<const void*>(curve));
}

void NLIBPrintSurface(const NSURF* surface) {
  if (surface == nullptr) return;
  DebugPrint("\n SURFACE %p -------------------\n", static_cast<const void*>(surface));
  DebugPrint("U Degree  %d      V Degree %d\n", surface->degreeU, surface->degreeV);
  DebugPrint("U Knot vector\n");
  NLIBPrintKnotVector(&surface->knotsU);
  DebugPrint("V Knot vector\n");
  NLIBPrintKnotVector(&surface->knotsV);
  NLIBPrintControlNet(&surface->net);
  DebugPrint("SURFACE %p --------------------\n", static_cast<const void*>(surface));
}

void NLIBTessDump(const NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                  const int32_t* outerCounts, const int32_t* innerCounts, int32_t* const* innerCurveCounts) {
  const std::filesystem::path path = NLIBTessDumpPath();
  if (path.empty()) return;
  // Binary mode, because DebugPrint writes CR LF itself and a text stream on Windows would add a
  // second CR. An earlier dump is overwritten.
  FILE* stream = std::fopen(path.string().c_str(), "wb");
  if (stream == nullptr) return;
  g_debugStream = stream;
  DebugPrint("%s", kBanner);
  NLIBPrintSurface(surface);
  for (int32_t i = 0; i <= highestOuter && outer != nullptr && outerCounts != nullptr; ++i) {
    DebugPrint("___________OUTER LOOP %d ____________\n", i);
    // The count is the highest curve index: 3 prints four curves and -1 none.
    for (int32_t c = 0; outer[i] != nullptr && c <= outerCounts[i]; ++c) NLIBPrintCurve(outer[i][c]);
    // Without inner counts this becomes -1, so the loop below does not run.
    const int32_t highestInner = innerCounts != nullptr ? innerCounts[i] : -1;
    for (int32_t k = 0; k <= highestInner; ++k) {
      DebugPrint("_______INNER LOOP %d  of OUTER LOOP %d _________\n", k, i);
      // Checked after the heading is printed, so a loop with missing data still shows up in the
      // dump.
      if (inner == nullptr || inner[i] == nullptr || inner[i][k] == nullptr || innerCurveCounts == nullptr ||
          innerCurveCounts[i] == nullptr)
        continue;
      for (int32_t c = 0; c <= innerCurveCounts[i][k]; ++c) NLIBPrintCurve(inner[i][k][c]);
    }
  }
  DebugPrint("%s", kBanner);
  // Cleared before closing, so no printer can find a closed stream.
  g_debugStream = nullptr;
  std::fclose(stream);
}
