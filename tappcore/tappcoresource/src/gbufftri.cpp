/*
 * Turns a lattice of heights into triangles for OpenGL, for STL text, for vertex and index arrays,
 * or for a cache of node triples kept on the buffer. The direct display, the STL text, the reduced
 * mesh and the cache work block by block and use fewer triangles where heights lie in line within
 * a limit. GBuffTriInit must size the cache before it is filled, and filling comes before drawing.
 * Colours, transparency and the current buffer are process-wide; GBuffTriUpdateCacheAtNode and
 * GBuffTriCopyBlockTriangles read that buffer, so a call that sets it must come first.
 */
#include "gbufftri.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <GL/gl.h>

#include "alloc.h"
#include "display.h"
#include "error.h"
#include "matrix.h"
#include "ray.h"
#include "textconv.h"
#include "tri.h"

namespace {

// Heights this far below the z base count as below it.
constexpr double kBelowBase = 1e-6 + 1e-14;
// A colour-1 node must lie this far below its neighbours.
constexpr double kClassRise = 0.001;
// Value-grid heights within this of the empty z count as empty.
constexpr double kEmptyMargin = 1e-6;
// A cached block never needs more than this: each of its four sides owns one pair of slots.
constexpr int32_t kSlotsPerBlock = 8;
constexpr int32_t kTracedMask = GBUFF_CELL_TRACED;

struct Rgb {
  uint8_t r, g, b;
};

// Process-wide display state (drawing thread only).
GBUFF_t* gCurrent = nullptr;
Rgb gColors[3] = {};
int32_t gTransparency = -1;

// There is no range check here, so callers must pass nodes that lie inside the lattice.
double Height(const GBUFF_t* buffer, int32_t i, int32_t j) { return buffer->z[GBuffIndex(buffer, i, j)]; }
double Height(const GBUFF_t* buffer, const GBUFFNODE_t& n) { return Height(buffer, n.x, n.y); }
// A buffer without a flag array reads as unflagged everywhere, which puts each node in class 0.
int32_t Flags(const GBUFF_t* buffer, const GBUFFNODE_t& n) {
  return buffer->flags != nullptr ? buffer->flags[GBuffIndex(buffer, n.x, n.y)] : 0;
}
// The height is a separate argument so that the same node can be placed at its own height, at a
// height raised to the base, or on the floor.
POINT3_t NodePoint(const GBUFF_t* buffer, const GBUFFNODE_t& n, double height) {
  return POINT3_t{buffer->xmin + n.x * buffer->dx, buffer->ymin + n.y * buffer->dy, height};
}

// The axes are applied as given, without normalizing, so a scaled frame scales the result. A null
// frame leaves the point as it is.
POINT3_t ThroughFrame(const FRAME_t* frame, const POINT3_t& p) {
  if (frame == nullptr) return p;
  return POINT3_t{frame->origin.x + p.x * frame->xAxis.x + p.y * frame->yAxis.x + p.z * frame->zAxis.x,
                  frame->origin.y + p.x * frame->xAxis.y + p.y * frame->yAxis.y + p.z * frame->zAxis.y,
                  frame->origin.z + p.x * frame->xAxis.z + p.y * frame->yAxis.z + p.z * frame->zAxis.z};
}

// The cast turns the start value -1 into a huge number, which counts as opaque. A setting of 100
// is not above the bound, so it still takes the alpha path, with alpha 1.
bool Opaque() { return static_cast<uint32_t>(gTransparency) > 100u; }

// ---- Block rule ----

struct Block {
  GBUFFNODE_t bl, b, br, l, c, r, tl, t, tr;
};

// x grows to the right and y upward, with neighbours step nodes apart: from (4, 6) with step 2 the
// centre is (6, 8) and tr is (8, 10).
Block BlockAt(int32_t x0, int32_t y0, int32_t step) {
  const int32_t x1 = x0 + step, x2 = x0 + 2 * step, y1 = y0 + step, y2 = y0 + 2 * step;
  return Block{{x0, y0}, {x1, y0}, {x2, y0}, {x0, y1}, {x1, y1}, {x2, y1}, {x0, y2}, {x1, y2}, {x2, y2}};
}

// Compares twice the middle height with the sum of the ends, so the limit applies to twice the
// distance from the chord. Heights 1, 1.5 and 2.2 give |3 - 3.2| = 0.2, although the middle is
// only 0.1 off. The test is strict, so a limit of 0 makes nothing straight, and an infinite height
// among the three fails it too, because the result is infinite or NaN.
bool Straight(const GBUFF_t* buffer, const GBUFFNODE_t& p, const GBUFFNODE_t& m, const GBUFFNODE_t& q, double limit) {
  return std::fabs(2.0 * Height(buffer, m) - Height(buffer, p) - Height(buffer, q)) < limit;
}

using Triangle = GBUFFTRI_t;

// The triangles of the 2 x 2 block at (x0, y0) by the block rule; returns
// their count (2, 4, 6 or 8).
int32_t BlockTriangles(const GBUFF_t* buffer, int32_t x0, int32_t y0, double limit, Triangle* out) {
  const Block k = BlockAt(x0, y0, 1);
  int32_t count = 0;
  // The corners are given counter-clockwise seen from above in each call below, for positive dx
  // and dy. New cases must keep that order, since normals and the reversed floors depend on it.
  const auto add = [&](const GBUFFNODE_t& a, const GBUFFNODE_t& b, const GBUFFNODE_t& c) {
    out[count++] = Triangle{{a, b, c}};
  };
  // The full split uses all nine nodes, two triangles for each quarter of the block, and is the
  // fallback whenever a larger triangle would miss a bend.
  const auto eight = [&]() {
    add(k.tl, k.c, k.t);
    add(k.tl, k.l, k.c);
    add(k.t, k.r, k.tr);
    add(k.t, k.c, k.r);
    add(k.l, k.b, k.c);
    add(k.l, k.bl, k.b);
    add(k.c, k.br, k.r);
    add(k.c, k.b, k.br);
  };
  const bool top = Straight(buffer, k.tl, k.t, k.tr, limit);
  // The chain stops at the first bent side, so sides is true only when all four outer edges are
  // straight.
  const bool sides = top && Straight(buffer, k.tr, k.r, k.br, limit) && Straight(buffer, k.bl, k.b, k.br, limit) &&
                     Straight(buffer, k.tl, k.l, k.bl, limit);
  if (sides) {
    // With straight edges only the centre can still bend. Two triangles are enough if the centre
    // lies on one of the diagonals, and the cut must then run along that same diagonal, or the
    // surface would miss the centre height.
    if (Straight(buffer, k.tl, k.c, k.br, limit)) {
      add(k.tl, k.br, k.tr);
      add(k.tl, k.bl, k.br);
    } else if (Straight(buffer, k.bl, k.c, k.tr, limit)) {
      add(k.bl, k.tr, k.tl);
      add(k.bl, k.br, k.tr);
    } else {
      eight();
    }
    return count;
  }
  // At least one outer edge bends here. A straight middle row lets the upper and lower halves be
  // treated separately along l-r; without it all nodes are needed.
  if (!Straight(buffer, k.l, k.c, k.r, limit)) {
    eight();
    return count;
  }
  // A straight top edge lets the upper half drop t and c and use two triangles instead of four.
  // Nodes l and r remain corners, so a bend in the left or right edge is kept.
  if (top) {
    add(k.tl, k.r, k.tr);
    add(k.tl, k.l, k.r);
  } else {
    add(k.tl, k.c, k.t);
    add(k.tl, k.l, k.c);
    add(k.t, k.r, k.tr);
    add(k.t, k.c, k.r);
  }
  // The lower half is chosen independently of the upper one, so this path yields 4, 6 or 8
  // triangles in all.
  if (Straight(buffer, k.bl, k.b, k.br, limit)) {
    add(k.l, k.br, k.r);
    add(k.l, k.bl, k.br);
  } else {
    add(k.l, k.b, k.c);
    add(k.l, k.bl, k.b);
    add(k.c, k.br, k.r);
    add(k.c, k.b, k.br);
  }
  return count;
}

// Lower-left corners of the whole blocks of a node range.
template <class Visit>
void ForEachBlock(int32_t a, int32_t c, int32_t s, int32_t e, int32_t side, Visit visit) {
  // Only whole blocks are visited. With a = 0, c = 5 and side 2 the corners are 0 and 2, and the
  // cells between nodes 4 and 5 are left out; GBuffTriDisplay adds such cells itself.
  for (int32_t x0 = a; x0 + side <= c; x0 += side) {
    for (int32_t y0 = s; y0 + side <= e; y0 += side) visit(x0, y0);
  }
}

// Class-1 colour rule of a triangle (heights z, classes k).
bool UsesColor1(const double* z, const int32_t* k) {
  const int32_t ones = (k[0] == 1) + (k[1] == 1) + (k[2] == 1);
  // Three class-1 corners settle the colour without looking at the heights.
  if (ones == 3) return true;
  // A single class-1 corner colours the triangle only if both other corners are more than
  // kClassRise above it. With 1.0 at that corner, heights 1.5 and 1.2 pass, but 1.5 and 1.0005 do
  // not.
  if (ones == 1) {
    const int32_t low = k[0] == 1 ? 0 : (k[1] == 1 ? 1 : 2);
    for (int32_t n = 0; n < 3; ++n) {
      if (n != low && !(z[n] > z[low] + kClassRise)) return false;
    }
    return true;
  }
  // With two class-1 corners it is enough that the third stands more than kClassRise above one of
  // them.
  if (ones == 2) {
    const int32_t other = k[0] != 1 ? 0 : (k[1] != 1 ? 1 : 2);
    for (int32_t n = 0; n < 3; ++n) {
      if (n != other && z[other] > z[n] + kClassRise) return true;
    }
  }
  return false;
}

}  // namespace

// The masked bits are compared for equality, not tested one by one, so 0x60 is class 2 and not
// also class 1, and 0x20 alone is class 0.
int32_t GBuffTriNodeClass(int32_t flags) {
  const int32_t traced = flags & kTracedMask;
  if (traced == 0x60) return 2;
  if (traced == 0x40) return 1;
  return 0;
}

// ---- Block display ---------------------------------------------------------

void GBuffTriSetColor0(uint8_t r, uint8_t g, uint8_t b) { gColors[0] = Rgb{r, g, b}; }
void GBuffTriSetColor1(uint8_t r, uint8_t g, uint8_t b) { gColors[1] = Rgb{r, g, b}; }
void GBuffTriSetColor2(uint8_t r, uint8_t g, uint8_t b) { gColors[2] = Rgb{r, g, b}; }

// A value above 100 changes nothing and just returns the present setting, so it serves as a query.
// Once a percentage has been accepted, this call cannot bring back the start value -1.
int32_t GBuffTriSetAlpha(uint32_t percentage) {
  if (percentage < 101u) gTransparency = static_cast<int32_t>(percentage);
  return gTransparency;
}

void GBuffTriUseColor(int32_t index) {
  // Any index other than 1 or 2 falls back to colour 0, which keeps the array access in range.
  const Rgb& color = gColors[index == 1 || index == 2 ? index : 0];
  if (Opaque()) {
    glColor3ub(color.r, color.g, color.b);
  } else {
    // Bytes are scaled to 0..1 because the float form of the call is needed to carry the alpha
    // value.
    glColor4f(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, static_cast<float>(gTransparency) / 100.0f);
  }
}

// Class 2 on any corner wins over the class-1 rule, and colour 0 stays if neither applies. The
// rule compares the local heights, before the frame is applied, so tilting the frame does not
// change a colour.
void GBuffTriDrawColoredTriangle(const FRAME_t* frame, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                 int32_t k0, int32_t k1, int32_t k2) {
  GBuffTriUseColor(0);
  const int32_t classes[3] = {k0, k1, k2};
  const double heights[3] = {p0->z, p1->z, p2->z};
  if (k0 == 2 || k1 == 2 || k2 == 2) {
    GBuffTriUseColor(2);
  } else if (UsesColor1(heights, classes)) {
    GBuffTriUseColor(1);
  }
  const POINT3_t q0 = ThroughFrame(frame, *p0), q1 = ThroughFrame(frame, *p1), q2 = ThroughFrame(frame, *p2);
  DisplayTriangle(&q0, &q1, &q2);
}

// Draws the top of one triangle and, where it applies, the matching floor at the z base. It emits
// vertices only, so the caller must already be inside glBegin, as GBuffTriDisplay is.
void GBuffTriDrawTriangle(const FRAME_t* frame, GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b,
                          const GBUFFNODE_t* c) {
  gCurrent = buffer;
  const double base = buffer->zBase;
  const double low = base - kBelowBase;
  const double za = Height(buffer, *a), zb = Height(buffer, *b), zc = Height(buffer, *c);
  // The triangle is dropped only if all three corners are below the base by more than the margin.
  // With base 0, heights 5, -3 and 2 still draw a top, with -3 raised to 0.
  if (za < low && zb < low && zc < low) return;
  const POINT3_t pa = NodePoint(buffer, *a, std::max(za, base));
  const POINT3_t pb = NodePoint(buffer, *b, std::max(zb, base));
  const POINT3_t pc = NodePoint(buffer, *c, std::max(zc, base));
  GBuffTriDrawColoredTriangle(frame, &pa, &pb, &pc, GBuffTriNodeClass(Flags(buffer, *a)),
                              GBuffTriNodeClass(Flags(buffer, *b)), GBuffTriNodeClass(Flags(buffer, *c)));
  // The floor needs all three corners at or above the lower limit, so the example with -3 gets a
  // top and no floor.
  if (za >= low && zb >= low && zc >= low) {
    GBuffTriUseColor(0);
    const POINT3_t fa = ThroughFrame(frame, NodePoint(buffer, *a, base));
    const POINT3_t fb = ThroughFrame(frame, NodePoint(buffer, *b, base));
    const POINT3_t fc = ThroughFrame(frame, NodePoint(buffer, *c, base));
    // The second and third corners are swapped so that the floor faces down, opposite to the top.
    DisplayTriangle(&fa, &fc, &fb);
  }
}

// Both ends of a..c and s..e are node numbers and are not clamped here, so the caller must keep
// them inside the lattice. Texture or matrix calls must not be added between glBegin and glEnd,
// because OpenGL rejects them there.
void GBuffTriDisplay(const FRAME_t* frame, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e) {
  gCurrent = buffer;
  glBegin(GL_TRIANGLES);
  // The limit is a tenth of the buffer's tolerance and applies to the doubled distance that
  // Straight() measures.
  const double limit = buffer->tolerance / 10.0;
  ForEachBlock(a, c, s, e, 2, [&](int32_t x0, int32_t y0) {
    Triangle triangles[8];
    const int32_t count = BlockTriangles(buffer, x0, y0, limit, triangles);
    for (int32_t t = 0; t < count; ++t) {
      const GBUFFNODE_t* n = triangles[t].nodes;
      GBuffTriDrawTriangle(frame, buffer, &n[0], &n[1], &n[2]);
    }
  });
  // A leftover cell is too small for the block rule, so it is cut once along p00-p11 into two
  // counter-clockwise triangles.
  const auto cell = [&](int32_t i, int32_t j) {
    const GBUFFNODE_t p00{i, j}, p10{i + 1, j}, p11{i + 1, j + 1}, p01{i, j + 1};
    GBuffTriDrawTriangle(frame, buffer, &p00, &p10, &p11);
    GBuffTriDrawTriangle(frame, buffer, &p00, &p11, &p01);
  };
  // An odd number of columns leaves the cells between nodes c-1 and c without a block.
  if ((c - a) % 2 != 0) {
    for (int32_t j = s; j < e; ++j) cell(c - 1, j);
  }
  // The same holds for the top row of cells when the number of rows is odd.
  if ((e - s) % 2 != 0) {
    for (int32_t i = a; i < c; ++i) cell(i, e - 1);
  }
  glEnd();
}

// ---- STL text and meshes ---------------------------------------------------

void GBuffTriWriteFacet(FILE* stream, GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b,
                        const GBUFFNODE_t* c) {
  // The true heights are written here, unlike the drawn triangles, whose corners are raised to the
  // base.
  const double base = buffer->zBase;
  const POINT3_t p[3] = {NodePoint(buffer, *a, Height(buffer, *a)), NodePoint(buffer, *b, Height(buffer, *b)),
                         NodePoint(buffer, *c, Height(buffer, *c))};
  // A facet is written only if at least one corner is strictly above the base; one lying exactly
  // on the base is left out.
  if (!(p[0].z > base) && !(p[1].z > base) && !(p[2].z > base)) return;
  // An empty height of -infinity would make the file unreadable.
  for (const POINT3_t& q : p) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
  }
  POINT3_t normal{};
  // A facet without a usable normal, such as one with no area, is skipped before anything is
  // written, so no half-written facet reaches the stream.
  if (TriNormal(&p[0], &p[1], &p[2], &normal) != 1) return;
  // The %e format takes its decimal separator from the locale. The scope object must be created
  // before the first number is printed and lives to the end of the function, so that all the
  // numbers of the facet are covered.
  const TextConvCLocaleScope cLocale;
  // Adding 0 turns a negative zero into "0.000000e+00".
  std::fprintf(stream, "  FACET NORMAL %e %e %e\r\n", normal.x + 0.0, normal.y + 0.0, normal.z + 0.0);
  std::fputs("    OUTER LOOP\r\n", stream);
  for (const POINT3_t& q : p) std::fprintf(stream, "      VERTEX   %e %e %e\r\n", q.x + 0.0, q.y + 0.0, q.z + 0.0);
  std::fputs("    ENDLOOP\r\n", stream);
  std::fputs("  ENDFACET\r\n", stream);
}

int32_t GBuffTriWriteStl(FILE* stream, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e) {
  std::fputs("SOLID\r\n", stream);
  gCurrent = buffer;
  // This is the same limit as in GBuffTriDisplay, so a whole block is cut the same way on screen
  // and in the text. Floors are not written.
  const double limit = buffer->tolerance / 10.0;
  ForEachBlock(a, c, s, e, 2, [&](int32_t x0, int32_t y0) {
    Triangle triangles[8];
    const int32_t count = BlockTriangles(buffer, x0, y0, limit, triangles);
    for (int32_t t = 0; t < count; ++t) {
      const GBUFFNODE_t* n = triangles[t].nodes;
      GBuffTriWriteFacet(stream, buffer, &n[0], &n[1], &n[2]);
    }
  });
  std::fputs("ENDSOLID\r\n", stream);
  return 9;  // "ENDSOLID" and its line end, as the original count goes
}

namespace {

// Vertex array holding every node, X index outer.
int32_t NodeVertices(const GBUFF_t* buffer, ArrayPtr* out) {
  // The product is formed in 64 bits because nx times ny can exceed the 32-bit range.
  const int64_t nodes = static_cast<int64_t>(buffer->nx) * buffer->ny;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), static_cast<int32_t>(std::max<int64_t>(nodes, 1)), 10, &made));
  // Ownership is handed over before the first append, so an early error return still releases the
  // array.
  out->reset(made);
  // This order must match GBuffIndex, because AppendTriangle stores GBuffIndex values as vertex
  // numbers and GBuffTriCopyHeights copies heights across by position.
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const POINT3_t p = NodePoint(buffer, GBUFFNODE_t{i, j}, Height(buffer, i, j));
      ERR_PASS(ArrayAppend(&p, made));
    }
  }
  return 0;
}

int32_t IndexArray(const GBUFF_t* buffer, ArrayPtr* out) {
  // Six indices per node is an upper bound: a cell needs at most two triangles of three indices,
  // and there are fewer cells than nodes. A 3 x 3 lattice reserves 54 and uses at most 24.
  const int64_t room = static_cast<int64_t>(buffer->nx) * buffer->ny * 6;
  if (room > std::numeric_limits<int32_t>::max()) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(int32_t), static_cast<int32_t>(std::max<int64_t>(room, 1)), 10, &made));
  out->reset(made);
  return 0;
}

// The indices go in as three separate values, so an error in the middle leaves an incomplete
// triple; both mesh builders then give up the whole array.
int32_t AppendTriangle(const GBUFF_t* buffer, const GBUFFNODE_t& a, const GBUFFNODE_t& b, const GBUFFNODE_t& c,
                       ARRAY_t* indices) {
  for (const GBUFFNODE_t* n : {&a, &b, &c}) {
    const int32_t index = static_cast<int32_t>(GBuffIndex(buffer, n->x, n->y));
    ERR_PASS(ArrayAppend(&index, indices));
  }
  return 0;
}

// A lattice of a single row or column passes as well; it yields its vertices and an index array
// without triangles.
bool CanMesh(const GBUFF_t* buffer) {
  return buffer != nullptr && buffer->z != nullptr && buffer->nx > 0 && buffer->ny > 0;
}

}  // namespace

int32_t GBuffTriBuildMesh(GBUFF_t* buffer, ARRAY_t** vertices, ARRAY_t** indices) {
  // The outputs are cleared before the arguments are checked, so a caller that passed valid
  // pointers sees null after any failure.
  if (vertices != nullptr) *vertices = nullptr;
  if (indices != nullptr) *indices = nullptr;
  if (!CanMesh(buffer) || vertices == nullptr || indices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  gCurrent = buffer;
  ArrayPtr nodes, triangles;
  ERR_PASS(NodeVertices(buffer, &nodes));
  ERR_PASS(IndexArray(buffer, &triangles));
  // This limit is a hundred times tighter than the display's, so the mesh merges fewer blocks than
  // the picture on screen.
  const double limit = buffer->tolerance / 1000.0;
  int32_t status = 0;
  ForEachBlock(0, buffer->nx - 1, 0, buffer->ny - 1, 2, [&](int32_t x0, int32_t y0) {
    // A return inside the lambda ends only this visit, not the function. The first error is
    // therefore kept in status, later blocks do nothing, and the error is passed on after the
    // loop.
    if (status != 0) return;
    Triangle block[8];
    const int32_t count = BlockTriangles(buffer, x0, y0, limit, block);
    for (int32_t t = 0; t < count && status == 0; ++t) {
      status = AppendTriangle(buffer, block[t].nodes[0], block[t].nodes[1], block[t].nodes[2], triangles.get());
    }
  });
  // The outputs are set only once this check has passed. From then on the caller owns both arrays;
  // before it, the smart pointers release them.
  ERR_PASS(status);
  *vertices = nodes.release();
  *indices = triangles.release();
  return 0;
}

// Cuts each cell into two triangles whatever the heights, empty ones included, so the index array
// depends only on nx and ny. On failure the two outputs are left untouched, unlike in
// GBuffTriBuildMesh.
int32_t GBuffTriBuildRegularMesh(GBUFF_t* buffer, ARRAY_t** vertices, ARRAY_t** indices) {
  if (!CanMesh(buffer) || vertices == nullptr || indices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayPtr nodes, triangles;
  ERR_PASS(IndexArray(buffer, &triangles));
  ERR_PASS(NodeVertices(buffer, &nodes));
  for (int32_t i = 0; i + 1 < buffer->nx; ++i) {
    for (int32_t j = 0; j + 1 < buffer->ny; ++j) {
      const GBUFFNODE_t p00{i, j}, p10{i + 1, j}, p11{i + 1, j + 1}, p01{i, j + 1};
      // Both triangles share the edge p01-p10 and run clockwise seen from above, the reverse of
      // the order used by BlockTriangles.
      ERR_PASS(AppendTriangle(buffer, p00, p01, p10, triangles.get()));
      ERR_PASS(AppendTriangle(buffer, p10, p01, p11, triangles.get()));
    }
  }
  *vertices = nodes.release();
  *indices = triangles.release();
  return 0;
}

// ---- Triangle cache --------------------------------------------------------

namespace {

// Stored in nodes[0].x to mark a slot as unused. No lattice node has a negative x, so the mark
// cannot be taken for a real triangle; the other fields of a free slot carry no meaning.
constexpr int32_t kFreeSlot = -1;

// Counts whole blocks only: 10 nodes have 9 cells, which gives 4 blocks of side 2. A single node,
// or none, gives 0.
int32_t BlocksAlong(int32_t nodes, int32_t side) { return nodes > 1 ? (nodes - 1) / side : 0; }

GBUFFTRI_t* Slot(const GBUFF_t* buffer, int64_t index) {
  return static_cast<GBUFFTRI_t*>(buffer->displayTriangles->items[index]);
}

// A height equal to emptyZ still counts as valid here; GBuffTriNodesFilled asks for a margin above
// it.
bool Valid(const GBUFF_t* buffer, const GBUFFNODE_t& n) { return Height(buffer, n) >= buffer->emptyZ; }

// Straight for the cache: three valid nodes in a line within the limit.
bool CacheStraight(const GBUFF_t* buffer, const GBUFFNODE_t& p, const GBUFFNODE_t& m, const GBUFFNODE_t& q,
                   double limit) {
  return Valid(buffer, p) && Valid(buffer, m) && Valid(buffer, q) && Straight(buffer, p, m, q, limit);
}

void SetSlot(GBUFFTRI_t* slot, const GBUFFNODE_t& a, const GBUFFNODE_t& b, const GBUFFNODE_t& c) {
  *slot = GBUFFTRI_t{{a, b, c}};
}

// Rebuilds the eight slots of one block from the present heights. The corner (x0, y0) must be a
// multiple of the block side and the block must lie wholly inside the lattice, which FillBlocks
// sees to.
void FillBlock(GBUFF_t* buffer, int32_t x0, int32_t y0) {
  const int32_t step = buffer->displayStep;
  const int32_t side = 2 * step;
  // Blocks are numbered with x outer and y inner. GBuffTriDrawCacheRange uses the same formula, so
  // the two must change together. With three rows of blocks, the block in column 2 and row 1 is
  // number 7 and owns slots 56 to 63.
  const int64_t number = static_cast<int64_t>(x0 / side) * BlocksAlong(buffer->ny, side) + y0 / side;
  GBUFFTRI_t* slots[kSlotsPerBlock];
  for (int32_t k = 0; k < kSlotsPerBlock; ++k) {
    slots[k] = Slot(buffer, number * kSlotsPerBlock + k);
    // All eight slots are freed first, since the new cut may use fewer triangles than the old one
    // and stale ones would still be drawn.
    slots[k]->nodes[0].x = kFreeSlot;
  }
  const Block k = BlockAt(x0, y0, step);
  // The fans and half triangles below meet at the centre, so a block with an empty centre stays
  // free altogether.
  if (!Valid(buffer, k.c)) return;
  const double limit = buffer->tolerance / 10.0;
  const int32_t level = buffer->displayLevel;
  struct Side {
    GBUFFNODE_t p, q, m;
  };
  // The sides run counter-clockwise round the block, each as start, end and middle node. That
  // order makes the triangles built from p, q, m and the centre counter-clockwise too.
  const Side sides[4] = {{k.br, k.tr, k.r}, {k.tr, k.tl, k.t}, {k.tl, k.bl, k.l}, {k.bl, k.br, k.b}};
  bool allStraight = true;
  for (const Side& s : sides) {
    if (!CacheStraight(buffer, s.p, s.m, s.q, limit)) {
      allStraight = false;
      break;
    }
  }
  bool allValid = true;
  for (const GBUFFNODE_t& n : {k.bl, k.b, k.br, k.l, k.c, k.r, k.tl, k.t, k.tr})
    allValid = allValid && Valid(buffer, n);
  // Straight sides allow the coarse cut at any level. Level 1 also takes it when the sides bend,
  // provided that all nine nodes are valid.
  if (allStraight || (level <= 1 && allValid)) {
    // As in the block rule, the diagonal on which the centre lies decides the cut. If it lies on
    // neither, four triangles fan out from the centre to the corners and the side nodes are not
    // used.
    if (CacheStraight(buffer, k.tl, k.c, k.br, limit)) {
      SetSlot(slots[0], k.tl, k.br, k.tr);
      SetSlot(slots[1], k.br, k.tl, k.bl);
    } else if (CacheStraight(buffer, k.tr, k.c, k.bl, limit)) {
      SetSlot(slots[0], k.bl, k.tr, k.tl);
      SetSlot(slots[1], k.tr, k.bl, k.br);
    } else {
      SetSlot(slots[0], k.tr, k.tl, k.c);
      SetSlot(slots[1], k.br, k.tr, k.c);
      SetSlot(slots[2], k.bl, k.br, k.c);
      SetSlot(slots[3], k.tl, k.bl, k.c);
    }
    if (level != 1) return;
  }
  // Side n writes only to slots 2n and 2n + 1, so the sides cannot overwrite one another's
  // triangles.
  for (int32_t n = 0; n < 4; ++n) {
    const Side& s = sides[n];
    GBUFFTRI_t* first = slots[2 * n];
    GBUFFTRI_t* second = slots[2 * n + 1];
    const bool validP = Valid(buffer, s.p), validM = Valid(buffer, s.m), validQ = Valid(buffer, s.q);
    if (first->nodes[0].x == kFreeSlot && validP && validM && validQ) {
      SetSlot(first, s.p, s.q, k.c);
      // One triangle spans the whole side at level 2, even if the middle node bends. Only level 3
      // splits it there, so that the bend shows.
      if (level > 2 && !Straight(buffer, s.p, s.m, s.q, limit)) {
        SetSlot(first, k.c, s.p, s.m);
        SetSlot(second, s.q, k.c, s.m);
      }
    } else if (!(validP && validM) && validM && validQ) {
      SetSlot(second, s.q, k.c, s.m);
    } else if (validP && validM) {
      SetSlot(first, k.c, s.p, s.m);
    }
  }
}

// Fills the whole blocks with lower-left x0 in [bx0, bx1] (block indices), y0 likewise.
void FillBlocks(GBUFF_t* buffer, int32_t bx0, int32_t bx1, int32_t by0, int32_t by1) {
  const int32_t side = 2 * buffer->displayStep;
  // Callers may pass block numbers one too low or too high at the lattice edges; they are cut to
  // the existing blocks here. A range that ends up reversed fills nothing.
  bx0 = std::max(bx0, 0);
  by0 = std::max(by0, 0);
  bx1 = std::min(bx1, BlocksAlong(buffer->nx, side) - 1);
  by1 = std::min(by1, BlocksAlong(buffer->ny, side) - 1);
  for (int32_t bx = bx0; bx <= bx1; ++bx) {
    for (int32_t by = by0; by <= by1; ++by) FillBlock(buffer, bx * side, by * side);
  }
}

// For 5 x 7 nodes with step 1 there are 2 by 3 blocks, hence 48 slots.
int64_t SlotCount(const GBUFF_t* buffer) {
  const int32_t side = 2 * buffer->displayStep;
  return static_cast<int64_t>(kSlotsPerBlock) * BlocksAlong(buffer->ny, side) * BlocksAlong(buffer->nx, side);
}

// Slots made for the present lattice: one resized since has none to use.
bool HasCache(const GBUFF_t* buffer) {
  return buffer->displayTriangles != nullptr && buffer->z != nullptr && buffer->displayStep > 0 &&
         buffer->displayCount > 0 && buffer->displayTriangles->count == buffer->displayCount &&
         SlotCount(buffer) == buffer->displayCount;
}

bool RangeInLattice(const GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY, int32_t lastY) {
  return firstX <= lastX && firstY <= lastY && firstX >= 0 && firstY >= 0 && lastX < buffer->nx && lastY < buffer->ny;
}

// The pointer array only refers to records inside the single block of memory, so the two are
// released together. displayCount is not touched, and each caller has to set it.
void ReleaseSlots(GBUFF_t* buffer) {
  PtrArrayFree(buffer->displayTriangles);
  AllocFree(buffer->displayTriangleBlock);
  buffer->displayTriangles = nullptr;
  buffer->displayTriangleBlock = nullptr;
}

// Slot storage for the display count, every slot free.
int32_t AllocateSlots(GBUFF_t* buffer) {
  ReleaseSlots(buffer);
  const int64_t count = SlotCount(buffer);
  if (count > std::numeric_limits<int32_t>::max()) ERR_RETURN(ERR_OUT_OF_MEMORY);
  buffer->displayCount = static_cast<int32_t>(count);
  // A lattice without a whole block is not an error; it simply ends up without slots.
  if (count == 0) return 0;
  AllocPtr<GBUFFTRI_t> records(static_cast<GBUFFTRI_t*>(AllocZeroed(static_cast<size_t>(count), sizeof(GBUFFTRI_t))));
  if (records == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(static_cast<int32_t>(count), 10, &made));
  PtrArrayPtr pointers(made);
  for (int64_t k = 0; k < count; ++k) {
    // A zeroed record would read as a triangle at node (0, 0), so each slot has to be marked free
    // explicitly.
    records.get()[k].nodes[0].x = kFreeSlot;
    ERR_PASS(PtrArrayAppend(&records.get()[k], made));  // within the capacity: cannot fail
  }
  buffer->displayTriangles = pointers.release();
  buffer->displayTriangleBlock = records.release();
  return 0;
}

int32_t BlockOf(int32_t index, int32_t side) { return index / side; }

}  // namespace

// Sets the step and level, then replaces any earlier cache with free slots. Nothing is drawable
// until a fill call follows. A step of 0 selects 1 and a level of 0 selects 3, so the stored level
// is between 1 and 3.
int32_t GBuffTriInit(GBUFF_t* buffer, int32_t step, int32_t level) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (step < 0 || level < 0 || level > 3) ERR_RETURN(ERR_BAD_ARGUMENT);
  buffer->displayStep = step == 0 ? 1 : step;
  buffer->displayLevel = level == 0 ? 3 : level;
  (void)GBuffTriFreeDisplayData(buffer);  // the textured view recomputes it; always 0
  const int32_t code = AllocateSlots(buffer);
  if (code != 0) {
    // AllocateSlots can fail before or after it stores the new count, so the count is cleared here
    // to agree with the released slots.
    buffer->displayCount = 0;
    ERR_RETURN(code);
  }
  return 0;
}

int32_t GBuffTriBuildCache(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(GBuffTriInit(buffer, 1, 3));
  // GBuffTriFillCache rejects a buffer without slots, so a lattice with no whole block has to
  // leave here to count as success.
  if (buffer->displayCount == 0) return 0;
  ERR_PASS(GBuffTriFillCache(buffer, 0, buffer->nx - 1, 0, buffer->ny - 1));
  return 0;
}

// Only blocks lying wholly between the rounded-down ends are filled. With side 2, nodes 3 to 8
// give blocks 1 to 3, which cover nodes 2 to 8.
int32_t GBuffTriFillCache(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY, int32_t lastY) {
  if (buffer == nullptr || !HasCache(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  gCurrent = buffer;
  const int32_t side = 2 * buffer->displayStep;
  // Blocks from x0 = first rounded down up to (last rounded down) - side.
  FillBlocks(buffer, BlockOf(std::max(firstX, 0), side), BlockOf(std::max(lastX, 0), side) - 1,
             BlockOf(std::max(firstY, 0), side), BlockOf(std::max(lastY, 0), side) - 1);
  return 0;
}

// Refreshes the blocks that use any node of the range, for instance after heights have changed. A
// range consisting of one single node returns at once and leaves the cache as it is.
int32_t GBuffTriUpdateCacheRange(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY, int32_t lastY) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (firstX == lastX && firstY == lastY) return 0;
  if (!RangeInLattice(buffer, firstX, lastX, firstY, lastY) || !HasCache(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  gCurrent = buffer;
  // With side 2, nodes 4 to 6 refresh blocks 1 to 3: block 1 ends at node 4 and block 3 starts at
  // node 6. For node 0 the lambda gives -1, which FillBlocks raises to 0.
  const int32_t side = 2 * buffer->displayStep;
  // A node on a block boundary belongs to the blocks on both sides.
  const auto firstBlock = [side](int32_t index) { return index % side == 0 ? index / side - 1 : index / side; };
  FillBlocks(buffer, firstBlock(firstX), lastX / side, firstBlock(firstY), lastY / side);
  return 0;
}

int32_t GBuffTriUpdateCacheAtNode(int32_t x, int32_t y, int32_t unused, int32_t a) {
  (void)unused;
  GBUFF_t* buffer = gCurrent;
  if (buffer == nullptr || a <= 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (x < 0 || y < 0 || x >= buffer->nx || y >= buffer->ny) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Valid(buffer, GBUFFNODE_t{x, y}) || x % a != 0 || y % a != 0) return 0;
  const int32_t firstX = x / a, firstY = y / a;
  const int32_t lastX = firstX + a, lastY = firstY + a;
  if (!RangeInLattice(buffer, firstX, lastX, firstY, lastY) || !HasCache(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t side = 2 * buffer->displayStep;
  FillBlocks(buffer, firstX / side, (lastX - 1) / side, firstY / side, (lastY - 1) / side);
  return 0;
}

// Releases the slots and puts step and level back to the defaults that GBuffTriInit would choose
// for zeros. The buffer itself and its heights remain.
int32_t GBuffTriFreeCache(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ReleaseSlots(buffer);
  buffer->displayStep = 1;
  buffer->displayLevel = 3;
  buffer->displayCount = 0;
  return 0;
}

// Uses the heights as they are now, since a slot holds node numbers and not coordinates. A height
// change therefore shows at once, while the cut of the block stays until the block is refilled.
// Neither a frame nor a floor is applied.
void GBuffTriDrawCachedTriangle(GBUFF_t* buffer, const GBUFFTRI_t* triangle) {
  if (triangle->nodes[0].x == kFreeSlot) return;
  double z[3];
  int32_t classes[3];
  POINT3_t p[3];
  bool above = false;
  for (int32_t n = 0; n < 3; ++n) {
    z[n] = Height(buffer, triangle->nodes[n]);
    // One corner above the base is enough, and corners below it are not raised, unlike in
    // GBuffTriDrawTriangle.
    above = above || z[n] > buffer->zBase;
    // Class 2 does not exist for the cache.
    classes[n] = (Flags(buffer, triangle->nodes[n]) & kTracedMask) == 0x40 ? 1 : 0;
    p[n] = NodePoint(buffer, triangle->nodes[n], z[n]);
  }
  if (!above) return;
  GBuffTriUseColor(0);
  if (UsesColor1(z, classes)) GBuffTriUseColor(1);
  DisplayTriangle(&p[0], &p[1], &p[2]);
}

int32_t GBuffTriDrawCache(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Having no usable cache is not an error: nothing is drawn and the result is still 0.
  if (!HasCache(buffer)) return 0;
  glBegin(GL_TRIANGLES);
  for (int32_t k = 0; k < buffer->displayCount; ++k) GBuffTriDrawCachedTriangle(buffer, Slot(buffer, k));
  glEnd();
  return 0;
}

int32_t GBuffTriDrawCacheRange(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY, int32_t lastY) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (firstX == lastX && firstY == lastY) return 0;
  if (!RangeInLattice(buffer, firstX, lastX, firstY, lastY)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasCache(buffer)) return 0;
  const int32_t side = 2 * buffer->displayStep;
  const int32_t columns = BlocksAlong(buffer->nx, side), rows = BlocksAlong(buffer->ny, side);
  // A node on the far edge would fall into a block that does not exist. With 5 nodes and side 2,
  // node 4 gives block 2 while the last one is block 1, hence the limit.
  const int32_t bx1 = std::min(lastX / side, columns - 1), by1 = std::min(lastY / side, rows - 1);
  glBegin(GL_TRIANGLES);
  for (int32_t bx = firstX / side; bx <= bx1; ++bx) {
    for (int32_t by = firstY / side; by <= by1; ++by) {
      // This must be the numbering used by FillBlock, with the number of rows as the stride.
      const int64_t number = static_cast<int64_t>(bx) * rows + by;
      for (int32_t k = 0; k < kSlotsPerBlock; ++k) {
        GBuffTriDrawCachedTriangle(buffer, Slot(buffer, number * kSlotsPerBlock + k));
      }
    }
  }
  glEnd();
  return 0;
}

// Returns 1 and writes nine doubles, x, y and z for each corner in turn. For a free slot, a bad
// slot number or a buffer without a cache it returns 0 and leaves the outputs unchanged.
int32_t GBuffTriGetCachedTriangle(const GBUFF_t* buffer, int32_t slot, double* points, int32_t* flag) {
  if (buffer == nullptr || !HasCache(buffer) || slot < 0 || slot >= buffer->displayCount) return 0;
  const GBUFFTRI_t* triangle = Slot(buffer, slot);
  if (triangle->nodes[0].x == kFreeSlot) return 0;
  int32_t ones = 0;
  for (int32_t n = 0; n < 3; ++n) {
    const GBUFFNODE_t& node = triangle->nodes[n];
    const POINT3_t p = NodePoint(buffer, node, Height(buffer, node));
    points[3 * n] = p.x;
    points[3 * n + 1] = p.y;
    points[3 * n + 2] = p.z;
    ones += GBuffTriNodeClass(Flags(buffer, node)) == 1 ? 1 : 0;
  }
  // The flag is set only when all three corners are class 1, which is narrower than the colour
  // rule used for drawing. A null flag pointer is allowed.
  if (flag != nullptr) *flag = ones == 3 ? 1 : 0;
  return 1;
}

// Finds the block containing node (x, y) in the current buffer and copies its used slots to out
// without gaps. The output needs room for eight triangles of six values. nodeCount gives the row
// stride, so it and blockSize must match the way the slots were numbered.
int32_t GBuffTriCopyBlockTriangles(int32_t x, int32_t y, int32_t nodeCount, int32_t blockSize, const PTRARRAY_t* slots,
                                   int32_t* out) {
  const GBUFF_t* buffer = gCurrent;
  if (buffer == nullptr || slots == nullptr || out == nullptr || blockSize <= 0) return 0;
  if (x < 0 || y < 0 || x >= buffer->nx || y >= buffer->ny || !Valid(buffer, GBUFFNODE_t{x, y})) return 0;
  const int32_t rows = BlocksAlong(nodeCount, blockSize);
  // A node on the far edge has no block starting at it and is assigned to the last block before
  // it. If the lattice has no block at all, the result is -1 and is caught below.
  const int32_t bx = std::min(x / blockSize, BlocksAlong(buffer->nx, blockSize) - 1);
  const int32_t by = std::min(y / blockSize, rows - 1);
  if (bx < 0 || by < 0) return 0;
  const int64_t first = (static_cast<int64_t>(bx) * rows + by) * kSlotsPerBlock;
  if (first + kSlotsPerBlock > slots->count) return 0;
  int32_t copied = 0;
  for (int32_t k = 0; k < kSlotsPerBlock; ++k) {
    const auto* triangle = static_cast<const GBUFFTRI_t*>(slots->items[first + k]);
    if (triangle->nodes[0].x == kFreeSlot) continue;
    // The copy takes a record as six 32-bit values, x and y for each of three nodes, so the layout
    // of GBUFFTRI_t must not gain fields or padding.
    std::memcpy(out + 6 * copied, triangle, sizeof(GBUFFTRI_t));
    ++copied;
  }
  return copied;
}

int32_t GBuffTriNodesFilled(const GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b, const GBUFFNODE_t* c) {
  const double limit = buffer->emptyZ + kEmptyMargin;
  return Height(buffer, *a) >= limit && Height(buffer, *b) >= limit && Height(buffer, *c) >= limit ? 1 : 0;
}

void GBuffTriCopyTriangle(const GBUFFTRI_t* source, GBUFFTRI_t* target) { *target = *source; }

// Joins the first node of the given triangle to the edge a-b; its other two nodes are not used.
void GBuffTriMakeFan(const GBUFFTRI_t* triangle, const GBUFFNODE_t* a, const GBUFFNODE_t* b, GBUFFTRI_t* out) {
  *out = GBUFFTRI_t{{triangle->nodes[0], *a, *b}};
}

// The edge is reversed because neighbouring triangles with the same orientation run along their
// common edge in opposite directions.
void GBuffTriMakeFromEdge(const GBUFFNODE_t* edge, const GBUFFNODE_t* node, GBUFFTRI_t* out) {
  *out = GBUFFTRI_t{{edge[1], edge[0], *node}};
}

// Triangle A, B, C with node N becomes B, C, N in out and C, A, N in place. For N on the edge A-B
// these two cover the old triangle, and both keep its orientation.
void GBuffTriSplitAtNode(GBUFFTRI_t* triangle, const GBUFFNODE_t* node, GBUFFTRI_t* out) {
  const GBUFFTRI_t before = *triangle;
  *out = GBUFFTRI_t{{before.nodes[1], before.nodes[2], *node}};
  *triangle = GBUFFTRI_t{{before.nodes[2], before.nodes[0], *node}};
}

// ---- Textured and colour-mapped views --------------------------------------

namespace {

GBUFFTRIDISPLAY_t* DisplayData(const GBUFF_t* buffer) { return static_cast<GBUFFTRIDISPLAY_t*>(buffer->displayData); }

// Pairs needed for the tops, and again for the floors: two triangles of three corners per cell,
// with nodes as an upper bound for cells.
int64_t PairRoom(const GBUFF_t* buffer) { return static_cast<int64_t>(buffer->nx) * buffer->ny * 6; }

// The four triangles of the cell with lower-left node (i, j), in drawing
// order: top 1, top 2, floor 1, floor 2. The floors list the top corners;
// they are drawn reversed at the z base.
void CellTriangles(int32_t i, int32_t j, GBUFFNODE_t out[2][3]) {
  const GBUFFNODE_t p00{i, j}, p10{i + 1, j}, p11{i + 1, j + 1}, p01{i, j + 1};
  out[0][0] = p00;
  out[0][1] = p10;
  out[0][2] = p01;
  out[1][0] = p11;
  out[1][1] = p01;
  out[1][2] = p10;
}

// Heights below the z base count as the base in the textured view: an empty
// height of -infinity must not reach the vertices or the box.
double ViewHeight(const GBUFF_t* buffer, const GBUFFNODE_t& n) { return std::max(Height(buffer, n), buffer->zBase); }

// One corner at or above the lower limit is enough. The floor follows the same test in this view,
// so it appears under each drawn top and not only where all three corners reach the base.
bool Drawn(const GBUFF_t* buffer, const GBUFFNODE_t* corners) {
  const double low = buffer->zBase - kBelowBase;
  return Height(buffer, corners[0]) >= low || Height(buffer, corners[1]) >= low || Height(buffer, corners[2]) >= low;
}

// Corner points of a triangle: the top at the view heights, the floor at the
// z base in reversed order (first, third, second).
void TrianglePoints(const GBUFF_t* buffer, const GBUFFNODE_t* corners, bool floor, POINT3_t* p) {
  if (!floor) {
    for (int32_t n = 0; n < 3; ++n) p[n] = NodePoint(buffer, corners[n], ViewHeight(buffer, corners[n]));
    return;
  }
  p[0] = NodePoint(buffer, corners[0], buffer->zBase);
  p[1] = NodePoint(buffer, corners[2], buffer->zBase);
  p[2] = NodePoint(buffer, corners[1], buffer->zBase);
}

// The top corners' normal, negated for a floor (which faces down); 0 when it
// cannot be formed.
int32_t TriangleNormal(const GBUFF_t* buffer, const GBUFFNODE_t* corners, bool floor, POINT3_t* normal) {
  POINT3_t p[3];
  for (int32_t n = 0; n < 3; ++n) {
    p[n] = NodePoint(buffer, corners[n], floor ? buffer->zBase : ViewHeight(buffer, corners[n]));
  }
  if (TriNormal(&p[0], &p[1], &p[2], normal) != 1) return 0;
  if (floor) *normal = POINT3_t{-normal->x, -normal->y, -normal->z};
  return 1;
}

// The cells a..c-1 by s..e-1 clamped to the lattice (false when none).
bool ClampCells(const GBUFF_t* buffer, int32_t* a, int32_t* c, int32_t* s, int32_t* e) {
  *a = std::max(*a, 0), *s = std::max(*s, 0);
  *c = std::min(*c, buffer->nx - 1), *e = std::min(*e, buffer->ny - 1);
  return *a < *c && *s < *e;
}

// visit(floor, points, normal, hasNormal) for every drawn triangle of the
// cells, i outer, j inner, top 1, top 2, floor 1, floor 2 in each cell: the
// order the coordinates are stored and drawn in.
template <class Visit>
void ForEachViewTriangle(const GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e, Visit visit) {
  for (int32_t i = a; i < c; ++i) {
    for (int32_t j = s; j < e; ++j) {
      GBUFFNODE_t corners[2][3];
      CellTriangles(i, j, corners);
      for (int32_t t = 0; t < 4; ++t) {
        // The same two corner sets are used twice: t = 0 and 1 give the tops, t = 2 and 3 the
        // floors beneath them.
        const bool floor = t >= 2;
        const GBUFFNODE_t* triangle = corners[t % 2];
        if (!Drawn(buffer, triangle)) continue;
        POINT3_t p[3];
        TrianglePoints(buffer, triangle, floor, p);
        POINT3_t normal{};
        const bool hasNormal = TriangleNormal(buffer, triangle, floor, &normal) != 0;
        visit(floor, p, normal, hasNormal);
      }
    }
  }
}

}  // namespace

// Replaces any earlier data with zeroed arrays. Its valid field then reads 0, which makes the next
// textured display compute the coordinates.
int32_t GBuffTriAllocDisplayData(GBUFF_t* buffer) {
  if (buffer == nullptr) return 0;
  (void)GBuffTriFreeDisplayData(buffer);
  const int64_t pairs = std::max<int64_t>(PairRoom(buffer), 1);
  AllocPtr<GBUFFTRIDISPLAY_t> data(static_cast<GBUFFTRIDISPLAY_t*>(AllocZeroed(1, sizeof(GBUFFTRIDISPLAY_t))));
  if (data == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  AllocPtr<float> top(static_cast<float*>(AllocZeroed(static_cast<size_t>(pairs) * 2, sizeof(float))));
  AllocPtr<float> floor(static_cast<float*>(AllocZeroed(static_cast<size_t>(pairs) * 2, sizeof(float))));
  // The arrays are still held by smart pointers here, so whichever of the two did succeed is
  // released on this return.
  if (top == nullptr || floor == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  data->top = top.release();
  data->floor = floor.release();
  data->pairs = pairs;
  buffer->displayData = data.release();
  return 0;
}

// The two arrays have to go before the record that points to them. Calling it without display data
// is harmless and returns 0.
int32_t GBuffTriFreeDisplayData(GBUFF_t* buffer) {
  if (buffer == nullptr || buffer->displayData == nullptr) return 0;
  GBUFFTRIDISPLAY_t* data = DisplayData(buffer);
  AllocFree(data->top);
  AllocFree(data->floor);
  AllocFree(data);
  buffer->displayData = nullptr;
  return 0;
}

namespace {

// (u, v) of a point on a cube face, measured from the box's maximum corner
// and scaled by f; 0 with (0, 0) for no face.
int32_t FaceCoord(int32_t face, const POINT3_t& point, const BOX_t& box, double f, double* u, double* v) {
  const double dx = (box.maxX - point.x) / f, dy = (box.maxY - point.y) / f, dz = (box.maxZ - point.z) / f;
  switch (face) {
    case RAY_FACE_MIN_X: *u = dy, *v = 1.0 - dz; return 1;
    case RAY_FACE_MAX_X: *u = 1.0 - dy, *v = 1.0 - dz; return 1;
    case RAY_FACE_MIN_Y: *u = 1.0 - dx, *v = 1.0 - dz; return 1;
    case RAY_FACE_MAX_Y: *u = dx, *v = 1.0 - dz; return 1;
    case RAY_FACE_MAX_Z: *u = 1.0 - dx, *v = 1.0 - dy; return 1;
    case RAY_FACE_MIN_Z: *u = dx, *v = 1.0 - dy; return 1;
    default: *u = 0.0, *v = 0.0; return 0;
  }
}

int32_t HitFace(const POINT3_t* point, const POINT3_t* direction, const BOX_t* box, const POINT3_t* centre,
                double halfSize) {
  double t = 0.0;
  POINT3_t hit{};
  int32_t face = RAY_FACE_NONE;
  (void)RayIntersectCubeFaces(point, direction, box, centre, halfSize, &t, &hit, &face);
  return face;
}

}  // namespace

// With flag 0 no ray is cast and the answer is always (0, 0) with result 0. Otherwise the ray only
// selects the face; the coordinates come from the point itself, not from where the ray hits.
int32_t GBuffTriCubeTexCoord(const POINT3_t* point, const POINT3_t* direction, const BOX_t* box, const POINT3_t* centre,
                             double halfSize, double f, double* u, double* v, int32_t flag) {
  const int32_t face = flag != 0 ? HitFace(point, direction, box, centre, halfSize) : RAY_FACE_NONE;
  return FaceCoord(face, *point, *box, f, u, v);
}

int32_t GBuffTriSphereTexCoord(const POINT3_t* origin, const POINT3_t* direction, const BOX_t* box,
                               const POINT3_t* centre, double radius, double* u, double* v) {
  double t1 = 0.0, t2 = 0.0;
  POINT3_t far{}, near{};
  const int32_t hits = RayIntersectSphere(origin, direction, centre, radius, &t1, &t2, &far, &near);
  if (hits <= 0) return 1;
  if (t1 < 0.0 && t2 < 0.0) return 0;
  // The near point is taken if it is not behind the origin. A negative t2 with t1 not negative
  // means the start lies between the two intersections, so the far point is the one ahead.
  const POINT3_t& hit = t2 >= 0.0 ? near : far;
  const double extent = std::max({box->maxX - box->minX, box->maxY - box->minY, box->maxZ - box->minZ});
  double angle = std::atan2(hit.y - centre->y, hit.x - centre->x);
  // The arc tangent returns values from -pi to pi; shifting the negative ones gives one full turn
  // from 0. A hit straight along +y from the centre has angle pi/2, so u becomes a quarter of the
  // extent.
  if (angle < 0.0) angle += 2.0 * M_PI;
  // Rounding can push the ratio just past 1, for which the arc cosine is NaN, hence the clamp. At
  // the +z pole v is 0, at the equator half the extent.
  const double cosine = radius > 0.0 ? std::clamp((hit.z - centre->z) / radius, -1.0, 1.0) : 1.0;
  *u = angle / (2.0 * M_PI) * extent;
  *v = std::acos(cosine) / M_PI * extent;
  return 1;
}

// Half the space diagonal is the radius of the sphere through the corners of the box: sides 2, 3
// and 6 give a diagonal of 7 and a result of 3.5.
double GBuffTriBoxSphere(const BOX_t* box, POINT3_t* centre) {
  *centre = POINT3_t{(box->minX + box->maxX) / 2, (box->minY + box->maxY) / 2, (box->minZ + box->maxZ) / 2};
  const double dx = box->maxX - box->minX, dy = box->maxY - box->minY, dz = box->maxZ - box->minZ;
  return std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
}

int32_t GBuffTriComputeTexCoords(GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e) {
  if (buffer == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBUFFTRIDISPLAY_t* data = DisplayData(buffer);
  // Room is measured for the whole lattice, not for the range, so one allocation serves any range
  // until the lattice grows. The pointer has to be fetched again, since the allocation replaces
  // the record.
  if (data == nullptr || data->pairs < PairRoom(buffer)) {
    ERR_PASS(GBuffTriAllocDisplayData(buffer));
    data = DisplayData(buffer);
  }
  // The counts are reset before the range is checked, so an empty range leaves no old coordinates
  // in use.
  data->topCount = data->floorCount = 0;
  if (!ClampCells(buffer, &a, &c, &s, &e)) return 0;
  double zmin = INFINITY, zmax = -INFINITY;
  for (int32_t i = a; i < c; ++i) {
    for (int32_t j = s; j < e; ++j) {
      const double z = ViewHeight(buffer, GBUFFNODE_t{i, j});
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
  }
  data->zmin = zmin;
  data->zmax = zmax;
  const BOX_t box{buffer->xmin + a * buffer->dx, buffer->ymin + s * buffer->dy, zmin,
                  buffer->xmin + c * buffer->dx, buffer->ymin + e * buffer->dy, zmax};
  POINT3_t centre{};
  const double half = GBuffTriBoxSphere(&box, &centre);
  // One common divisor for all axes keeps the texture's proportions; on a shorter axis the
  // coordinates cover only part of 0..1.
  const double f = std::max({box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ});
  ForEachViewTriangle(buffer, a, c, s, e, [&](bool floor, const POINT3_t* p, const POINT3_t& normal, bool hasNormal) {
    float* target = floor ? data->floor : data->top;
    // A reference, so that the increment in the loop advances the stored count. It counts pairs,
    // which is why the array index is doubled.
    int64_t& used = floor ? data->floorCount : data->topCount;
    // One face for the triangle: the one its normal points at from the first vertex.
    const int32_t face = hasNormal ? HitFace(&p[0], &normal, &box, &centre, half) : RAY_FACE_NONE;
    for (int32_t n = 0; n < 3; ++n) {
      double u = 0.0, v = 0.0;
      (void)FaceCoord(face, p[n], box, f, &u, &v);
      target[2 * used] = static_cast<float>(u);
      target[2 * used + 1] = static_cast<float>(v);
      ++used;
    }
  });
  return 0;
}

void GBuffTriDisplayTextured(const FRAME_t* frame, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e) {
  if (buffer == nullptr || buffer->z == nullptr) return;
  gCurrent = buffer;
  GLfloat width = 0.0f, height = 0.0f;
  // These queries have to come before glBegin, since OpenGL does not allow them inside it. A size
  // of 0 means that no texture image is present, and then no coordinates are sent.
  glGetTexLevelParameterfv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameterfv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  const bool textured = width > 0.0f && height > 0.0f;
  const GBUFFTRIDISPLAY_t* known = DisplayData(buffer);
  // Coordinates are kept between calls and computed anew only if there are none, if the buffer's
  // stamp is newer, or if the lattice has outgrown the arrays. A change of range alone does not
  // trigger it.
  if (known == nullptr || known->valid == 0 || known->stamp < buffer->stamp || known->pairs < PairRoom(buffer)) {
    if (GBuffTriComputeTexCoords(buffer, a, c, s, e) == 0) {
      DisplayData(buffer)->stamp = buffer->stamp;
      DisplayData(buffer)->valid = 1;
    }
  }
  const GBUFFTRIDISPLAY_t* data = DisplayData(buffer);  // null only when out of memory
  if (!ClampCells(buffer, &a, &c, &s, &e)) return;
  // The frame goes into the modelview matrix here instead of through ThroughFrame, so that OpenGL
  // transforms the normals along with the vertices. The matrix mode is left at GL_MODELVIEW
  // afterwards.
  if (frame != nullptr) {
    const MATRIX3_t axes{{frame->xAxis.x, frame->xAxis.y, frame->xAxis.z, frame->yAxis.x, frame->yAxis.y,
                          frame->yAxis.z, frame->zAxis.x, frame->zAxis.y, frame->zAxis.z}};
    MATRIX4_t matrix{};
    Mat4FromMat3AndOffset(&axes, &frame->origin, &matrix);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(matrix.m);
  }
  glBegin(GL_TRIANGLES);
  // White leaves the texture's colours unchanged when they are multiplied by the current colour;
  // only the alpha value varies.
  glColor4f(1.0f, 1.0f, 1.0f, Opaque() ? 1.0f : static_cast<float>(gTransparency) / 100.0f);
  // Tops and floors are stored in separate arrays, so each needs its own running position. Both
  // must advance for each drawn corner, even without a texture, to stay in step with the order in
  // which the coordinates were stored.
  int64_t topUsed = 0, floorUsed = 0;
  ForEachViewTriangle(buffer, a, c, s, e, [&](bool floor, const POINT3_t* p, const POINT3_t& normal, bool hasNormal) {
    if (hasNormal) glNormal3f(static_cast<float>(normal.x), static_cast<float>(normal.y), static_cast<float>(normal.z));
    const float* coords = data == nullptr ? nullptr : (floor ? data->floor : data->top);
    const int64_t count = data == nullptr ? 0 : (floor ? data->floorCount : data->topCount);
    int64_t& used = floor ? floorUsed : topUsed;
    for (int32_t n = 0; n < 3; ++n) {
      if (textured) {
        // A range wider than the one computed gets (0, 0) past the end.
        if (used < count) {
          glTexCoord2f(coords[2 * used], coords[2 * used + 1]);
        } else {
          glTexCoord2f(0.0f, 0.0f);
        }
      }
      ++used;
      glVertex3f(static_cast<float>(p[n].x), static_cast<float>(p[n].y), static_cast<float>(p[n].z));
    }
  });
  glEnd();
  // This matches the push above and must stay behind glEnd, since matrix calls are not allowed
  // inside a primitive.
  if (frame != nullptr) glPopMatrix();
}

void GBuffTriDisplayColorMap(const GBUFFCOLORMAP_t* map) {
  if (map == nullptr || map->values == nullptr || map->values->z == nullptr) return;
  const GBUFF_t* values = map->values;
  // Without a usable geometry grid the value grid supplies its own shape. The two grids are
  // matched by node number, not by position.
  const GBUFF_t* geometry = map->geometry != nullptr && map->geometry->z != nullptr ? map->geometry : values;
  // Cells of the value grid that the geometry grid also has.
  const int32_t nx = std::min(values->nx, geometry->nx), ny = std::min(values->ny, geometry->ny);
  const auto flagged = [values](const GBUFFNODE_t& n) { return (Flags(values, n) & kTracedMask) != 0; };
  DisplayBegin(DISPLAY_TRIANGLES);
  for (int32_t i = 0; i + 1 < nx; ++i) {
    for (int32_t j = 0; j + 1 < ny; ++j) {
      const GBUFFNODE_t p00{i, j}, p10{i + 1, j}, p11{i + 1, j + 1}, p01{i, j + 1};
      const GBUFFNODE_t triangles[2][3] = {{p00, p10, p11}, {p00, p11, p01}};
      for (const auto& corners : triangles) {
        POINT3_t p[3];
        bool valueEmpty = false, geometryEmpty = false;
        for (int32_t n = 0; n < 3; ++n) {
          const double z = Height(geometry, corners[n]);
          p[n] = NodePoint(geometry, corners[n], z);
          valueEmpty = valueEmpty || Height(values, corners[n]) < values->emptyZ + kEmptyMargin;
          geometryEmpty = geometryEmpty || z < geometry->emptyZ + kEmptyMargin;
        }
        // A triangle with an empty value is drawn grey if the geometry has a surface there, and is
        // left out if that is empty as well.
        if (valueEmpty) {
          if (geometryEmpty) continue;
          DisplaySetColorRGB(129, 129, 129);
        } else {
          const double first = Height(values, corners[0]);
          // Only flagged corners contribute their value. The start value just below zero makes a
          // triangle with no flagged corner end up in band 0.
          double q = (!flagged(corners[0]) || first < -kEmptyMargin) ? -kEmptyMargin : first;
          for (int32_t n = 1; n < 3; ++n) {
            if (flagged(corners[n])) q = std::max(q, Height(values, corners[n]));
          }
          // Bands are tested from the top down, so a, b and c must be in ascending order. With
          // limits 1, 2 and 3, a value of 2.5 fails the first test, passes the second and gets
          // band 3; a value equal to a limit stays in the lower band.
          int32_t band = 0;
          if (q > map->c) {
            band = 4;
          } else if (q > map->b) {
            band = 3;
          } else if (q > map->a) {
            band = 2;
          } else if (q > 0.0) {
            band = 1;
          }
          DisplaySetColorRGB(map->colors[band][0], map->colors[band][1], map->colors[band][2]);
        }
        POINT3_t normal{0.0, 0.0, 1.0};
        (void)TriNormal(&p[0], &p[1], &p[2], &normal);  // a degenerate triangle keeps +Z
        DisplayTriangleNormal(&p[0], &p[1], &p[2], &normal);
      }
    }
  }
  DisplayEnd();
}

// Gives the nodes lying between the two coordinates on one axis, in either order. With origin 0
// and cell 0.5, the span 0.6 to 2.1 gives 1.2 and 4.2, hence nodes 2 to 4. A span that contains no
// node, such as 0.6 to 0.9, gives first 2 and last 1.
void GBuffTriAxisCellRange(int32_t axis, const GBUFF_t* buffer, const double* a, const double* b, int32_t* first,
                           int32_t* last) {
  const int32_t n = axis == 0 ? buffer->nx : buffer->ny;
  const double origin = axis == 0 ? buffer->xmin : buffer->ymin;
  const double cell = buffer->cell;
  const double lo = std::min(a[axis], b[axis]), hi = std::max(a[axis], b[axis]);
  const double from = (lo - origin) / cell;
  double rounded = std::floor(from);
  // Rounds up, except when the value is above a whole number by no more than rounding noise. A
  // node lying exactly at the end of the span would otherwise be lost.
  if (from - rounded > 1e-12) rounded += 1.0;
  // The small addition does the same for the upper end. Both results are clamped while still
  // doubles, because converting an out-of-range double to an integer is undefined; last may become
  // -1, which makes a span before the origin empty.
  const double to = std::floor((hi - origin) / cell + 1e-12);
  *first = static_cast<int32_t>(std::clamp(rounded, 0.0, static_cast<double>(std::max(n - 1, 0))));
  *last = static_cast<int32_t>(std::clamp(to, -1.0, static_cast<double>(n - 1)));
}

// Refreshes only z in an array built by one of the mesh functions; x, y and the triangle indices
// stay as they were. The array must hold POINT3_t elements in the node order of NodeVertices.
int32_t GBuffTriCopyHeights(const GBUFF_t* buffer, ARRAY_t* vertices) {
  if (buffer == nullptr || vertices == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int64_t nodes = static_cast<int64_t>(buffer->nx) * buffer->ny;
  // More elements than nodes are accepted, and the surplus is not touched.
  if (vertices->elementSize != static_cast<int32_t>(sizeof(POINT3_t)) || vertices->count < nodes) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  auto* points = static_cast<POINT3_t*>(vertices->data);
  for (int64_t k = 0; k < nodes; ++k) points[k].z = buffer->z[k];
  return 0;
}
