/*
 * Turns drawing requests into immediate-mode OpenGL calls and keeps a little process-wide state
 * beside them. The small drawing functions set colour, width or point size, then open, fill and
 * close a primitive, while the vertex and triangle emitters rely on a primitive the caller has
 * opened. A revolved profile takes a longer path: each band turns the profile to two neighbouring
 * angles, stores both copies in the scratch rings, and walks the rings side by side to emit
 * triangles or lines. The debug functions bypass OpenGL here and pass their arguments to the
 * drawing sink or do nothing.
 */
#include "display.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <GL/gl.h>

#include "color.h"
#include "dbgdraw.h"
#include "error.h"
#include "matrix.h"
#include "ring.h"
#include "tri.h"
#include "vec3.h"

namespace {

// The default, kind-1 and kind-2 colours of DisplaySetColorByKind.
COLOR_t kindColors[3] = {};

// 25 times the point size granularity above the smallest point size, read
// from OpenGL by the first point drawn.
float enlargedPointSize = 0.0f;
// Set once and not cleared again, so the size read in the first context also serves any context
// used later.
bool enlargedPointSizeKnown = false;

// Scratch rings of DisplayRevolvedProfile: the profile at the two angles
// that bound one band. Kept for the life of the process.
RING_t* bandStart = nullptr;
RING_t* bandEnd = nullptr;

// The host's world-to-screen projection; none until one is installed.
DisplayProjection installedProjection = nullptr;

constexpr double kThickPolylineWidth = 1.325;
constexpr int32_t kDefaultBandCount = 20;

// With a granularity of 0.125 and a smallest size of 1, the result is 25 * 0.125 + 1 = 4.125. The
// first call queries OpenGL, which is not allowed between glBegin and glEnd, so callers fetch the
// size before opening a primitive.
float EnlargedPointSize() {
  if (!enlargedPointSizeKnown) {
    GLfloat granularity = 0.0f;
    GLfloat range[2] = {0.0f, 0.0f};
    glGetFloatv(GL_POINT_SIZE_GRANULARITY, &granularity);
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    enlargedPointSize = 25.0f * granularity + range[0];
    enlargedPointSizeKnown = true;
  }
  return enlargedPointSize;
}

void EmitVertex(const POINT3_t* p) { glVertex3d(p->x, p->y, p->z); }

void EmitVertexFloat(const POINT3_t* p) {
  glVertex3f(static_cast<GLfloat>(p->x), static_cast<GLfloat>(p->y), static_cast<GLfloat>(p->z));
}

void EmitNormalFloat(const POINT3_t* n) {
  glNormal3f(static_cast<GLfloat>(n->x), static_cast<GLfloat>(n->y), static_cast<GLfloat>(n->z));
}

void SetColorDoubles(const POINT3_t* color) { glColor3d(color->x, color->y, color->z); }

// A state query is an error between glBegin and glEnd, so the width has to be read before a
// primitive is opened.
GLfloat CurrentLineWidth() {
  GLfloat width = 1.0f;
  glGetFloatv(GL_LINE_WIDTH, &width);
  return width;
}

POINT3_t Unit(POINT3_t v) {
  (void)MathNormalize(&v);  // a degenerate triangle is not tested for: v stays as it is
  return v;
}

// ---- Revolved profile ------------------------------------------------------

// frame (or the identity axes) at axisPoint, its axes turned onto axisDir.
FRAME_t PlacementFrame(const POINT3_t* axisPoint, const POINT3_t* axisDir, const FRAME_t* frame) {
  FRAME_t placed = frame != nullptr ? *frame : FRAME_t{{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Only the axes of frame count: its origin is replaced here, in the local copy, so the caller's
  // frame stays unchanged. axisPoint must not be null, whereas frame and axisDir may be.
  placed.origin = *axisPoint;
  MATRIX3_t turn;
  // An axis too short to give a direction leaves the axes as they are.
  if (axisDir != nullptr && Mat3FromZAxis(axisDir, &turn) == 0) {
    // The axes are laid out one per row so that Mat3GetRows can hand the product back as three
    // axes.
    MATRIX3_t axes = {{placed.xAxis.x, placed.xAxis.y, placed.xAxis.z, placed.yAxis.x, placed.yAxis.y, placed.yAxis.z,
                       placed.zAxis.x, placed.zAxis.y, placed.zAxis.z}};
    Mat3Multiply(&turn, &axes, &axes);
    Mat3GetRows(&axes, &placed.xAxis, &placed.yAxis, &placed.zAxis);
  }
  return placed;
}

// (x, y, z) turned by the angle of (cosine, sine) about the local Z axis.
POINT3_t TurnAboutZ(const POINT3_t& v, double cosine, double sine) {
  // A quarter turn (cosine 0, sine 1) takes (1, 0, z) to (0, -1, z), so a growing angle runs
  // clockwise seen from +Z. Positions and normals both go through here and therefore stay in step.
  return {v.x * cosine + v.y * sine, v.y * cosine - v.x * sine, v.z};
}

// Fills the empty ring with the profile's vertices turned by angle and placed in the
// world; each vertex is copied whole, its flags included.
int32_t FillTurnedProfile(const TRACE_t* profile, const FRAME_t& frame, double angle, RING_t* ring) {
  // An empty profile leaves the ring empty; ForEachBandStep then counts zero vertices and makes no
  // step.
  if (profile->first == nullptr) return 0;
  const double cosine = std::cos(angle);
  const double sine = std::sin(angle);
  const RINGNODE_t* node = profile->first;
  do {
    // Working on a local copy keeps the profile unturned, which matters because each band starts
    // again from the same vertices.
    TRACEVERTEX_t vertex = *TraceNodeVertex(node);
    // The turn is about the local Z axis, so it has to come before the placement in the world. The
    // position takes the point transform; vectorA is a direction and takes the vector transform.
    TraceVertexSetPoint(&vertex, Vec3FramePointToWorld(frame, TurnAboutZ(TraceVertexPoint(&vertex), cosine, sine)));
    vertex.vectorA = Vec3FrameVectorToWorld(frame, TurnAboutZ(vertex.vectorA, cosine, sine));
    ERR_PASS(RingAppend(ring, &vertex));
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != profile->first);
  return 0;
}

// The ring is made on the first call and emptied on later ones, because a call that ended early on
// an error may have left vertices in it.
int32_t PrepareScratchRing(RING_t** ring) {
  if (*ring == nullptr) {
    ERR_PASS(RingCreateWithFreeList(sizeof(TRACEVERTEX_t), nullptr, ring));
  } else {
    RingClear(*ring);
  }
  return 0;
}

// One shaded triangle; faceNormal keeps the last good face normal, which
// stands when this triangle gives none. Vertex normals are turned to the
// face's side.
void DrawShadedTriangle(const TRACEVERTEX_t* v0, const TRACEVERTEX_t* v1, const TRACEVERTEX_t* v2,
                        POINT3_t* faceNormal) {
  const TRACEVERTEX_t* vertices[3] = {v0, v1, v2};
  POINT3_t positions[3];
  for (int32_t k = 0; k < 3; ++k) positions[k] = TraceVertexPoint(vertices[k]);
  POINT3_t normal;
  if (TriNormal(&positions[0], &positions[1], &positions[2], &normal) == 1) *faceNormal = normal;
  for (int32_t k = 0; k < 3; ++k) {
    POINT3_t vertexNormal = vertices[k]->vectorA;
    // The lighting needs both normals on one side: with a face normal of (0, 0, 1), a vertex
    // normal of (0, 0, -1) gives a dot product of -1 and is flipped. While no triangle has yet
    // given a face normal, faceNormal is zero, the product is 0 and the vertex normals go out as
    // stored.
    if (MathDot(vertexNormal, *faceNormal) < 0.0) vertexNormal = MathScale(vertexNormal, -1.0);
    glNormal3d(vertexNormal.x, vertexNormal.y, vertexNormal.z);
    EmitVertex(&positions[k]);
  }
}

// Walks the two rings of one band side by side: visit(i, A[i-1], B[i-1],
// A[i], B[i]) for i from 1 to n - 1.
template <class Visit>
void ForEachBandStep(const RING_t* start, const RING_t* end, Visit visit) {
  // The smaller count keeps both walks inside their rings. Five vertices give steps 1 to 4:
  // although the rings are circular, the last vertex is not joined to the first, so the profile is
  // drawn as an open line. Zero or one vertex gives no step.
  const int32_t count = std::min(RingCount(start), RingCount(end));
  const RINGNODE_t* nodeA = start->first;
  const RINGNODE_t* nodeB = end->first;
  for (int32_t i = 1; i < count; ++i) {
    const RINGNODE_t* nextA = static_cast<const RINGNODE_t*>(nodeA->next);
    const RINGNODE_t* nextB = static_cast<const RINGNODE_t*>(nodeB->next);
    visit(i, TraceNodeVertex(nodeA), TraceNodeVertex(nodeB), TraceNodeVertex(nextA), TraceNodeVertex(nextB));
    nodeA = nextA;
    nodeB = nextB;
  }
}

bool IsFluteTop(const TRACEVERTEX_t* vertex) { return (vertex->flags & TRACEVTX_FLUTE_TOP) != 0; }

// The quads up to the first flagged vertex of A in colorB, the rest in colorA.
void DrawShadedBand(const RING_t* start, const RING_t* end, const POINT3_t* colorA, const POINT3_t* colorB) {
  SetColorDoubles(colorB);
  glBegin(GL_TRIANGLES);
  POINT3_t faceNormal{};
  // Zero can mean "none yet" because steps start at 1; the flag of vertex 0 is not looked at.
  int32_t flaggedIndex = 0;  // 0 until a flagged vertex is met
  ForEachBandStep(start, end,
                  [&](int32_t i, const TRACEVERTEX_t* a0, const TRACEVERTEX_t* b0, const TRACEVERTEX_t* a1,
                      const TRACEVERTEX_t* b1) {
                    // Tested before the quad is drawn: with vertex 3 flagged, quads 1 to 3 are in
                    // colorB and quad 4, which starts at vertex 3, is the first in colorA.
                    if (flaggedIndex > 0 && i == flaggedIndex + 1) {
                      glEnd();
                      SetColorDoubles(colorA);
                      glBegin(GL_TRIANGLES);
                    }
                    // The quad is split along the diagonal a0-b1, and both triangles run round it
                    // in the same direction, so their face normals point to the same side. Where
                    // the profile touches the axis, A and B coincide and one triangle collapses;
                    // the face normal carried along covers that case.
                    DrawShadedTriangle(a0, b0, b1, &faceNormal);
                    DrawShadedTriangle(a0, b1, a1, &faceNormal);
                    if (flaggedIndex == 0 && IsFluteTop(a1)) flaggedIndex = i;
                  });
  glEnd();
}

// The profile line of B, colorA from the first flagged vertex of B on, with
// rungs from A to B at the first step and at each step after a flagged
// vertex of A (the colour boundaries).
void DrawOutlineBand(const RING_t* start, const RING_t* end, const POINT3_t* colorA, const POINT3_t* colorB) {
  SetColorDoubles(colorB);
  glBegin(GL_LINES);
  bool switched = false;
  ForEachBandStep(start, end,
                  [&](int32_t i, const TRACEVERTEX_t* a0, const TRACEVERTEX_t* b0, const TRACEVERTEX_t* a1,
                      const TRACEVERTEX_t* b1) {
                    // Checked before the line is emitted, so with vertex 3 flagged the line from 2
                    // to 3 is already in colorA.
                    if (!switched && IsFluteTop(b1)) {
                      SetColorDoubles(colorA);
                      switched = true;
                    }
                    // The rung joins the far ends of the step: step 1 draws it at vertex 1, and a
                    // flag on vertex 3 draws it at vertex 4. Later flagged vertices get rungs too,
                    // not just the first.
                    if (i == 1 || IsFluteTop(a0)) {
                      const POINT3_t pa = TraceVertexPoint(a1);
                      const POINT3_t pb = TraceVertexPoint(b1);
                      DisplayVertexPair(&pa, &pb);
                    }
                    // Only B's line is drawn, since A's line was B's in the band before; the last
                    // band ends at a full turn and so supplies the line at angle zero.
                    const POINT3_t p0 = TraceVertexPoint(b0);
                    const POINT3_t p1 = TraceVertexPoint(b1);
                    DisplayVertexPair(&p0, &p1);
                  });
  glEnd();
}

}  // namespace

// ---- Primitives and vertices ---------------------------------------------

void DisplayBegin(int32_t kind) {
  GLenum mode = GL_LINES;
  switch (kind) {
    case DISPLAY_POINTS: mode = GL_POINTS; break;
    case DISPLAY_LINE_STRIP: mode = GL_LINE_STRIP; break;
    case DISPLAY_TRIANGLES: mode = GL_TRIANGLES; break;
    case DISPLAY_TRIANGLE_STRIP: mode = GL_TRIANGLE_STRIP; break;
    case DISPLAY_TRIANGLE_FAN: mode = GL_TRIANGLE_FAN; break;
    case DISPLAY_QUADS: mode = GL_QUADS; break;
    case DISPLAY_QUAD_STRIP: mode = GL_QUAD_STRIP; break;
    default: break;
  }
  // The primitive stays open until DisplayEnd. Functions that open their own, such as DisplayLine
  // or DisplayPoint, must not be called in between, because OpenGL does not allow primitives to
  // nest.
  glBegin(mode);
}

void DisplayBeginLines() { glBegin(GL_LINES); }

void DisplayEnd() { glEnd(); }

void DisplayVertex(const POINT3_t* p) { EmitVertex(p); }

void DisplayVertexPair(const POINT3_t* p, const POINT3_t* q) {
  EmitVertex(p);
  EmitVertex(q);
}

void DisplayLine(const POINT3_t* p, const POINT3_t* q) {
  glBegin(GL_LINES);
  DisplayVertexPair(p, q);
  glEnd();
}

void DisplayColorLine(int32_t colorIndex, const POINT3_t* p, const POINT3_t* q) {
  // The colour is not restored afterwards and applies to whatever is drawn next.
  DisplaySetColorIndex(colorIndex);
  DisplayLine(p, q);
}

void DisplayWideLine(double width, const POINT3_t* p, const POINT3_t* q) {
  const GLfloat previous = CurrentLineWidth();
  DisplaySetLineWidth(width);
  DisplayLine(p, q);
  // Restored directly and not through DisplaySetLineWidth, whose clamp would turn an earlier width
  // of 12 into 10.
  glLineWidth(previous);
}

void DisplayWideColorLine(int32_t colorIndex, double width, const POINT3_t* p, const POINT3_t* q) {
  DisplaySetColorIndex(colorIndex);
  DisplayWideLine(width, p, q);
}

void DisplayPoint(const POINT3_t* p) {
  GLfloat previous = 1.0f;
  glGetFloatv(GL_POINT_SIZE, &previous);
  glPointSize(EnlargedPointSize());
  glBegin(GL_POINTS);
  EmitVertex(p);
  glEnd();
  glPointSize(previous);
}

void DisplayColorPoint(int32_t colorIndex, const POINT3_t* p) {
  DisplaySetColorIndex(colorIndex);
  glPointSize(EnlargedPointSize());
  glBegin(GL_POINTS);
  EmitVertex(p);
  glEnd();
}

void DisplayPolyline(const ARRAY_t* array) {
  glBegin(GL_LINE_STRIP);
  if (array != nullptr) {
    const auto* bytes = static_cast<const char*>(array->data);
    for (int32_t i = 0; i < array->count; ++i) {
      POINT3_t point;
      // Elements are stepped by their own size and only the leading point is copied, so arrays of
      // larger records work: with 64-byte elements, element 2 is read at offset 128. An element
      // must be at least as large as a POINT3_t.
      std::memcpy(&point, bytes + static_cast<size_t>(i) * array->elementSize, sizeof(point));
      EmitVertex(&point);
    }
  }
  glEnd();
}

void DisplayPolylineThick(const ARRAY_t* array) {
  const GLfloat previous = CurrentLineWidth();
  glLineWidth(static_cast<GLfloat>(kThickPolylineWidth));
  DisplayPolyline(array);
  glLineWidth(previous);
}

void DisplayTriangle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr) return;
  // For (0,0,0), (2,0,0), (0,3,0) the normal is (0, 0, 1); reversing the vertex order reverses it.
  // With unit edges, the length of the cross product depends only on the angle between them, not
  // on the triangle's size.
  const POINT3_t normal = Unit(MathCross(Unit(MathSub(*p1, *p0)), Unit(MathSub(*p2, *p1))));
  EmitNormalFloat(&normal);
  EmitVertexFloat(p0);
  EmitVertexFloat(p1);
  EmitVertexFloat(p2);
}

void DisplayTriangleNormal(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* normal) {
  // The normal is sent as given, without being brought to unit length.
  EmitNormalFloat(normal);
  EmitVertexFloat(p0);
  EmitVertexFloat(p1);
  EmitVertexFloat(p2);
}

void DisplayTriangleVertexNormals(const POINT3_t* p0, const POINT3_t* normal0, const POINT3_t* p1,
                                  const POINT3_t* normal1, const POINT3_t* p2, const POINT3_t* normal2) {
  // OpenGL attaches the current normal to a vertex when the vertex is issued, so each normal has
  // to precede its own vertex.
  EmitNormalFloat(normal0);
  EmitVertexFloat(p0);
  EmitNormalFloat(normal1);
  EmitVertexFloat(p1);
  EmitNormalFloat(normal2);
  EmitVertexFloat(p2);
}

// ---- Line width and point size -------------------------------------------

double DisplaySetLineWidth(double width) {
  const GLfloat previous = CurrentLineWidth();
  // A width of 0.2 becomes 0.5 and 25 becomes 10.
  glLineWidth(static_cast<GLfloat>(std::max(DISPLAY_LINE_WIDTH_MIN, std::min(width, DISPLAY_LINE_WIDTH_MAX))));
  return previous;
}

double DisplayLineWidthFromInt(int32_t value) {
  if (value == 0) return DISPLAY_LINE_WIDTH_MIN;
  return std::min(static_cast<double>(value), DISPLAY_LINE_WIDTH_MAX);
}

double DisplayClampLineWidth(double value) {
  // Only an exact zero is raised: 0.2 comes back as 0.2, and 12 as 10. DisplaySetLineWidth applies
  // the lower limit when the width is set.
  if (value == 0.0) return DISPLAY_LINE_WIDTH_MIN;
  return std::min(value, DISPLAY_LINE_WIDTH_MAX);
}

// ---- Colours -------------------------------------------------------------

void DisplaySetColorIndex(int32_t index) {
  COLOR_t color;
  ColorFromIndexRGB(index, &color);
  glColor3f(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f);
}

void DisplaySetColorRGB(int32_t r, int32_t g, int32_t b) {
  COLOR_t color;
  // ColorSet keeps low bytes, so 300 is stored as 44 and does not saturate at 255.
  ColorSet(r, g, b, &color);
  glColor3f(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f);
}

void DisplaySetColorRGBA(double r, double g, double b, double a) {
  // An alpha below the threshold, zero included, draws opaque rather than invisible. A larger
  // alpha shows as transparency only if the caller has enabled blending.
  if (a >= MATH_SHORTEST) {
    glColor4d(r, g, b, a);
  } else {
    glColor3d(r, g, b);
  }
}

void DisplaySetColorByKind(int32_t kind) {
  // Testing for 1 and 2 also keeps any other kind, negative ones included, from indexing outside
  // the array.
  const COLOR_t& color = kind == 1 || kind == 2 ? kindColors[kind] : kindColors[0];
  glColor3ub(color.r, color.g, color.b);
}

// Only stores the colour; the current OpenGL colour changes at the next DisplaySetColorByKind.
void DisplaySetDefaultColor(int32_t r, int32_t g, int32_t b) { ColorSet(r, g, b, &kindColors[0]); }

void DisplaySetKind1Color(int32_t r, int32_t g, int32_t b) { ColorSet(r, g, b, &kindColors[1]); }

void DisplaySetKind2Color(int32_t r, int32_t g, int32_t b) { ColorSet(r, g, b, &kindColors[2]); }

// ---- Revolved profile and point marker -----------------------------------

int32_t DisplayRevolvedProfile(int32_t mode, const TRACE_t* profile, const POINT3_t* axisPoint, const POINT3_t* axisDir,
                               const FRAME_t* frame, const POINT3_t* colorA, const POINT3_t* colorB, int32_t count) {
  if (profile == nullptr) return 0;
  if (count < 2) count = kDefaultBandCount;
  // The default of 20 bands gives 18 degrees each.
  const double step = MATH_TWO_PI / count;
  const FRAME_t placed = PlacementFrame(axisPoint, axisDir, frame);
  ERR_PASS(PrepareScratchRing(&bandStart));
  ERR_PASS(PrepareScratchRing(&bandEnd));
  for (int32_t band = 0; band < count; ++band) {
    // Angles are computed from the band number, not summed up, so the end of one band and the
    // start of the next come from the same product and their edges meet without a gap.
    ERR_PASS(FillTurnedProfile(profile, placed, band * step, bandStart));
    ERR_PASS(FillTurnedProfile(profile, placed, (band + 1) * step, bandEnd));
    if (mode != 0) {
      DrawShadedBand(bandStart, bandEnd, colorA, colorB);
    } else {
      DrawOutlineBand(bandStart, bandEnd, colorA, colorB);
    }
    // FillTurnedProfile appends, so without clearing, the next band would begin with this band's
    // vertices.
    RingClear(bandStart);
    RingClear(bandEnd);
  }
  return 0;
}

void DisplayPointMarker(int32_t r, int32_t g, int32_t b, const POINT3_t* p) {
  // 3 x 3 RGB, bottom row first: the top row and the right column in the
  // colour, the rest white. Drawn mirrored into the four quadrants about the
  // raster position it makes a 6 x 6 frame.
  COLOR_t color;
  ColorSet(r, g, b, &color);
  GLubyte image[3][3][3];
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t column = 0; column < 3; ++column) {
      const bool edge = row == 2 || column == 2;
      image[row][column][0] = edge ? color.r : 255;
      image[row][column][1] = edge ? color.g : 255;
      image[row][column][2] = edge ? color.b : 255;
    }
  }
  GLfloat zoomX = 1.0f;
  GLfloat zoomY = 1.0f;
  GLint unpackAlignment = 4;
  GLint rasterPosition[4] = {0, 0, 0, 1};
  glGetFloatv(GL_ZOOM_X, &zoomX);
  glGetFloatv(GL_ZOOM_Y, &zoomY);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
  glGetIntegerv(GL_CURRENT_RASTER_POSITION, rasterPosition);
  // If p is clipped away, the raster position becomes invalid and OpenGL ignores the glDrawPixels
  // calls below, so no marker appears.
  glRasterPos3d(p->x, p->y, p->z);
  // Each image row is 9 bytes with no padding. Under the usual alignment of 4, OpenGL would step
  // 12 bytes per row, skewing the colours and reading past the 27-byte image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  constexpr GLfloat kQuadrants[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (const auto& zoom : kQuadrants) {
    // A factor of -1 makes the image grow left or down from the raster position: column 2 then
    // covers x from -3 to -2 instead of 2 to 3, which puts the coloured edge on the outside in
    // each quadrant.
    glPixelZoom(zoom[0], zoom[1]);
    glDrawPixels(3, 3, GL_RGB, GL_UNSIGNED_BYTE, image);
  }
  glPixelZoom(zoomX, zoomY);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
  glRasterPos4i(rasterPosition[0], rasterPosition[1], rasterPosition[2], rasterPosition[3]);
}

// ---- Debug hooks ---------------------------------------------------------

void DisplayDebugClear() { DbgDrawClear(); }

// The colour index goes to the sink unchanged, so its meaning is the sink's and not that of
// DisplaySetColorIndex.
void DisplayDebugPoint(int32_t color, const POINT3_t* p) { DbgDrawPoint(color, p); }

void DisplayDebugPointPlain(const POINT3_t* p) { DbgDrawPointPlain(p); }

void DisplayDebugLine(int32_t color, const POINT3_t* p, const POINT3_t* q) { DbgDrawLine(color, p, q); }

void DisplayDebugLinePlain(const POINT3_t* p, const POINT3_t* q) { DbgDrawLinePlain(p, q); }

void DisplayDebugLine2D(const double* p, const double* q) {
  const POINT3_t from = {p[0], p[1], 0.0};
  const POINT3_t to = {q[0], q[1], 0.0};
  DisplayDebugLinePlain(&from, &to);
}

void DisplayDebugMesh(const MESH_t* mesh) {}

void DisplayDebugSegment(const POINT3_t* p, const POINT3_t* q) {}

void DisplayDebugPositions(const ARRAY_t* positions) {}

void DisplayDebugPositionsPath(const ARRAY_t* positions) {}

void DisplayProjectToScreen(const POINT3_t* point, int32_t* x, int32_t* y) {
  if (installedProjection != nullptr) installedProjection(point, x, y);
}

DisplayProjection DisplaySetProjection(DisplayProjection projection) {
  // Returning the earlier projection lets a caller install its own for a while and then put the
  // old one back.
  const DisplayProjection before = installedProjection;
  installedProjection = projection;
  return before;
}
