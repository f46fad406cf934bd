// Rectangles: recognising a closed planar trace that turns by a right angle
// exactly four times, naming its corners as seen in a frame, and rebuilding
// it with a new height or width.
//
// A rectangle here is a trace closed in space, planar within 1e-6 (the
// planarity flag set), whose last segment of length 1e-6 or more is a line
// and whose segment directions, walked from the start, turn by a right angle
// (within 5e-7) exactly four times; straight runs and reversals (parallel
// within 5e-7) are no corners, so a side may hold extra vertices. The
// corners are the start nodes of the four segments that turn.
#pragma once

#include <cstdint>

#include "frame.h"
#include "trace.h"

// 1 when the trace is a rectangle of four vertices or more, else 0 (also for
// a null trace or a failing inner call). Never fails.
int32_t TraceIsRectangle(const TRACE_t* trace);
// 1 with the corners named top left, top right, bottom left and bottom right
// as seen in the frame, and the width (top left to top right) and height
// (top to bottom), when the trace is a rectangle; else 0. In a frame whose Z
// is not along the rectangle's normal the corners come in trace order (top
// left first, bottom left last). The node outputs may be null. -2 is reported
// (0 returned) for a null frame, trace, height or width, -1 when the trace
// is no rectangle.
int32_t TraceGetRectangleCorners(const FRAME_t* frame, const TRACE_t* trace, double* height, double* width,
                                 RINGNODE_t** topLeft, RINGNODE_t** topRight, RINGNODE_t** bottomLeft,
                                 RINGNODE_t** bottomRight);
// Replaces the rectangle *trace, given its corners as TraceGetRectangleCorners
// names them (first top left, second top right, third bottom left, fourth
// bottom right), by a new trace of plain vertices first, second, fourth,
// third, first with the height (top corners moved along the sides) or the
// width (right corners moved) set to length, restarted at its point nearest
// to the old start. 1 on success; 0 on failure, reported: -9 a null corner,
// -1 not a rectangle, the codes of MathNormalize, the builder and the
// restart. The old trace stays whole and in place on failure.
int32_t TraceRectangleSetHeight(TRACE_t** trace, double length, RINGNODE_t* first, RINGNODE_t* second,
                                RINGNODE_t* third, RINGNODE_t* fourth);
int32_t TraceRectangleSetWidth(TRACE_t** trace, double length, RINGNODE_t* first, RINGNODE_t* second, RINGNODE_t* third,
                               RINGNODE_t* fourth);
