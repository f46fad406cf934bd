// The Voronoi kit: Voronoi diagrams of point, segment and arc sites in the
// plane, their offset curves, medial-axis marks and maximal inscribed circle.
//
// Units: every position and length a caller passes or reads is in model
// units. The normalisation of the context is always s = 1, x0 = y0 = 0, so
// kit coordinates are model coordinates. Inside, the sites are snapped to an
// integer grid chosen from the input box (its larger half side maps to
// nearly 2^31 grid units, so any finite coordinates fit); positions of sites
// read back are those snapped positions, within 4e-10 times the larger half
// side from the input.
//
// Input repair at ComputeVD: arcs become chords; sites that coincide after
// snapping are merged; segments that collapse to a point are dropped;
// segments that cross, touch another segment's interior or overlap it, and
// points on a segment's interior, are split there (crossing points snapped to
// the grid) until no two sites meet except at shared end points. When that
// does not settle, there is no diagram. VroniKitGetReport tells what was done.
//
// Diagram model (indices 0-based):
// - Nodes 0 to 3 are the corners of the bounding frame and edges 0 to 3 its
//   sides (no sites, kind -1); every scan of the diagram starts at edge 4.
// - Every other edge separates the cell of its left site from that of its
//   right site, seen in its direction from start to end node. Edges that run
//   to infinity end at a node on the frame. The frame keeps at least the
//   frame margins from the input box (half the larger box side when the
//   margins are smaller, at most about 10^9 box sides) and holds every node.
// - Every input point on the boundary of a segment's cell is a node with
//   clearance 0; a node's clearance is its distance to the nearest site.
// - No arc sites take part in the diagram: arcs are kept as records
//   (VroniKitGetArc) but no edge or offset piece refers to them.
//
// Sides: "left" is the left of a segment's direction. A point whose side is
// asked near an input point uses the segments that meet there: with one
// segment coming in and one going out, the point is left of the chain when
// it lies left of both lines at a left turn, or of either at a right turn; a
// chain's end uses its one segment; isolated points and junctions of other
// kinds have no side.
#pragma once

#include <cstdint>

// The context. Callers read the members below and write only the frame
// margins; everything else is kept inside and read through the functions.
struct VroniKitState;
struct VRONICONTEXT_t {
  double s;        // normalisation scale, always 1
  double x0;       // normalisation shift x, always 0
  double y0;       // normalisation shift y, always 0
  double boxMinX;  // box of the input as added, 0 while empty
  double boxMinY;
  double boxMaxX;
  double boxMaxY;
  double frameMarginX;  // least distance of the frame from the input box, written by callers
  double frameMarginY;
  double sampleStep;     // bisector sampling step (VroniKitSetSampleStep)
  bool diagramComputed;  // true while a diagram of the loaded sites is held
  double micRadius;      // radius of the last maximal inscribed circle, 0 when none
  VroniKitState* state;  // sites, diagram and results, owned
};

// Site kinds of an edge's sides; -1 for none (frame edges).
enum VroniKitSiteKind : int32_t {
  VRONIKIT_SITE_NONE = -1,
  VRONIKIT_SITE_SEGMENT = 0,
  VRONIKIT_SITE_ARC = 1,
  VRONIKIT_SITE_POINT = 2,
};

// Piece kinds of offset elements. This kit makes kinds 0 and 2 only.
enum VroniKitPieceKind : int32_t {
  VRONIKIT_PIECE_LINE = 0,       // straight
  VRONIKIT_PIECE_POINT_ARC = 2,  // clockwise arc about the point site
  VRONIKIT_PIECE_ARC_CCW = 6,    // counter-clockwise arc about an arc site's centre
  VRONIKIT_PIECE_ARC_CW = 7,     // clockwise arc about an arc site's centre
};

struct VRONIKITNODE_t {
  double x;
  double y;
  double clearance;  // distance to the nearest site
};

struct VRONIKITEDGE_t {
  int32_t startNode;
  int32_t endNode;
  int32_t leftSite;  // index in the table of leftKind, -1 for none
  int32_t leftKind;  // VroniKitSiteKind
  int32_t rightSite;
  int32_t rightKind;
  bool deleted;     // never set by this kit
  bool medialAxis;  // set by API_ComputeWMAT
};

struct VRONIKITPOINT_t {
  double x;
  double y;
};

// a x + b y + c is the signed distance from the segment's line, positive on
// its left; (a, b) is a unit normal.
struct VRONIKITSEGMENT_t {
  int32_t startPoint;
  int32_t endPoint;
  double a;
  double b;
  double c;
};

// An arc as added (sense +1 counter-clockwise, -1 clockwise); its end points
// are point sites (-1 when the arc collapsed entirely).
struct VRONIKITARC_t {
  int32_t startPoint;
  int32_t endPoint;
  double centreX;
  double centreY;
  double radius;
  int32_t sense;
};

// One offset curve: elements first to last; after the last it returns to the first.
struct VRONIKITOFFSETCURVE_t {
  int32_t first;
  int32_t last;
};

// One piece of an offset curve: it begins at (x, y) and runs to the next
// element's point; site indexes the table of the kind's site (segment for 0,
// point for 2).
struct VRONIKITOFFSETELEMENT_t {
  int32_t site;
  int32_t kind;  // VroniKitPieceKind
  double x;
  double y;
};

// What ComputeVD did to the input.
struct VRONIKITREPORT_t {
  int32_t chordCount;         // segments that replaced arcs
  int32_t collapsedSegments;  // segments and arcs that became a point on the grid
  int32_t mergedSegments;     // duplicates, from overlaps or repeated input
  int32_t crossingsSplit;     // crossings of two segments' interiors
  int32_t touchesSplit;       // end points or input points on another segment's interior
  bool unresolved;            // crossings remained after repair: no diagram
};

// New empty context (s 1, no diagram), or null when memory runs out.
VRONICONTEXT_t* VroniKitCreateContext();

// Frees the context and all it holds; the pointer becomes null; null is ignored.
void VroniKitFreeContext(VRONICONTEXT_t** context);

// Clears input sites, the diagram and all results; frame margins and the
// sampling step are settings and stay. Nothing for null.
void VroniKitResetContext(VRONICONTEXT_t* context);

// Adding sites drops a diagram held (its tables no longer match the input).
// 0, -9 null context, -2 a coordinate that is not finite (nothing added),
// -7 out of memory (nothing added).
int32_t VroniKitAddPoint(VRONICONTEXT_t* context, double x, double y);
int32_t VroniKitAddSegment(VRONICONTEXT_t* context, double x1, double y1, double x2, double y2);

// Arc from start to end about the centre, sense +1 counter-clockwise or -1
// clockwise, radius taken at the start (the end's radius is met by the
// chords' gradual change). Coinciding start and end add nothing. Also -2 for
// another sense or a start on the centre.
int32_t VroniKitAddArc(VRONICONTEXT_t* context, double startX, double startY, double endX, double endY, double centreX,
                       double centreY, int32_t sense);

// Computes the diagram of the loaded sites.
// newInput false keeps a diagram held when no site was added since; timing
// writes nothing; boundingFrame false ignores the frame margins; sampleInput
// true is not supported (-2); arcTolerance bounds the chords' distance from
// their arcs (0 or less: 1e-6 x the radius; at most 4096 chords an arc);
// debugFileName is not written and may be null.
// 0 with diagramComputed true; -9 null context; -2 bad argument; -1 no
// diagram (no sites, or crossings left after repair); -7 out of memory.
// Any previous diagram and results are dropped first.
int32_t ComputeVD(VRONICONTEXT_t* context, bool newInput, bool timing, bool boundingFrame, bool sampleInput,
                  double arcTolerance, const char* debugFileName);

// diagramComputed of the context; false for null.
bool VroniKitDiagramComputed(const VRONICONTEXT_t* context);

// Empties the offset output. Nothing for null.
void VroniKitClearOffsets(VRONICONTEXT_t* context);

// Appends the closed offset curves at distance + k x increment, k = 0 to
// count - 1 (while that stays above 0), to the offset output. A curve keeps
// the sites on its right, so left offsets of a counter-clockwise polygon run
// counter-clockwise and every arc about a point is clockwise; no arc exceeds
// a half turn (a circle about a lone point is two), so a cap about a chain's
// end is one arc. left selects the curves with a piece on the left side,
// right those with one on the right (a curve about an open chain has both);
// curves whose pieces have no side (about isolated points) go with either.
// Distances are not limited by the frame. Returns the number of curves
// appended; -9 null context; -1 no diagram; -2 a distance or increment that
// is not finite, a distance of 0 or less, or count below 1; -7 out of memory
// (the output keeps what it held).
int32_t API_ComputeOff(VRONICONTEXT_t* context, double distance, double increment, int32_t count, bool left,
                       bool right);

// Automatic thresholds of API_ComputeWMAT: no spoke angle below 25 degrees
// (a corner flatter than 155 degrees grows no branch), no distance limit.
constexpr double VRONIKIT_WMAT_ANGLE = 0.436332312998582;

// Marks the medial-axis edges on the chosen sides and clears the mark of all
// others. An edge is marked unless it runs between a segment and its own end
// point, lies on a side not chosen (an edge whose sites give no side counts
// for both, one whose sites disagree for neither), never sees its two sites
// under an angle of at least angleThreshold (radians, between the directions
// to the nearest points of its two sites), or keeps a clearance below
// distanceThreshold along its whole length. automatic uses
// VRONIKIT_WMAT_ANGLE and 0. Returns the number of marked edges, -9 null
// context, -1 no diagram, -2 a threshold that is not finite.
int32_t API_ComputeWMAT(VRONICONTEXT_t* context, bool automatic, double angleThreshold, double distanceThreshold,
                        bool left, bool right);

// Maximal inscribed circle on the chosen sides: the diagram vertex of largest
// clearance among those whose sites all see it on a chosen side (vertices
// that only isolated points see count for both; ties keep the first). Writes
// centre and radius and keeps the radius in micRadius. -1 with zero outputs
// (and micRadius 0) when there is no diagram, the chosen side is unbounded
// (an edge on it runs to infinity) or it holds no vertex; -9 null context or
// output; -7 out of memory. timing writes nothing.
int32_t API_ComputeOutputMIC(VRONICONTEXT_t* context, bool timing, bool left, bool right, double* centreX,
                             double* centreY, double* radius);

// sampleStep becomes 1e-4 x size. 0, -9 null context, -2 size not finite or below 0.
int32_t VroniKitSetSampleStep(VRONICONTEXT_t* context, double size);

// Table sizes; 0 for null or without a diagram (offset output: without curves).
int32_t VroniKitNodeCount(const VRONICONTEXT_t* context);
int32_t VroniKitEdgeCount(const VRONICONTEXT_t* context);
int32_t VroniKitPointCount(const VRONICONTEXT_t* context);
int32_t VroniKitSegmentCount(const VRONICONTEXT_t* context);
int32_t VroniKitArcCount(const VRONICONTEXT_t* context);
int32_t VroniKitOffsetCurveCount(const VRONICONTEXT_t* context);
int32_t VroniKitOffsetElementCount(const VRONICONTEXT_t* context);

// Table records: 0; -9 null context or output; -1 no diagram (the offset
// getters: none); -2 index out of range. The output is written only on success.
int32_t VroniKitGetNode(const VRONICONTEXT_t* context, int32_t index, VRONIKITNODE_t* node);
int32_t VroniKitGetEdge(const VRONICONTEXT_t* context, int32_t index, VRONIKITEDGE_t* edge);
int32_t VroniKitGetPoint(const VRONICONTEXT_t* context, int32_t index, VRONIKITPOINT_t* point);
int32_t VroniKitGetSegment(const VRONICONTEXT_t* context, int32_t index, VRONIKITSEGMENT_t* segment);
int32_t VroniKitGetArc(const VRONICONTEXT_t* context, int32_t index, VRONIKITARC_t* arc);
int32_t VroniKitGetOffsetCurve(const VRONICONTEXT_t* context, int32_t index, VRONIKITOFFSETCURVE_t* curve);
int32_t VroniKitGetOffsetElement(const VRONICONTEXT_t* context, int32_t index, VRONIKITOFFSETELEMENT_t* element);

// What the last ComputeVD did to the input (zeros before one). 0, -9 null.
int32_t VroniKitGetReport(const VRONICONTEXT_t* context, VRONIKITREPORT_t* report);
