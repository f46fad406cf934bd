// The contact-boundaries driver: for the machining context's tool, the
// lines along which the dropped tool touches two surfaces of the part at
// once (valleys, inner corners, wall feet), returned as closed band regions
// between the two side contact lines of each boundary. It writes no
// toolpath; the host uses the regions, for instance as the machining
// regions of a later operation.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

struct MACHCTX_t;
struct SBUFF_t;
class CProgressMonitor;

// The boundary scans of a driver (TafScanBoundaries with the settings
// given, every scan appending to *traces): without region curves one scan
// over the part; with them, the region traces (flags 2, at the mean
// tolerance, arcs made lines) are nested and every top-level region is
// scanned, then, inside each of its islands, the regions there (and so on
// down). A scan that finds no boundary in its region means nothing there:
// -34 only when no scan yields a trace; any other failure ends the scans.
// The traces appended before a failure stay in *traces for the caller.
[[nodiscard]] int32_t Path3AxisScanContactRegions(CProgressMonitor* monitor, MACHCTX_t* context, double minLength,
                                                  double angleLimit, int32_t keepOrientation, double maxCell,
                                                  SBUFF_t* sbuff, TRACELISTNODE_t* regionCurves,
                                                  TRACELISTNODE_t** traces);

// Appends the closed, counter-clockwise band regions of the part's contact
// boundaries to *output (the caller owns them). The scans take the maximum
// cell as their cell limit and 1.5 times it as the joining distance; the
// settings read are cutMethod (the direction reversal), hillSlopeAngle,
// wallDirectionMode, pencilAngleLimit, pencilMinLength, slopeSeparationOn,
// minFlatLength, minSteepLength, groupSelection and slopeSplitAngle; the
// tolerances come from the context. Start and end lines go to the log. 0;
// -2 (not reported) a missing context, part, tool, parameters or output;
// -33 both context tolerances below 1e-6; -7 the scan buffer; -34 no
// boundary in any region; -20 on a cancel; the first failing step's code.
// A cancel seen at the end turns a success into -20 with the band regions
// already in *output: the caller frees them. On any other failure *output
// is as the caller gave it.
[[nodiscard]] int32_t Path3AxisContactBoundariesRegions(CProgressMonitor* monitor, double maxCell,
                                                        const CUTPARAMS_t* cutParams, TRACELISTNODE_t* regionCurves,
                                                        MACHCTX_t** context, TRACELISTNODE_t** output);
