// Diagnostic text of NLib records: printers of knot vectors, control
// polygons and nets, curves and surfaces, and the dump of a face's
// trimmed-surface arrays (nlibinterfacetess.h) as the tessellator takes
// them. The printers write to the debug stream, which only the dump opens:
// "TessDumpFile.txt" in the system's temporary folder, replaced by every
// dump, one byte a character with CR LF line ends, closed when the dump ends.
// Pointers print as "%p" prints them. Nothing is written while no stream is
// open or when the file cannot be opened.
#pragma once

#include <cstdint>
#include <filesystem>

#include "nlib.h"

inline constexpr char NLIB_TESS_DUMP_NAME[] = "TessDumpFile.txt";

// The dump file's path; empty when the system has no temporary folder.
std::filesystem::path NLIBTessDumpPath();

void NLIBPrintKnotVector(const NKNOTS* knots);
void NLIBPrintControlPolygon(const NPOLY* polygon);
void NLIBPrintControlNet(const NNET* net);
void NLIBPrintCurve(const NCURVE* curve);
void NLIBPrintSurface(const NSURF* surface);
// The surface, then for every outer loop its curves and those of its inner
// loops, between two banner lines. Counts are highest indices.
void NLIBTessDump(const NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                  const int32_t* outerCounts, const int32_t* innerCounts, int32_t* const* innerCurveCounts);
