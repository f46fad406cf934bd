/*
 * Measures, validates, cleans up, dumps and orients shells, whose faces, loops, trims, edges and
 * vertices sit in rings of pointers and refer to one another. ShellCheck works downwards from
 * faces through loops to edges and trims, dropping records that fail, and ends in ShellPurge,
 * which releases what has lost its owner. Loops are turned into traces for nesting and
 * orientation; ShellFaceClassifyLoops must set the loop types before ShellFaceOrientLoops can
 * compare them with the running direction. Outward orientation works on the face meshes instead,
 * by counting ray hits. Ring walks cannot break off, so callbacks carry a status and do nothing
 * once it reports a failure.
 */
#include "shell.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "file.h"
#include "mesh.h"
#include "meshmeasure.h"
#include "nlibinterfacecurve.h"
#include "nlibinterfacetrace.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tri.h"
#include "ustr.h"

// Writes into the caller's box from the start, so a shell without any meshed face leaves it empty
// and returns ERR_FAILED. ShellMeshBoxInFrame differs here: it keeps the caller's box until it has
// succeeded.
int32_t ShellMeshBox(const SHELL_t* shell, BOX_t* box) {
  if (shell == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  bool meshed = false;
  RingForEachPtr<const SHELLFACE_t>(shell->faces, [&](const SHELLFACE_t* face) {
    if (face == nullptr || face->mesh == nullptr) return;
    BoxUnion(box, &face->mesh->box, box);
    meshed = true;
  });
  if (!meshed) ERR_RETURN(ERR_FAILED);
  return 0;
}

// Unions the mesh boxes as measured in frame; a null frame takes each mesh's stored box. The union
// grows in a local box, so on every error the caller's box keeps its old content.
int32_t ShellMeshBoxInFrame(const FRAME_t* frame, const SHELL_t* shell, BOX_t* box) {
  if (shell == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t result;
  BoxInitEmpty(&result);
  bool meshed = false;
  int32_t failed = 0;
  RingForEachPtr<const SHELLFACE_t>(shell->faces, [&](const SHELLFACE_t* face) {
    if (failed < 0 || face == nullptr || face->mesh == nullptr) return;
    BOX_t meshBox = face->mesh->box;
    // The box is measured again from the mesh in the frame rather than by turning the stored box.
    if (frame != nullptr) failed = MeshGetBoxInFrame(frame, face->mesh, &meshBox);
    if (failed < 0) return;
    BoxUnion(&result, &meshBox, &result);
    meshed = true;
  });
  if (failed < 0) ERR_RETURN(failed);
  if (!meshed) ERR_RETURN(ERR_FAILED);
  *box = result;
  return 0;
}

namespace {

// Vertex positions closer than this (squared distance) coincide.
constexpr double kCoincidentSquared = 1e-12;

// The ring element is itself a pointer, so data is read as the address of a T*. The node owns only
// that pointer: releasing the node leaves the record alive, and freeing the record leaves the
// pointer in the node.
template <class T>
T* NodeItem(const RINGNODE_t* node) {
  return *static_cast<T* const*>(node->data);
}

// Walks the list once from its start: a record keep() accepts goes back to
// the end, any other leaves the list and is handed to release(), so the
// survivors keep their order.
template <class T, class Keep, class Release>
void ListFilter(RING_t* list, Keep keep, Release release) {
  // The count is taken before anything moves, so kept records that return to the end are not
  // visited a second time. With A B C and B refused, the list goes B C A, then C A, then A C. A
  // null list counts 0 and is never dereferenced.
  const int32_t count = RingCount(list);
  for (int32_t i = 0; i < count && list->first != nullptr; ++i) {
    RINGNODE_t* node = list->first;
    T* item = NodeItem<T>(node);
    if (item != nullptr && keep(item)) {
      RingDetachNode(node, list);
      RingAppendNode(node, list);
    } else {
      // The node leaves the list before release() runs, so the callback frees a record this list
      // no longer names. A null entry is dropped without a call.
      RingReleaseNode(node, list);
      if (item != nullptr) release(item);
    }
  }
}

// Moves the list's first node to its end.
void RotateFirst(RING_t* list) {
  // The list must not be empty, since the node is unlinked unchecked. With a single node the order
  // stays as it was.
  RINGNODE_t* node = list->first;
  RingDetachNode(node, list);
  RingAppendNode(node, list);
}

void RemoveEntries(const void* item, RING_t* list) {
  // Removes repeated entries too. The search starts afresh each time because a released node
  // belongs to the spare list, so its next link no longer leads through the used list.
  for (RINGNODE_t* node = RingFindPtr(item, list); node != nullptr; node = RingFindPtr(item, list)) {
    RingReleaseNode(node, list);
  }
}

// Stays squared to save the root; limits must be squared as well. The limit 1e-12 used with it
// stands for a distance of 1e-6.
double SquaredDistance(const SHELLVERTEX_t& a, const SHELLVERTEX_t& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

double SquaredDistance(const POINT3_t& a, const POINT3_t& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

bool CurveHasData(const NURBSCURVE_t* curve) {
  // A curve record counts as filled with either a curve of its own or a list of parts; the record
  // alone is not enough.
  return curve != nullptr && (curve->curve != nullptr || curve->parts != nullptr);
}

// A face about to be released lets its loops go, so that they are loops
// without face (and purged) rather than loops of a released face.
void FaceReleaseLoops(SHELLFACE_t* face) {
  RingForEachPtr<SHELLLOOP_t>(face->loops, [face](SHELLLOOP_t* loop) {
    // A loop that already names another face keeps it, even when this face still lists the loop.
    if (loop != nullptr && loop->face == face) loop->face = nullptr;
  });
}

void ReleaseFace(SHELLFACE_t* face) {
  // The loops must be let go first: once the face is freed, their face pointers would dangle and
  // ShellPurge would take them for loops in use.
  FaceReleaseLoops(face);
  ShellFaceFree(&face);
}

// Releases the edge with its curve after taking it out of the loop.
void ReleaseLoopEdge(SHELLEDGE_t* edge, SHELLLOOP_t* loop) {
  // The entries go while the edge is still alive, so the loop's list holds no pointer to freed
  // memory afterwards. The caller must have finished with any other pointer to this edge.
  RemoveEntries(edge, loop->edges);
  ShellEdgeUnlink(edge, loop);
  ShellEdgeFree(&edge, nullptr);
}

}  // namespace

// Turns a loop round by reversing each par-curve and then the order of the trims: A B C becomes C
// B A with each piece running backwards. Both steps are needed for the end of one piece to meet
// the start of the next. A failing curve stops the work before the rings are reversed.
int32_t ShellLoopReverse(SHELLLOOP_t* loop) {
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(loop->trims) == 0) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t status = 0;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    if (status < 0 || trim == nullptr || trim->parCurve == nullptr) return;
    status = NLIBCurveReverse(trim->parCurve);
    // The edge curve itself is left alone; the flag tells TrimPiece to run it the other way. It
    // flips only after the par-curve was reversed, which keeps the two directions in step.
    if (status == 0) trim->reverse3D = trim->reverse3D == 0 ? 1 : 0;
  });
  ERR_PASS(status);
  RingReverse(loop->trims);
  if (loop->edges != nullptr) RingReverse(loop->edges);
  return 0;
}

// ---- Checks and clean-up ----

int32_t ShellCheck(SHELL_t* shell) {
  if (shell == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const RING_t* const lists[] = {shell->surfaces, shell->parCurves, shell->edgeCurves, shell->trims,
                                 shell->edges,    shell->vertices,  shell->loops,      shell->faces};
  bool anyList = false;
  for (const RING_t* list : lists) anyList = anyList || list != nullptr;
  // A shell needs at least one list to exist, even an empty one; the face count is tested
  // separately below.
  if (!anyList) ERR_RETURN(ERR_NULL_OBJECT);
  // The face's shell pointer is set before the check, because ShellPurge later releases faces
  // whose shell is null. Refused faces let their loops go here, and the purge then collects those
  // loops. Without a surviving face the function fails before purging.
  ListFilter<SHELLFACE_t>(
      shell->faces,
      [shell](SHELLFACE_t* face) {
        face->shell = shell;
        return ShellFaceCheck(face) == 0;
      },
      ReleaseFace);
  if (RingCount(shell->faces) == 0) ERR_RETURN(ERR_NULL_OBJECT);
  ShellPurge(shell);
  return 0;
}

// A check that also repairs: bad loops are removed from the face on the way. A natural face may do
// without a loop list, but once it has a list, at least one loop in it must survive.
int32_t ShellFaceCheck(SHELLFACE_t* face) {
  if (face == nullptr || face->surface == nullptr || face->surface->surface == nullptr) return ERR_NULL_OBJECT;
  if (face->natural == 0 && face->loops == nullptr) return ERR_NULL_OBJECT;
  if (face->loops == nullptr) return 0;
  return ShellLoopListCheck(face->loops);
}

// Frees loops that fail and reports ERR_NULL_OBJECT when none is left, while a null list passes.
// Duplicates are looked for last, so the comparison sees loops whose bad edges and trims are
// already gone.
int32_t ShellLoopListCheck(RING_t* loops) {
  if (loops == nullptr) return 0;
  ListFilter<SHELLLOOP_t>(
      loops, [](SHELLLOOP_t* loop) { return ShellLoopCheck(loop) == 0; },
      [](SHELLLOOP_t* loop) { ShellLoopFree(&loop); });
  if (RingCount(loops) == 0) return ERR_NULL_OBJECT;
  ShellLoopListRemoveDuplicates(loops);
  return 0;
}

// Filters edges first, then trims, and fails as soon as either list is missing or runs empty. Only
// then are doubled edges removed, which relies on trims that have a par-curve with data.
int32_t ShellLoopCheck(SHELLLOOP_t* loop) {
  if (loop == nullptr || loop->edges == nullptr) return ERR_NULL_OBJECT;
  ListFilter<SHELLEDGE_t>(
      loop->edges, [loop](SHELLEDGE_t* edge) { return ShellEdgeCheck(loop, edge) == 0; },
      [loop](SHELLEDGE_t* edge) { ShellEdgeFree(&edge, loop); });
  if (RingCount(loop->edges) == 0 || loop->trims == nullptr) return ERR_NULL_OBJECT;
  ListFilter<SHELLTRIM_t>(
      loop->trims, [loop](SHELLTRIM_t* trim) { return ShellTrimCheck(loop, trim) == 0; },
      [loop](SHELLTRIM_t* trim) { ShellTrimFree(&trim, loop); });
  if (RingCount(loop->trims) == 0) return ERR_NULL_OBJECT;
  ShellLoopRemoveDoubledEdges(loop);
  return 0;
}

int32_t ShellEdgeCheck(const SHELLLOOP_t* /*loop*/, const SHELLEDGE_t* edge) {
  if (edge == nullptr || edge->startVertex == nullptr || edge->endVertex == nullptr || !CurveHasData(edge->curve)) {
    return ERR_NULL_OBJECT;
  }
  return 0;
}

int32_t ShellTrimCheck(const SHELLLOOP_t* /*loop*/, const SHELLTRIM_t* trim) {
  if (trim == nullptr || !CurveHasData(trim->parCurve)) return ERR_NULL_OBJECT;
  return 0;
}

// Works on the front of the trim ring: a trim to keep is rotated to the end, a degenerate one is
// removed with its edge, and two neighbours along equal edges are removed together, as a path out
// and straight back encloses nothing.
void ShellLoopRemoveDoubledEdges(SHELLLOOP_t* loop) {
  if (loop == nullptr || loop->trims == nullptr) return;
  for (int32_t pass = 0; pass < RingCount(loop->trims) && loop->trims->first != nullptr; ++pass) {
    RINGNODE_t* node = loop->trims->first;
    SHELLTRIM_t* trim = NodeItem<SHELLTRIM_t>(node);
    SHELLEDGE_t* edge = trim != nullptr ? trim->edge : nullptr;
    if (edge == nullptr) {
      // Looked at again on every pass otherwise: it goes to the end.
      RotateFirst(loop->trims);
      continue;
    }
    auto* nextNode = static_cast<RINGNODE_t*>(node->next);
    // In a ring of one node, next leads back to the node itself, which must not be compared with
    // itself as a pair.
    SHELLTRIM_t* next = nextNode != node ? NodeItem<SHELLTRIM_t>(nextNode) : nullptr;
    SHELLEDGE_t* nextEdge = next != nullptr ? next->edge : nullptr;
    // The trims besides this one. A pair goes only when at least 2 others exist, so 3 trims can
    // shrink to 1, but a loop made of just two trims along one edge keeps both.
    const int32_t remaining = RingCount(loop->trims) - 1;
    const bool degenerate = ShellEdgeIsDegenerate(edge) != 0;
    const bool doubled = !degenerate && nextEdge != nullptr && remaining >= 2 && ShellEdgeEqual(edge, nextEdge) != 0;
    if (!degenerate && !doubled) {
      RotateFirst(loop->trims);
      continue;
    }
    if (doubled) {
      RingReleaseNode(nextNode, loop->trims);
      ShellTrimFree(&next, loop);
      // Two trims may share one edge record. It is then released once, further down, since freeing
      // it here as well would free it twice.
      if (nextEdge != edge) ReleaseLoopEdge(nextEdge, loop);
    }
    RingReleaseNode(node, loop->trims);
    ShellTrimFree(&trim, loop);
    ReleaseLoopEdge(edge, loop);
  }
}

// Compares each loop with the later ones and drops those whose edges it already contains. Outer
// loops are never dropped, so the types should be set for this to tell them apart. A null entry
// ends the scan it is met in.
void ShellLoopListRemoveDuplicates(RING_t* loops) {
  if (loops == nullptr) return;
  for (int32_t i = 0;; ++i) {
    const RINGNODE_t* outerNode = RingGetNodeAt(loops, i);
    if (i < 0 || outerNode == nullptr) return;
    const SHELLLOOP_t* loop = NodeItem<SHELLLOOP_t>(outerNode);
    if (loop == nullptr) return;
    for (int32_t j = i + 1;;) {
      RINGNODE_t* node = RingGetNodeAt(loops, j);
      if (node == nullptr) break;
      SHELLLOOP_t* other = NodeItem<SHELLLOOP_t>(node);
      if (other == nullptr) break;
      if (other->type == LOOP_OUTER || ShellLoopContainsLoop(loop, other) == 0) {
        ++j;
        continue;
      }
      // The index j stays as it is: after the removal the next loop has moved into this position.
      // If loop 1 goes, the former loop 2 is examined as number 1.
      RingReleaseNode(node, loops);
      // The same record can be listed twice. Then just the second entry goes, because the first
      // still uses the record.
      if (other != loop) {
        // Its edges are the earlier loop's as well: only the list goes.
        RingFree(&other->edges);
        ShellLoopFree(&other);
      }
    }
  }
}

// Tests one direction only: whether the edges of other occur in loop, compared by pointer. With
// edges a b c in loop, other with a b gives 1 and other with a d gives 0. Degenerate edges and
// trims without edge are passed over, so a loop made only of those counts as contained.
int32_t ShellLoopContainsLoop(const SHELLLOOP_t* loop, const SHELLLOOP_t* other) {
  if (loop == nullptr || other == nullptr) return 0;
  if (loop == other || other->trims == nullptr) return 1;
  bool contained = true;
  RingForEachPtr<SHELLTRIM_t>(other->trims, [&](const SHELLTRIM_t* trim) {
    if (!contained || trim == nullptr || trim->edge == nullptr) return;
    if (ShellEdgeIsDegenerate(trim->edge) == 0 && RingFindPtr(trim->edge, loop->edges) == nullptr) contained = false;
  });
  return contained ? 1 : 0;
}

// Equal edges have the same ends, in either direction, and the same curve record. The ends are
// compared by pointer first and by position only when that fails, so separate vertices at one
// place still match.
int32_t ShellEdgeEqual(const SHELLEDGE_t* edge, const SHELLEDGE_t* other) {
  if (edge == nullptr || other == nullptr) return 0;
  if (edge == other) return 1;
  bool ends = (edge->startVertex == other->startVertex && edge->endVertex == other->endVertex) ||
              (edge->startVertex == other->endVertex && edge->endVertex == other->startVertex);
  if (!ends) {
    if (edge->startVertex == nullptr || edge->endVertex == nullptr || other->startVertex == nullptr ||
        other->endVertex == nullptr) {
      return 0;
    }
    const SHELLVERTEX_t &a0 = *edge->startVertex, &a1 = *edge->endVertex;
    const SHELLVERTEX_t &b0 = *other->startVertex, &b1 = *other->endVertex;
    ends = (SquaredDistance(a0, b0) < kCoincidentSquared && SquaredDistance(a1, b1) < kCoincidentSquared) ||
           (SquaredDistance(a0, b1) < kCoincidentSquared && SquaredDistance(a1, b0) < kCoincidentSquared);
  }
  // The curve decides between edges with common ends: two half circles joining the same two points
  // have different curves and remain different edges.
  return ends && edge->curve == other->curve ? 1 : 0;
}

// Tells whether the edge has shrunk to a point. Ends that coincide are not proof, since a closed
// edge has them too, so the curve is sampled. Where the curve cannot be judged the answer is 0,
// which keeps the edge from being removed.
int32_t ShellEdgeIsDegenerate(const SHELLEDGE_t* edge) {
  if (edge == nullptr || edge->startVertex == nullptr || edge->endVertex == nullptr) return 0;
  if (edge->startVertex != edge->endVertex &&
      SquaredDistance(*edge->startVertex, *edge->endVertex) > kCoincidentSquared) {
    return 0;
  }
  // With coinciding ends and no curve, nothing remains that could have length. A curve record that
  // holds only parts is not sampled and counts as proper.
  if (edge->curve == nullptr) return 1;
  if (edge->curve->curve == nullptr) return 0;
  double t0 = 0, t1 = 0;
  if (NLIBCurveGetRange(edge->curve, &t0, &t1) < 0) return 0;
  POINT3_t start{}, middle{}, end{};
  if (NLIBCurveEvaluate(edge->curve, t0, &start) < 0 || NLIBCurveEvaluate(edge->curve, (t0 + t1) / 2, &middle) < 0 ||
      NLIBCurveEvaluate(edge->curve, t1, &end) < 0) {
    return 0;
  }
  // The middle separates a point from a closed curve. On a circle of radius 1 the start and end
  // coincide, but the middle lies 2 away, a squared distance of 4, so the edge is proper.
  return SquaredDistance(start, end) < kCoincidentSquared && SquaredDistance(start, middle) < kCoincidentSquared ? 1
                                                                                                                 : 0;
}

// Returns 1 when all trims are degenerate or when the proper ones run along one and the same edge,
// as in a path out and back. A trim without edge is judged by whether its two vertices are the
// same record.
int32_t ShellLoopIsDegenerate(const SHELLLOOP_t* loop) {
  if (loop == nullptr || RingCount(loop->trims) == 0) return 0;
  int32_t degenerate = 0, proper = 0;
  const SHELLEDGE_t* first = nullptr;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](const SHELLTRIM_t* trim) {
    if (trim == nullptr) return;
    if (trim->edge == nullptr) {
      if (trim->startVertex == trim->endVertex) ++degenerate;
    } else if (ShellEdgeIsDegenerate(trim->edge) != 0) {
      ++degenerate;
    } else {
      ++proper;
      if (first == nullptr) first = trim->edge;
    }
  });
  if (degenerate == RingCount(loop->trims)) return 1;
  // A single proper edge may be a closed curve that bounds an area by itself, so at least two are
  // needed before the out-and-back test makes sense.
  if (proper < 2) return 0;
  bool alongOne = true;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](const SHELLTRIM_t* trim) {
    if (!alongOne || trim == nullptr || trim->edge == nullptr || trim->edge == first) return;
    if (ShellEdgeIsDegenerate(trim->edge) == 0 && ShellEdgeEqual(trim->edge, first) == 0) alongOne = false;
  });
  return alongOne ? 1 : 0;
}

// Goes from owner to owned: faces without shell, loops without face, trims without loop, edges
// without trims, vertices without edges. The order matters because releasing a face clears the
// face pointer of its loops, which the next step tests; in reverse order such leftovers would
// survive the call.
void ShellPurge(SHELL_t* shell) {
  if (shell == nullptr) return;
  ListFilter<SHELLFACE_t>(
      shell->faces, [](const SHELLFACE_t* face) { return face->shell != nullptr; }, ReleaseFace);
  // A loop without face reaches the shell through nothing: its edges and
  // trims leave the shell's lists here, before the loop releases them.
  ListFilter<SHELLLOOP_t>(
      shell->loops, [](const SHELLLOOP_t* loop) { return loop->face != nullptr; },
      [shell](SHELLLOOP_t* loop) {
        RingForEachPtr<SHELLEDGE_t>(loop->edges, [shell](SHELLEDGE_t* edge) { ShellEdgeUnlinkFromShell(edge, shell); });
        RingForEachPtr<SHELLTRIM_t>(loop->trims, [shell](SHELLTRIM_t* trim) { ShellTrimUnlinkFromShell(trim, shell); });
        ShellLoopFree(&loop);
      });
  ListFilter<SHELLTRIM_t>(
      shell->trims, [](const SHELLTRIM_t* trim) { return trim->loop != nullptr; },
      [shell](SHELLTRIM_t* trim) {
        ShellTrimUnlinkFromShell(trim, shell);
        ShellTrimFree(&trim, nullptr);
      });
  ListFilter<SHELLEDGE_t>(
      shell->edges, [](const SHELLEDGE_t* edge) { return RingCount(edge->trims) != 0; },
      [shell](SHELLEDGE_t* edge) {
        ShellEdgeUnlinkFromShell(edge, shell);
        ShellEdgeFree(&edge, nullptr);
      });
  // Unused vertices are only collected here. Freeing them at once would leave edges and trims with
  // dangling ends that could not be told from live ones.
  std::vector<SHELLVERTEX_t*> unused;
  ListFilter<SHELLVERTEX_t>(
      shell->vertices, [](const SHELLVERTEX_t* vertex) { return RingCount(vertex->edges) != 0; },
      [&unused](SHELLVERTEX_t* vertex) { unused.push_back(vertex); });
  if (unused.empty()) return;
  // No edge or trim may keep an end that is released.
  const std::unordered_set<const SHELLVERTEX_t*> released(unused.begin(), unused.end());
  // Takes edges and trims alike, as both have the two end pointers. The set keeps this to one pass
  // over each list, however many vertices go.
  auto clearEnds = [&released](auto* record) {
    if (record == nullptr) return;
    if (released.contains(record->startVertex)) record->startVertex = nullptr;
    if (released.contains(record->endVertex)) record->endVertex = nullptr;
  };
  RingForEachPtr<SHELLEDGE_t>(shell->edges, clearEnds);
  RingForEachPtr<SHELLTRIM_t>(shell->trims, clearEnds);
  for (SHELLVERTEX_t* vertex : unused) ShellVertexFree(&vertex);
}

// ---- Text dump ----

namespace {

// Gives the position that stands for a record in the dump. A missing reference and a record absent
// from the list both give -1.
int32_t IndexIn(const void* record, const RING_t* list) {
  return record != nullptr ? RingIndexOfPtr(record, list) : -1;
}

constexpr const char16_t* kSeparator = u"==========================================================\n";

// The five sample parameters: quarter steps from the start, never past the end.
bool SampleParameters(const NURBSCURVE_t* curve, double (&t)[5]) {
  double t0 = 0, t1 = 0;
  if (NLIBCurveGetRange(curve, &t0, &t1) < 0) return false;
  const double step = (t1 - t0) / 4;
  double value = t0;
  for (double& parameter : t) {
    parameter = value;
    // Repeated addition can round past the end, where evaluation may fail, so the value is capped.
    // A range from 0 to 2 gives 0, 0.5, 1, 1.5 and 2.
    value = std::min(value + step, t1);
  }
  return true;
}

void WritePoint(FILE* file, const POINT3_t& point) {
  (void)FileWPrintf(file, u"%0.6f,%0.6f,%0.6f\n", point.x, point.y, point.z);  // a short dump is still a dump
}

// Lifts the trim's curve into space: a sample's x and y are the surface parameters u and v. It
// needs the surface of the face that owns the loop, and writes nothing when that chain is broken.
// A sample that fails is left out, so fewer than five lines may appear.
void DumpParCurvePoints(FILE* file, const SHELLTRIM_t& trim) {
  if (trim.loop == nullptr || trim.loop->face == nullptr || trim.loop->face->surface == nullptr) return;
  double t[5];
  if (!SampleParameters(trim.parCurve, t)) return;
  for (double parameter : t) {
    POINT3_t uv{}, point{};
    if (NLIBCurveEvaluate(trim.parCurve, parameter, &uv) < 0) continue;
    if (NLIBSurfaceEvaluate(trim.loop->face->surface, uv.x, uv.y, &point) < 0) continue;
    WritePoint(file, point);
  }
}

void DumpCurvePoints(FILE* file, const NURBSCURVE_t* curve) {
  double t[5];
  if (curve == nullptr || !SampleParameters(curve, t)) return;
  for (double parameter : t) {
    POINT3_t point{};
    if (NLIBCurveEvaluate(curve, parameter, &point) == 0) WritePoint(file, point);
  }
}

// Writes one section per list, with references given as positions in the shell's own lists. The
// running number advances for null entries too, so the printed number of a record matches the
// positions used elsewhere.
void DumpShell(FILE* file, const SHELL_t& shell) {
  int32_t number = 0;
  (void)FileWPrintf(file, u"Num Vertices : %d\n", RingCount(shell.vertices));
  RingForEachPtr<const SHELLVERTEX_t>(shell.vertices, [&](const SHELLVERTEX_t* vertex) {
    (void)FileWPrintf(file, u"Vertex %d\n", number++);
    if (vertex != nullptr) (void)FileWPrintf(file, u"Position : %0.6f,%0.6f,%0.6f\n", vertex->x, vertex->y, vertex->z);
    (void)FileWPrintf(file, u"Incident Edges : \n\n");
  });
  (void)FileWPrintf(file, kSeparator);

  number = 0;
  (void)FileWPrintf(file, u"Num Edges : %d\n", RingCount(shell.edges));
  RingForEachPtr<const SHELLEDGE_t>(shell.edges, [&](const SHELLEDGE_t* edge) {
    (void)FileWPrintf(file, u"Edge %d\n", number++);
    if (edge != nullptr) {
      (void)FileWPrintf(file, u"Vertex 1 : %d\n", IndexIn(edge->startVertex, shell.vertices));
      (void)FileWPrintf(file, u"Vertex 2 : %d\n", IndexIn(edge->endVertex, shell.vertices));
      (void)FileWPrintf(file, u"Edge Curve : %d\n", IndexIn(edge->curve, shell.edgeCurves));
    }
    (void)FileWPrintf(file, u"Trims : \n\n");
  });
  (void)FileWPrintf(file, kSeparator);

  number = 0;
  (void)FileWPrintf(file, u"Num Trims : %d\n", RingCount(shell.trims));
  RingForEachPtr<const SHELLTRIM_t>(shell.trims, [&](const SHELLTRIM_t* trim) {
    (void)FileWPrintf(file, u"Trim %d\n", number++);
    if (trim == nullptr) return;
    (void)FileWPrintf(file, u"Vertex 1 : %d\n", IndexIn(trim->startVertex, shell.vertices));
    (void)FileWPrintf(file, u"Vertex 2 : %d\n", IndexIn(trim->endVertex, shell.vertices));
    (void)FileWPrintf(file, u"Counterpart Edge : %d\n", IndexIn(trim->edge, shell.edges));
    (void)FileWPrintf(file, u"Reverese 3D : %d\n", trim->reverse3D);
    if (trim->parCurve != nullptr) {
      (void)FileWPrintf(file, u"Par Curve : %d\n", IndexIn(trim->parCurve, shell.parCurves));
      DumpParCurvePoints(file, *trim);
    }
    (void)FileWPrintf(file, u"Parent Loop : %d\n\n", IndexIn(trim->loop, shell.loops));
  });
  (void)FileWPrintf(file, kSeparator);

  number = 0;
  (void)FileWPrintf(file, u"Num Loops : %d\n", RingCount(shell.loops));
  RingForEachPtr<const SHELLLOOP_t>(shell.loops, [&](const SHELLLOOP_t* loop) {
    (void)FileWPrintf(file, u"Loop %d\n", number++);
    if (loop == nullptr) return;
    const int32_t type = loop->type;
    (void)FileWPrintf(file, type == LOOP_OUTER   ? u"Outer Loop\n"
                            : type == LOOP_INNER ? u"Inner Loop\n"
                                                 : u"Unknown Loop Type\n");
    (void)FileWPrintf(file, u"Trims : ");
    RingForEachPtr<const SHELLTRIM_t>(
        loop->trims, [&](const SHELLTRIM_t* trim) { (void)FileWPrintf(file, u"%d ", IndexIn(trim, shell.trims)); });
    (void)FileWPrintf(file, u"\nEdges : ");
    RingForEachPtr<const SHELLEDGE_t>(
        loop->edges, [&](const SHELLEDGE_t* edge) { (void)FileWPrintf(file, u"%d ", IndexIn(edge, shell.edges)); });
    (void)FileWPrintf(file, u"\nParent Face : %d\n\n", IndexIn(loop->face, shell.faces));
  });
  (void)FileWPrintf(file, kSeparator);

  number = 0;
  (void)FileWPrintf(file, u"Num Faces : %d\n", RingCount(shell.faces));
  RingForEachPtr<const SHELLFACE_t>(shell.faces, [&](const SHELLFACE_t* face) {
    (void)FileWPrintf(file, u"Face %d\n", number++);
    if (face == nullptr) return;
    (void)FileWPrintf(file, u"Surface : %d\n", IndexIn(face->surface, shell.surfaces));
    (void)FileWPrintf(file, u"Natural : %d\n", face->natural);
    (void)FileWPrintf(file, u"Loops : ");
    RingForEachPtr<const SHELLLOOP_t>(
        face->loops, [&](const SHELLLOOP_t* loop) { (void)FileWPrintf(file, u"%d ", IndexIn(loop, shell.loops)); });
    (void)FileWPrintf(file, u"\n");
  });
  (void)FileWPrintf(file, u"\n");
  (void)FileWPrintf(file, kSeparator);

  number = 0;
  (void)FileWPrintf(file, u"Num Edge Curves : %d\n", RingCount(shell.edgeCurves));
  RingForEachPtr<const NURBSCURVE_t>(shell.edgeCurves, [&](const NURBSCURVE_t* curve) {
    (void)FileWPrintf(file, u"Edge Curve %d\n", number++);
    DumpCurvePoints(file, curve);
  });
  (void)FileWPrintf(file, u"\n");
  (void)FileWPrintf(file, kSeparator);

  (void)FileWPrintf(file, u"Num Par Curves : %d\n", RingCount(shell.parCurves));
  (void)FileWPrintf(file, u"\n");
  (void)FileWPrintf(file, kSeparator);
}

}  // namespace

// Replaces an existing file of that name. If it cannot be opened, the call ends silently.
void ShellDumpText(const SHELL_t* shell, const char16_t* fileName) {
  if (shell == nullptr || fileName == nullptr) return;
  FILE* file = UStrFOpen(fileName, u"w");
  if (file == nullptr) return;
  DumpShell(file, *shell);
  (void)std::fclose(file);  // a diagnostic: nothing to report to a caller
}

namespace {

// Hits of one ray at parameters this close count once.
constexpr double kSameHit = 1e-14;
// A direction and a normal this close to opposite mean an inward face.
constexpr double kOpposite = 5e-7;
// Loop traces whose ends lie this close are closed before nesting.
constexpr double kSnapLoop = 1e-6;

// One trim's piece: its par-curve, or its edge curve in trim direction.
int32_t TrimPiece(double tolerance, const SHELLTRIM_t* trim, bool fromParCurve, TRACE_t** piece) {
  if (fromParCurve) {
    ERR_PASS(NLIBCurveToTrace(tolerance, trim->parCurve, piece));
    return 0;
  }
  if (trim->edge == nullptr || trim->edge->curve == nullptr) return ERR_NULL_OBJECT;
  ERR_PASS(NLIBCurveToTrace(tolerance, trim->edge->curve, piece));
  // The edge curve keeps its own direction whatever trim uses it. Reversing the points makes the
  // piece start where the previous trim ended, as joining needs.
  if (trim->reverse3D != 0 && *piece != nullptr) RingReverse(*piece);
  return 0;
}

// Chains the pieces in trim order: the first becomes the trace and later ones are appended. The
// output is null on every failure, and also on success when no piece came out, so callers must
// test it. Trim entries must not be null; ShellLoopCheck drops such entries.
int32_t JoinedLoopTrace(double tolerance, const SHELLLOOP_t* loop, bool fromParCurves, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (loop == nullptr || trace == nullptr) return ERR_BAD_ARGUMENT;
  TracePtr joined;
  int32_t status = 0;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    if (status != 0) return;
    if (fromParCurves && trim->parCurve == nullptr) {
      status = ERR_NULL_OBJECT;
      return;
    }
    TracePtr piece;
    status = TrimPiece(tolerance, trim, fromParCurves, OwnedOut(piece));
    if (status != 0 || piece == nullptr) return;
    if (joined == nullptr) {
      joined = std::move(piece);
      return;
    }
    // The piece is handed over by raw pointer, as TraceAppend takes a pointer it can clear.
    // Whatever it leaves there is still owned here and is freed.
    TRACE_t* moved = piece.release();
    status = TraceAppend(&moved, OwnedOut(joined));
    if (moved != nullptr) RingFree(&moved);
  });
  // A trim lacking what the mode needs is an answer, not a fault.
  if (status == ERR_NULL_OBJECT) return status;
  ERR_PASS(status);
  *trace = joined.release();
  return 0;
}

// Removed triangles stay in the array and are told apart by their flags, so the index runs over
// all slots and only live ones reach visit.
template <class Visit>
void ForEachLiveTriangle(const MESH_t* mesh, Visit visit) {
  if (mesh == nullptr || mesh->triangles == nullptr) return;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& triangle = mesh->triangles[i];
    if (MeshIsLive(triangle.flags)) visit(triangle);
  }
}

}  // namespace

// One trim without par-curve makes the answer 0; a loop without trims gives 1.
int32_t ShellLoopHasParCurves(const SHELLLOOP_t* loop) {
  if (loop == nullptr) return 0;
  bool all = true;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    if (trim->parCurve == nullptr) all = false;
  });
  return all ? 1 : 0;
}

// The choice holds for the whole loop. Par-curves lie in the surface's parameter plane and edge
// curves in space, so mixing them would join unrelated coordinates: with one par-curve missing out
// of four, all four pieces come from the edges.
int32_t ShellLoopTrace(double tolerance, const SHELLLOOP_t* loop, TRACE_t** trace) {
  return JoinedLoopTrace(tolerance, loop, ShellLoopHasParCurves(loop) == 1, trace);
}

// Insists on par-curves and returns ERR_NULL_OBJECT when a trim lacks one, with no retreat to the
// edge curves.
int32_t ShellLoopParTrace(double tolerance, const SHELLLOOP_t* loop, TRACE_t** trace) {
  return JoinedLoopTrace(tolerance, loop, true, trace);
}

// Searches the map backwards, from trace to loop, by address alone. The map must therefore hold
// the very traces the nest carries; a copy with equal points is not found.
SHELLLOOP_t* ShellLoopTraceMapFind(const TRACE_t* trace, const ShellLoopTraceMap& association) {
  for (const auto& [loop, loopTrace] : association) {
    if (loopTrace == trace) return const_cast<SHELLLOOP_t*>(loop);
  }
  return nullptr;
}

// Marks the region's own loop as outer and its direct children as inner. Traces that belong to no
// loop in the map are passed over.
void ShellMarkRegionLoops(const TRACENEST_t* region, const ShellLoopTraceMap& association) {
  if (region == nullptr) return;
  if (SHELLLOOP_t* outer = ShellLoopTraceMapFind(region->trace, association)) outer->type = LOOP_OUTER;
  TraceListForEach(region->children, [&](TRACENEST_t* island) {
    if (SHELLLOOP_t* inner = ShellLoopTraceMapFind(island->trace, association)) inner->type = LOOP_INNER;
  });
}

// Decides which loops are outer and which are holes by nesting their traces. The map remembers
// which loop each trace came from, since the nest knows traces only. A lone loop is outer without
// any geometry being computed, and loops without a trace keep their type.
int32_t ShellFaceClassifyLoops(double tolerance, SHELLFACE_t* face) {
  if (face == nullptr) return ERR_BAD_ARGUMENT;
  if (face->loops == nullptr || RingCount(face->loops) == 0) return ERR_NULL_OBJECT;
  if (RingCount(face->loops) == 1) {
    NodeItem<SHELLLOOP_t>(face->loops->first)->type = LOOP_OUTER;
    return 0;
  }
  TraceListPtr traces;
  ShellLoopTraceMap association;
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    if (status != 0) return;
    TracePtr trace;
    status = ShellLoopTrace(tolerance, loop, OwnedOut(trace));
    if (status != 0 || trace == nullptr) return;
    TraceSnapClosed(kSnapLoop, trace.get());
    // The map only borrows the trace. It is entered while the pointer is still at hand, before
    // ownership moves to the list.
    association[loop] = trace.get();
    status = TraceListAppendTrace(trace.get(), OwnedOut(traces));
    // Ownership is given up only after the list has accepted the trace; after a failure the smart
    // pointer still frees it.
    if (status == 0) trace.release();
  });
  ERR_PASS(status);
  if (traces == nullptr) return 0;
  TRACENEST_t* forest = nullptr;
  ERR_PASS(TraceNestFromTraceList(traces.get(), &forest));
  // Releases the nest on every return below. It holds the address of forest, not its value,
  // because the next two calls may replace the pointer.
  struct NestRelease {
    TRACENEST_t** forest;
    ~NestRelease() { TraceNestListRelease(forest); }
  } release{&forest};
  ERR_PASS(TraceNestBuild(&forest));
  ERR_PASS(TraceNestToRegions(&forest));
  TraceListForEach(forest, [&](TRACENEST_t* region) { ShellMarkRegionLoops(region, association); });
  return 0;
}

// Makes outer loops run with orientation 1 and inner loops with -1. It reads the loop types, so
// ShellFaceClassifyLoops belongs before it.
int32_t ShellFaceOrientLoops(double tolerance, SHELLFACE_t* face) {
  if (face == nullptr) return ERR_BAD_ARGUMENT;
  if (face->loops == nullptr || RingCount(face->loops) == 0) return ERR_NULL_OBJECT;
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    // Orientation is judged in the parameter plane, so a loop that would yield a trace in space is
    // left as it is.
    if (status != 0 || ShellLoopHasParCurves(loop) != 1) return;
    TracePtr trace;
    status = ShellLoopTrace(tolerance, loop, OwnedOut(trace));
    if (status != 0 || trace == nullptr) return;
    int32_t orientation = 0;
    status = TraceGetOrientation(trace.get(), &orientation);
    if (status != 0) return;
    // An outer loop at -1 or an inner loop at 1 runs the wrong way. Any other result, including an
    // undecided 0, changes nothing.
    if ((loop->type == LOOP_OUTER && orientation == -1) || (loop->type == LOOP_INNER && orientation == 1)) {
      status = ShellLoopReverse(loop);
    }
  });
  ERR_PASS(status);
  return 0;
}

// Sends a ray from the triangle's centre along its normal and counts where it meets the shell. An
// even count means the normal already points out, an odd count that it points in. On a closed
// cube, an outward normal meets nothing, while an inward one meets the opposite side once and is
// turned. The direction is zero on failure.
int32_t ShellFaceOutwardDirection(const SHELLFACE_t* face, const MESHTRI_t* triangle, POINT3_t* direction) {
  if (direction != nullptr) *direction = POINT3_t{0, 0, 0};
  if (face == nullptr || triangle == nullptr || direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->shell == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MESHVERTEX_t* corners[MESH_TRI_VERTEX_SET_MAX] = {};
  int32_t count = 0;
  ERR_PASS(MeshTriangleGetVertexSet(triangle, corners, &count));
  if (count < 3) ERR_RETURN(ERR_DEGENERATE);
  POINT3_t origin{0, 0, 0};
  // Averages the first three corners: (0,0,0), (3,0,0) and (0,3,0) give (1,1,0), a point inside
  // the triangle rather than on an edge.
  for (int32_t k = 0; k < 3; ++k) origin = MathAdd(origin, POINT3_t{corners[k]->x, corners[k]->y, corners[k]->z});
  origin = MathScale(origin, 1.0 / 3.0);
  const POINT3_t normal = triangle->normal;
  std::vector<double> hits;
  int32_t status = 0;
  RingForEachPtr<SHELLFACE_t>(face->shell->faces, [&](SHELLFACE_t* other) {
    if (status != 0) return;
    // A face without mesh could hide a crossing and turn the parity round, so the whole question
    // fails.
    if (other->mesh == nullptr) {
      status = ERR_NULL_OBJECT;
      return;
    }
    ForEachLiveTriangle(other->mesh, [&](const MESHTRI_t& candidate) {
      // The ray starts on this triangle, which must not count as a crossing. It is recognised by
      // address, so the caller has to pass the triangle in the mesh, not a copy.
      if (status != 0 || &candidate == triangle) return;
      double t = 0.0;
      const int32_t hit = TriIntersectRay(&origin, &normal, &candidate, &t);
      if (hit < 0) {
        status = hit;
        return;
      }
      if (hit != 1) return;
      // A ray through the common edge of two triangles hits both at the same parameter. Counting
      // that crossing twice would make an odd count even.
      const bool counted = std::any_of(hits.begin(), hits.end(),
                                       [t](double seen) { return MathEqualTol(seen, t, kSameHit) != 0; });
      if (!counted) hits.push_back(t);
    });
  });
  ERR_PASS(status);
  *direction = hits.size() % 2 == 0 ? normal : MathScale(normal, -1.0);
  return 0;
}

// Tests each meshed face by its largest triangle and reverses the face when the outward direction
// opposes that triangle's normal. One triangle speaks for the whole face, so its triangles must
// agree in direction.
int32_t ShellOrientFacesOutward(SHELL_t* shell) {
  if (shell == nullptr) return ERR_BAD_ARGUMENT;
  int32_t status = 0;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (status != 0 || face->mesh == nullptr) return;
    MESHTRI_t* largest = nullptr;
    status = MeshFindLargestTriangle(face->mesh, &largest);
    if (status != 0 || largest == nullptr) return;
    POINT3_t direction{};
    status = ShellFaceOutwardDirection(face, largest, &direction);
    if (status != 0) return;
    (void)MathNormalize(&direction);
    (void)MathNormalize(&largest->normal);
    // Both vectors need unit length for this, and the triangle's stored normal is normalised in
    // place. Opposite vectors have the dot product -1, giving 0, so the face is reversed; equal
    // ones have 1, giving 2, and it stays.
    if (std::fabs(MathDot(direction, largest->normal) + 1.0) <= kOpposite) status = ShellFaceReverse(face);
  });
  ERR_PASS(status);
  return 0;
}

// Takes the largest of the distances reported for the face meshes. The result is set before the
// inputs are tested, so it is 0 for a null input as well as for a shell without meshes.
void ShellMeshDistanceFromLine(const SHELL_t* shell, const POINT3_t* point, const POINT3_t* direction,
                               double* distance) {
  if (distance == nullptr) return;
  *distance = 0.0;
  if (shell == nullptr || point == nullptr || direction == nullptr) return;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (face->mesh == nullptr) return;
    double meshDistance = 0.0;
    MeshGetMaxRayDistance(face->mesh, point, direction, &meshDistance);
    *distance = std::max(*distance, meshDistance);
  });
}

// Combines the faces' extents along the axis with their largest distance from it. Starting from
// the reversed limits lets the first mesh set both; if they come back with minimum above maximum,
// no mesh was measured.
void ShellMeshAxisExtent(const SHELL_t* shell, const POINT3_t* point, const POINT3_t* direction, double* distance,
                         double* minimum, double* maximum) {
  if (distance == nullptr || minimum == nullptr || maximum == nullptr) return;
  *distance = 0.0;
  *minimum = DBL_MAX;
  *maximum = -DBL_MAX;
  if (shell == nullptr || point == nullptr || direction == nullptr) return;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (face->mesh == nullptr) return;
    double meshDistance = 0.0, low = 0.0, high = 0.0;
    MeshGetAxisExtent(face->mesh, point, direction, &meshDistance, &low, &high);
    *distance = std::max(*distance, meshDistance);
    *minimum = std::min(*minimum, low);
    *maximum = std::max(*maximum, high);
  });
}

int32_t ShellFaceCount(const SHELL_t* shell) { return shell != nullptr ? RingCount(shell->faces) : 0; }
