/*
 * Makes deep copies of shells, faces, loops, edges and trims, and builds loops from curves or
 * point traces in the parameter plane. The single-record copies nest: a face copy calls the loop
 * copy, which calls the edge and trim copies, and every copied edge gets vertices of its own. The
 * shell copy works differently, making blank records first and then filling links by list
 * position, so what the source shares stays shared. The loop builders derive a 3D edge curve on
 * the surface, wrap it in an edge and pass matching edge and trim lists to ShellLoopCreate. Guard
 * types hold half-built pieces until another record takes them.
 */
#include "topoeditcopy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "mesh.h"
#include "nlibinterfacebuild.h"
#include "nlibinterfaceconvert.h"
#include "nlibutil.h"

namespace {

struct LooseLoopRelease {
  void operator()(SHELLLOOP_t* loop) const { ShellLooseLoopFree(&loop); }
};
using OwnedLoop = std::unique_ptr<SHELLLOOP_t, LooseLoopRelease>;

// The call takes no stack argument, unlike the NLIBCurveFree used in ShellCopy, so this deleter
// needs no state to release a curve on an early return.
struct CurveRelease {
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFreeOwnStack(curve); }
};
using OwnedCurve = std::unique_ptr<NURBSCURVE_t, CurveRelease>;

struct VertexRelease {
  // The free function wants the address of a pointer; the deleter's own parameter supplies it, so
  // whatever is written through that address reaches only this local copy.
  void operator()(SHELLVERTEX_t* vertex) const { ShellVertexFree(&vertex); }
};
using OwnedVertex = std::unique_ptr<SHELLVERTEX_t, VertexRelease>;

// An edge in no loop, with its vertices.
void FreeLooseEdge(SHELLEDGE_t* edge) {
  // Null is accepted because ShellLoopCopy and ShellLoopBuildEdges call this on their failure
  // paths, where the edge may never have been made.
  if (edge == nullptr) return;
  // The vertices are read before the edge is freed, since the edge record is the only place here
  // that names them.
  SHELLVERTEX_t* start = edge->startVertex;
  SHELLVERTEX_t* end = edge->endVertex;
  ShellEdgeFree(&edge, nullptr);
  ShellVertexFree(&start);
  // A closed edge from EdgeOnCurve names one vertex as both start and end. Without the comparison
  // that vertex would be freed twice.
  if (end != start) ShellVertexFree(&end);
}

struct EdgeRelease {
  void operator()(SHELLEDGE_t* edge) const { FreeLooseEdge(edge); }
};
using OwnedEdge = std::unique_ptr<SHELLEDGE_t, EdgeRelease>;

struct TrimRelease {
  void operator()(SHELLTRIM_t* trim) const { ShellTrimFree(&trim, nullptr); }
};
using OwnedTrim = std::unique_ptr<SHELLTRIM_t, TrimRelease>;

// Lists of loose edges and trims; released with their records unless handed over.
struct RecordLists {
  // To hand the lists over, copy both pointers out and set the fields to null before calling the
  // function that takes them; the destructor then has nothing left to release.
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  // Records go before the rings, because the rings hold the pointers through which the records are
  // found.
  ~RecordLists() {
    RingForEachPtr<SHELLEDGE_t>(edges, [](SHELLEDGE_t* edge) { FreeLooseEdge(edge); });
    RingForEachPtr<SHELLTRIM_t>(trims, [](SHELLTRIM_t* trim) { ShellTrimFree(&trim, nullptr); });
    RingFree(&edges);
    RingFree(&trims);
  }
};

// The ring's elements are pointers, so the address of the local item is passed and the pointer
// itself is the stored element. The ring is made at the first append: a list that never receives
// an item stays null. If the append fails, a ring made here remains in the caller's variable for
// the caller to release.
int32_t AppendPointer(const void* item, RING_t** list) {
  if (*list == nullptr) ERR_PASS(RingCreate(sizeof(void*), list));
  ERR_PASS(RingAppend(*list, &item));
  return 0;
}

double ChordTolerance() {
  double tolerance = 0.0;
  // A chord tolerance that cannot be read is replaced by NLib's loose tolerance, so the callers
  // get a value without an error path.
  if (MathGetTolerance(TOL_CHORD, &tolerance) != 0) tolerance = NLIBLooseTol();
  return tolerance;
}

// An edge over the edge curve (taken over) between vertices at its ends:
// one vertex for a closed curve when shareClosed, else two.
int32_t EdgeOnCurve(NURBSCURVE_t* edgeCurve, bool shareClosed, SHELLEDGE_t** edge) {
  // Ownership is taken on the first line, so each failure below also frees the curve. Callers must
  // not free it after a failed call.
  OwnedCurve curve(edgeCurve);
  POINT3_t start{}, end{};
  ERR_PASS(NLIBCurveGetEnds(curve.get(), &start, &end));
  SHELLVERTEX_t* made = nullptr;
  ERR_PASS(ShellVertexCreate(&start, nullptr, &made));
  OwnedVertex first(made);
  OwnedVertex second;
  // Only a result of exactly 1 counts as closed. With shareClosed a closed curve gets one vertex
  // used at both ends; ShellLoopFromParCurves passes false, so there the same curve gets two
  // vertices at the same place.
  const bool closed = shareClosed && U_iscurc(curve->curve) == 1;
  if (!closed) {
    ERR_PASS(ShellVertexCreate(&end, nullptr, &made));
    second.reset(made);
  }
  SHELLVERTEX_t* last = closed ? first.get() : second.get();
  // Ownership moves only on success: until the edge exists, the guards still release the curve and
  // the vertices. For a closed edge the second guard is empty and its release does nothing.
  ERR_PASS(ShellEdgeCreate(curve.get(), first.get(), last, edge));
  curve.release();
  first.release();
  second.release();
  return 0;
}

// The position of the pointer in the source list selects the record at the
// same position of the copy's list; null when it is not listed.
template <class T>
T* Mapped(const void* pointer, const RING_t* sourceList, const RING_t* copyList) {
  if (pointer == nullptr) return nullptr;
  // For example, a trim whose edge sits at index 2 of the source's edges is linked to the edge at
  // index 2 of the copy's edges. This holds only while both lists have the same length and order,
  // which AddBlankRecords sets up before any link is filled.
  const int32_t index = RingIndexOfPtr(pointer, sourceList);
  if (index < 0) return nullptr;
  void* slot = RingGetAt(copyList, index);
  return slot != nullptr ? *static_cast<T**>(slot) : nullptr;
}

// An addition of the copy's step 4: reported and skipped when it fails.
void Link(int32_t status) {
  // The status ends here: a link that cannot be added does not change the result of ShellCopy.
  if (status < 0) ErrorReport(status, __FILE__, __LINE__);
}

template <class T>
int32_t AddBlankRecords(int32_t count, RING_t** list) {
  for (int32_t i = 0; i < count; ++i) {
    // Zeroed memory means that all links start as null, so a record that is not filled yet holds
    // no stray pointers.
    auto* record = static_cast<T*>(AllocZeroed(1, sizeof(T)));
    if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    const int32_t added = AppendPointer(record, list);
    if (added != 0) {
      // This record is in no list yet, so nobody else would free it. The ones appended before it
      // stay in the list, which belongs to the target shell.
      AllocFree(record);
      ERR_RETURN(added);
    }
  }
  return 0;
}

struct ShellRelease {
  void operator()(SHELL_t* shell) const { ShellFree(&shell); }
};
using OwnedShell = std::unique_ptr<SHELL_t, ShellRelease>;

}  // namespace

void ShellLooseLoopFree(SHELLLOOP_t** loop) {
  if (loop == nullptr || *loop == nullptr) return;
  // Neighbouring edges may share vertices, so each distinct vertex is noted once. Edges v0-v1 and
  // v1-v0 name four ends but leave two entries, and two frees.
  std::vector<SHELLVERTEX_t*> vertices;
  auto note = [&](SHELLVERTEX_t* vertex) {
    if (vertex != nullptr && std::find(vertices.begin(), vertices.end(), vertex) == vertices.end()) {
      vertices.push_back(vertex);
    }
  };
  RingForEachPtr<SHELLEDGE_t>((*loop)->edges, [&](SHELLEDGE_t* edge) {
    note(edge->startVertex);
    note(edge->endVertex);
  });
  // The vertices are gathered above because this call releases the edges that name them;
  // afterwards the vector is the only way to reach them.
  ShellLoopFree(loop);
  for (SHELLVERTEX_t* vertex : vertices) ShellVertexFree(&vertex);
}

void ShellFaceCopyAttributes(const NLIBDISPLAYATTR_t* source, NLIBDISPLAYATTR_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  // The bytes are copied as they stand, so if a pointer were ever added to the attributes, both
  // faces would share what it points to.
  std::memcpy(destination, source, sizeof(NLIBDISPLAYATTR_t));
}

int32_t ShellTrimCopy(NLIBSTACK_t* stack, const SHELLTRIM_t* trim, SHELLTRIM_t** copy) {
  // The output is cleared before any check, so a caller may test or free it after every kind of
  // failure.
  if (copy != nullptr) *copy = nullptr;
  if (trim == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trim->parCurve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NURBSCURVE_t* curve = nullptr;
  ERR_PASS(NLIBCurveCopy(stack, trim->parCurve, &curve));
  OwnedCurve parCurve(curve);
  // The new trim holds the par-curve once this succeeds, hence the release of the guard right
  // after; on failure the guard still frees the curve.
  ERR_PASS(ShellTrimCreate(parCurve.get(), copy));
  parCurve.release();
  SHELLTRIM_t* made = *copy;
  // Only values are carried over. The links to edge, loop and vertices are left alone, as they
  // would point at the source's records. ShellCopy repeats this list of fields, so a new value
  // field has to be added in both places.
  made->word0 = trim->word0;
  made->reverse3D = trim->reverse3D;
  made->valueA = trim->valueA;
  made->valueB = trim->valueB;
  made->valueC = trim->valueC;
  made->valueD = trim->valueD;
  return 0;
}

int32_t ShellEdgeCopy(NLIBSTACK_t* stack, const SHELLEDGE_t* edge, SHELLEDGE_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (edge == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (edge->curve == nullptr || edge->startVertex == nullptr || edge->endVertex == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  NURBSCURVE_t* curve = nullptr;
  ERR_PASS(NLIBCurveCopy(stack, edge->curve, &curve));
  OwnedCurve edgeCurve(curve);
  SHELLVERTEX_t* made = nullptr;
  // Each end is copied separately, even when the source uses one vertex for both. Vertices shared
  // with neighbouring edges are likewise duplicated, so a copied edge can be freed together with
  // its vertices without regard to others.
  ERR_PASS(ShellVertexCopy(edge->startVertex, &made));
  OwnedVertex start(made);
  ERR_PASS(ShellVertexCopy(edge->endVertex, &made));
  OwnedVertex end(made);
  // The guards give up the curve and both vertices only after the edge has been made. The pairing
  // is not carried over, since the paired edge belongs to the source.
  ERR_PASS(ShellEdgeCreate(edgeCurve.get(), start.get(), end.get(), copy));
  edgeCurve.release();
  start.release();
  end.release();
  (*copy)->word0 = edge->word0;
  (*copy)->valueA = edge->valueA;
  (*copy)->valueB = edge->valueB;
  return 0;
}

int32_t ShellLoopCopy(NLIBSTACK_t* stack, const SHELLLOOP_t* loop, const NURBSSURFACE_t* surface,
                      SHELLLOOP_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (loop == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (loop->edges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // A null trim list passes this test and leads further down to a rebuild without par-curves,
  // which ShellLoopFromParCurves refuses with ERR_BAD_ARGUMENT.
  if (RingCount(loop->edges) == 0 || (loop->trims != nullptr && RingCount(loop->trims) == 0)) {
    ERR_RETURN(ERR_MISSING_RECORD);
  }
  RecordLists lists;
  int32_t status = 0;
  RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
    SHELLEDGE_t* made = nullptr;
    // The lambda returns nothing, so it cannot end the walk. After the first failure the status
    // turns the remaining visits into no-ops, whose null edge FreeLooseEdge ignores.
    if (status == 0) status = ShellEdgeCopy(stack, edge, &made);
    if (status == 0) status = AppendPointer(made, &lists.edges);
    if (status != 0) FreeLooseEdge(made);
  });
  ERR_PASS(status);
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    SHELLTRIM_t* made = nullptr;
    if (status == 0) status = ShellTrimCopy(stack, trim, &made);
    if (status == 0) status = AppendPointer(made, &lists.trims);
    // Here status is nonzero either because the copy failed, with made still null, or because the
    // append failed, when the trim is in no list and must be freed here.
    if (status != 0 && made != nullptr) ShellTrimFree(&made, nullptr);
  });
  ERR_PASS(status);
  SHELLLOOP_t* made = nullptr;
  // Equal counts are needed to pair edge and trim by position. Four edges with four trims are used
  // as copied; three edges with four trims are dropped, and four new edges are derived from the
  // par-curves.
  if (RingCount(lists.edges) == RingCount(lists.trims)) {
    RING_t* edges = lists.edges;
    RING_t* trims = lists.trims;
    lists.edges = lists.trims = nullptr;
    // ShellLoopCreate takes both lists over, also when it fails.
    ERR_PASS(ShellLoopCreate(edges, trims, &made));
  } else {
    // Counts that differ: the loop is rebuilt from the par-curves.
    std::vector<NURBSCURVE_t*> parCurves;
    RingForEachPtr<SHELLTRIM_t>(lists.trims, [&](SHELLTRIM_t* trim) { parCurves.push_back(trim->parCurve); });
    // The status is held back until the trim copies have been told which par-curves are gone.
    // Returning at once would let the destructor of lists release curves that the callee has
    // already taken or freed.
    const int32_t status = ShellLoopFromParCurves(stack, parCurves.empty() ? nullptr : parCurves.data(),
                                                  static_cast<int32_t>(parCurves.size()), surface, &made);
    // Par-curves taken by the new loop (their entries cleared) are no longer
    // the trim copies' to release.
    size_t k = 0;
    // The walk has the same order as the one that filled parCurves, so k pairs each trim with its
    // entry. If the rebuild stops at the third curve's edge curve, entries 0 and 1 are null and
    // those trims forget their curves, while the third still releases its own.
    RingForEachPtr<SHELLTRIM_t>(lists.trims, [&](SHELLTRIM_t* trim) {
      if (parCurves[k++] == nullptr) trim->parCurve = nullptr;
    });
    ERR_PASS(status);
  }
  // Both ways of building leave the type unset from the source's point of view, so it is carried
  // over here for either branch.
  made->type = loop->type;
  *copy = made;
  return 0;
}

int32_t ShellFaceCopy(NLIBSTACK_t* stack, const SHELLFACE_t* face, SHELLFACE_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (face == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->surface == nullptr || face->loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (RingCount(face->loops) == 0) ERR_RETURN(ERR_MISSING_RECORD);
  NURBSSURFACE_t* surface = nullptr;
  ERR_PASS(NLIBSurfaceCopy(stack, face->surface, &surface));
  // Guards the half-built face. Its loops go first, gathered into a vector so that the ring is not
  // walked while they are released, then the face record and last the surface it refers to.
  // Success sets both pointers to null.
  struct FaceRelease {
    NLIBSTACK_t* stack;
    NURBSSURFACE_t* surface;
    SHELLFACE_t* face = nullptr;
    ~FaceRelease() {
      if (face != nullptr) {
        std::vector<SHELLLOOP_t*> loops;
        RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) { loops.push_back(loop); });
        for (SHELLLOOP_t* loop : loops) ShellLooseLoopFree(&loop);
        ShellFaceFree(&face);
      }
      NLIBSurfaceFree(stack, surface);
    }
  } made{stack, surface};
  // The guard receives the face directly, so from here on a failure also releases whatever loops
  // have been appended to it.
  ERR_PASS(ShellFaceCreate(surface, &made.face));
  SHELLFACE_t* newFace = made.face;
  newFace->natural = face->natural;
  ShellFaceCopyAttributes(&face->attributes, &newFace->attributes);
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    if (status != 0) return;
    SHELLLOOP_t* loopCopy = nullptr;
    // The source's surface is passed, not the copy. It is read only when edges and trims differ in
    // number and edge curves must be derived, and both surfaces have the same shape.
    status = ShellLoopCopy(stack, loop, face->surface, &loopCopy);
    if (status != 0 || loopCopy == nullptr) return;
    loopCopy->face = newFace;
    // Appended directly: the natural flag stays as the source had it.
    status = AppendPointer(loopCopy, &newFace->loops);
    // A loop that could not be appended is not reachable from the new face, so the guard would
    // miss it.
    if (status != 0) ShellLooseLoopFree(&loopCopy);
  });
  ERR_PASS(status);
  if (face->mesh != nullptr) {
    ERR_PASS(MeshCopy(face->mesh, &newFace->mesh));
    // The mesh names the face it belongs to; the copy must name the new face, not the source.
    newFace->mesh->ownerFace = newFace;
  }
  *copy = newFace;
  // The caller now owns face and surface, so the guard is emptied before it goes out of scope.
  made.face = nullptr;
  made.surface = nullptr;
  return 0;
}

int32_t ShellCopy(const SHELL_t* shell, SHELL_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (shell == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t* stack = nullptr;
  ERR_PASS(NLIBStackCreate(&stack));
  OwnedShell made;
  {
    SHELL_t* created = nullptr;
    const int32_t status = ShellCreate(&created);
    // No shell holds the stack yet, so it is ended and its record freed by hand. Once the new
    // shell has it in its stack field, the shell's guard is responsible.
    if (status != 0) {
      NLIBStackEnd(stack);
      AllocFree(stack);
      ERR_RETURN(status);
    }
    created->stack = stack;
    made.reset(created);
  }
  SHELL_t* target = made.get();
  int32_t status = 0;
  // Geometry is copied before the records, because filling trims, edges and faces looks up their
  // curves and surfaces by position in these lists.
  RingForEachPtr<NURBSSURFACE_t>(shell->surfaces, [&](NURBSSURFACE_t* surface) {
    NURBSSURFACE_t* surfaceCopy = nullptr;
    if (status == 0) status = NLIBSurfaceCopy(stack, surface, &surfaceCopy);
    if (status == 0) status = AppendPointer(surfaceCopy, &target->surfaces);
    // After a failure this receives either the copy that could not be appended or null, for visits
    // that copied nothing.
    if (status != 0) NLIBSurfaceFree(stack, surfaceCopy);
  });
  // The lambda shares status with the surface walk, so a failure there or in the first curve list
  // turns the later walks into no-ops, and a single check after both calls is enough.
  auto copyCurves = [&](const RING_t* source, RING_t** destination) {
    RingForEachPtr<NURBSCURVE_t>(source, [&](NURBSCURVE_t* curve) {
      NURBSCURVE_t* curveCopy = nullptr;
      if (status == 0) status = NLIBCurveCopy(stack, curve, &curveCopy);
      if (status == 0) status = AppendPointer(curveCopy, destination);
      if (status != 0) NLIBCurveFree(stack, curveCopy);
    });
  };
  copyCurves(shell->parCurves, &target->parCurves);
  copyCurves(shell->edgeCurves, &target->edgeCurves);
  ERR_PASS(status);
  // All records are made before any is linked, since the links run both ways: trims name edges and
  // loops, while edges and loops list trims. A record can thus be linked to one that is filled
  // later.
  ERR_PASS(AddBlankRecords<SHELLTRIM_t>(RingCount(shell->trims), &target->trims));
  ERR_PASS(AddBlankRecords<SHELLEDGE_t>(RingCount(shell->edges), &target->edges));
  ERR_PASS(AddBlankRecords<SHELLVERTEX_t>(RingCount(shell->vertices), &target->vertices));
  ERR_PASS(AddBlankRecords<SHELLLOOP_t>(RingCount(shell->loops), &target->loops));
  ERR_PASS(AddBlankRecords<SHELLFACE_t>(RingCount(shell->faces), &target->faces));

  int32_t index = 0;
  RingForEachPtr<SHELLTRIM_t>(shell->trims, [&](SHELLTRIM_t* trim) {
    // index runs in step with the walk and must advance on every visit; one missed step would fill
    // all later records from the wrong source. The slot exists because the target list was given
    // the same count.
    SHELLTRIM_t* to = *static_cast<SHELLTRIM_t**>(RingGetAt(target->trims, index++));
    to->word0 = trim->word0;
    to->reverse3D = trim->reverse3D;
    to->valueA = trim->valueA;
    to->valueB = trim->valueB;
    to->valueC = trim->valueC;
    to->valueD = trim->valueD;
    to->edge = Mapped<SHELLEDGE_t>(trim->edge, shell->edges, target->edges);
    to->parCurve = Mapped<NURBSCURVE_t>(trim->parCurve, shell->parCurves, target->parCurves);
    to->startVertex = Mapped<SHELLVERTEX_t>(trim->startVertex, shell->vertices, target->vertices);
    to->endVertex = Mapped<SHELLVERTEX_t>(trim->endVertex, shell->vertices, target->vertices);
    to->loop = Mapped<SHELLLOOP_t>(trim->loop, shell->loops, target->loops);
  });
  index = 0;
  RingForEachPtr<SHELLEDGE_t>(shell->edges, [&](SHELLEDGE_t* edge) {
    SHELLEDGE_t* to = *static_cast<SHELLEDGE_t**>(RingGetAt(target->edges, index++));
    to->word0 = edge->word0;
    to->valueA = edge->valueA;
    to->valueB = edge->valueB;
    to->curve = Mapped<NURBSCURVE_t>(edge->curve, shell->edgeCurves, target->edgeCurves);
    to->startVertex = Mapped<SHELLVERTEX_t>(edge->startVertex, shell->vertices, target->vertices);
    to->endVertex = Mapped<SHELLVERTEX_t>(edge->endVertex, shell->vertices, target->vertices);
    // The partner may come later in the list: edge 0 paired with edge 5 gets its link now,
    // although edge 5 is still blank.
    to->pairedEdge = Mapped<SHELLEDGE_t>(edge->pairedEdge, shell->edges, target->edges);
    // Lists are rebuilt through the Add functions, in the source's order, whereas single links
    // above are plain assignments. A trim outside the shell's list maps to null and is left out.
    RingForEachPtr<SHELLTRIM_t>(edge->trims, [&](SHELLTRIM_t* trim) {
      SHELLTRIM_t* mapped = Mapped<SHELLTRIM_t>(trim, shell->trims, target->trims);
      if (mapped != nullptr) Link(ShellEdgeAddTrim(mapped, to));
    });
  });
  index = 0;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* vertex) {
    SHELLVERTEX_t* to = *static_cast<SHELLVERTEX_t**>(RingGetAt(target->vertices, index++));
    to->x = vertex->x;
    to->y = vertex->y;
    to->z = vertex->z;
    // The vertex's edges are added here and not in the edge walk, so the order in which the source
    // vertex lists them is kept.
    RingForEachPtr<SHELLEDGE_t>(vertex->edges, [&](SHELLEDGE_t* edge) {
      SHELLEDGE_t* mapped = Mapped<SHELLEDGE_t>(edge, shell->edges, target->edges);
      if (mapped != nullptr) Link(ShellVertexAddEdge(mapped, to));
    });
  });
  index = 0;
  RingForEachPtr<SHELLLOOP_t>(shell->loops, [&](SHELLLOOP_t* loop) {
    SHELLLOOP_t* to = *static_cast<SHELLLOOP_t**>(RingGetAt(target->loops, index++));
    to->type = loop->type;
    // Trims and edges are added in separate walks, so their counts need not match as they must in
    // ShellLoopCopy.
    RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
      SHELLTRIM_t* mapped = Mapped<SHELLTRIM_t>(trim, shell->trims, target->trims);
      if (mapped != nullptr) Link(ShellLoopAddTrim(mapped, to));
    });
    RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
      SHELLEDGE_t* mapped = Mapped<SHELLEDGE_t>(edge, shell->edges, target->edges);
      if (mapped != nullptr) Link(ShellLoopAddEdge(mapped, to));
    });
    to->face = Mapped<SHELLFACE_t>(loop->face, shell->faces, target->faces);
  });
  index = 0;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    SHELLFACE_t* to = *static_cast<SHELLFACE_t**>(RingGetAt(target->faces, index++));
    to->shell = target;
    to->natural = face->natural;
    ShellFaceCopyAttributes(&face->attributes, &to->attributes);
    // A mesh that cannot be copied is dropped and the face goes without one, whereas ShellFaceCopy
    // fails as a whole.
    if (face->mesh != nullptr && MeshCopy(face->mesh, &to->mesh) != 0) to->mesh = nullptr;
    to->surface = Mapped<NURBSSURFACE_t>(face->surface, shell->surfaces, target->surfaces);
    RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
      SHELLLOOP_t* mapped = Mapped<SHELLLOOP_t>(loop, shell->loops, target->loops);
      // This comes after natural was copied, so the change that adding a loop makes to the flag is
      // the one that remains.
      if (mapped != nullptr) Link(ShellFaceAddLoop(mapped, to));
    });
  });
  target->stamp = 0;
  *copy = made.release();
  return 0;
}

int32_t ShellLoopFromParCurve(NLIBSTACK_t* stack, NURBSCURVE_t* parCurve, const NURBSSURFACE_t* surface,
                              SHELLLOOP_t** loop) {
  if (loop != nullptr) *loop = nullptr;
  if (parCurve == nullptr || parCurve->curve == nullptr || surface == nullptr || surface->surface == nullptr ||
      loop == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The par-curve is owned from here on, after the argument check; from this line every failure
  // releases it.
  OwnedCurve ownedParCurve(parCurve);
  NURBSCURVE_t* edgeCurve = nullptr;
  ERR_PASS(NLIBEdgeCurveFromTrim(ChordTolerance(), surface, parCurve, stack, &edgeCurve));
  SHELLTRIM_t* trim = nullptr;
  {
    const int32_t status = ShellTrimCreate(parCurve, &trim);
    if (status != 0) {
      // The edge curve has no guard at this point, so it is freed by hand when the trim cannot be
      // made. EdgeOnCurve takes it over below, in success and failure alike.
      NLIBCurveFreeOwnStack(edgeCurve);
      ERR_RETURN(status);
    }
  }
  ownedParCurve.release();
  OwnedTrim ownedTrim(trim);
  SHELLEDGE_t* edge = nullptr;
  ERR_PASS(EdgeOnCurve(edgeCurve, true, &edge));
  OwnedEdge ownedEdge(edge);
  RecordLists lists;
  // The guard lets go only after the list holds the pointer, so at each moment exactly one owner
  // would free the record.
  ERR_PASS(AppendPointer(ownedEdge.get(), &lists.edges));
  ownedEdge.release();
  ERR_PASS(AppendPointer(ownedTrim.get(), &lists.trims));
  ownedTrim.release();
  RING_t* edges = lists.edges;
  RING_t* trims = lists.trims;
  lists.edges = lists.trims = nullptr;
  ERR_PASS(ShellLoopCreate(edges, trims, loop));
  return 0;
}

int32_t ShellLoopFromParCurves(NLIBSTACK_t* stack, NURBSCURVE_t** parCurves, int32_t count,
                               const NURBSSURFACE_t* surface, SHELLLOOP_t** loop) {
  if (loop != nullptr) *loop = nullptr;
  if (parCurves == nullptr || count <= 0 || surface == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RecordLists lists;
  // Read once, so all edge curves of the loop are derived with the same tolerance.
  const double chord = ChordTolerance();
  for (int32_t i = 0; i < count; ++i) {
    NURBSCURVE_t* edgeCurve = nullptr;
    ERR_PASS(NLIBEdgeCurveFromTrim(chord, surface, parCurves[i], stack, &edgeCurve));
    SHELLTRIM_t* trim = nullptr;
    {
      const int32_t status = ShellTrimCreate(parCurves[i], &trim);
      if (status != 0) {
        NLIBCurveFreeOwnStack(edgeCurve);
        ERR_RETURN(status);
      }
    }
    // The cleared entry tells the caller that the curve is no longer its own. It must happen
    // before the next step that can fail, because the trim's guard then frees the curve.
    parCurves[i] = nullptr;
    OwnedTrim ownedTrim(trim);
    SHELLEDGE_t* edge = nullptr;
    // Sharing is off, so every edge has two vertices: three par-curves give three trims, three
    // edges and six vertices.
    ERR_PASS(EdgeOnCurve(edgeCurve, false, &edge));
    OwnedEdge ownedEdge(edge);
    ERR_PASS(AppendPointer(ownedEdge.get(), &lists.edges));
    ownedEdge.release();
    ERR_PASS(AppendPointer(ownedTrim.get(), &lists.trims));
    ownedTrim.release();
  }
  RING_t* edges = lists.edges;
  RING_t* trims = lists.trims;
  lists.edges = lists.trims = nullptr;
  ERR_PASS(ShellLoopCreate(edges, trims, loop));
  return 0;
}

int32_t ShellLoopFromTrace(const TRACE_t* trace, const NURBSSURFACE_t* surface, SHELLLOOP_t** loop) {
  if (loop != nullptr) *loop = nullptr;
  if (trace == nullptr || surface == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The default stack: the curves' usual frees release their storage.
  NLIBSTACK_t* stack = NLIBStackDefault();
  // Goes from points to a native curve and then to its wrapper. When the wrapper cannot be made,
  // nothing owns the native curve, so it is released here.
  auto wrap = [stack](const TRACE_t* points, NURBSCURVE_t** curve) {
    NCURVE* native = nullptr;
    ERR_PASS(NLIBCurveFromTrace(points, stack, &native));
    const int32_t status = NLIBCurveCreate(native, stack, curve);
    if (status != 0) {
      U_kilcur(native, stack);
      ERR_RETURN(status);
    }
    return 0;
  };
  NURBSCURVE_t* made = nullptr;
  ERR_PASS(wrap(trace, &made));
  OwnedCurve parCurve(made);
  SHELLTRIM_t* trim = nullptr;
  ERR_PASS(ShellTrimCreate(parCurve.get(), &trim));
  parCurve.release();
  OwnedTrim ownedTrim(trim);
  TracePtr spacePoints;
  // The mapping to space overwrites points in place, so it works on a copy. The caller's trace
  // keeps its (u, v) values, from which the par-curve was already made.
  ERR_PASS(RingCopy(trace, OwnedOut(spacePoints)));
  ERR_PASS(NLIBParamTraceToSpace(surface, spacePoints.get()));
  ERR_PASS(wrap(spacePoints.get(), &made));
  SHELLEDGE_t* edge = nullptr;
  // A trace that ends where it starts in space gives a closed edge curve, and so an edge with a
  // single vertex.
  ERR_PASS(EdgeOnCurve(made, true, &edge));
  OwnedEdge ownedEdge(edge);
  RecordLists lists;
  ERR_PASS(AppendPointer(ownedEdge.get(), &lists.edges));
  ownedEdge.release();
  ERR_PASS(AppendPointer(ownedTrim.get(), &lists.trims));
  ownedTrim.release();
  RING_t* edges = lists.edges;
  RING_t* trims = lists.trims;
  lists.edges = lists.trims = nullptr;
  ERR_PASS(ShellLoopCreate(edges, trims, loop));
  return 0;
}

int32_t ShellLoopsFromTraceList(const TRACELISTNODE_t* list, const SHELLFACE_t* face, RING_t** loops) {
  if (loops != nullptr) *loops = nullptr;
  if (list == nullptr || face == nullptr || loops == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* made = nullptr;
  const int32_t status = TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    // Nodes without a trace are skipped, so there can be fewer loops than nodes. If no node has a
    // trace, the result is 0 and the loop ring stays null.
    if (node->trace == nullptr) return 0;
    SHELLLOOP_t* loop = nullptr;
    int32_t result = ShellLoopFromTrace(node->trace, face->surface, &loop);
    if (result == 0) result = AppendPointer(loop, &made);
    // The loop is either null, when building failed, or complete but in no ring; in the second
    // case this is the only place that can free it.
    if (result != 0) ShellLooseLoopFree(&loop);
    return result;
  });
  if (status != 0) {
    // The loops made for earlier nodes go first, then the ring that named them.
    RingForEachPtr<SHELLLOOP_t>(made, [](SHELLLOOP_t* loop) { ShellLooseLoopFree(&loop); });
    RingFree(&made);
    ERR_RETURN(status);
  }
  *loops = made;
  return 0;
}

int32_t ShellLoopBuildEdges(const SHELLFACE_t* face, NLIBSTACK_t* stack, SHELLLOOP_t* loop) {
  if (face == nullptr || loop == nullptr || face->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The former list goes; the edges it names stay with whoever holds them.
  RingFree(&loop->edges);
  // The ring is made even if no trim follows, so on success the loop has an edge list, possibly an
  // empty one.
  ERR_PASS(RingCreate(sizeof(SHELLEDGE_t*), &loop->edges));
  const double chord = ChordTolerance();
  int32_t status = 0;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    // Trims without a par-curve get no edge, so positions may shift: of three trims with the
    // middle one bare, the third trim's edge is at index 1.
    if (status != 0 || trim->parCurve == nullptr) return;
    NURBSCURVE_t* edgeCurve = nullptr;
    status = NLIBEdgeCurveFromTrim(chord, face->surface, trim->parCurve, stack, &edgeCurve);
    SHELLEDGE_t* edge = nullptr;
    if (status == 0) status = EdgeOnCurve(edgeCurve, true, &edge);
    if (status == 0) status = RingAppend(loop->edges, &edge);
    // Only an edge that failed to enter the loop's list is freed here; for a failed derivation it
    // is null.
    if (status != 0) FreeLooseEdge(edge);
  });
  ERR_PASS(status);
  return 0;
}
