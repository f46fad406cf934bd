/*
 * Turns curves and machining features into milled holes and threads: a hole is pocketed level by
 * level or profiled along its wall, and a thread is cut in one or more helical passes. Curves and
 * features first become one ring of region traces in a HoleSet, where moreData separates a curve
 * (0) from a feature link (1 and up). Regions are then measured, passes are built on a nest, and
 * the level and thread writers put them into the toolpath with links over a common clearance
 * plane. Regions must be placed in Z before that plane is taken, because their box raises it.
 * Pocketing and profiling share one driver body; threads have their own, which reuses the copying,
 * placing and writing steps.
 */
#include "path2axisholes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "clsappend.h"
#include "clsquery.h"
#include "error.h"
#include "geom.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path2axis.h"
#include "path3axis.h"
#include "pathentryexit.h"
#include "pathoutput.h"
#include "proj.h"
#include "ring.h"
#include "tah.h"
#include "tahholepocket.h"
#include "tpos.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceprofile.h"
#include "tracerecognise.h"
#include "tracesort.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Result codes of the checks below. -36 also answers a thread of less than one turn, and -61 also
// answers a level or pass count above kMaxCount.
constexpr int32_t kHoleTooSmall = -36;
constexpr int32_t kNoDepth = -37;
constexpr int32_t kBadHelix = -38;
constexpr int32_t kBadStep = -61;
constexpr int32_t kNoHoleRegion = -63;

// Lengths within this are one; a pocket or pass must be wider.
constexpr double kSamePoint = 1e-6;
// Quotients within this of a whole number are whole.
constexpr double kTiny = 1e-14;
// A closed curve of no more area than this gives no diameter.
constexpr double kMinArea = 0.001;
// More levels or radial passes than this is a bad step, not a plan.
constexpr double kMaxCount = TAH_MAX_LEVELS;

// Motion markers and pass kinds.
constexpr int32_t kLevelMarker = 201;
constexpr int32_t kCutMarker = 101;
constexpr int32_t kApproachMarker = 97;
// These kinds are compared with a pass's tag. Helix and spiral passes get section records when
// sections are on, a feed-down pass goes out plain behind marker 97, and a pass with another tag
// is linked and written without a section.
constexpr int32_t kHelixKind = 118;
constexpr int32_t kSpiralKind = 119;
constexpr int32_t kFeedDownKind = 105;

constexpr POINT3_t kUp{0.0, 0.0, 1.0};
constexpr POINT3_t kDown{0.0, 0.0, -1.0};

bool Finite(double value) { return std::isfinite(value); }

// The tool's largest radius: at the top of the flutes for a tapered tool,
// less the tool's allowance.
double ToolReach(const MILLTOOL_t* tool) {
  // A positive allowance makes the tool count as smaller, so the tool centre may go nearer the
  // wall: radius 5 with allowance 0.2 gives 4.8, and a hole of diameter 20 then leaves a pocket
  // width of 10.4 instead of 10.
  return (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
}

// t, the mean of the two tolerances; -33 when both lie below 1e-6 or either
// is not finite.
int32_t MeanTolerance(const CUTPARAMS_t* cut, double* tolerance) {
  const double inside = cut->insideTolerance;
  const double outside = cut->outsideTolerance;
  // One of the two may be 0 as long as the other reaches 1e-6: 0 and 0.02 pass and give t = 0.01.
  if (!Finite(inside) || !Finite(outside) || (inside < kSamePoint && outside < kSamePoint)) {
    ERR_RETURN(ERR_TOO_SMALL);
  }
  *tolerance = 0.5 * (inside + outside);
  // Catches a negative tolerance that the test above lets through: 0.01 and -0.02 pass there, but
  // their mean is -0.005.
  if (!(*tolerance > 0.0)) ERR_RETURN(ERR_TOO_SMALL);
  return 0;
}

bool HasFeatures(const CMopMachFeatures* features) { return features != nullptr && !features->IsEmpty(); }

// Nodes without a trace or with an empty one do not count, so a list made of such nodes is treated
// like no list at all. The list is a ring, hence the loop that ends on coming back to its head.
bool HasCurves(const TRACELISTNODE_t* curves) {
  if (curves == nullptr) return false;
  const TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr && RingCount(node->trace) > 0) return true;
    node = BsListNext(node);
  } while (node != curves);
  return false;
}

// The holes (or threads) of one run: each node's trace is a region, its
// moreData 0 for a curve, else 1 + the index of its feature link.
struct HoleSet {
  TraceListPtr list;
  // Borrowed feature links. The sections of one feature share one entry, so several regions can
  // carry the same index.
  std::vector<CMopMachFeature*> links;
};

// Hands the trace to a new node at the end of the ring. Until the node exists the caller's pointer
// keeps the trace, so a failed creation still frees it there; after that the ring owns it.
int32_t AppendRegion(TracePtr* trace, int32_t link, HoleSet* set) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace->get(), &node));
  (void)trace->release();
  node->moreData = link;
  // The append may set the head, as it does for an empty ring, so the owner gives the pointer up
  // first and takes back whatever head results.
  TRACELISTNODE_t* list = set->list.release();
  BsListAppend(node, &list);
  set->list.reset(list);
  return 0;
}

// Copies of the curves with vertices; their end closed onto their start
// within closeGap.
int32_t CopyCurves(const TRACELISTNODE_t* curves, double closeGap, HoleSet* set) {
  if (curves == nullptr) return 0;
  const TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr && RingCount(node->trace) > 0) {
      TRACE_t* made = nullptr;
      ERR_PASS(TraceCopy(node->trace, &made));
      TracePtr copy(made);
      // A nearly closed curve is made exactly closed here because the later circle, area and
      // centroid steps ask for a closed trace. A single vertex is left alone. With tolerances 0.01
      // and 0.03, t is 0.02 and the caller passes a gap of 0.01; a wider gap stays open.
      if (RingCount(made) > 1 && TraceIsClosed(made) != 1) {
        TRACEVERTEX_t* first = TraceNodeVertex(made->first);
        // In a ring the node before the first is the last one.
        TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(made->first));
        if (MathDistance(TraceVertexPoint(first), TraceVertexPoint(last)) <= closeGap) {
          last->x = first->x;
          last->y = first->y;
          last->z = first->z;
        }
      }
      ERR_PASS(AppendRegion(&copy, 0, set));
    }
    node = BsListNext(node);
  } while (node != curves);
  return 0;
}

// Z placement of the curve regions: mode 1 raises each curve by the depth
// from the bottom to the top (with follow-part and a context, to where the
// tool meets the part at the curve's half-length point instead); mode 2
// puts every curve at the top height.
void PlaceCurves(const CUTPARAMS_t* cut, MACHCTX_t* context, int32_t followPartAdds, HoleSet* set) {
  // Any other placement mode leaves the curves at their own height. Feature sections (moreData
  // above 0) are not moved either, since they already come from the feature's frame.
  if (set->list == nullptr || (cut->zPlacementMode != 1 && cut->zPlacementMode != 2)) return;
  TRACELISTNODE_t* node = set->list.get();
  do {
    if (node->moreData == 0 && node->trace != nullptr) {
      if (cut->zPlacementMode == 2) {
        TraceSetZ(cut->topZ, node->trace);
      } else {
        POINT3_t middle{}, direction{};
        // Selector 2 asks for the half-length point, as 0 and 1 do for the start and the end. When
        // the point cannot be found the curve stays where it is.
        if (TraceGetEnds(2, node->trace, &middle, &direction) == 0) {
          double lift = cut->depth;
          if (cut->followPartOn != 0) {
            // The lift used when no contact with the part is found: the hole drivers pass 1 and
            // still raise the curve by the depth, the thread driver passes 0 and leaves it in
            // place.
            lift = followPartAdds != 0 ? cut->depth : 0.0;
            TOOLPOS_t position{};
            if (context != nullptr && ProjToolAtPointAlong(context, &middle, &direction, &position) == 0 &&
                position.element != nullptr) {
              // Brings the half-length point to the tool tip's height at the contact: a point at Z
              // 10 and a tip at 25 give a lift of 15, applied to the whole curve.
              lift = position.tip.z - middle.z;
            }
          }
          const POINT3_t by{0.0, 0.0, lift};
          TraceTranslate(node->trace, &by);
        }
      }
    }
    node = BsListNext(node);
  } while (node != set->list.get());
}

// The section circles of the linked hole features at the depth below their
// tops, each referring to its link.
int32_t AddHoleSections(CMopMachFeatures* features, double sectionDepth, HoleSet* set) {
  // Links without a hole feature or without sections are passed over without an error; the drivers
  // later fail if the set is still empty.
  if (!HasFeatures(features)) return 0;
  for (CMopMachFeature* link : features->primary) {
    if (link == nullptr) continue;
    CMachHoleFeature* hole = link->GetHoleFeature();
    if (hole == nullptr) continue;
    TraceListPtr sections(hole->GetSectionTraces(&link->frame, sectionDepth));
    if (sections == nullptr) continue;
    set->links.push_back(link);
    // Taken after the push, so the first link gets 1 and 0 stays free to mean a curve. Readers
    // subtract 1 again.
    const int32_t index = static_cast<int32_t>(set->links.size());
    TRACELISTNODE_t* node = sections.get();
    do {
      if (node->trace != nullptr) {
        TracePtr circle(node->trace);
        // The circle is taken out of its node, otherwise freeing the section list would free a
        // trace that the set now owns.
        node->trace = nullptr;
        ERR_PASS(AppendRegion(&circle, index, set));
      }
      node = BsListNext(node);
    } while (node != sections.get());
  }
  return 0;
}

int32_t SortHoles(double tolerance, const CUTPARAMS_t* cut, HoleSet* set) {
  if (set->list == nullptr) return 0;
  TRACESORT_t sort = CutParamsGetTraceSort(cut);
  sort.options &= 0xF;  // holes are no regions with islands: no nesting
  TRACELISTNODE_t* list = set->list.release();
  const int32_t rc = TraceSortRegions(tolerance, &sort, 0, &list);
  // The ring goes back to its owner before the code is tested, so it is freed also when the sort
  // fails.
  set->list.reset(list);
  ERR_PASS(rc);
  return 0;
}

// The clearance plane over the regions' top.
int32_t ClearancePlane(const CLS_t* toolpath, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry, double reach,
                       const CLEARANCEPARAMS_t* clearance, const HoleSet& set, double* z) {
  // The set must already hold its regions at their final heights. The height found from stock,
  // part and curve geometry comes first and is then raised against the top of the regions' box;
  // without a measurable box it stays as found.
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, reach, curveGeometry, clearance, z));
  BOX_t box{};
  if (set.list != nullptr && TraceListGetBox(set.list.get(), &box) == 0) {
    Path3AxisRaiseToClearance(clearance, box.maxZ, z);
  }
  return 0;
}

// The last position of the toolpath; false when it has none.
bool LastPosition(const CLS_t* toolpath, POINT3_t* point) {
  const CLSToolOp_t* record = ClsLastPositionRecord(toolpath);
  if (record == nullptr) return false;
  const POINT3_t* at = ClsPositionPoint(record);
  if (at == nullptr) return false;
  *point = *at;
  return true;
}

// A link through the clearance plane to the start when the toolpath stands
// farther than gap (XY) from it, then a CUT marker.
int32_t LinkToStart(const POINT3_t& start, double gap, double clearanceZ, CLS_t* toolpath) {
  // A toolpath without a position gets neither link nor marker here, as there is nowhere to link
  // from; WriteSectionPass deals with that first pass.
  POINT3_t last{};
  if (!LastPosition(toolpath, &last)) return 0;
  // The distance is taken in XY, so a start straight above or below the last position, such as the
  // same point one level down, gets no link here, just the marker.
  if (Vec3DistanceXY(last, start) > gap) {
    ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &start, nullptr, clearanceZ, toolpath));
  }
  ERR_PASS(ClsAppendColor(kCutMarker, toolpath));
  return 0;
}

// The attribute records of a helix or spiral section around the pass.
struct Section {
  const char16_t* name;  // u"HELIX" or u"SPIRAL"; null: no section
  int32_t type;          // CLS_HELIX or CLS_SPIRAL
  double lead;
  double total;
  POINT3_t centre;
  POINT3_t axis;
  double radius;
};

// Writes the pass linked, inside its section when one is given.
int32_t WriteSectionPass(const Section& section, double clearanceZ, const TRACE_t* trace, CLS_t* toolpath) {
  if (section.name != nullptr) {
    // The section starts where the tool stands: the first pass of a
    // toolpath is reached before it, so that the approach put in front of
    // the first position stays outside the section.
    POINT3_t start{}, last{};
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    if (!LastPosition(toolpath, &last)) {
      ERR_PASS(ClsAppendColor(kCutMarker, toolpath));
      ERR_PASS(ClsAppendGoto(&start, nullptr, toolpath));
    }
    ERR_PASS(ClsAppendText(section.name, u"START", toolpath));
    // The lead and total of the section and then its centre, axis and radius stand between the
    // START text and the motion, so they are known before the first point of the pass.
    if (section.type == CLS_HELIX) {
      ERR_PASS(ClsAppendHelix(section.lead, section.total, toolpath));
      ERR_PASS(ClsAppendHParms(&section.centre, &section.axis, section.radius, toolpath));
    } else {
      ERR_PASS(ClsAppendSpiral(section.lead, section.total, toolpath));
      ERR_PASS(ClsAppendSParms(&section.centre, &section.axis, section.radius, toolpath));
    }
  }
  ERR_PASS(PathOutputTraceLinked(clearanceZ, trace, toolpath));
  if (section.name != nullptr) {
    POINT3_t end{};
    ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
    ERR_PASS(ClsAppendText(section.name, u"END", toolpath));
    // The end point is repeated behind the END record, so the last recorded position, from which
    // LinkToStart measures for the next pass, is the pass's own end.
    ERR_PASS(ClsAppendGoto(&end, nullptr, toolpath));
  }
  return 0;
}

// Whether the trace holds a vertex / two vertices (without counting a long pass).
bool HasVertex(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }
// In a ring a lone node is its own successor, which tells one vertex from two without walking a
// long pass.
bool HasTwoVertices(const TRACE_t* trace) { return HasVertex(trace) && BsListNext(trace->first) != trace->first; }

// Start height less end height: positive for a pass going down, negative for a climbing one, and 0
// when either end cannot be read.
double PassDrop(const TRACE_t* trace) {
  POINT3_t start{}, end{};
  if (TraceGetEnds(0, trace, &start, nullptr) < 0 || TraceGetEnds(1, trace, &end, nullptr) < 0) return 0.0;
  return start.z - end.z;
}

// What the level writer of the holes needs of one hole.
struct HoleOutput {
  POINT3_t centre;
  POINT3_t axis;
  double pitch;
  double helixRadius;
  double stepover;
  double pocketWidth;
  double helixDiameter;
  // Read from option 0 of the cut parameters; when false, helices and spirals are written as plain
  // passes without HELIX or SPIRAL records.
  bool sections;  // option 0 clear
};

// One level of a hole: COLOR 201 and 101, then each pass of the node's
// first group linked, helices and spirals in their sections.
int32_t WriteHoleLevel(const HoleOutput& hole, double clearanceZ, const TRACENEST_t* node, CLS_t* toolpath) {
  // Both markers go out before the passes are looked at, so a level without passes still leaves
  // its two colour records.
  ERR_PASS(ClsAppendColor(kLevelMarker, toolpath));
  ERR_PASS(ClsAppendColor(kCutMarker, toolpath));
  if (node == nullptr || node->passGroups == nullptr || node->passGroups->traces == nullptr) return 0;
  const TRACELISTNODE_t* first = node->passGroups->traces;
  const TRACELISTNODE_t* pass = first;
  do {
    const TRACE_t* trace = pass->trace;
    if (HasVertex(trace)) {
      const bool helixOrSpiral = pass->tag == kHelixKind || pass->tag == kSpiralKind;
      // A helix or spiral of one vertex has no motion to describe and is dropped whole. Passes of
      // other kinds are written even with a single vertex.
      if (!(helixOrSpiral && !HasTwoVertices(trace))) {
        POINT3_t start{};
        ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
        ERR_PASS(LinkToStart(start, kSamePoint, clearanceZ, toolpath));
        // A feed-down pass is written behind marker 97 directly, without the linked writer and
        // without a section, since the tool already stands over its start after LinkToStart.
        if (pass->tag == kFeedDownKind) {
          ERR_PASS(ClsAppendColor(kApproachMarker, toolpath));
          ERR_PASS(PathOutputTrace(trace, nullptr, nullptr, toolpath));
        } else {
          Section section{};
          if (hole.sections && pass->tag == kHelixKind) {
            section = {u"HELIX", CLS_HELIX, hole.pitch, PassDrop(trace), hole.centre, hole.axis, hole.helixRadius};
          } else if (hole.sections && pass->tag == kSpiralKind) {
            // The total of a spiral is the radial way from the entry helix out to the pocket's
            // edge: a pocket width of 30 and a helix diameter of 10 give 10, from radius 5 to
            // radius 15. The radius given is the outer one.
            section = {u"SPIRAL", CLS_SPIRAL, hole.stepover, 0.5 * (hole.pocketWidth - hole.helixDiameter),
                       hole.centre, hole.axis, 0.5 * hole.pocketWidth};
          }
          ERR_PASS(WriteSectionPass(section, clearanceZ, trace, toolpath));
        }
      }
    }
    pass = BsListNext(pass);
  } while (pass != first);
  return 0;
}

// ---- Hole pocketing and profiling ---------------------------------------------------------

enum class HoleDriver { kPocketing, kProfiling };

// The checks and set-up the two hole drivers share.
struct HoleRun {
  HoleDriver driver;
  double tolerance;
  double reach;          // the tool's largest radius
  double clearanceZ;
  double stepover;
  // True when the features share one depth within the tolerance; the operation depth then replaces
  // each feature's own bottom.
  bool equalDepths;
  // A copy, so that setting the direction for the builders does not reach the caller's block.
  CUTPARAMS_t builderParams;  // the cut parameters with the builders' direction from the cut mode
  POINT3_t axis;
};

// One hole as found: its centre at the top, top and bottom, pocket width.
struct Hole {
  // Its Z is the same value as top.
  POINT3_t centre;
  double top;
  double bottom;
  // The diameter of the area open to the tool centre: the hole's diameter less twice the tool
  // radius. A hole whose width is not above 1e-6 is skipped.
  double pocketWidth;
  double diameter;
};

// Lowers the entry helix in the engage block to the pocket width and does not raise it: 12 against
// a width of 8 becomes 8, while 6 stays 6. An excess below 1e-6 is left as it is.
void LowerHelixDiameter(double pocketWidth, ENGRETPARAMS_t* engret) {
  if (engret->helixDiameter - pocketWidth >= kSamePoint) engret->helixDiameter = pocketWidth;
}

// False when the hole fails its own tests and is skipped.
bool FindFeatureHole(const HoleRun& run, const CUTPARAMS_t* cut, const TRACE_t* section, CMopMachFeature* link,
                     Hole* hole) {
  double bottom = 0.0, top = 0.0;
  if (link->feature == nullptr || link->feature->GetZRange(&link->frame, &bottom, &top) < 0) return false;
  // The sections were cut at this same amount below the feature's top, so the circle measured
  // further down is the hole's outline at the lowered top.
  top -= std::fabs(cut->featureTopOffset);
  // The depth counts from the lowered top: top 50, offset 2 and depth 10 give a hole from 48 down
  // to 38.
  if (run.equalDepths) bottom = top - cut->depth;
  double radius = 0.0;
  POINT3_t centre{};
  // A section that is not a circle makes the hole fail and be skipped, not the whole operation.
  if (TraceRecogniseCircle(section, &radius, &centre) != 1) return false;
  hole->centre = {centre.x, centre.y, top};
  hole->top = top;
  hole->bottom = bottom;
  hole->diameter = 2.0 * radius;
  hole->pocketWidth = 2.0 * radius - 2.0 * run.reach;
  return hole->pocketWidth > kSamePoint;
}

bool FindCurveHole(const HoleRun& run, const MILLTOOL_t* tool, const CUTPARAMS_t* cut, const TRACE_t* curve,
                   Hole* hole) {
  POINT3_t start{};
  if (TraceGetEnds(0, curve, &start, nullptr) < 0) return false;
  // A single vertex counts as closed: it marks a hole's centre, and the diameter then comes from
  // the parameters.
  const bool closed = RingCount(curve) == 1 || TraceIsClosed(curve) == 1;
  double diameter = cut->holeDiameter;
  POINT3_t centre = start;
  double radius = 0.0;
  POINT3_t found{}, s{}, m{}, e{};
  const auto equalArea = [&]() {
    (void)TraceCentroid(curve, &centre);
    // An area too small or not measurable keeps the given hole diameter. Otherwise a square of 10
    // by 10, area 100, becomes a hole of diameter 2 * sqrt(100 / pi), about 11.28, about the
    // centroid.
    double area = 0.0;
    if (RingCount(curve) > 1 && TraceArea(curve, &area) == 0 && area > kMinArea) {
      diameter = 2.0 * std::sqrt(area / std::numbers::pi);
    }
  };
  // Both drivers take an arc or a circle at its own centre and radius, so an open arc stands for
  // its whole circle, and both fall back to equal area for another closed curve. They differ for
  // an open curve that is no arc: pocketing keeps its start point and the given diameter,
  // profiling rejects it.
  if (run.driver == HoleDriver::kPocketing) {
    // A full circle is the arc of a whole turn: its own centre and radius,
    // not those of a polygon of equal area.
    if (TraceRecogniseArc(curve, &radius, &found, &s, &m, &e) == 1 ||
        (closed && RingCount(curve) > 1 && TraceRecogniseCircle(curve, &radius, &found) == 1)) {
      centre = found;
      diameter = 2.0 * radius;
    } else if (closed) {
      equalArea();
    }
  } else {
    if (closed && RingCount(curve) > 1 && TraceRecogniseCircle(curve, &radius, &found) == 1) {
      centre = found;
      diameter = 2.0 * radius;
    } else if (TraceRecogniseArc(curve, &radius, &found, &s, &m, &e) == 1) {
      centre = found;
      diameter = 2.0 * radius;
    } else if (closed) {
      equalArea();
    } else {
      return false;
    }
  }
  // The parameter overrides a measured diameter, but the centre found above stays.
  if (cut->diameterFromGeometry == 0) diameter = cut->holeDiameter;
  double toolRadius = run.reach;
  // With the tip at the depth, the tool's radius at that height above the tip is what meets the
  // hole's top, so a measured hole may use it in place of the radius at the top of the flutes. If
  // it cannot be found, the larger reach stays.
  if (run.driver == HoleDriver::kPocketing && cut->diameterFromGeometry != 0 && tool->taperAngle > kSamePoint) {
    double atDepth = 0.0;
    if (MToolGetRadiusAtHeight(tool, cut->depth, &atDepth, 0) == 0) toolRadius = atDepth;
  }
  hole->top = start.z;
  hole->bottom = start.z - cut->depth;
  hole->centre = {centre.x, centre.y, start.z};
  hole->diameter = diameter;
  hole->pocketWidth = diameter - 2.0 * toolRadius;
  // The difference must also be finite, because the diameter may come straight from the parameters
  // or from a measured area.
  return hole->pocketWidth > kSamePoint && Finite(hole->pocketWidth);
}

// The bottom found on the part through the caller's context.
void FollowPartBottom(const HoleRun& run, const TRACE_t* curve, MACHCTX_t* context, Hole* hole) {
  // Without a context the bottom stays at the top less the depth.
  if (context == nullptr) return;
  double bottom = hole->bottom;
  if (run.driver == HoleDriver::kPocketing) {
    double z = DBL_MAX;
    // The probe leaves DBL_MAX when it meets nothing, and an open curve has no inside to probe; in
    // both cases the bottom from the depth is kept.
    if (TraceIsClosed(curve) == 1 && TahProbeHeightInsideTrace(curve, context, &z) == 0 && z < DBL_MAX) bottom = z;
  } else {
    TOOLPOS_t position{};
    const POINT3_t along{1.0, 0.0, 0.0};
    // Profiling tests a single tool position on the hole's axis. Where that meets nothing, the
    // hole goes down to the bottom of the part's box.
    if (ProjToolAtPointAlong(context, &hole->centre, &along, &position) == 0 && position.element != nullptr) {
      bottom = position.tip.z;
    } else if (context->part != nullptr) {
      bottom = context->part->box.minZ;
    }
  }
  // A bottom above the top, within 1e-6 of it, or not a number is set to the top. The range is
  // then 0, and PocketLevels makes no levels for such a hole.
  if (!(bottom <= hole->top - kSamePoint)) bottom = hole->top;
  hole->bottom = bottom;
}

// The heights of a pocketed hole as a level list: P steps (level count,
// range over the distance or over the percentage of the tool diameter).
int32_t PocketLevels(const HoleRun& run, const CUTPARAMS_t* cut, const Hole& hole, ZLEVEL_t** levels) {
  // The step settings are first turned into a number of steps, whole or not, so that one limit
  // covers the three types. By percentage, a range of 20 with reach 5 and 50 percent has steps of
  // 5, which is 4 steps.
  const double range = hole.top - hole.bottom;
  double steps = 0.0;
  switch (cut->stepdownType) {
    case ZKTAX_STEPDOWNNUM: steps = cut->stepdownCount; break;
    case ZKTAX_STEPDOWNDIST: steps = range / cut->stepdownDistance; break;
    default: steps = range / (cut->stepdownPercent * 2.0 * run.reach / 100.0); break;
  }
  // With the settings checked beforehand, a negative number comes from a bottom above the top or
  // from a negative reach.
  if (steps < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Finite(steps) || steps > kMaxCount) ERR_RETURN(kBadStep);
  // A hole without depth is no error: the list stays null and PocketHole writes nothing.
  if (range <= kSamePoint) return 0;
  // Dividing back restores a given distance: range 10 and distance 4 give 2.5 steps and again a
  // step of 4. A count of 0 means one step over the whole range.
  const double step = steps > kTiny ? range / steps : range;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 16, 16, &made));
  ArrayPtr heights(made);
  ERR_PASS(TahStepLevels(hole.top, hole.bottom, step, nullptr, made));
  ARRAY_t* kept = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 16, 16, &kept));
  ArrayPtr inside(kept);
  // Heights outside the hole are dropped, with 1e-14 of slack so that rounding does not lose the
  // top or the bottom itself.
  for (int32_t i = 0; i < made->count; ++i) {
    const double z = static_cast<const double*>(made->data)[i];
    if (z >= hole.bottom - kTiny && z <= hole.top + kTiny) ERR_PASS(ArrayAppend(&z, kept));
  }
  ERR_PASS(TahLevelListAppendHeights(kept, levels));
  return 0;
}

int32_t PocketHole(const HoleRun& run, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret, const Hole& hole,
                   CProgressMonitor* progress, CLS_t* toolpath) {
  ZLEVEL_t* made = nullptr;
  const int32_t rc = PocketLevels(run, cut, hole, &made);
  // The guard takes the list before the code is tested, so levels made ahead of a failure are
  // freed too.
  struct Levels {
    ZLEVEL_t* list;
    ~Levels() { TahLevelListFree(&list); }
  } levels{made};
  ERR_PASS(rc);
  if (levels.list == nullptr) return 0;
  double pitch = 0.0;
  // One call builds the passes of all levels and returns the pitch used; the passes hang on each
  // level's nest, from which the loop below writes them.
  ERR_PASS(TahHolePocketing(run.tolerance, run.stepover, &run.builderParams, engret, &hole.centre, hole.pocketWidth,
                            &pitch, levels.list));
  const HoleOutput output{hole.centre,        run.axis,         pitch,
                          0.5 * engret->helixDiameter, run.stepover, hole.pocketWidth,
                          engret->helixDiameter,       CutParamsGetOption0(cut) == 0};
  ZLEVEL_t* level = levels.list;
  do {
    ERR_PASS(WriteHoleLevel(output, run.clearanceZ, level->nest, toolpath));
    // Cancelling is polled after each level, so a deep hole can be stopped partway.
    ERR_PASS(Path2AxisCheckCancel(progress));
    level = level->next;
  } while (level != levels.list);
  return 0;
}

int32_t ProfileHole(const HoleRun& run, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret, const TRACE_t* curve,
                    const Hole& hole, CLS_t* toolpath) {
  double length = 0.0;
  TRACE_t* made = nullptr;
  // A curve without length, such as a single point, gives no wall to follow; a circle of the
  // hole's diameter about its centre at the top stands in for it.
  if (RingCount(curve) < 2 || TraceLength(curve, &length) < 0 || length <= kTiny) {
    const POINT3_t towards{1.0, 0.0, 0.0};
    ERR_PASS(TraceCreateCircle(&hole.centre, 0.5 * hole.diameter, &towards, &kUp, &made));
  } else {
    ERR_PASS(TraceCopy(curve, &made));
  }
  TracePtr boundary(made);
  ZLEVEL_t* created = nullptr;
  ERR_PASS(TahLevelCreate(hole.bottom, &created));
  // Frees the level with whatever hangs on it on any return below.
  struct Level {
    ZLEVEL_t* list;
    ~Level() { TahLevelListFree(&list); }
  } level{created};
  TRACELISTNODE_t* boundaries = nullptr;
  ERR_PASS(TraceListNodeCreate(boundary.get(), &boundaries));
  // Once the node hangs on the level, the level's guard answers for the boundary, which is why the
  // local owner lets go right after. A failed node creation leaves it with the local owner.
  level.list->boundaries = boundaries;
  TRACE_t* wall = boundary.release();
  ERR_PASS(TraceNestCreate(wall, &level.list->nest));
  double pitch = 0.0;
  ERR_PASS(TahHoleProfiling(run.tolerance, &run.builderParams, engret, &hole.centre, hole.pocketWidth, &pitch,
                            level.list));
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(35, engret, &block));
  int32_t entryState = 0;
  const double offset = run.reach;
  // Entry must come before exit: both work on the passes in the same nest, and entryState carries
  // over from the first call to the second.
  ERR_PASS(PathEntryExitEntryOnly(run.tolerance, &entryState, 35, cut->cutMethod, cut->cutDirection,
                                  cut->compensationOn, 1, run.clearanceZ, 0.0, 0, &block, level.list->boundaries,
                                  nullptr, offset, offset, level.list->nest));
  ERR_PASS(PathEntryExitExitOnly(run.tolerance, &entryState, 35, cut->cutMethod, cut->cutDirection,
                                 cut->compensationOn, 1, 0.0, 0, &block, level.list->boundaries, nullptr, offset,
                                 offset, level.list->nest));
  // The helix runs on the tool centre's circle, half the pocket width: diameter 20 and reach 4
  // give radius 6. The stepover and helix diameter are 0 because WriteHoleLevel reads them for
  // spirals alone.
  const HoleOutput output{hole.centre, run.axis, pitch, 0.5 * hole.pocketWidth, 0.0, hole.pocketWidth, 0.0,
                          CutParamsGetOption0(cut) == 0};
  ERR_PASS(WriteHoleLevel(output, run.clearanceZ, level.list->nest, toolpath));
  return 0;
}

// Checks of both hole drivers, in the order of their codes.
int32_t CheckHoleParams(HoleDriver driver, const MILLTOOL_t* tool, const CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                        double* tolerance) {
  ERR_PASS(MeanTolerance(cut, tolerance));
  // A diameter given by the parameters can be judged before any geometry is looked at. Measured
  // diameters are tested hole by hole later, where a narrow hole is skipped instead of failing the
  // operation.
  if (cut->diameterFromGeometry == 0) {
    const double width = cut->holeDiameter - 2.0 * ToolReach(tool);
    if (!(width > kSamePoint) || !Finite(width)) ERR_RETURN(kHoleTooSmall);
    LowerHelixDiameter(width, engret);
  }
  if (driver == HoleDriver::kPocketing) {
    double value = cut->scallopHeight;
    if (cut->stepType == ZKTAX_STEPDIST) value = cut->stepDistance;
    if (cut->stepType == ZKTAX_STEPPERCENTDIA) value = cut->stepPercent;
    // Whichever value the step type selects must be finite and not 0; any type other than distance
    // or percentage uses the scallop height.
    if (value == 0.0 || !Finite(value)) ERR_RETURN(kBadStep);
    switch (cut->stepdownType) {
      // A count of 0 is allowed and means one step, but distance and percentage become divisors in
      // PocketLevels and must be at least 1e-14. The negated comparisons also turn away values
      // that are not numbers.
      case ZKTAX_STEPDOWNNUM:
        if (cut->stepdownCount < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
        if (cut->stepdownCount > kMaxCount) ERR_RETURN(kBadStep);
        break;
      case ZKTAX_STEPDOWNDIST:
        if (!(cut->stepdownDistance >= kTiny)) ERR_RETURN(ERR_BAD_ARGUMENT);
        break;
      case ZKTAX_STEPDOWNPERCENTDIA:
        if (!(cut->stepdownPercent >= kTiny)) ERR_RETURN(ERR_BAD_ARGUMENT);
        break;
      default: ERR_RETURN(ERR_BAD_ARGUMENT);
    }
  }
  // A depth of 0 or less is accepted when follow-part is on, since the bottom may then come from
  // the part, but it must be finite in either case.
  if (!Finite(cut->depth) || (!(cut->depth > 0.0) && cut->followPartOn == 0)) ERR_RETURN(kNoDepth);
  // Pitch mode 0 takes the helix from the ramp angle, above 0 and up to 90; other modes need a
  // pitch that is finite and not 0.
  if (engret->pitchMode == 0) {
    if (!(engret->rampAngle > 0.0) || !(engret->rampAngle <= 90.0)) ERR_RETURN(kBadHelix);
  } else if (engret->helixPitch == 0.0 || !Finite(engret->helixPitch)) {
    ERR_RETURN(kBadHelix);
  }
  return 0;
}

int32_t HoleDriverBody(HoleDriver driver, CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                       CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                       const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* holeCurves,
                       CMopMachFeatures* features, PATH2AXISRUN_t* run) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || run->toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!HasCurves(holeCurves) && !HasFeatures(features)) ERR_RETURN(ERR_BAD_ARGUMENT);
  HoleRun hole{};
  hole.driver = driver;
  ERR_PASS(CheckHoleParams(driver, tool, cut, engret, &hole.tolerance));
  const double t = hole.tolerance;
  HoleSet set;
  ERR_PASS(CopyCurves(holeCurves, t / 2.0, &set));
  if (HasCurves(holeCurves) && set.list == nullptr) ERR_RETURN(kNoHoleRegion);
  if (driver == HoleDriver::kProfiling) ERR_PASS(Path2AxisCheckCancel(progress));
  PlaceCurves(cut, context, 1, &set);
  hole.equalDepths = HasFeatures(features) && features->HaveEqualDepth(t);
  ERR_PASS(AddHoleSections(features, std::fabs(cut->featureTopOffset), &set));
  // Reached when the features hold no hole sections and there are no curves: nothing to cut is a
  // failure here, not an empty success.
  if (set.list == nullptr) ERR_RETURN(ERR_FAILED);
  ERR_PASS(SortHoles(t, cut, &set));
  hole.reach = ToolReach(tool);
  ERR_PASS(ClearancePlane(run->toolpath, stock, part, curveGeometry, hole.reach, clearance, set, &hole.clearanceZ));
  if (driver == HoleDriver::kPocketing) {
    // The stepover is worked out once, from the box of all regions, and shared by the holes.
    BOX_t box{};
    ERR_PASS(TraceListGetBox(set.list.get(), &box));
    ERR_PASS(Path3AxisStepover(cut, tool, &box, 0, &hole.stepover));
  }
  hole.builderParams = *cut;
  // The builders turn by cutDirection, so the cut method is mapped onto it: 0 gives direction 0
  // and an axis pointing up, anything else direction 1 and an axis pointing down. The axis goes
  // into the section records.
  hole.builderParams.cutDirection = cut->cutMethod != 0 ? 1 : 0;
  hole.axis = cut->cutMethod == 0 ? kUp : kDown;

  // Every hole lowers the helix diameter before any is cut, so that all
  // entries use the smallest pocket width met.
  struct Found {
    // Points into the set's ring, which therefore must stay unchanged until the cutting loop is
    // done.
    const TRACELISTNODE_t* node;
    Hole hole;
  };
  std::vector<Found> holes;
  const TRACELISTNODE_t* node = set.list.get();
  do {
    Hole found{};
    bool ok = false;
    // Above 0 the region is a feature section and its link stands at moreData - 1; 0 is a curve.
    // Following the part applies to curves, while a feature's bottom comes from its own range or
    // the operation depth.
    if (node->moreData > 0) {
      ok = FindFeatureHole(hole, cut, node->trace, set.links[node->moreData - 1], &found);
    } else {
      ok = FindCurveHole(hole, tool, cut, node->trace, &found);
      if (ok && cut->followPartOn != 0) FollowPartBottom(hole, node->trace, context, &found);
    }
    if (ok) {
      // With a helix diameter of 10 and pocket widths of 12 and 8, the first hole leaves 10 and
      // the second lowers it to 8, so both are entered with 8.
      LowerHelixDiameter(found.pocketWidth, engret);
      holes.push_back({node, found});
    }
    node = BsListNext(node);
  } while (node != set.list.get());

  for (const Found& found : holes) {
    if (driver == HoleDriver::kPocketing) {
      ERR_PASS(PocketHole(hole, cut, engret, found.hole, progress, run->toolpath));
    } else {
      ERR_PASS(Path2AxisCheckCancel(progress));
      ERR_PASS(ProfileHole(hole, cut, engret, found.node->trace, found.hole, run->toolpath));
    }
  }
  if (driver == HoleDriver::kProfiling) ERR_PASS(Path2AxisCheckCancel(progress));

  LINKPROJECTOR_t* links = nullptr;
  // The projector exists for transfer mode 1 alone; otherwise the tail gets null.
  if (clearance->transferMode == 1) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, tool, cut, clearance, part, context, set.list.get(), &links));
  }
  const int32_t rc = Path2AxisOutputTail(t, stock, links != nullptr ? links->projector : nullptr, cut, clearance,
                                         hole.clearanceZ, run);
  // The projector is freed before the tail's code is tested, so it does not outlive a failure.
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  return 0;
}

int32_t RunHoleDriver(HoleDriver driver, CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                      CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                      const CLEARANCEPARAMS_t* clearance, MACHCTX_t** callerContext, TRACELISTNODE_t* holeCurves,
                      CMopMachFeatures* features, CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(driver == HoleDriver::kPocketing ? P2A_HOLE_POCKETING : P2A_HOLE_PROFILING, progress, engret,
                    callerContext, toolpath, &run);
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  // The body may return from many places, so the run is opened and closed out here: its code goes
  // through Path2AxisRunEnd, whose result the caller receives. Negative codes are reported first.
  const int32_t rc = HoleDriverBody(driver, progress, stock, part, curveGeometry, tool, cut, engret, clearance, context,
                                    holeCurves, features, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}

// ---- Thread milling -----------------------------------------------------------------------

constexpr int32_t kInternal = 0;
constexpr int32_t kExternal = 1;

// What the thread driver writes back into the caller's blocks, restored
// when it fails.
struct ThreadWriteBacks {
  CUTPARAMS_t* cut;
  ENGRETPARAMS_t* engret;
  double depth;
  int32_t threadSide;
  double engageArcRadius;
  double retractArcRadius;
  double approachAngle;
  double departureAngle;
  bool keep = false;
  // Remembers the six values at construction, so it must be created before the driver changes one
  // of them and after both blocks are known to exist.
  ThreadWriteBacks(CUTPARAMS_t* c, ENGRETPARAMS_t* e)
      : cut(c),
        engret(e),
        depth(c->depth),
        threadSide(c->threadSide),
        engageArcRadius(e->engageArcRadius),
        retractArcRadius(e->retractArcRadius),
        approachAngle(e->approachAngle),
        departureAngle(e->departureAngle) {}
  // Runs on whichever return the driver takes. Unless keep was set, a failed operation leaves
  // these fields as the caller gave them.
  ~ThreadWriteBacks() {
    if (keep) return;
    cut->depth = depth;
    cut->threadSide = threadSide;
    engret->engageArcRadius = engageArcRadius;
    engret->retractArcRadius = retractArcRadius;
    engret->approachAngle = approachAngle;
    engret->departureAngle = departureAngle;
  }
  ThreadWriteBacks(const ThreadWriteBacks&) = delete;
  ThreadWriteBacks& operator=(const ThreadWriteBacks&) = delete;
};

// The pitch over a depth: the given pitch with the depth cut down to whole
// pitches, or depth / turns. -37 when nothing of the depth is left.
int32_t ThreadPitch(const CUTPARAMS_t* cut, double depth, double* pitch, double* cutDepth) {
  *cutDepth = depth;
  if (cut->explicitPitchOn != 0) {
    *pitch = cut->threadPitch;
    // Depth 10 and pitch 3 hold 3.33 pitches, so 9 is cut. A quotient within 1e-14 of a whole
    // number keeps the full depth, because rounding down 2.9999999999999996 would lose a turn.
    const double pitches = depth / *pitch;
    const double whole = std::round(pitches);
    if (std::fabs(pitches - whole) > kTiny) *cutDepth = std::floor(pitches) * *pitch;
  } else {
    *pitch = depth / cut->threadTurns;
  }
  // A depth shorter than one given pitch comes out as 0 whole pitches and ends here.
  if (!(*cutDepth > kSamePoint)) ERR_RETURN(kNoDepth);
  return 0;
}

// The lead arcs stay clear of the wall: inside they are smaller than the pass by the clearance,
// outside larger. A pass radius of 8 with clearance 1 gives 7 inside and 9 outside.
void SetLeadRadii(int32_t side, double passRadius, ENGRETPARAMS_t* engret) {
  const double radius = side == kInternal ? passRadius - engret->leadClearance : passRadius + engret->leadClearance;
  engret->engageArcRadius = radius;
  engret->retractArcRadius = radius;
}

// The number of radial passes: 1 without radial passes or for another step
// type; -61 for a count or percentage that makes no sense.
int32_t RadialPassCount(const CUTPARAMS_t* cut, int32_t* count) {
  *count = 1;
  if (cut->radialPassesOn == 0) return 0;
  double passes = 1.0;
  if (cut->radialStepType == 0) {
    passes = cut->radialPassCount;
  } else if (cut->radialStepType == 4) {
    if (!(cut->radialPercent > kTiny) || !Finite(cut->radialPercent)) ERR_RETURN(kBadStep);
    // 30 percent gives 3.33 and so 4 passes; 25 percent gives exactly 4. The whole-number test
    // keeps a quotient a hair above 4 from becoming 5.
    const double quotient = 100.0 / cut->radialPercent;
    const double whole = std::round(quotient);
    passes = std::fabs(quotient - whole) <= kTiny ? whole : std::ceil(quotient);
  }
  // The limit is tested on the double, before the conversion to an integer, which is undefined for
  // a value out of range. A count of 0 or less becomes one pass.
  if (!Finite(passes) || passes > kMaxCount) ERR_RETURN(kBadStep);
  *count = std::max(1, static_cast<int32_t>(passes));
  return 0;
}

// A thread to cut: where and how.
struct Thread {
  int32_t side;
  // The radius of the tool centre on the last, full-depth pass.
  double toolCentreRadius;
  // The radius of the circle the nest is built on: half the thread diameter for a curve, the tool
  // centre's radius for a feature.
  double circleRadius;
  double depth;  // the pitch's whole multiple
  double pitch;
  POINT3_t centre;  // at the top
};

struct ThreadRun {
  double tolerance;
  double reach;
  double clearanceZ;
  int32_t passCount;
  double pitch;  // of the operation depth
  bool sections;
};

// +1 when the trace turns counter-clockwise about the centre from its first
// to its second vertex, -1 clockwise; -3 when it does not turn.
int32_t TurnSense(const TRACE_t* trace, const POINT3_t& centre, double* sense) {
  const TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
  const TRACEVERTEX_t* second = TraceNodeVertex(BsListNext(trace->first));
  const double ax = first->x - centre.x, ay = first->y - centre.y;
  const double bx = second->x - centre.x, by = second->y - centre.y;
  // The sign of the cross product gives the turn: from (5, 0) to (4, 3) about the origin it is 5 *
  // 3 - 0 * 4 = 15, counter-clockwise.
  const double cross = ax * by - ay * bx;
  // The limit grows with the squared radius. Two vertices on one line through the centre, or a
  // first vertex at the centre itself, show no turn and end here.
  if (std::fabs(cross) <= kTiny * std::max(1.0, ax * ax + ay * ay)) ERR_RETURN(ERR_DEGENERATE);
  *sense = cross > 0.0 ? 1.0 : -1.0;
  return 0;
}

// Reverses the order of the group's traces and each trace.
void ReverseGroup(TRACEGROUP_t* group) {
  if (group == nullptr || group->traces == nullptr) return;
  // The nodes are collected first because relinking overwrites the next pointers the walk depends
  // on.
  std::vector<TRACELISTNODE_t*> nodes;
  TRACELISTNODE_t* node = group->traces;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != group->traces);
  TRACELISTNODE_t* list = nullptr;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    TRACELISTNODE_t* n = *it;
    // Each node is made a ring of its own before it is appended, so no link to its old neighbours
    // survives. Its tag moves with it, so a reversed helix is still written as a helix.
    n->next = n;
    n->prev = n;
    if (n->trace != nullptr) RingReverse(n->trace);
    BsListAppend(n, &list);
  }
  group->traces = list;
}

int32_t WriteThreadPass(const ThreadRun& run, const Thread& thread, double passRadius, const TRACENEST_t* node,
                        CLS_t* toolpath) {
  ERR_PASS(ClsAppendColor(kLevelMarker, toolpath));
  ERR_PASS(ClsAppendColor(kCutMarker, toolpath));
  if (node->passGroups == nullptr || node->passGroups->traces == nullptr) return 0;
  const TRACELISTNODE_t* first = node->passGroups->traces;
  const TRACELISTNODE_t* pass = first;
  do {
    const TRACE_t* trace = pass->trace;
    if (HasVertex(trace) && !(pass->tag == kHelixKind && !HasTwoVertices(trace))) {
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
      ERR_PASS(LinkToStart(start, kTiny, run.clearanceZ, toolpath));
      Section section{};
      if (run.sections && pass->tag == kHelixKind) {
        double sense = 0.0;
        // The sense is measured on the trace as it will be written, since CutThread may have
        // reversed it; its sign becomes the Z of the helix axis.
        ERR_PASS(TurnSense(trace, thread.centre, &sense));
        // A reversed pass climbs and has a negative drop, so the total is taken without its sign.
        section = {u"HELIX",       CLS_HELIX, thread.pitch, std::fabs(PassDrop(trace)), thread.centre,
                   {0, 0, sense}, passRadius};
      }
      ERR_PASS(WriteSectionPass(section, run.clearanceZ, trace, toolpath));
    }
    pass = BsListNext(pass);
  } while (pass != first);
  return 0;
}

int32_t CutThread(const ThreadRun& run, const CUTPARAMS_t* cut, ENGRETPARAMS_t* engret, const Thread& thread,
                  CProgressMonitor* progress, CLS_t* toolpath) {
  const POINT3_t towards{1.0, 0.0, 0.0};
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCreateCircle(&thread.centre, thread.circleRadius, &towards, &kUp, &made));
  TracePtr circle(made);
  const int32_t n = run.passCount;
  // A radial depth of 2 in 4 passes gives steps of 0.5 and offsets of 1.5, 1, 0.5 and 0. With a
  // tool centre radius of 8 the passes run at 6.5, 7, 7.5 and 8 inside a hole, and at 9.5, 9, 8.5
  // and 8 around a boss, the last one at full depth.
  const double step = n > 1 ? cut->radialDepth / n : 0.0;
  const int32_t direction = cut->threadHand == 0 ? 1 : 0;
  // The builder makes a helix going down. Running the same helix backwards keeps the thread's hand
  // but swaps climb and conventional cutting, and the rule flips between inside and outside.
  const bool reverse = thread.side == kInternal ? cut->threadHand == cut->cutMethod : cut->threadHand != cut->cutMethod;
  for (int32_t i = 0; i < n; ++i) {
    const double offset = (n - 1 - i) * step;
    const double passRadius =
        thread.side == kInternal ? thread.toolCentreRadius - offset : thread.toolCentreRadius + offset;
    TRACENEST_t* created = nullptr;
    ERR_PASS(TraceNestCreate(circle.get(), &created));
    // The circle serves all radial passes, so the guard takes it out of the nest before releasing
    // it; otherwise the next pass would be built on a freed trace.
    struct Node {
      TRACENEST_t* node;
      ~Node() {
        node->trace = nullptr;  // the circle stays the caller's
        TraceNestListRelease(&node);
      }
    } node{created};
    // Set afresh for each pass because the builder gets its address and may change it; the value
    // it leaves is what the section records show.
    double pitch = thread.pitch;
    POINT3_t helixStart{}, helixEnd{};
    ERR_PASS(TahHoleHelixDown(run.tolerance, thread.centre.z - thread.depth, direction, cut->threadStartAngle,
                              &thread.centre, engret->turnMode, 1, passRadius, &pitch, engret->rampAngle, &helixStart,
                              &helixEnd, node.node));
    // Reversing comes before the leads are added, so that the lead-in is put on the end where
    // cutting really starts. The lead radii follow the radius of this pass.
    if (reverse) ReverseGroup(node.node->passGroups);
    SetLeadRadii(thread.side, passRadius, engret);
    ERR_PASS(TraceProfileAddLeads(0, engret, nullptr, node.node));
    Thread used = thread;
    used.pitch = pitch;
    ERR_PASS(WriteThreadPass(run, used, passRadius, node.node, toolpath));
    ERR_PASS(Path2AxisCheckCancel(progress));
  }
  return 0;
}

// The feature of a region: a hole (internal, its largest radius at the
// section depth, the operation depth) or a circular boss (external, its
// radius and height); -1 for anything else.
int32_t FeatureThread(double tolerance, const CUTPARAMS_t* cut, CMopMachFeature* link, int32_t* side, double* radius,
                      double* depth) {
  if (link == nullptr || link->feature == nullptr) ERR_RETURN(ERR_FAILED);
  if (CMachHoleFeature* hole = link->GetHoleFeature()) {
    *side = kInternal;
    *radius = hole->RadiusAt(true, -std::fabs(cut->featureSectionDepth));
    *depth = cut->depth;
    // At or beyond kNoRadius the hole has no radius at the section depth. This fails the whole
    // operation, not just this thread.
    if (!Finite(*radius) || std::fabs(*radius) >= CMachHoleFeature::kNoRadius) ERR_RETURN(ERR_FAILED);
    return 0;
  }
  if (CMachBossFeature* boss = link->GetBossFeature()) {
    double height = 0.0;
    if (!boss->IsCylindrical(tolerance, radius, &height)) ERR_RETURN(ERR_FAILED);
    *side = kExternal;
    *depth = height;
    return 0;
  }
  ERR_RETURN(ERR_FAILED);
}

// Holes come first, then bosses, so the set keeps that order. Bosses that are not cylindrical
// within the tolerance are left out, and FeatureThread repeats the same test with the same
// tolerance to get radius and height.
int32_t AddThreadFeatures(double tolerance, CMopMachFeatures* features, double sectionDepth, HoleSet* set) {
  ERR_PASS(AddHoleSections(features, sectionDepth, set));
  if (!HasFeatures(features)) return 0;
  for (CMopMachFeature* link : features->primary) {
    if (link == nullptr) continue;
    CMachBossFeature* boss = link->GetBossFeature();
    double radius = 0.0, height = 0.0;
    if (boss == nullptr || !boss->IsCylindrical(tolerance, &radius, &height)) continue;
    TRACE_t* made = nullptr;
    ERR_PASS(boss->GetTopOutline(&link->frame, &made));
    TracePtr top(made);
    set->links.push_back(link);
    ERR_PASS(AppendRegion(&top, static_cast<int32_t>(set->links.size()), set));
  }
  return 0;
}

// The centre of a thread region at its top: its start point, or the area
// centroid of a closed region.
int32_t ThreadCentre(const TRACE_t* region, POINT3_t* centre) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, region, &start, nullptr));
  *centre = start;
  // Just X and Y come from the centroid; the height stays that of the start point, which is the
  // thread's top. An open region uses its start point as centre.
  if (RingCount(region) > 1 && TraceIsClosed(region) == 1) {
    POINT3_t centroid{};
    ERR_PASS(TraceCentroid(region, &centroid));
    centre->x = centroid.x;
    centre->y = centroid.y;
  }
  return 0;
}

// The temporary mill of the link checks: V the larger of half the tool's
// radius and t.
int32_t LinkCheckMill(double tolerance, const MILLTOOL_t* tool, MILLTOOL_t** mill) {
  const double radius = tool->taperAngle > 0.0 ? tool->taperBaseRadius : tool->radius;
  // The lengths scale with v: radius 6 and tolerance 0.01 give v = 3 and so 6, 15 and 30. The
  // tolerance keeps the mill from having no size when the tool's radius is close to 0.
  const double v = std::max(0.5 * radius, tolerance);
  ERR_PASS(MToolCreate(u"Temporary", 0, 2.0 * v, 0.0, 5.0 * v, 10.0 * v, 0.0, 0.0, 0, 0.0, 1, 0.0, 2.0 * v, 5.0 * v,
                       0.0, nullptr, mill));
  (*mill)->number = 0;
  return 0;
}

bool HasSurface(const GEOM_t* part) {
  return part != nullptr &&
         ((part->meshes != nullptr && RingCount(part->meshes) > 0) || (part->shells != nullptr && RingCount(part->shells) > 0));
}

int32_t ThreadDriverBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                         const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                         const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* threadCurves, CMopMachFeatures* features,
                         PATH2AXISRUN_t* run) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || run->toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!HasCurves(threadCurves) && !HasFeatures(features)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Placed after the null checks because it reads both blocks, and before the first change to
  // them.
  ThreadWriteBacks writeBacks(cut, engret);
  ThreadRun thread{};
  ERR_PASS(MeanTolerance(cut, &thread.tolerance));
  const double t = thread.tolerance;
  thread.reach = ToolReach(tool);
  // Any value other than 1 means an internal thread. Features decide their side themselves later.
  const int32_t side = cut->threadSide == kExternal ? kExternal : kInternal;
  // A thread diameter of 20 with reach 4 puts the tool centre on a diameter of 12 inside and 28
  // outside. The test below applies with curves alone, since features bring their own radii.
  const double curveCentreDiameter =
      side == kInternal ? cut->threadDiameter - 2.0 * thread.reach : cut->threadDiameter + 2.0 * thread.reach;
  if (HasCurves(threadCurves) && (!(curveCentreDiameter > kSamePoint) || !Finite(curveCentreDiameter))) {
    ERR_RETURN(kHoleTooSmall);
  }
  if (cut->threadTurns < 1) ERR_RETURN(kHoleTooSmall);
  if (cut->explicitPitchOn != 0 && (!(cut->threadPitch > kTiny) || !Finite(cut->threadPitch))) ERR_RETURN(kBadHelix);
  // With features a depth of 0 or less may pass, because a boss uses its own height; a hole
  // feature still takes the operation depth and then fails in ThreadPitch.
  if (!Finite(cut->depth) || (!HasFeatures(features) && !(cut->depth > 0.0))) ERR_RETURN(kNoDepth);
  double operationDepth = cut->depth;
  if (cut->depth > 0.0) ERR_PASS(ThreadPitch(cut, cut->depth, &thread.pitch, &operationDepth));
  ERR_PASS(RadialPassCount(cut, &thread.passCount));
  const double radialStep = thread.passCount > 1 ? cut->radialDepth / thread.passCount : 0.0;
  if (!Finite(radialStep)) ERR_RETURN(kBadStep);
  if (HasCurves(threadCurves) && side == kInternal && cut->radialPassesOn != 0) {
    if (curveCentreDiameter < cut->radialDepth - kSamePoint) ERR_RETURN(kHoleTooSmall);
    // The first pass runs nearest the centre and must keep a radius: diameter 12 with 4 passes of
    // step 2 leaves 6 - 3 * 2 = 0 and is refused.
    if (!(0.5 * curveCentreDiameter - (thread.passCount - 1) * radialStep > kSamePoint)) ERR_RETURN(kHoleTooSmall);
  }
  // From here on the block holds the depth cut down to whole pitches. Raising the curves in
  // PlaceCurves and the depth of hole features both read it, so this must come first.
  cut->depth = operationDepth;
  SetLeadRadii(side, 0.5 * curveCentreDiameter, engret);
  if (engret->approachType == 3) {
    engret->approachAngle = side == kInternal ? 90.0 : 0.0;
    engret->departureAngle = engret->approachAngle;
  }

  HoleSet set;
  ERR_PASS(CopyCurves(threadCurves, t / 2.0, &set));
  if (HasCurves(threadCurves) && set.list == nullptr) ERR_RETURN(kNoHoleRegion);
  // No context is passed, so in mode 1 with follow-part on the curves stay at their own height.
  PlaceCurves(cut, nullptr, 0, &set);
  ERR_PASS(AddThreadFeatures(t, features, std::fabs(cut->featureSectionDepth), &set));
  if (set.list == nullptr) ERR_RETURN(ERR_FAILED);
  // Unlike the hole drivers nothing sorts the regions: threads are cut in the order they were
  // added, curves first, then holes, then bosses.
  ERR_PASS(ClearancePlane(run->toolpath, stock, part, curveGeometry, thread.reach, clearance, set,
                          &thread.clearanceZ));
  thread.sections = CutParamsGetOption0(cut) == 0;

  const TRACELISTNODE_t* node = set.list.get();
  do {
    Thread one{};
    double depth = operationDepth;
    double pitch = thread.pitch;
    if (node->moreData > 0) {
      double radius = 0.0, featureDepth = 0.0;
      ERR_PASS(FeatureThread(t, cut, set.links[node->moreData - 1], &one.side, &radius, &featureDepth));
      cut->threadSide = one.side;
      one.toolCentreRadius = one.side == kInternal ? radius - thread.reach : radius + thread.reach;
      one.circleRadius = one.toolCentreRadius;
      // The pitch and whole-pitch depth are worked out anew from the feature: a boss 10 high with
      // a given pitch of 3 is threaded over 9.
      ERR_PASS(ThreadPitch(cut, featureDepth, &pitch, &depth));
    } else {
      one.side = side;
      one.toolCentreRadius = 0.5 * curveCentreDiameter;
      one.circleRadius = 0.5 * cut->threadDiameter;
    }
    // A thread too small for the tool ends the operation with -36, whereas the hole drivers skip
    // such a hole. The radial check is repeated because a feature's radius and side may differ
    // from those tested above.
    if (!(one.toolCentreRadius > kSamePoint)) ERR_RETURN(kHoleTooSmall);
    if (one.side == kInternal && !(one.toolCentreRadius - (thread.passCount - 1) * radialStep > kSamePoint)) {
      ERR_RETURN(kHoleTooSmall);
    }
    SetLeadRadii(one.side, one.toolCentreRadius, engret);
    one.depth = depth;
    one.pitch = pitch;
    ERR_PASS(ThreadCentre(node->trace, &one.centre));
    ERR_PASS(CutThread(thread, cut, engret, one, progress, run->toolpath));
    node = BsListNext(node);
  } while (node != set.list.get());

  LINKPROJECTOR_t* links = nullptr;
  // Links are checked when the part has meshes or shells to check against, and with a small
  // temporary mill sized from the tool instead of the tool itself.
  if (clearance->transferMode == 1 && HasSurface(part)) {
    MILLTOOL_t* mill = nullptr;
    ERR_PASS(LinkCheckMill(t, tool, &mill));
    MillToolPtr temporary(mill);
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, mill, cut, clearance, part, nullptr, set.list.get(), &links));
  }
  const int32_t rc = Path2AxisOutputTail(t, stock, links != nullptr ? links->projector : nullptr, cut, clearance,
                                         thread.clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  // Set after the tail has succeeded, so that an error in writing the links still restores the
  // caller's values.
  writeBacks.keep = true;
  return 0;
}

}  // namespace

// The helix diameter in engageRetract may be lowered to the narrowest pocket width while the
// driver runs, which is why that block is not const.
int32_t Path2AxisHolePocketing(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                               const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                               TRACELISTNODE_t* holeCurves, CMopMachFeatures* features, CLS_t* toolpath) {
  return RunHoleDriver(HoleDriver::kPocketing, progress, stock, part, curveGeometry, tool, cutParams, engageRetract,
                       clearanceParams, callerContext, holeCurves, features, toolpath);
}

int32_t Path2AxisHoleProfiling(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                               const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                               TRACELISTNODE_t* holeCurves, CMopMachFeatures* features, CLS_t* toolpath) {
  return RunHoleDriver(HoleDriver::kProfiling, progress, stock, part, curveGeometry, tool, cutParams, engageRetract,
                       clearanceParams, callerContext, holeCurves, features, toolpath);
}

// Takes no context, so neither curve heights nor depths follow the part. The run does its work
// through both parameter blocks, which must therefore be writable and not shared with another
// operation at the same time.
int32_t Path2AxisThreadMilling(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                               const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearanceParams, TRACELISTNODE_t* threadCurves,
                               CMopMachFeatures* features, CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_THREAD_MILLING, progress, engageRetract, nullptr, toolpath, &run);
  const int32_t rc = ThreadDriverBody(progress, stock, part, curveGeometry, tool, cutParams, engageRetract,
                                      clearanceParams, threadCurves, features, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}
