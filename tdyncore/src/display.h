// The kernel's drawing layer over OpenGL in immediate mode: primitives,
// vertices, lines, points and triangles, colours from the small palette or
// from bytes, line width and point size, and a profile revolved about an
// axis (the tool bodies of the cut simulation). Also the display module's
// forwarders to the debug drawing sink (dbgdraw.h).
//
// Every drawing function needs a current OpenGL context on the calling thread
// and issues its calls at once; nothing is buffered. Process-wide state: the
// three kind colours, the enlarged point size (read from OpenGL on first use)
// and the two scratch rings of DisplayRevolvedProfile, which is therefore not
// reentrant.
#pragma once

#include <cstdint>

#include "array.h"
#include "frame.h"
#include "mathutil.h"
#include "trace.h"

struct MESH_t;

// Kinds of DisplayBegin; any other kind begins lines.
enum DisplayPrimitive : int32_t {
  DISPLAY_POINTS = 1,
  DISPLAY_LINES = 2,
  DISPLAY_LINE_STRIP = 3,
  DISPLAY_TRIANGLES = 4,
  DISPLAY_TRIANGLE_STRIP = 5,
  DISPLAY_TRIANGLE_FAN = 6,
  DISPLAY_QUADS = 7,
  DISPLAY_QUAD_STRIP = 8,
};

// Line widths are clamped to [DISPLAY_LINE_WIDTH_MIN, DISPLAY_LINE_WIDTH_MAX].
inline constexpr double DISPLAY_LINE_WIDTH_MIN = 0.5;
inline constexpr double DISPLAY_LINE_WIDTH_MAX = 10.0;

// ---- Primitives and vertices ---------------------------------------------

void DisplayBegin(int32_t kind);
void DisplayBeginLines();
void DisplayEnd();
void DisplayVertex(const POINT3_t* p);
// Two vertices inside a primitive of the caller.
void DisplayVertexPair(const POINT3_t* p, const POINT3_t* q);
// One line primitive from p to q.
void DisplayLine(const POINT3_t* p, const POINT3_t* q);
void DisplayColorLine(int32_t colorIndex, const POINT3_t* p, const POINT3_t* q);
// One line at the clamped width; the width in force before is restored.
void DisplayWideLine(double width, const POINT3_t* p, const POINT3_t* q);
void DisplayWideColorLine(int32_t colorIndex, double width, const POINT3_t* p, const POINT3_t* q);
// One point at the enlarged point size; the size in force before is restored.
void DisplayPoint(const POINT3_t* p);
// One point at the enlarged point size, which stays in force.
void DisplayColorPoint(int32_t colorIndex, const POINT3_t* p);
// One line strip through the elements of array, each beginning with the x,
// y, z doubles of a point; an empty strip for null.
void DisplayPolyline(const ARRAY_t* array);
// The same at line width 1.325; the width in force before is restored.
void DisplayPolylineThick(const ARRAY_t* array);
// Inside a triangle primitive of the caller: the normal
// unit(unit(p1 - p0) x unit(p2 - p1)) and the three vertices, in single
// precision. Nothing when a pointer is null.
void DisplayTriangle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2);
void DisplayTriangleNormal(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* normal);
void DisplayTriangleVertexNormals(const POINT3_t* p0, const POINT3_t* normal0, const POINT3_t* p1,
                                  const POINT3_t* normal1, const POINT3_t* p2, const POINT3_t* normal2);

// ---- Line width and point size -------------------------------------------

// Sets the clamped width; returns the width in force before.
double DisplaySetLineWidth(double width);
// 0.5 for 0, else the value capped at 10 (no lower cap).
double DisplayLineWidthFromInt(int32_t value);
double DisplayClampLineWidth(double value);

// ---- Colours -------------------------------------------------------------

// The small palette of ColorFromIndexRGB: 0, 4 and -1 red, 1 blue, 2 green,
// 3 cyan, 5 magenta, 6 yellow, others white.
void DisplaySetColorIndex(int32_t index);
// The low byte of each argument, out of 255.
void DisplaySetColorRGB(int32_t r, int32_t g, int32_t b);
// With alpha when a >= 1e-6, else opaque.
void DisplaySetColorRGBA(double r, double g, double b, double a);
// The kind-1 colour for kind 1, the kind-2 colour for kind 2, else the
// default colour; all three are black until set (low bytes stored).
void DisplaySetColorByKind(int32_t kind);
void DisplaySetDefaultColor(int32_t r, int32_t g, int32_t b);
void DisplaySetKind1Color(int32_t r, int32_t g, int32_t b);
void DisplaySetKind2Color(int32_t r, int32_t g, int32_t b);

// ---- Revolved profile and point marker -----------------------------------

// Draws profile revolved about the Z axis of a placement frame in count bands
// (20 when count is below 2): shaded for a non-zero mode, else as an outline.
// The frame is frame (or the identity axes) moved to axisPoint, its axes
// turned onto axisDir when given; profile positions and vectorA are local
// coordinates of it. Bands are drawn in colorB up to the first vertex after
// the first flagged TRACEVTX_FLUTE_TOP, then in colorA (RGB in [0, 1]).
// 0 (also for a null profile); -2, -7 when a scratch ring cannot be made
// (nothing drawn).
[[nodiscard]] int32_t DisplayRevolvedProfile(int32_t mode, const TRACE_t* profile, const POINT3_t* axisPoint,
                                             const POINT3_t* axisDir, const FRAME_t* frame, const POINT3_t* colorA,
                                             const POINT3_t* colorB, int32_t count);
// A 6 x 6 pixel square about the raster position of p: a one-pixel frame of
// (r, g, b) (bytes) about a white inside.
void DisplayPointMarker(int32_t r, int32_t g, int32_t b, const POINT3_t* p);

// ---- Debug hooks: forwarders to the debug drawing sink -------------------

void DisplayDebugClear();
void DisplayDebugPoint(int32_t color, const POINT3_t* p);
void DisplayDebugPointPlain(const POINT3_t* p);
void DisplayDebugLine(int32_t color, const POINT3_t* p, const POINT3_t* q);
void DisplayDebugLinePlain(const POINT3_t* p, const POINT3_t* q);
// p and q are two doubles each, lifted to z = 0.
void DisplayDebugLine2D(const double* p, const double* q);
// Empty hooks.
void DisplayDebugMesh(const MESH_t* mesh);
void DisplayDebugSegment(const POINT3_t* p, const POINT3_t* q);
void DisplayDebugPositions(const ARRAY_t* positions);
void DisplayDebugPositionsPath(const ARRAY_t* positions);
// Screen position of a world point through the installed projection; with
// none installed (the system installs none) x and y keep the values the
// caller set, so callers initialise them.
void DisplayProjectToScreen(const POINT3_t* point, int32_t* x, int32_t* y);
using DisplayProjection = void (*)(const POINT3_t* point, int32_t* x, int32_t* y);
// Installs the projection (null removes it); returns the one before. Read
// without a lock: install only while nothing projects.
DisplayProjection DisplaySetProjection(DisplayProjection projection);
