/*
 * Implements a C interface for machining simulation on top of grid stocks, volume stocks and swept
 * tools. Handles are pointers to LiObject types entered in one process-wide registry, and entry
 * points look a handle up there before using it. A primitive is created first; adding it to a
 * session turns a solid into a height grid or a voxel volume, with a resolution taken from the
 * controls in force at that moment. A tool is then placed and moved, and the move cuts stocks and
 * records clashes, which are read back as a list. Slices, split pieces and saved environments work
 * on the same stocks.
 */
#include "machineworks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gridstock.h"
#include "simmesh.h"
#include "simstream.h"
#include "simtool.h"
#include "volumestock.h"

// The tag behind the cast in As: a tag must stand for one class only, or the cast would give a
// pointer of the wrong type. The reverse is allowed, as Style serves both LineStyle and
// SolidStyle.
enum class Kind { Session, Primitive, SessionPrim, Material, LineStyle, SolidStyle, Profile, File, ClashList, Clash,
                  Comparison, Environment, Lathe, PrimList, Body, Face, Loop, LoopEdge, Vertex, Query,
                  SelfIntersections, ProfileEdge };

// Common base of the handle objects. The virtual destructor is needed because Forget and BrBody
// delete through this type.
struct LiObject {
  explicit LiObject(Kind k) : kind(k) {}
  virtual ~LiObject() = default;
  Kind kind;
};

namespace {

// Every live handle: a handle not found here (null, freed or foreign) is refused.
std::unordered_map<const LiObject*, Kind>& Live() {
  // A local static is built on first use, so no other static's initialisation order matters. The
  // map has no lock of its own; calls from several threads must be kept apart by the caller.
  static std::unordered_map<const LiObject*, Kind> live;
  return live;
}

// Enters a new object under its own kind and hands it back with its full type. The object stays
// alive until Forget, or until an owner such as a body deletes it.
template <class T>
T* Make(T* object) {
  Live()[object] = object->kind;
  return object;
}

// Looks the pointer up by value and never reads through it before it is found, so a freed or
// foreign pointer is refused without touching its memory. A live handle of another kind also gives
// null.
template <class T>
T* As(LiHandle handle, Kind kind) {
  const auto found = Live().find(handle);
  if (handle == nullptr || found == Live().end() || found->second != kind) return nullptr;
  return static_cast<T*>(handle);
}

// The entry goes before the delete, so a handle is already refused while its destructor runs.
// Destructors that own other handles (profiles, bodies, primitives) remove those entries
// themselves.
void Forget(LiObject* object) {
  Live().erase(object);
  delete object;
}

// For objects made by BrBody::Add, which stores them in the body but doesn't enter them in the
// registry.
void Register(LiObject* object) { Live()[object] = object->kind; }

// Used where the handles are fine but the operation or its data is refused.
constexpr LiStatus kFailed = -1;
// Used for a null, dead or wrong-kind handle; many entry points also return it for a null or
// non-finite argument, so it doesn't by itself prove that the handle is bad.
constexpr LiStatus kBadHandle = -2;

// A store of values by number. Set replaces an earlier value without checking its type; Get on a
// number never set fails instead of giving a default, and leaves the output untouched.
struct Properties {
  std::map<int32_t, LiValue> values;
  LiStatus Set(int32_t id, const LiValue* value) {
    if (value == nullptr) return kFailed;
    values[id] = *value;
    return 0;
  }
  LiStatus Get(int32_t id, LiValue* value) const {
    if (value == nullptr) return kFailed;
    const auto found = values.find(id);
    if (found == values.end()) return kFailed;
    *value = found->second;
    return 0;
  }
};

struct Material : LiObject {
  Material() : LiObject(Kind::Material) {}
  double rgb[3] = {0, 0, 0};
  Properties properties;
};
// One class for two kinds of handle: only the tag given at construction keeps a line style from
// being accepted as a solid style.
struct Style : LiObject {
  explicit Style(Kind k) : LiObject(k) {}
  Properties properties;
};
// An edge of a profile's loop from one point to the next (the last leads
// back to the first); its vertices are (first, second, 0).
struct ProfileEdge : LiObject {
  ProfileEdge() : LiObject(Kind::ProfileEdge) {}
  double start[3] = {0, 0, 0};
  double finish[3] = {0, 0, 0};
  // Not owned: the profile's edge vector owns the whole ring.
  ProfileEdge* next = nullptr;
};
// An outline as a chain of points, read as (radius, height) where a solid is revolved from it or
// measured into it. The edges are only a view of the points, built by LiProfileGetFirstEdge and
// dropped with the profile.
struct Profile : LiObject {
  Profile() : LiObject(Kind::Profile) {}
  ~Profile() override { DropEdges(); }
  std::vector<SimVec2> points;
  std::vector<ProfileEdge*> edges;  // made on demand, owned
  void DropEdges();
};
// Has no destructor that closes the stream, because it may belong to the caller: LiFileClose
// closes it, LiFileRelease only flushes it.
struct File : LiObject {
  File() : LiObject(Kind::File) {}
  FILE* file = nullptr;
};

// Boundary records of a slice: a body of faces, each with loops of cyclic
// edges from vertex to vertex. The body owns them all.
struct BrVertex : LiObject {
  BrVertex() : LiObject(Kind::Vertex) {}
  SimVec3 position{};
  // The caller's own slot: stored and returned, never followed here.
  void* pointer = nullptr;
};
// Holds only its start; the end of an edge is the start of the next one, which works because the
// ring is closed.
struct BrLoopEdge : LiObject {
  BrLoopEdge() : LiObject(Kind::LoopEdge) {}
  BrVertex* start = nullptr;
  BrLoopEdge* next = nullptr;
};
struct BrLoop : LiObject {
  BrLoop() : LiObject(Kind::Loop) {}
  BrLoopEdge* first = nullptr;
  BrLoop* next = nullptr;
};
struct BrFace : LiObject {
  BrFace() : LiObject(Kind::Face) {}
  BrLoop* first = nullptr;
  BrFace* next = nullptr;
  // Unit normal and offset, so that n . p + plane[3] is 0 for a point p on the face. Stays all
  // zero on a face that gathers triangles from no single plane.
  double plane[4] = {0, 0, 0, 0};
  // 0 for a face lying on the original solid's surface, 1 for one made by cutting or slicing.
  int32_t cutNumber = 0;
};
// Owns its faces, loops, edges and vertices through one vector; the links between them are plain
// pointers. Destroying the body ends all these handles together.
struct BrBody : LiObject {
  BrBody() : LiObject(Kind::Body) {}
  ~BrBody() override;
  std::vector<LiObject*> owned;
  BrFace* first = nullptr;
  template <class T>
  T* Add() {
    // Only creates and stores; the caller must still Register the object or its handle will be
    // refused.
    T* object = new T;
    owned.push_back(object);
    return object;
  }
};

// What a primitive was made as. IsSolid groups the values that can become stocks, fixtures or
// designs; Solid marks a copy taken by LiPrimitiveSolidExtract or a piece of a split stock.
enum class Body { None, Slice, Box, Triangles, Sampled, Tool, Holder, Insert, TurningHolder, Solid };

struct Session;
struct SessionPrim;
struct Primitive;

// A list of plain pointers: destroying it leaves the primitives alone, and a primitive destroyed
// earlier stays in it as a dead handle.
struct PrimList : LiObject {
  PrimList() : LiObject(Kind::PrimList) {}
  std::vector<Primitive*> prims;
};

// One shape, be it a solid, a tool, a holder or a slice; which fields count depends on body. It
// may be placed in several sessions, each placement being a SessionPrim, and all of them see the
// same grid or volume, so a cut made through one shows in the others.
struct Primitive : LiObject {
  Primitive() : LiObject(Kind::Primitive) {}
  Body body = Body::None;
  // 2 makes a solid a fixture and 3 a design; any other value counts as stock. Only value 1 is
  // turned into a height grid in a type-2 session.
  int32_t solidKind = 0;
  SimMesh mesh;      // box and triangle solids as made
  // Closes a triangle solid to further faces. A sampled solid never gets it, which
  // LiSessionAddPrim allows for.
  bool ended = false;
  // Low and high bound per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5.
  float ranges[6] = {0, 0, 0, 0, 0, 0};
  SimTool tool;      // tools, holders and inserts
  // The solid once a session holds it: one of these.
  std::unique_ptr<GridStock> grid;
  std::unique_ptr<VolumeStock> volume;
  // The solid a restore replaced, kept for its memory: the next restore
  // refills it rather than allocating a whole stock again (BM_SnapshotRestore).
  std::unique_ptr<GridStock> spareGrid;
  std::unique_ptr<VolumeStock> spareVolume;
  // Not owned and not cleared when the material is destroyed, so it must be checked against the
  // registry before it is given out.
  Material* material = nullptr;
  Properties visual;
  std::vector<SessionPrim*> sessionPrims;
  BrBody* body_ = nullptr;  // a slice's section or a piece's faces, owned
  bool piece = false;       // a piece of a split stock: gone with its place in the session
  SessionPrim* whole = nullptr;  // the split stock a piece came from
  ~Primitive() override;
};

// A primitive's place in one session, with what belongs to the place and not to the shape:
// position, interaction rules, holder, tolerance and split state.
struct SessionPrim : LiObject {
  SessionPrim() : LiObject(Kind::SessionPrim) {}
  Session* session = nullptr;
  Primitive* primitive = nullptr;
  Properties properties;
  std::map<int32_t, int32_t> interact;  // other class -> action
  bool enabled = true;
  bool selected = false;
  // Tip position and unit axis, for tools; Move reads it as the start of the next sweep.
  SimFrame frame{{0, 0, 0}, {0, 0, 1}};
  double firstAxis[3] = {1, 0, 0};
  double secondAxis[3] = {0, 0, 1};
  // Not owned. DetachSessionPrim clears it when the holder leaves the session.
  SessionPrim* holder = nullptr;
  LiLathe lathe = nullptr;
  double tolerance = 0;
  // While split: the pieces' list and primitives (a piece removed from the
  // session is no longer live).
  PrimList* parts = nullptr;
  std::vector<Primitive*> pieces;  // those still there
};

// One contact: first is the moving tool or holder, second the solid it touched. The chain through
// next ends in null.
struct Clash : LiObject {
  Clash() : LiObject(Kind::Clash) {}
  SessionPrim* first = nullptr;
  SessionPrim* second = nullptr;
  Clash* next = nullptr;
};
struct ClashList : LiObject {
  ClashList() : LiObject(Kind::ClashList) {}
  std::vector<Clash*> clashes;
};

// Type 1 cuts volumes, type 2 cuts height grids and type 7 carries the solid operations. It
// doesn't own its primitives, apart from slices and split pieces, which go when they are removed
// from it.
struct Session : LiObject {
  Session() : LiObject(Kind::Session) {}
  int32_t type = 1;
  std::vector<SessionPrim*> prims;
  Properties properties;
  std::vector<std::pair<SessionPrim*, SessionPrim*>> clashes;  // of the last cut
};

struct Lathe : LiObject {
  Lathe() : LiObject(Kind::Lathe) {}
  Session* session = nullptr;
  std::vector<SessionPrim*> solids;
  double origin[3] = {0, 0, 0}, axis[3] = {1, 0, 0}, radial[3] = {0, 0, 1};
  bool started = false;
  int32_t orientation = 0;
};

// Holds one material more than it has thresholds, as n limits separate n + 1 bands.
struct Comparison : LiObject {
  Comparison() : LiObject(Kind::Comparison) {}
  std::vector<double> thresholds;
  std::vector<Material*> materials;
};

// A saved session state in memory. The bytes are a complete stream, head included, and can be
// restored only into the session they came from.
struct Environment : LiObject {
  Environment() : LiObject(Kind::Environment) {}
  Session* session = nullptr;
  std::string bytes;
};

// Carries nothing. It serves as the token of a body query and as an empty list of
// self-intersections.
struct Query : LiObject {
  Query() : LiObject(Kind::Query) {}
};

BrBody::~BrBody() {
  // The records are erased one by one since Forget on the body removes only the body's own entry.
  for (LiObject* object : owned) {
    Live().erase(object);
    delete object;
  }
}

void Profile::DropEdges() {
  // Goes through Forget, so edge handles given out earlier are refused from now on and don't point
  // at freed memory.
  for (ProfileEdge* edge : edges) Forget(edge);
  edges.clear();
}

Primitive::~Primitive() {
  // The body is a registered handle, so it has to leave through Forget; a smart pointer would
  // delete it and keep its entry.
  if (body_ != nullptr) Forget(body_);
}

// The body of the loops where a plane cuts a solid: one face on the plane,
// its loops of edges; every vertex tagged with a null pointer.
BrBody* SectionBody(const std::vector<std::vector<SimVec3>>& loops, const SimVec3& point, const SimVec3& normal) {
  // A plane that misses the solid gives null, so such a slice exists but has no body.
  if (loops.empty()) return nullptr;
  BrBody* body = Make(new BrBody);
  BrFace* face = body->Add<BrFace>();
  Register(face);
  body->first = face;
  // Scales the plane to a unit normal; the caller has already refused a zero one. Normal (0, 0, 2)
  // through point (1, 1, 5) gives the plane (0, 0, 1, -5).
  const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  for (int32_t k = 0; k < 3; ++k) face->plane[k] = normal[k] / length;
  face->plane[3] = -(face->plane[0] * point[0] + face->plane[1] * point[1] + face->plane[2] * point[2]);
  face->cutNumber = 1;  // a section lies on no face of the original solid
  // Tail of the loop chain: while it is null the new loop becomes the face's first, afterwards it
  // hangs on the previous one. lastEdge does the same for the edges of a loop.
  BrLoop* lastLoop = nullptr;
  for (const auto& points : loops) {
    BrLoop* loop = body->Add<BrLoop>();
    Register(loop);
    (lastLoop == nullptr ? face->first : lastLoop->next) = loop;
    lastLoop = loop;
    BrLoopEdge* lastEdge = nullptr;
    for (const SimVec3& p : points) {
      BrVertex* vertex = body->Add<BrVertex>();
      Register(vertex);
      vertex->position = p;
      BrLoopEdge* edge = body->Add<BrLoopEdge>();
      Register(edge);
      edge->start = vertex;
      (lastEdge == nullptr ? loop->first : lastEdge->next) = edge;
      lastEdge = edge;
    }
    // Needs lastEdge, so each loop passed in must have at least one point.
    lastEdge->next = loop->first;  // cyclic
  }
  return body;
}

// Process-wide kernel state.
struct System {
  bool initialised = false;
  // Calls of LiSystemStart since the last initialisation.
  int32_t starts = 0;
  std::vector<LiModuleEntry> modules;
  std::map<int32_t, LiValue> controls;
  LiSampleRowsFn sampleRows = nullptr;
  LiSampleBufferFn sampleBuffer = nullptr;
  LiSampleFreeFn sampleFree = nullptr;
};
System& Kernel() {
  static System system;
  return system;
}
// Kept per thread, so a thread can only undo registrations of its own.
thread_local int32_t threadRegistrations = 0;

// Reads a control as a number whichever way it was stored: a double as it is, anything else
// through the integer field. An unset control gives the fallback, and this is what makes the
// defaults below work.
double ControlDouble(int32_t id, double fallback) {
  const auto found = Kernel().controls.find(id);
  if (found == Kernel().controls.end()) return fallback;
  return found->second.type == LI_TYPE_DOUBLE ? found->second.real : found->second.integer;
}

// Clash classes of property 0x56000B.
constexpr int32_t kClassTool = 1, kClassFixture = 2, kClassHolder = 3, kClassDesign = 4, kClassStock = 5;

int32_t ClassOf(const Primitive* p) {
  // The body decides first, so a tool's solidKind is never looked at. A slice falls to the default
  // and counts as stock, but Move passes it by because it has neither grid nor volume.
  switch (p->body) {
    case Body::Tool:
    case Body::Insert:
      return kClassTool;
    case Body::Holder:
    case Body::TurningHolder:
      return kClassHolder;
    default:
      return p->solidKind == 2 ? kClassFixture : p->solidKind == 3 ? kClassDesign : kClassStock;
  }
}

bool IsSolid(const Primitive* p) {
  return p->body == Body::Box || p->body == Body::Triangles || p->body == Body::Sampled || p->body == Body::Solid;
}

SimBox MeshBox(const SimMesh& mesh) {
  // Starts inside out so that the first vertex sets both bounds. A mesh without vertices keeps
  // this inverted box, so callers should check for vertices first.
  SimBox box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (const SimVec3& v : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k) {
      box.min[k] = std::min(box.min[k], v[k]);
      box.max[k] = std::max(box.max[k], v[k]);
    }
  return box;
}

double VoxelFor(const SimBox& box) {
  // With the default quality of 15 a voxel is 1/500 of the longest side: 0.2 for a side of 100.
  // Quality 30 halves that to 0.1, and values below 1 count as 1. Control 0x58000E sets a floor
  // under the result.
  const double side = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
  const double quality = std::max(1.0, ControlDouble(0x570002, 15));
  return std::max(side * 15 / (500 * quality), ControlDouble(0x58000E, 0));
}

// Samples the sampled solid through the installed callbacks, asking for
// exactly the grid's columns and rows.
int32_t BuildSampled(Primitive* p) {
  System& k = Kernel();
  if (k.sampleRows == nullptr || k.sampleBuffer == nullptr) return kFailed;
  const double x0 = p->ranges[0], x1 = p->ranges[1], y0 = p->ranges[2], y1 = p->ranges[3], z0 = p->ranges[4];
  // The longer of the x and y sides gets this many cells and the other follows from the same cell
  // size. A range of 100 by 50 with 200 cells gives a cell of 0.5, nx = 200 and ny = 100.
  const int32_t cells = std::max(1, static_cast<int32_t>(ControlDouble(0x590013, 200)));
  const double cell = std::max(x1 - x0, y1 - y0) / cells;
  // Written as a negation so that a NaN is refused as well as zero.
  if (!(cell > 0)) return kFailed;
  const int32_t nx = std::max(1, static_cast<int32_t>(std::lround((x1 - x0) / cell)));
  const int32_t ny = std::max(1, static_cast<int32_t>(std::lround((y1 - y0) / cell)));
  if (k.sampleRows(p, x0, x1, nx, y0, y1, ny) != 0) return kFailed;
  double* buffer = nullptr;
  int32_t status = 0;
  if (k.sampleBuffer(p, &buffer, &status) != 0 || buffer == nullptr) return kFailed;
  // Turns the samples over: the buffer runs along x within each y, the grid's heights run along y
  // within each x. With nx = 3 and ny = 2, the sample at ix = 1, iy = 1 moves from buffer[4] to
  // heights[3].
  std::vector<double> heights(static_cast<size_t>(nx) * ny);
  for (int32_t iy = 0; iy < ny; ++iy)
    for (int32_t ix = 0; ix < nx; ++ix) heights[iy + static_cast<size_t>(ix) * ny] = buffer[static_cast<size_t>(iy) * nx + ix];
  // Only after the copy, since the buffer belongs to the callbacks. This callback may be left
  // unset; the other two may not.
  if (k.sampleFree != nullptr) (void)k.sampleFree(p);
  // The half cell shifts the origin from the range's corner to the middle of the first cell.
  return GridStock::FromHeights(x0 + cell / 2, y0 + cell / 2, cell, nx, ny, z0, heights, &p->grid);
}

// Makes the solid of a stock, fixture or design primitive for a session of the type.
int32_t Realise(Primitive* p, int32_t sessionType) {
  // Tools, holders and slices have nothing to build and succeed at once.
  if (!IsSolid(p)) return 0;
  // Sampling comes first in either session type, because a sampled solid has no mesh to fall back
  // on; a volume is then made from the grid.
  if (p->body == Body::Sampled && !p->grid) {
    if (const int32_t status = BuildSampled(p); status != 0) return status;
  }
  // Fixtures and designs get a volume even in a type-2 session; only stock of kind 1 becomes a
  // height grid there.
  const bool wantGrid = sessionType == 2 && p->solidKind == 1;
  if (wantGrid) {
    if (p->grid) return 0;
    if (p->volume) {
      // Cell size as for a new grid: the longer horizontal side over control 0x590013, or over 200
      // when that is unset.
      const double cell = std::max(p->volume->Bounds().max[0] - p->volume->Bounds().min[0],
                                   p->volume->Bounds().max[1] - p->volume->Bounds().min[1]) /
                          std::max(1.0, ControlDouble(0x590013, 200));
      // The volume is dropped only once the grid exists, so a failed conversion leaves the solid
      // as it was.
      return p->volume->ToGrid(cell, &p->grid) == SIM_OK ? (p->volume.reset(), 0) : kFailed;
    }
    const int32_t cells = std::max(1, static_cast<int32_t>(ControlDouble(0x590013, 200)));
    const SimBox box = MeshBox(p->mesh);
    // A box hands over the number of cells, a mesh the cell size worked out from it.
    if (p->body == Body::Box) return GridStock::FromBox(box, cells, &p->grid) == SIM_OK ? 0 : kFailed;
    const double cell = std::max(box.max[0] - box.min[0], box.max[1] - box.min[1]) / cells;
    return GridStock::FromMesh(p->mesh, cell, &p->grid) == SIM_OK ? 0 : kFailed;
  }
  if (p->volume) return 0;
  if (p->grid) {
    // The grid becomes a volume with the cuts made so far, and is then released so that later cuts
    // have one solid to work on.
    const SimBox box = p->grid->Bounds();
    if (VolumeStock::FromGrid(*p->grid, VoxelFor(box), &p->volume) != SIM_OK) return kFailed;
    p->grid.reset();
    return 0;
  }
  return VolumeStock::FromMesh(p->mesh, VoxelFor(MeshBox(p->mesh)), &p->volume) == SIM_OK ? 0 : kFailed;
}

SessionPrim* Prim(LiHandle h) { return As<SessionPrim>(h, Kind::SessionPrim); }

bool ValidPoint(const double* p) {
  // The null test must stand first. NaN and infinities are refused here so that the geometry
  // behind the entry points gets finite numbers.
  return p != nullptr && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The stock solids of the session (class 5) and its fixtures.
std::vector<SessionPrim*> OfClass(Session* s, int32_t wanted) {
  // Returns a fresh vector. Disabled solids are left out, which also hides the pieces of a split
  // stock from moves.
  std::vector<SessionPrim*> out;
  for (SessionPrim* sp : s->prims)
    if (sp->enabled && ClassOf(sp->primitive) == wanted) out.push_back(sp);
  return out;
}

// Cuts the stock with the tool along its move and records contacts: the tool
// removes stock under action 1, reports touching it under action 4; the
// holder (travelling with the tool) never cuts; touching a fixture is
// reported under action 3.
LiStatus Move(SessionPrim* tool, const SimFrame& to) {
  Session* s = tool->session;
  if (s == nullptr || !ValidPoint(to.position.data()) || !ValidPoint(to.axis.data())) return kFailed;
  // Contacts are those of one move only. A refused target returns above this line, so the previous
  // move's contacts are then still there.
  s->clashes.clear();
  // Copied before anything changes: both sweeps must start from the same place, and the tool's
  // frame is overwritten at the end.
  const SimFrame from = tool->frame;
  // One routine for the tool and its holder. The cuts flag limits removal to the tool: a holder
  // given action 1 against stock neither cuts nor reports.
  const auto sweep = [&](SessionPrim* moving, bool cuts) -> LiStatus {
    const SimTool& shape = moving->primitive->tool;
    SimFrame a = from, b = to;
    // Both ends of the path are lifted along their own axis. With a tool 50 high, tip at z = 10
    // and axis (0, 0, 1), the holder starts at z = 60.
    if (moving != tool) {  // the holder sits above the tool's tip by the tool's height
      for (int32_t k = 0; k < 3; ++k) {
        a.position[k] += a.axis[k] * tool->primitive->tool.height;
        b.position[k] += b.axis[k] * tool->primitive->tool.height;
      }
    }
    // An action set for class 1 wins. Without one the tool cuts (1) and the holder reports contact
    // (4).
    const auto stockAction = moving->interact.count(1) ? moving->interact.at(1) : (cuts ? 1 : 4);
    for (SessionPrim* stock : OfClass(s, kClassStock)) {
      Primitive* p = stock->primitive;
      // Height grids and volumes are cut through different calls; the tolerance set on the tool
      // matters to volumes only. A stock with neither is passed over.
      if (cuts && stockAction == 1) {
        if (p->grid) {
          if (p->grid->Cut(shape, a, b) < 0) return kFailed;
        } else if (p->volume) {
          if (p->volume->Cut(shape, a, b, tool->tolerance) != SIM_OK) return kFailed;
        }
      } else if (stockAction == 4) {
        const int32_t touches = p->grid ? p->grid->Touches(shape, a, b) : p->volume ? p->volume->Touches(shape, a, b, 0) : 0;
        if (touches == 1) s->clashes.emplace_back(moving, stock);
      }
    }
    // Fixtures are tested only if action 3 was set for class 2; there is no default. Only fixtures
    // that have a volume can report.
    if (moving->interact.count(2) && moving->interact.at(2) == 3) {
      for (SessionPrim* fixture : OfClass(s, kClassFixture)) {
        Primitive* p = fixture->primitive;
        if (p->volume && p->volume->Touches(shape, a, b, 0) == 1) s->clashes.emplace_back(moving, fixture);
      }
    }
    return 0;
  };
  // A failure returns before the frames are moved, so the tool still stands at its old position,
  // though stocks earlier in the list may already be cut.
  if (const LiStatus status = sweep(tool, true); status != 0) return status;
  // The holder is swept after the tool, so it is tested against stock from which this move's
  // material is already gone.
  if (tool->holder != nullptr && Live().count(tool->holder)) {
    if (const LiStatus status = sweep(tool->holder, false); status != 0) return status;
    tool->holder->frame = to;
  }
  // Last, as the end of this move is the start of the next.
  tool->frame = to;
  return 0;
}

// A piece going away leaves its stock's list of pieces still there.
void DropPiece(Primitive* p) {
  // Does nothing for other primitives, for a piece whose link was cut by LiViSolidUnsplit, or when
  // the split stock itself is no longer live.
  if (!p->piece || p->whole == nullptr || Prim(p->whole) == nullptr) return;
  auto& pieces = p->whole->pieces;
  pieces.erase(std::remove(pieces.begin(), pieces.end(), p), pieces.end());
}

// Takes the placement out of its session's and its primitive's lists and out of any tool that uses
// it as holder, but doesn't free it; callers follow up with Forget. A lathe may still hold the
// pointer, which is why the turning cut checks the registry.
void DetachSessionPrim(SessionPrim* sp) {
  if (sp->session != nullptr) {
    auto& prims = sp->session->prims;
    prims.erase(std::remove(prims.begin(), prims.end(), sp), prims.end());
    for (SessionPrim* other : prims)
      if (other->holder == sp) other->holder = nullptr;
  }
  if (sp->primitive != nullptr) {
    auto& list = sp->primitive->sessionPrims;
    list.erase(std::remove(list.begin(), list.end(), sp), list.end());
  }
}

int32_t ModuleNumber(int32_t n) { return n; }

// The solids an environment holds: the stocks that have their material.
bool IsEnvironmentSolid(const SessionPrim* sp) {
  // Saving and restoring both use this filter in session order, so record i always meets solid i.
  // The pieces of a split stock pass it too, so splitting between a save and a restore changes the
  // count.
  const Primitive* p = sp->primitive;
  return IsSolid(p) && ClassOf(p) == kClassStock && (p->grid || p->volume);
}

// The environment record: for every stock solid of the session in order,
// its kind and its stock stream. The lengths are known first, so the stocks
// go out as they are read, to a string or straight to a file (BM_SnapshotSave).
void WriteEnvironment(const Session* s, SimWriter* out) {
  std::vector<const SessionPrim*> solids;
  for (const SessionPrim* sp : s->prims)
    if (IsEnvironmentSolid(sp)) solids.push_back(sp);
  std::vector<uint64_t> lengths;
  // Eight bytes for the two 32-bit fields, session type and number of solids. Each solid then adds
  // one head and its payload.
  uint64_t total = 8;
  for (const SessionPrim* sp : solids) {
    const Primitive* p = sp->primitive;
    // Measured in the same order as the writing loop below, since the heads state these lengths
    // before the stocks follow.
    lengths.push_back(p->grid ? p->grid->PayloadBytes() : p->volume->PayloadBytes());
    total += kSimStreamHeadBytes + lengths.back();
  }
  out->Reserve(kSimStreamHeadBytes + total);
  out->Head(SimPayloadKind::Environment, total);
  out->U32(static_cast<uint32_t>(s->type));
  out->U32(static_cast<uint32_t>(solids.size()));
  for (size_t i = 0; i < solids.size(); ++i) {
    const Primitive* p = solids[i]->primitive;
    out->Head(p->grid ? SimPayloadKind::GridStock : SimPayloadKind::VolumeStock, lengths[i]);
    if (p->grid)
      p->grid->Write(out);
    else
      p->volume->Write(out);
  }
}

// Reads the whole record first; only then do the session's solids take the
// restored stocks (the same handles stay valid). The stocks come straight
// from the source, a file's or a byte range's.
LiStatus RestoreEnvironment(Session* s, SimSource* source) {
  const uint32_t type = source->U32();
  const uint32_t count = source->U32();
  // The state of one session type can't go into a session of another.
  if (source->Failed() || static_cast<int32_t>(type) != s->type) return kFailed;
  std::vector<SessionPrim*> solids;
  for (SessionPrim* sp : s->prims)
    if (IsEnvironmentSolid(sp)) solids.push_back(sp);
  // Records are matched to solids by position alone, so the numbers must agree.
  if (count != solids.size()) return kFailed;
  // Everything read waits in these vectors; an early return drops them and the session's solids
  // stay untouched.
  std::vector<std::unique_ptr<GridStock>> grids(count);
  std::vector<std::unique_ptr<VolumeStock>> volumes(count);
  for (uint32_t i = 0; i < count; ++i) {
    char head[kSimStreamHeadBytes];
    if (!source->Take(head, sizeof head)) return kFailed;
    uint64_t length = 0;
    // The record says which sort of stock follows, whatever the solid holds at present; a head of
    // neither sort ends the restore.
    const bool grid = SimStreamCheckHead(head, SimPayloadKind::GridStock, &length) == SIM_OK;
    if (!grid && SimStreamCheckHead(head, SimPayloadKind::VolumeStock, &length) != SIM_OK) return kFailed;
    if (length > source->Left()) return kFailed;
    // Limits the source to this record. Together with the test for leftover bytes below, a stock
    // must use up exactly the length its head states; Widen then gives the rest back.
    const uint64_t beyond = source->Narrow(length);
    Primitive* p = solids[i]->primitive;
    // The spare is offered for its memory. It is never the solid in use, so a failed read can't
    // harm that one.
    const int32_t read = grid ? GridStock::Read(source, &grids[i], p->spareGrid.get())
                              : VolumeStock::Read(source, &volumes[i], p->spareVolume.get());
    if (read != SIM_OK || source->Left() != 0) return kFailed;
    source->Widen(beyond);
  }
  if (source->Failed() || source->Left() != 0) return kFailed;
  // Nothing in this loop can be refused, so either all solids change or none.
  for (uint32_t i = 0; i < count; ++i) {
    Primitive* p = solids[i]->primitive;
    // The old solid becomes the spare and the earlier spare is freed. Both members are exchanged,
    // so a volume record replacing a grid leaves the grid empty, and the other way round.
    p->spareGrid = std::exchange(p->grid, std::move(grids[i]));
    p->spareVolume = std::exchange(p->volume, std::move(volumes[i]));
  }
  return 0;
}

LiStatus RestoreEnvironment(Session* s, std::string_view payload) {
  SimSource source(payload);
  return RestoreEnvironment(s, &source);
}

}  // namespace

extern "C" {

LiStatus LiSystemInitialise(void*) {
  System& k = Kernel();
  if (k.initialised) return kFailed;  // a second initialisation without terminating
  k.initialised = true;
  k.starts = 0;
  // Starts and modules are reset here, while controls, callbacks and live handles carry over from
  // an earlier run.
  k.modules.clear();
  return 0;
}

LiStatus LiSystemStart(void) {
  if (!Kernel().initialised) return kFailed;
  ++Kernel().starts;
  return 0;
}

LiStatus LiSystemTerminate(void*) {
  if (!Kernel().initialised) return kFailed;
  // Only the flag changes: existing handles stay usable, and the module list can be read until the
  // next initialisation.
  Kernel().initialised = false;
  return 0;
}

LiStatus LiInstallModule(LiModuleEntry entry) {
  if (entry == nullptr || !Kernel().initialised) return kFailed;
  // Kept in the order installed; installing an entry twice lists it twice.
  Kernel().modules.push_back(entry);
  return 0;
}

int32_t LiSystemGetModuleCount(void) { return static_cast<int32_t>(Kernel().modules.size()); }

LiModuleEntry LiSystemGetModule(int32_t index) {
  if (index < 0 || index >= LiSystemGetModuleCount()) return nullptr;
  return Kernel().modules[index];
}

LiStatus LiThreadRegister(void) {
  // Registrations are counted, so each needs its own LiThreadUnregister on the same thread.
  ++threadRegistrations;
  return 0;
}

LiStatus LiThreadUnregister(void) {
  if (threadRegistrations <= 0) return kFailed;
  --threadRegistrations;
  return 0;
}

int32_t LiThreadGetRegistration(void) { return threadRegistrations; }

// Each entry is a function that only returns its number. LiSystemGetModule goes by order of
// installation and not by these numbers.
#define TX_LI_ENTRY(name, number) \
  int32_t name(void) { return ModuleNumber(number); }
TX_LI_ENTRY(LiEntryMemory, 1)
TX_LI_ENTRY(LiEntryDriver, 2)
TX_LI_ENTRY(LiEntryView, 3)
TX_LI_ENTRY(LiEntryGeometry, 4)
TX_LI_ENTRY(LiEntryTransforms, 5)
TX_LI_ENTRY(LiEntryShader, 6)
TX_LI_ENTRY(LiEntryDriverBmp, 7)
TX_LI_ENTRY(LiEntryDriverPng, 8)
TX_LI_ENTRY(LiEntryDriverTga, 9)
TX_LI_ENTRY(LiEntryDriverTif, 10)
TX_LI_ENTRY(LiEntryDriverJPG, 11)
TX_LI_ENTRY(LiEntryMachineWorks, 12)
TX_LI_ENTRY(LiEntryRender, 13)
TX_LI_ENTRY(LiEntryRenderOpenGL, 14)
TX_LI_ENTRY(LiEntryMachineWorksBRep, 15)
TX_LI_ENTRY(LiEntryMWProfileOperations, 16)
TX_LI_ENTRY(LiEntryMachineWorksClash, 17)
TX_LI_ENTRY(LiEntryMachineWorksGouge, 18)
TX_LI_ENTRY(LiEntryMWPickingOperations, 19)
TX_LI_ENTRY(LiEntryVisicut, 20)
TX_LI_ENTRY(LiEntryVisicut5Axis, 21)
TX_LI_ENTRY(LiEntryVisicutWireEDM, 22)
TX_LI_ENTRY(LiEntryVisicutTurning, 23)
TX_LI_ENTRY(LiEntrySamplecutBase, 24)
TX_LI_ENTRY(LiEntryRapidcut, 25)
TX_LI_ENTRY(LiEntryRapidcut5Axis, 26)
TX_LI_ENTRY(LiEntrySolidOperations, 27)
TX_LI_ENTRY(LiEntryMWSolidClosing, 28)
TX_LI_ENTRY(LiEntryMWUtilities, 29)
TX_LI_ENTRY(LiEntryMWApplicationLibrary, 30)
#undef TX_LI_ENTRY

LiStatus LiControlSet(int32_t id, const LiValue* value) {
  if (value == nullptr) return kFailed;
  // Stored without a check. A control acts when it is next read, which for the resolutions is when
  // a solid is built; solids already built keep theirs.
  Kernel().controls[id] = *value;
  return 0;
}

LiStatus LiControlGet(int32_t id, LiValue* value) {
  const auto found = Kernel().controls.find(id);
  if (value == nullptr || found == Kernel().controls.end()) return kFailed;
  *value = found->second;
  return 0;
}

void LiControlReset(void) { Kernel().controls.clear(); }

// Zero or a negative size gives null without calling malloc.
void* LiAllocate(int64_t bytes) { return bytes > 0 ? std::malloc(static_cast<size_t>(bytes)) : nullptr; }
void* LiReallocate(void* block, int64_t bytes) {
  // With a size of zero or less realloc isn't called: the result is null but the old block still
  // exists and still has to be released.
  return bytes > 0 ? std::realloc(block, static_cast<size_t>(bytes)) : nullptr;
}
void LiDeallocate(void* block) { std::free(block); }

LiFile LiFileOpen(const char* pathUtf8, int32_t mode) {
  // Mode 1 reads and mode 2 writes, emptying an existing file. Both are binary, which the
  // environment streams depend on.
  if (pathUtf8 == nullptr || (mode != 1 && mode != 2)) return nullptr;
  FILE* file = std::fopen(pathUtf8, mode == 1 ? "rb" : "wb");
  if (file == nullptr) return nullptr;
  File* handle = Make(new File);
  handle->file = file;
  return handle;
}

LiFile LiFileOpenWString(const char16_t* path, int32_t mode) {
  if (path == nullptr) return nullptr;
  std::string utf8;
  for (const char16_t* c = path; *c != 0; ++c) {
    // Converts UTF-16 to UTF-8 by hand and leaves the opening to LiFileOpen.
    uint32_t code = *c;
    // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Looking
    // at c[1] is allowed because c isn't the terminator, so at worst c[1] is. The extra step skips
    // the second half.
    if (code >= 0xD800 && code <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (c[1] - 0xDC00);
      ++c;
    }
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes, five bits and six: 0xFC gives 0xC3 and 0xBC. The branches below add one more
      // group of six bits each.
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (code >> 18));
      utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return LiFileOpen(utf8.c_str(), mode);
}

LiStatus LiFileClose(LiFile file) {
  File* f = As<File>(file, Kind::File);
  if (f == nullptr) return kBadHandle;
  // Buffered output may first fail here, so the result is passed on. The handle is gone either
  // way.
  const int result = std::fclose(f->file);
  Forget(f);
  return result == 0 ? 0 : kFailed;
}

// Wraps a stream the caller opened and goes on owning. Pair it with LiFileRelease; LiFileClose
// would close the caller's stream.
LiFile LiFileAttach(FILE* stream) {
  if (stream == nullptr) return nullptr;
  File* handle = Make(new File);
  handle->file = stream;
  return handle;
}

LiStatus LiFileRelease(LiFile file) {
  File* f = As<File>(file, Kind::File);
  if (f == nullptr) return kBadHandle;
  // Flushes so that what was written through the handle is out before the caller uses the stream
  // again.
  const int result = std::fflush(f->file);
  Forget(f);
  return result == 0 ? 0 : kFailed;
}

LiStatus LiCallBackSet(int32_t id, void* function) {
  // Keeps one function per number, the latest winning. Passing null removes it, and without the
  // row and buffer callbacks a sampled solid can't be built.
  System& k = Kernel();
  switch (id) {
    case 0x590001:
      k.sampleRows = reinterpret_cast<LiSampleRowsFn>(function);
      return 0;
    case 0x590006:
      k.sampleBuffer = reinterpret_cast<LiSampleBufferFn>(function);
      return 0;
    case 0x590002:
      k.sampleFree = reinterpret_cast<LiSampleFreeFn>(function);
      return 0;
    default:
      return kFailed;
  }
}

LiMaterial LiMaterialCreate(int32_t, int32_t) { return Make(new Material); }

LiStatus LiMaterialDestroy(LiMaterial material) {
  Material* m = As<Material>(material, Kind::Material);
  if (m == nullptr) return kBadHandle;
  // Primitives that use the material aren't told; LiPrimitiveGetMaterial notices and gives null.
  Forget(m);
  return 0;
}

LiStatus LiMaterialSetColour(LiMaterial material, double red, double green, double blue) {
  Material* m = As<Material>(material, Kind::Material);
  if (m == nullptr) return kBadHandle;
  m->rgb[0] = red;
  m->rgb[1] = green;
  m->rgb[2] = blue;
  return 0;
}

LiStatus LiMaterialGetColour(LiMaterial material, double rgb[3]) {
  Material* m = As<Material>(material, Kind::Material);
  if (m == nullptr || rgb == nullptr) return kBadHandle;
  std::copy(m->rgb, m->rgb + 3, rgb);
  return 0;
}

LiStatus LiMaterialSetProperty(LiMaterial material, int32_t id, const LiValue* value) {
  Material* m = As<Material>(material, Kind::Material);
  return m == nullptr ? kBadHandle : m->properties.Set(id, value);
}

LiStatus LiMaterialGetProperty(LiMaterial material, int32_t id, LiValue* value) {
  Material* m = As<Material>(material, Kind::Material);
  return m == nullptr ? kBadHandle : m->properties.Get(id, value);
}

LiLineStyle LiLineStyleCreate(void) { return Make(new Style(Kind::LineStyle)); }
LiSolidStyle LiSolidStyleCreate(void) { return Make(new Style(Kind::SolidStyle)); }

LiStatus LiLineStyleDestroy(LiLineStyle style) {
  Style* s = As<Style>(style, Kind::LineStyle);
  if (s == nullptr) return kBadHandle;
  Forget(s);
  return 0;
}

LiStatus LiSolidStyleDestroy(LiSolidStyle style) {
  Style* s = As<Style>(style, Kind::SolidStyle);
  if (s == nullptr) return kBadHandle;
  Forget(s);
  return 0;
}

LiStatus LiLineStyleSetProperty(LiLineStyle style, int32_t id, const LiValue* value) {
  Style* s = As<Style>(style, Kind::LineStyle);
  return s == nullptr ? kBadHandle : s->properties.Set(id, value);
}
LiStatus LiLineStyleGetProperty(LiLineStyle style, int32_t id, LiValue* value) {
  Style* s = As<Style>(style, Kind::LineStyle);
  return s == nullptr ? kBadHandle : s->properties.Get(id, value);
}
LiStatus LiSolidStyleSetProperty(LiSolidStyle style, int32_t id, const LiValue* value) {
  Style* s = As<Style>(style, Kind::SolidStyle);
  return s == nullptr ? kBadHandle : s->properties.Set(id, value);
}
LiStatus LiSolidStyleGetProperty(LiSolidStyle style, int32_t id, LiValue* value) {
  Style* s = As<Style>(style, Kind::SolidStyle);
  return s == nullptr ? kBadHandle : s->properties.Get(id, value);
}

LiProfile LiProfileCreate(const double start[2]) {
  if (start == nullptr || !std::isfinite(start[0]) || !std::isfinite(start[1])) return nullptr;
  Profile* p = Make(new Profile);
  p->points.push_back({start[0], start[1]});
  return p;
}

LiStatus LiProfileAddLine(LiProfile profile, const double end[2], int32_t) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  // Bad coordinates give the same status as a bad handle, and the profile stays as it was.
  if (p == nullptr || end == nullptr || !std::isfinite(end[0]) || !std::isfinite(end[1])) return kBadHandle;
  p->points.push_back({end[0], end[1]});
  return 0;
}

LiProfile LiPrimitiveCreateSpunProfile(LiPrimitive solid, const double axis[3], const double origin[3],
                                      double tolerance) {
  // Works from the mesh as first made, not from what cutting has left, so a sampled solid, which
  // has no triangles, gives null. The result is the outline of the shape swept out when the solid
  // spins about the axis.
  Primitive* p = As<Primitive>(solid, Kind::Primitive);
  if (p == nullptr || !IsSolid(p) || !p->ended || p->mesh.triangles.empty() || !ValidPoint(axis) ||
      !ValidPoint(origin))
    return nullptr;
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0)) return nullptr;
  const double a[3] = {axis[0] / length, axis[1] / length, axis[2] / length};
  // Every corner as (radius, height) about the axis.
  std::vector<SimVec2> rh;
  for (const SimVec3& v : p->mesh.vertices) {
    const double q[3] = {v[0] - origin[0], v[1] - origin[1], v[2] - origin[2]};
    // Height is the part along the axis and the radius follows by Pythagoras. About the z axis,
    // point (3, 4, 7) has h = 7 and radius sqrt(74 - 49) = 5. The max with 0 catches a tiny
    // negative from rounding.
    const double h = q[0] * a[0] + q[1] * a[1] + q[2] * a[2];
    rh.push_back({std::sqrt(std::max(0.0, q[0] * q[0] + q[1] * q[1] + q[2] * q[2] - h * h)), h});
  }
  // The largest radius of the section at height z, over the triangles that
  // reach below it (side < 0) or above it (side > 0): a section's radius is
  // largest at an end of its segment.
  const auto radiusAt = [&](double z, int32_t side) {
    double best = 0;
    for (const auto& t : p->mesh.triangles) {
      const SimVec2 *c[3] = {&rh[t[0]], &rh[t[1]], &rh[t[2]]};
      const double low = std::min({(*c[0])[1], (*c[1])[1], (*c[2])[1]});
      const double high = std::max({(*c[0])[1], (*c[1])[1], (*c[2])[1]});
      // Skips triangles that don't reach this height or don't extend to the side asked for. A flat
      // triangle at z is out for both sides, so a face across the axis doesn't blur the radii just
      // below and just above it.
      if (z < low || z > high || (side < 0 && !(low < z)) || (side > 0 && !(high > z))) continue;
      for (int32_t i = 0; i < 3; ++i) {
        const SimVec3 &u = p->mesh.vertices[t[i]], &w = p->mesh.vertices[t[(i + 1) % 3]];
        const double hu = (*c[i])[1], hw = (*c[(i + 1) % 3])[1];
        // Skips an edge that lies wholly above or below the height, and one that is level; the
        // ends of a level edge are reached by the triangle's other two edges.
        if ((hu - z) * (hw - z) > 0 || hu == hw) continue;
        // Where along the edge the height is met, from 0 at u to 1 at w. The radius is taken from
        // the interpolated point, since it doesn't change linearly along a slanted edge.
        const double f = (z - hu) / (hw - hu);
        const double q[3] = {u[0] + f * (w[0] - u[0]) - origin[0], u[1] + f * (w[1] - u[1]) - origin[1],
                             u[2] + f * (w[2] - u[2]) - origin[2]};
        const double along = q[0] * a[0] + q[1] * a[1] + q[2] * a[2];
        best = std::max(best, std::sqrt(std::max(0.0, q[0] * q[0] + q[1] * q[1] + q[2] * q[2] - along * along)));
      }
    }
    return best;
  };
  std::vector<double> heights;
  // Each corner's height once, in order. The comparison is exact, so heights that differ by
  // rounding remain separate levels.
  for (const SimVec2& q : rh) heights.push_back(q[1]);
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  const double span = heights.back() - heights.front();
  if (!(span > 0)) return nullptr;
  // The floor of span / 4096 bounds the number of points: over a span of 100 a tolerance of 0.01
  // is raised to about 0.0244. A tolerance that is zero, negative or not finite leaves the floor
  // alone.
  const double step = std::max(tolerance > 0 && std::isfinite(tolerance) ? tolerance : 0, span / 4096);
  // The outline from the axis at the bottom up the outside to the axis at
  // the top: a step at a corner's height gives both radii.
  std::vector<SimVec2> outline{{0, heights.front()}};
  // Drops a point equal to the last one, as happens when both sides of a corner's height have the
  // same radius.
  const auto add = [&](double r, double z) {
    if (outline.back()[0] != r || outline.back()[1] != z) outline.push_back({r, z});
  };
  for (size_t i = 0; i < heights.size(); ++i) {
    const double z = heights[i];
    if (i > 0) {
      const double gap = z - heights[i - 1];
      // Points between two corner heights: a gap of 10 with step 3 makes 4 pieces, so 3 points at
      // 2.5, 5 and 7.5 above the lower corner.
      const int32_t pieces = std::min(static_cast<int32_t>(std::ceil(gap / step)), 4096);
      for (int32_t j = 1; j < pieces; ++j) {
        const double mid = heights[i - 1] + gap * j / pieces;
        add(radiusAt(mid, 0), mid);
      }
      // First the radius just below the height, then the one just above. A disc of radius 10
      // carrying a boss of radius 5 gives (10, z) and then (5, z), a square shoulder.
      add(radiusAt(z, -1), z);
    }
    if (i + 1 < heights.size()) add(radiusAt(z, 1), z);
  }
  add(0, heights.back());
  Profile* profile = Make(new Profile);
  profile->points = std::move(outline);
  return profile;
}

LiHandle LiProfileGetFirstEdge(LiProfile profile) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr || p->points.size() < 2) return nullptr;
  // The edges are stale exactly when the counts differ, because existing profiles are only ever
  // added to. Rebuilding ends all edge handles given out before.
  if (p->edges.size() != p->points.size()) {
    p->DropEdges();
    for (size_t i = 0; i < p->points.size(); ++i) {
      ProfileEdge* edge = Make(new ProfileEdge);
      // The index wraps, so n points give n edges and the last one closes the outline. Anyone
      // walking them must stop on meeting the first again, as there is no null at the end.
      const SimVec2 &from = p->points[i], &to = p->points[(i + 1) % p->points.size()];
      edge->start[0] = from[0];
      edge->start[1] = from[1];
      edge->finish[0] = to[0];
      edge->finish[1] = to[1];
      if (!p->edges.empty()) p->edges.back()->next = edge;
      p->edges.push_back(edge);
    }
    p->edges.back()->next = p->edges.front();
  }
  return p->edges.front();
}

LiHandle LiProfileEdgeGetNextEdge(LiHandle edge) {
  ProfileEdge* e = As<ProfileEdge>(edge, Kind::ProfileEdge);
  return e == nullptr ? nullptr : e->next;
}

const double* LiProfileEdgeGetStartVertex(LiHandle edge) {
  ProfileEdge* e = As<ProfileEdge>(edge, Kind::ProfileEdge);
  // Points into the edge itself, so it is good only until the edges are rebuilt or the profile is
  // destroyed.
  return e == nullptr ? nullptr : e->start;
}

const double* LiProfileEdgeGetFinishVertex(LiHandle edge) {
  ProfileEdge* e = As<ProfileEdge>(edge, Kind::ProfileEdge);
  return e == nullptr ? nullptr : e->finish;
}

LiStatus LiProfileDestroy(LiProfile profile) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr) return kBadHandle;
  Forget(p);
  return 0;
}

int32_t LiProfileGetPointCount(LiProfile profile) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  return p == nullptr ? -1 : static_cast<int32_t>(p->points.size());
}

// Takes low and high per axis in turn, x then y then z, and needs each high above its low. The
// mesh call wants two corners, which is why the indexes are picked apart below.
LiPrimitive LiPrimitiveCreateBoxSolid(const double box[6], int32_t kind) {
  if (box == nullptr) return nullptr;
  for (int32_t k = 0; k < 3; ++k)
    if (!std::isfinite(box[2 * k]) || !std::isfinite(box[2 * k + 1]) || !(box[2 * k + 1] > box[2 * k])) return nullptr;
  Primitive* p = Make(new Primitive);
  p->body = Body::Box;
  p->solidKind = kind;
  p->mesh = SimMeshBox({box[0], box[2], box[4]}, {box[1], box[3], box[5]});
  p->ended = true;
  return p;
}

LiPrimitive LiPrimitiveCreateTriangleSolid(int32_t kind) {
  Primitive* p = Make(new Primitive);
  p->body = Body::Triangles;
  p->solidKind = kind;
  return p;
}

LiStatus LiTriangleSolidAddFace(LiPrimitive solid, const double corners[9]) {
  Primitive* p = As<Primitive>(solid, Kind::Primitive);
  // Faces can be added only until LiTriangleSolidEnd.
  if (p == nullptr || p->body != Body::Triangles || p->ended || corners == nullptr) return kBadHandle;
  for (int32_t i = 0; i < 9; ++i)
    if (!std::isfinite(corners[i])) return kFailed;
  // Each face brings three vertices of its own, shared with no other: the second face starts at 3
  // and uses 3, 4 and 5. A face with a non-finite corner was refused before this, so nothing half
  // added remains.
  const uint32_t base = static_cast<uint32_t>(p->mesh.vertices.size());
  for (int32_t i = 0; i < 3; ++i) p->mesh.vertices.push_back({corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]});
  p->mesh.triangles.push_back({base, base + 1, base + 2});
  return 0;
}

LiStatus LiTriangleSolidEnd(LiPrimitive solid, double, int32_t) {
  Primitive* p = As<Primitive>(solid, Kind::Primitive);
  // An empty solid can't be ended. Ending one a second time does no harm.
  if (p == nullptr || p->body != Body::Triangles || p->mesh.triangles.empty()) return kBadHandle;
  p->ended = true;
  return 0;
}

// Only records the ranges; the callbacks are first called when the solid is added to a session of
// type 1 or 2. Kind 1 is what lets it become a height grid.
LiPrimitive LiPrimitiveCreateSampledSolid(const float ranges[6], int32_t, int32_t) {
  if (ranges == nullptr) return nullptr;
  for (int32_t k = 0; k < 3; ++k)
    if (!std::isfinite(ranges[2 * k]) || !(ranges[2 * k + 1] > ranges[2 * k])) return nullptr;
  Primitive* p = Make(new Primitive);
  p->body = Body::Sampled;
  p->solidKind = 1;
  std::copy(ranges, ranges + 6, p->ranges);
  return p;
}

namespace {
// Common end of the tool constructors: a failed build gives null and no handle, otherwise the tool
// moves into a new primitive.
LiPrimitive MakeTool(int32_t status, SimTool&& tool, Body body) {
  if (status != SIM_OK) return nullptr;
  Primitive* p = Make(new Primitive);
  p->body = body;
  p->tool = std::move(tool);
  return p;
}
}  // namespace

LiPrimitive LiPrimitiveCreateFlatEndTool(double length, double radius) {
  SimTool tool;
  // Corner radius 0 makes the flat end; the ball tool passes the full radius and the bull nose its
  // own value. The last length scales with the tool, 0.005 for radius 5, and can't fall below 1e-6
  // for tiny radii.
  const int32_t status = SimToolMill(radius, 0, 0, length, 1e-3 * std::max(radius, 1e-3), &tool);
  return MakeTool(status, std::move(tool), Body::Tool);
}

LiPrimitive LiPrimitiveCreateBallEndTool(double length, double radius) {
  SimTool tool;
  const int32_t status = SimToolMill(radius, radius, 0, length, 1e-3 * std::max(radius, 1e-3), &tool);
  return MakeTool(status, std::move(tool), Body::Tool);
}

LiPrimitive LiPrimitiveCreateBullNoseTool(double length, double radius, double cornerRadius) {
  SimTool tool;
  const int32_t status = SimToolMill(radius, cornerRadius, 0, length, 1e-3 * std::max(radius, 1e-3), &tool);
  return MakeTool(status, std::move(tool), Body::Tool);
}

LiPrimitive LiPrimitiveCreateTool(LiProfile profile, int32_t, int32_t, int32_t) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr) return nullptr;
  SimTool tool;
  const int32_t status = SimToolFromProfile(p->points, &tool);
  SimToolSetClimbEnvelope(&tool);  // a profile that never turns back cuts grids too
  return MakeTool(status, std::move(tool), Body::Tool);
}

LiPrimitive LiPrimitiveCreatePolygonTool(LiPrimitive solid, int32_t, int32_t, int32_t) {
  Primitive* p = As<Primitive>(solid, Kind::Primitive);
  // Uses the mesh the solid was made with. One that encloses no volume has no inside and is
  // refused.
  if (p == nullptr || !IsSolid(p) || !p->ended || !(std::fabs(SimMeshVolume(p->mesh)) > 0)) return nullptr;
  // A copy, so turning the triangles round leaves the source solid's own mesh alone.
  SimMesh mesh = p->mesh;
  if (SimMeshVolume(mesh) < 0)  // either winding gives the same solid
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  SimTool tool;
  const int32_t status = SimToolPolygon(mesh.vertices, mesh.triangles, &tool);
  return MakeTool(status, std::move(tool), Body::Tool);
}

LiPrimitive LiPrimitiveCreateToolHolder(LiProfile profile, int32_t, int32_t, int32_t) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr) return nullptr;
  SimTool tool;
  const int32_t status = SimToolFromProfile(p->points, &tool);
  SimToolSetClimbEnvelope(&tool);  // grid stocks then report touching it
  return MakeTool(status, std::move(tool), Body::Holder);
}

LiPrimitive LiPrimitiveCreateTurningTool(LiProfile profile, double, double low, double high, double, double, double) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr) return nullptr;
  SimTool tool;
  const int32_t status = SimToolInsert(p->points, high - low, &tool);
  return MakeTool(status, std::move(tool), Body::Insert);
}

LiStatus LiPrimitiveDestroy(LiPrimitive primitive) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (p == nullptr) return kBadHandle;
  // Loops over a copy, because detaching edits the list being walked.
  for (SessionPrim* sp : std::vector<SessionPrim*>(p->sessionPrims)) {
    // Has to come before the detaching: joining the pieces again reads the session placement and
    // its primitive's volume.
    if (sp->parts != nullptr) (void)LiViSolidUnsplit(sp);
    DetachSessionPrim(sp);
    Forget(sp);
  }
  DropPiece(p);
  Forget(p);
  return 0;
}

LiStatus LiPrimitiveSetMaterial(LiPrimitive primitive, LiMaterial material) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  Material* m = As<Material>(material, Kind::Material);
  // Null is accepted and removes the material; only a non-null handle that isn't a live material
  // is refused.
  if (p == nullptr || (material != nullptr && m == nullptr)) return kBadHandle;
  p->material = m;
  return 0;
}

LiMaterial LiPrimitiveGetMaterial(LiPrimitive primitive) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  // The registry test covers both no material and one destroyed since.
  return p != nullptr && Live().count(p->material) ? p->material : nullptr;
}

LiStatus LiPrimitiveSetVisualProperty(LiPrimitive primitive, int32_t id, const LiValue* value) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  // The handle may be a primitive or its placement in a session, so both kinds are tried in turn.
  if (p != nullptr) return p->visual.Set(id, value);
  // A session primitive carries the visual properties of its primitive.
  SessionPrim* sp = Prim(primitive);
  return sp == nullptr ? kBadHandle : sp->primitive->visual.Set(id, value);
}

LiStatus LiPrimitiveGetVisualProperty(LiPrimitive primitive, int32_t id, LiValue* value) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (p != nullptr) return p->visual.Get(id, value);
  SessionPrim* sp = Prim(primitive);
  return sp == nullptr ? kBadHandle : sp->primitive->visual.Get(id, value);
}

LiPrimitive LiPrimitiveSolidExtract(LiSessionPrim sessionPrim, int32_t, int32_t, int32_t) {
  SessionPrim* sp = Prim(sessionPrim);
  if (sp == nullptr || !IsSolid(sp->primitive)) return nullptr;
  Primitive* source = sp->primitive;
  // The copy has the solid as cut so far and belongs to no session. It also takes the mesh as
  // made, so functions that read the mesh see the uncut shape.
  Primitive* copy = Make(new Primitive);
  copy->body = Body::Solid;
  copy->solidKind = source->solidKind;
  copy->mesh = source->mesh;
  copy->ended = true;
  if (source->grid) copy->grid = std::make_unique<GridStock>(*source->grid);
  if (source->volume) copy->volume = source->volume->Copy();
  return copy;
}

LiSessionPrim LiPrimitiveGetSessionPrim(LiPrimitive primitive, LiSession session) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (p == nullptr) return nullptr;
  // With a null session the first placement found is returned, whichever session that is.
  for (SessionPrim* sp : p->sessionPrims)
    if (session == nullptr || sp->session == session) return sp;
  return nullptr;
}

int32_t LiPrimitiveGetSolidClosure(LiPrimitive primitive) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (p == nullptr) return -1;
  // 0 means closed and 1 open, the other way round from a truth value; -1 is a bad handle. Only a
  // solid still in mesh form has its triangles tested.
  return p->grid || p->volume || p->body == Body::Box || SimMeshIsClosed(p->mesh) ? 0 : 1;
}

double LiPrimitiveGetVolume(LiPrimitive primitive) {
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (p == nullptr) return 0;
  // What cutting has left comes first; the mesh counts only while neither stock form exists.
  if (p->grid) return p->grid->Volume();
  if (p->volume) return p->volume->Volume();
  return SimMeshVolume(p->mesh);
}

LiSession LiSessionCreate(int32_t type) {
  if (type != 1 && type != 2 && type != 7) return nullptr;
  Session* s = Make(new Session);
  s->type = type;
  return s;
}

LiStatus LiSessionDestroy(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  if (s == nullptr) return kBadHandle;
  // Walks a copy since each removal shortens the session's list. The primitives outlive the
  // session, except for slices and split pieces.
  for (SessionPrim* sp : std::vector<SessionPrim*>(s->prims)) (void)LiSessionRemovePrim(sp);
  Forget(s);
  return 0;
}

int32_t LiSessionGetType(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  return s == nullptr ? 0 : s->type;
}

LiSessionPrim LiSessionAddPrim(LiSession session, LiPrimitive primitive) {
  Session* s = As<Session>(session, Kind::Session);
  Primitive* p = As<Primitive>(primitive, Kind::Primitive);
  if (s == nullptr || p == nullptr) return nullptr;
  // A triangle solid must be ended first. Sampled solids never are and get their shape in Realise.
  if (IsSolid(p) && !p->ended && p->body != Body::Sampled) return nullptr;
  // The solid operations of a type-7 session work on the solid as made: a
  // sampled stock keeps its samples for the session that will cut it.
  if (s->type != 7 && Realise(p, s->type) != 0) return nullptr;
  // Made only after the solid was built, so a failure leaves no placement behind. It must be
  // entered in both lists, as DetachSessionPrim clears both.
  SessionPrim* sp = Make(new SessionPrim);
  sp->session = s;
  sp->primitive = p;
  s->prims.push_back(sp);
  p->sessionPrims.push_back(sp);
  return sp;
}

LiStatus LiSessionRemovePrim(LiSessionPrim sessionPrim) {
  SessionPrim* sp = Prim(sessionPrim);
  if (sp == nullptr) return kBadHandle;
  if (sp->parts != nullptr) (void)LiViSolidUnsplit(sp);
  // Read before the placement is freed, because it is the only way to the primitive.
  Primitive* slice = sp->primitive->body == Body::Slice || sp->primitive->piece ? sp->primitive : nullptr;
  if (slice != nullptr) DropPiece(slice);
  // Order matters: first out of the lists, then the placement goes, and only then a primitive that
  // lives by it.
  DetachSessionPrim(sp);
  Forget(sp);
  if (slice != nullptr) Forget(slice);  // a slice lives as long as its place in the session
  return 0;
}

LiStatus LiSessionSleep(LiSession session, int32_t, int32_t) {
  return As<Session>(session, Kind::Session) == nullptr ? kBadHandle : 0;
}

LiStatus LiSessionSetProperty(LiSession session, int32_t id, const LiValue* value) {
  Session* s = As<Session>(session, Kind::Session);
  return s == nullptr ? kBadHandle : s->properties.Set(id, value);
}

LiStatus LiSessionGetProperty(LiSession session, int32_t id, LiValue* value) {
  Session* s = As<Session>(session, Kind::Session);
  return s == nullptr ? kBadHandle : s->properties.Get(id, value);
}

LiStatus LiSessionPrimGetProperty(LiSessionPrim sessionPrim, int32_t id, LiValue* value) {
  SessionPrim* sp = Prim(sessionPrim);
  if (sp == nullptr) return kBadHandle;
  Primitive* p = sp->primitive;
  // Whether there is a box to give, without finding it.
  if (id == 0x560002 && value == nullptr) return p->grid || p->volume || !p->mesh.vertices.empty() ? 0 : kFailed;
  if (value == nullptr) return kBadHandle;
  // The box is worked out on each call from the solid as it now stands, and written as low and
  // high per axis.
  if (id == 0x560002) {
    SimBox box{};
    if (p->grid)
      box = p->grid->Bounds();
    else if (p->volume)
      box = p->volume->Bounds();
    else if (!p->mesh.vertices.empty())
      box = MeshBox(p->mesh);
    else
      return kFailed;
    value->type = LI_TYPE_BOX;
    for (int32_t k = 0; k < 3; ++k) {
      value->box[2 * k] = box.min[k];
      value->box[2 * k + 1] = box.max[k];
    }
    return 0;
  }
  // The class is derived as well, so a value stored under this number or under 0x560002 is never
  // read back.
  if (id == 0x56000B) {
    value->type = LI_TYPE_INTEGER;
    value->integer = ClassOf(p);
    return 0;
  }
  return sp->properties.Get(id, value);
}

LiStatus LiSessionPrimSetProperty(LiSessionPrim sessionPrim, int32_t id, const LiValue* value) {
  SessionPrim* sp = Prim(sessionPrim);
  return sp == nullptr ? kBadHandle : sp->properties.Set(id, value);
}

LiPrimitive LiSessionPrimGetPrimitive(LiSessionPrim sessionPrim) {
  SessionPrim* sp = Prim(sessionPrim);
  return sp == nullptr ? nullptr : sp->primitive;
}

LiStatus LiSessionPrimSetInteractType(LiSessionPrim sessionPrim, int32_t otherClass, int32_t action) {
  SessionPrim* sp = Prim(sessionPrim);
  if (sp == nullptr) return kBadHandle;
  // One action per class, the latest winning; Move reads it on the next cut.
  sp->interact[otherClass] = action;
  return 0;
}

LiHandle LiSessionGetPrims(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  if (s == nullptr) return nullptr;
  // A snapshot: later additions and removals don't show in it. The caller ends it with
  // LiPrimitiveReferenceDestroy, which leaves the primitives alone.
  PrimList* list = Make(new PrimList);
  for (SessionPrim* sp : s->prims) list->prims.push_back(sp->primitive);
  return list;
}

int32_t LiPrimitiveListCount(LiHandle list) {
  PrimList* l = As<PrimList>(list, Kind::PrimList);
  return l == nullptr ? -1 : static_cast<int32_t>(l->prims.size());
}

LiPrimitive LiPrimitiveListGet(LiHandle list, int32_t index) {
  PrimList* l = As<PrimList>(list, Kind::PrimList);
  if (l == nullptr || index < 0 || index >= static_cast<int32_t>(l->prims.size())) return nullptr;
  return l->prims[index];
}

LiStatus LiPrimitiveReferenceDestroy(LiHandle list, int32_t) {
  PrimList* l = As<PrimList>(list, Kind::PrimList);
  if (l == nullptr) return kBadHandle;
  Forget(l);
  return 0;
}

namespace {
// Accepts milling tools and turning inserts only, so a holder or stock can't be driven as a tool.
SessionPrim* ToolPrim(LiSessionPrim tool) {
  SessionPrim* sp = Prim(tool);
  if (sp == nullptr || (sp->primitive->body != Body::Tool && sp->primitive->body != Body::Insert)) return nullptr;
  return sp;
}
}  // namespace

LiStatus LiViToolSelect(LiSessionPrim tool, int32_t flag) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr) return kBadHandle;
  sp->selected = flag != 0;
  return 0;
}

LiStatus LiViToolAttachHolder(LiSessionPrim tool, LiSessionPrim holder, double, int32_t) {
  SessionPrim* sp = ToolPrim(tool);
  SessionPrim* h = Prim(holder);
  // Both must be in one session, because only leaving that session clears the link.
  if (sp == nullptr || h == nullptr || h->session != sp->session) return kBadHandle;
  sp->holder = h;
  // The holder gets the tool's own frame; the lift by the tool's height is added at each sweep and
  // isn't stored.
  h->frame = sp->frame;
  return 0;
}

LiStatus LiViToolSetPosition(LiSessionPrim tool, const double position[3]) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || !ValidPoint(position)) return kBadHandle;
  // A jump without cutting or contact tests. It sets the start of the next cut, and the axis stays
  // as it was.
  std::copy(position, position + 3, sp->frame.position.begin());
  if (sp->holder != nullptr) sp->holder->frame = sp->frame;
  return 0;
}

LiStatus LiViToolGetPosition(LiSessionPrim tool, double position[3]) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || position == nullptr) return kBadHandle;
  std::copy(sp->frame.position.begin(), sp->frame.position.end(), position);
  return 0;
}

LiStatus LiViToolSetAxis(LiSessionPrim tool, const double axis[3]) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || !ValidPoint(axis)) return kBadHandle;
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0)) return kFailed;
  // Kept at unit length since Move multiplies the axis by the tool's height: (0, 0, 2) is stored
  // as (0, 0, 1).
  for (int32_t k = 0; k < 3; ++k) sp->frame.axis[k] = axis[k] / length;
  return 0;
}

LiStatus LiViToolDoLinearCut(LiSessionPrim tool, const double end[3]) {
  SessionPrim* sp = ToolPrim(tool);
  // Only type-1 sessions; LiRvToolDoLinearCut is its counterpart for type 2. The axis is held
  // through the move.
  if (sp == nullptr || !ValidPoint(end) || sp->session->type != 1) return kBadHandle;
  return Move(sp, SimFrame{{end[0], end[1], end[2]}, sp->frame.axis});
}

LiStatus LiViToolDo5AxisLinearCut(LiSessionPrim tool, const double end[3], const double axis[3]) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || !ValidPoint(end) || !ValidPoint(axis) || sp->session->type != 1) return kBadHandle;
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0)) return kFailed;
  // The sweep runs from the present axis to this one, so the tool may tilt on the way.
  return Move(sp, SimFrame{{end[0], end[1], end[2]}, {axis[0] / length, axis[1] / length, axis[2] / length}});
}

LiStatus LiViSolidSetVisualTolerance(LiSessionPrim prim, double tolerance) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr) return kBadHandle;
  // Zero, negative and non-finite values all become 0. On a tool the figure is handed to each
  // volume cut.
  sp->tolerance = tolerance > 0 && std::isfinite(tolerance) ? tolerance : 0;
  return 0;
}

LiStatus LiViSolidSetFacetTolerance(LiSessionPrim prim, double tolerance) { return LiViSolidSetVisualTolerance(prim, tolerance); }

LiStatus LiViSolidSetEnabled(LiSessionPrim prim, int32_t enabled) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr) return kBadHandle;
  // A disabled stock or fixture is neither cut nor reported by Move but stays in the session and
  // is still saved.
  sp->enabled = enabled != 0;
  return 0;
}

LiStatus LiViSolidTranslate(LiSessionPrim prim, const double vector[3]) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr || !ValidPoint(vector) || !IsSolid(sp->primitive)) return kBadHandle;
  Primitive* p = sp->primitive;
  if (!p->volume) return kFailed;
  // Moved by rebuilding from its surface at the new place.
  SimMesh surface = p->volume->Surface();
  for (SimVec3& v : surface.vertices)
    for (int32_t k = 0; k < 3; ++k) v[k] += vector[k];
  std::unique_ptr<VolumeStock> moved;
  // Rebuilt with the same voxel size. The old volume is given up only after success, so a failure
  // leaves the solid in place.
  if (VolumeStock::FromMesh(surface, p->volume->Voxel(), &moved) != SIM_OK) return kFailed;
  p->volume = std::move(moved);
  return 0;
}

LiStatus LiViSolidRotate(LiSessionPrim prim, const double point[3], const double axis[3], double degrees) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr || !ValidPoint(point) || !ValidPoint(axis) || !std::isfinite(degrees)) return kBadHandle;
  // Revolved tools turn about their own axis without changing shape: the axes record the turn.
  const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  double n[3] = {axis[0], axis[1], axis[2]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0)) return kFailed;
  for (double& v : n) v /= length;
  // Turns both directions by Rodrigues' formula: (1, 0, 0) by 90 degrees about z becomes (0, 1,
  // 0). Directions don't depend on where the axis lies, so the point is only checked.
  for (double* v : {sp->firstAxis, sp->secondAxis}) {
    const double d = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
    const double cross[3] = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2], n[0] * v[1] - n[1] * v[0]};
    double r[3];
    for (int32_t k = 0; k < 3; ++k) r[k] = v[k] * c + cross[k] * s + n[k] * d * (1 - c);
    std::copy(r, r + 3, v);
  }
  return 0;
}

LiStatus LiViSolidGetAxes(LiSessionPrim prim, double first[3], double second[3]) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr || first == nullptr || second == nullptr) return kBadHandle;
  std::copy(sp->firstAxis, sp->firstAxis + 3, first);
  std::copy(sp->secondAxis, sp->secondAxis + 3, second);
  return 0;
}

LiStatus LiViSolidSetAxes(LiSessionPrim prim, const double first[3], const double second[3]) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr || !ValidPoint(first) || !ValidPoint(second)) return kBadHandle;
  std::copy(first, first + 3, sp->firstAxis);
  std::copy(second, second + 3, sp->secondAxis);
  return 0;
}

double LiViSolidGetVolume(LiSessionPrim prim) {
  SessionPrim* sp = Prim(prim);
  return sp == nullptr ? 0 : LiPrimitiveGetVolume(sp->primitive);
}

int32_t LiViSolidGetNumParts(LiSessionPrim prim) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr) return 0;
  // A grid counts as one part and a solid not yet built as none. For a volume the parts are really
  // made, then dropped after counting, so this isn't a cheap query.
  if (!sp->primitive->volume) return sp->primitive->grid ? 1 : 0;
  std::vector<std::unique_ptr<VolumeStock>> parts;
  return sp->primitive->volume->Parts(&parts) == SIM_OK ? static_cast<int32_t>(parts.size()) : 0;
}

LiStatus LiRvToolSelect(LiSessionPrim tool, int32_t flag) { return LiViToolSelect(tool, flag); }
LiStatus LiRvToolAttachHolder(LiSessionPrim tool, LiSessionPrim holder, double offset, int32_t flag) {
  return LiViToolAttachHolder(tool, holder, offset, flag);
}
LiStatus LiRvToolSetPosition(LiSessionPrim tool, const double position[3]) { return LiViToolSetPosition(tool, position); }

LiStatus LiRvToolDoLinearCut(LiSessionPrim tool, const double end[3]) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || !ValidPoint(end) || sp->session->type != 2) return kBadHandle;
  // Grid cutting is three-axis work, so the move ends with the axis straight up whatever was set
  // before.
  return Move(sp, SimFrame{{end[0], end[1], end[2]}, {0, 0, 1}});
}

LiStatus LiRvGridGetDefinition(LiSessionPrim stock, double, double, double, double, double origin[2], double* dx,
                               double* dy, int32_t* rows, int32_t* columns) {
  SessionPrim* sp = Prim(stock);
  if (sp == nullptr || !sp->primitive->grid || origin == nullptr || dx == nullptr || dy == nullptr || rows == nullptr ||
      columns == nullptr)
    return kBadHandle;
  // Rows run along x and columns along y here, so the column count is the number of heights
  // LiRvGridQuery writes. Cells are square, hence one value for dx and dy.
  const GridStock& g = *sp->primitive->grid;
  origin[0] = g.X0();
  origin[1] = g.Y0();
  *dx = *dy = g.Cell();
  *rows = g.Nx();
  *columns = g.Ny();
  return 0;
}

LiStatus LiRvGridQuery(LiSessionPrim stock, double x0, double x1, int32_t, double* heights, int32_t, int32_t* flags) {
  SessionPrim* sp = Prim(stock);
  if (sp == nullptr || !sp->primitive->grid || heights == nullptr) return kBadHandle;
  const GridStock& g = *sp->primitive->grid;
  const int32_t ix = static_cast<int32_t>(std::lround(((x0 + x1) / 2 - g.X0()) / g.Cell()));
  if (ix < 0 || ix >= g.Nx()) return kFailed;
  for (int32_t iy = 0; iy < g.Ny(); ++iy) {
    heights[iy] = g.Height(ix, iy);
    if (flags != nullptr) flags[iy] = g.IsCut(ix, iy) ? 1 : 0;
  }
  return 0;
}

LiLathe LiViLatheCreate(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  if (s == nullptr || s->type != 1) return nullptr;
  Lathe* l = Make(new Lathe);
  l->session = s;
  return l;
}

LiStatus LiViLatheDestroy(LiLathe lathe) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  if (l == nullptr) return kBadHandle;
  Forget(l);
  return 0;
}

LiStatus LiViLatheAddSolid(LiLathe lathe, LiSessionPrim stock) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  SessionPrim* sp = Prim(stock);
  if (l == nullptr || sp == nullptr) return kBadHandle;
  // The lathe doesn't own its solids and isn't told when one is removed. Solids without a volume
  // are accepted but passed over when turning.
  l->solids.push_back(sp);
  return 0;
}

LiStatus LiViLatheSetAxes(LiLathe lathe, const double origin[3], const double axis[3], const double radial[3]) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  if (l == nullptr || !ValidPoint(origin) || !ValidPoint(axis) || !ValidPoint(radial)) return kBadHandle;
  // Stored as given: axis and radial should be unit vectors at right angles, or the positions
  // projected on them are distorted.
  std::copy(origin, origin + 3, l->origin);
  std::copy(axis, axis + 3, l->axis);
  std::copy(radial, radial + 3, l->radial);
  return 0;
}

LiStatus LiViLatheStart(LiLathe lathe) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  if (l == nullptr) return kBadHandle;
  l->started = true;
  return 0;
}

LiStatus LiViLatheStop(LiLathe lathe) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  if (l == nullptr) return kBadHandle;
  l->started = false;
  return 0;
}

int32_t LiViLatheGetStarted(LiLathe lathe) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  return l != nullptr && l->started ? 1 : 0;
}

LiStatus LiViLatheSetOrientation(LiLathe lathe, int32_t orientation) {
  Lathe* l = As<Lathe>(lathe, Kind::Lathe);
  if (l == nullptr) return kBadHandle;
  l->orientation = orientation;
  return 0;
}

LiStatus LiViTurningToolSelect(LiSessionPrim tool, LiLathe lathe, int32_t, int32_t) {
  SessionPrim* sp = ToolPrim(tool);
  if (sp == nullptr || As<Lathe>(lathe, Kind::Lathe) == nullptr || sp->primitive->body != Body::Insert) return kBadHandle;
  // Ties the insert to its lathe. Destroying the lathe leaves this handle behind, so each cut
  // looks it up again.
  sp->lathe = lathe;
  sp->selected = true;
  return 0;
}

LiStatus LiViTurningToolDoLinearCut(LiSessionPrim tool, const double end[3], double degrees) {
  SessionPrim* sp = ToolPrim(tool);
  Lathe* l = sp == nullptr ? nullptr : As<Lathe>(sp->lathe, Kind::Lathe);
  if (l == nullptr || !ValidPoint(end) || !std::isfinite(degrees)) return kBadHandle;
  // The spindle must have been started with LiViLatheStart.
  if (!l->started) return kFailed;
  // Positions in the lathe's (axial, radial) plane.
  const auto plane = [&](const SimVec3& p) {
    // Measures along the axis and along the radial direction and ignores the third. With the
    // default axes, x and z, the point (10, 3, 5) becomes (10, 5).
    const double q[3] = {p[0] - l->origin[0], p[1] - l->origin[1], p[2] - l->origin[2]};
    return SimVec2{q[0] * l->axis[0] + q[1] * l->axis[1] + q[2] * l->axis[2],
                   q[0] * l->radial[0] + q[1] * l->radial[1] + q[2] * l->radial[2]};
  };
  const SimVec2 a = plane(sp->frame.position), b = plane({end[0], end[1], end[2]});
  for (SessionPrim* stock : l->solids) {
    // The registry test has to precede any access, as a solid may have been removed since it was
    // added.
    if (!Live().count(stock) || !stock->primitive->volume) continue;
    // Zero or a negative angle means a full turn.
    if (stock->primitive->volume->CutTurn(sp->primitive->tool, a, b, degrees > 0 ? degrees : 360) != SIM_OK) return kFailed;
  }
  // Reached only if all solids were cut; after a failure the tool still stands at its start.
  sp->frame.position = {end[0], end[1], end[2]};
  return 0;
}

LiStatus LiViTurningToolDoSmoothLinearCut(LiSessionPrim tool, const double end[3]) {
  return LiViTurningToolDoLinearCut(tool, end, 360);
}

LiClashList LiClashListGet(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  // No contact gives null rather than an empty list, so null alone doesn't tell a bad session from
  // a clean move.
  if (s == nullptr || s->clashes.empty()) return nullptr;
  // Copies the pairs, so the list outlasts the next move, though the handles in it may die with
  // their solids.
  ClashList* list = Make(new ClashList);
  for (const auto& [a, b] : s->clashes) {
    Clash* c = Make(new Clash);
    c->first = a;
    c->second = b;
    if (!list->clashes.empty()) list->clashes.back()->next = c;
    list->clashes.push_back(c);
  }
  return list;
}

LiClash LiClashListGetFirstClash(LiClashList list) {
  ClashList* l = As<ClashList>(list, Kind::ClashList);
  return l == nullptr || l->clashes.empty() ? nullptr : l->clashes.front();
}

LiClash LiClashGetNextClash(LiClash clash) {
  Clash* c = As<Clash>(clash, Kind::Clash);
  return c == nullptr ? nullptr : c->next;
}

LiStatus LiClashGetProperty(LiClash clash, int32_t id, LiValue* value) {
  Clash* c = As<Clash>(clash, Kind::Clash);
  if (c == nullptr || value == nullptr || (id != 1 && id != 2)) return kBadHandle;
  value->type = LI_TYPE_HANDLE;
  // 1 gives the tool or holder that moved, 2 the stock or fixture it touched.
  value->handle = id == 1 ? c->first : c->second;
  return 0;
}

LiStatus LiClashListDestroy(LiClashList list, int32_t) {
  ClashList* l = As<ClashList>(list, Kind::ClashList);
  if (l == nullptr) return kBadHandle;
  // The entries belong to the list, so clash handles taken from it end here too.
  for (Clash* c : l->clashes) Forget(c);
  Forget(l);
  return 0;
}

LiComparison LiComparisonCreate(int32_t count, const double* thresholds, const LiMaterial* materials) {
  if (count <= 0 || count > 64 || thresholds == nullptr || materials == nullptr) return nullptr;
  Comparison* c = Make(new Comparison);
  c->thresholds.assign(thresholds, thresholds + count);
  // Runs to count inclusive: the caller must supply count + 1 materials, one per band. A handle
  // that isn't a live material is kept as null.
  for (int32_t i = 0; i <= count; ++i) c->materials.push_back(As<Material>(materials[i], Kind::Material));
  return c;
}

LiStatus LiComparisonDestroy(LiComparison comparison) {
  Comparison* c = As<Comparison>(comparison, Kind::Comparison);
  if (c == nullptr) return kBadHandle;
  Forget(c);
  return 0;
}

int32_t LiComparisonBand(LiComparison comparison, double distance) {
  Comparison* c = As<Comparison>(comparison, Kind::Comparison);
  if (c == nullptr) return -1;
  // Counts the limits reached. With 0.1 and 0.5, distance 0.05 is band 0, 0.1 is band 1 and 0.7 is
  // band 2. The limits must ascend, as the loop stops at the first one not reached.
  int32_t band = 0;
  while (band < static_cast<int32_t>(c->thresholds.size()) && distance >= c->thresholds[band]) ++band;
  return band;
}

LiStatus LiMWEnvironmentSaveToFile(LiSession session, LiFile file) {
  Session* s = As<Session>(session, Kind::Session);
  File* f = As<File>(file, Kind::File);
  if (s == nullptr || f == nullptr) return kBadHandle;
  // Writes from the stream's present position. Write errors surface in the Flush, which therefore
  // decides the result.
  SimWriter out(f->file);
  WriteEnvironment(s, &out);
  return out.Flush() ? 0 : kFailed;
}

LiStatus LiMWEnvironmentRestoreFromFile(LiSession session, LiFile file) {
  Session* s = As<Session>(session, Kind::Session);
  File* f = As<File>(file, Kind::File);
  if (s == nullptr || f == nullptr) return kBadHandle;
  uint64_t length = 0;
  // The head gives the payload's length, which bounds the source, so the restore reads no further
  // into the file than this record.
  if (SimStreamReadHead(f->file, SimPayloadKind::Environment, &length) != SIM_OK) return kFailed;
  SimSource source(f->file, length);
  return RestoreEnvironment(s, &source);
}

LiEnvironment LiMWEnvironmentSave(LiSession session) {
  Session* s = As<Session>(session, Kind::Session);
  if (s == nullptr) return nullptr;
  Environment* e = Make(new Environment);
  e->session = s;
  SimWriter out(&e->bytes);
  WriteEnvironment(s, &out);
  return e;
}

LiStatus LiMWEnvironmentRestore(LiEnvironment environment) {
  Environment* e = As<Environment>(environment, Kind::Environment);
  // The session may have been destroyed since the save, so its pointer is looked up again.
  if (e == nullptr || As<Session>(e->session, Kind::Session) == nullptr) return kBadHandle;
  std::string_view payload;
  if (SimStreamViewBytes(e->bytes, SimPayloadKind::Environment, &payload, nullptr) != SIM_OK) return kFailed;
  return RestoreEnvironment(e->session, payload);
}

LiStatus LiMWEnvironmentDestroy(LiEnvironment environment) {
  Environment* e = As<Environment>(environment, Kind::Environment);
  if (e == nullptr) return kBadHandle;
  Forget(e);
  return 0;
}

LiStatus LiMWUSolidSaveToSTLFile(LiFile file, int32_t, LiPrimitive solid, const char* name) {
  File* f = As<File>(file, Kind::File);
  Primitive* p = As<Primitive>(solid, Kind::Primitive);
  if (f == nullptr || p == nullptr || name == nullptr) return kBadHandle;
  // The surface as cut so far, or the mesh as made for a solid no session has built yet.
  const SimMesh mesh = p->grid ? p->grid->Surface() : p->volume ? p->volume->Surface() : p->mesh;
  if (mesh.triangles.empty()) return kFailed;
  return SimMeshWriteStl(f->file, mesh, name) == SIM_OK ? 0 : kFailed;
}

LiSessionPrim LiViSolidCreateSlice(LiSessionPrim prim, const double point[3], const double normal[3]) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr || !ValidPoint(point) || !ValidPoint(normal) || !IsSolid(sp->primitive)) return nullptr;
  // A null normal defines no plane, and SectionBody divides by its length.
  if (!(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2] > 0)) return nullptr;
  Primitive* p = sp->primitive;
  const SimMesh surface = p->grid ? p->grid->Surface() : p->volume ? p->volume->Surface() : p->mesh;
  const SimVec3 at{point[0], point[1], point[2]}, n{normal[0], normal[1], normal[2]};
  Primitive* slice = Make(new Primitive);
  slice->body = Body::Slice;
  // Null when the plane misses the solid; the slice is still made and returned, only without a
  // body.
  slice->body_ = SectionBody(SimMeshSlice(surface, at, n), at, n);
  SessionPrim* result = Make(new SessionPrim);
  result->session = sp->session;
  result->primitive = slice;
  // The slice takes a place in the same session and is freed when that place is removed. It is a
  // still picture: later cuts don't change it.
  sp->session->prims.push_back(result);
  slice->sessionPrims.push_back(result);
  return result;
}

namespace {

// The faces of a piece's surface: triangles lying on a plane of the original
// solid's surface (within a quarter voxel, facing the same way) make a face
// of cut number 0 per plane; the rest make one face of cut number 1.
BrBody* PieceBody(const SimMesh& surface, const SimMesh& original, double voxel) {
  // A triangle's normal (not unit) and its length.
  const auto normal = [](const SimVec3& a, const SimVec3& b, const SimVec3& c, double* length) {
    const SimVec3 n{(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                    (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                    (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
    *length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return n;
  };
  // The distinct planes of the uncut solid. The two triangles on each side of a box merge, so 12
  // triangles leave 6 planes.
  std::vector<std::array<double, 4>> planes;
  for (const auto& t : original.triangles) {
    const SimVec3 &a = original.vertices[t[0]], &b = original.vertices[t[1]], &c = original.vertices[t[2]];
    double length = 0;
    SimVec3 n = normal(a, b, c, &length);
    if (!(length > 0)) continue;
    for (double& v : n) v /= length;
    const std::array<double, 4> plane{n[0], n[1], n[2], -(n[0] * a[0] + n[1] * a[1] + n[2] * a[2])};
    const bool known = std::any_of(planes.begin(), planes.end(), [&](const auto& q) {
      return q[0] * plane[0] + q[1] * plane[1] + q[2] * plane[2] > 1 - 1e-9 && std::fabs(q[3] - plane[3]) < 1e-9;
    });
    if (!known) planes.push_back(plane);
  }
  // One slot per plane and one more for triangles that lie on none.
  std::vector<bool> onPlane(planes.size() + 1, false);
  const double tolerance = voxel / 4;
  for (const auto& t : surface.triangles) {
    const SimVec3 &a = surface.vertices[t[0]], &b = surface.vertices[t[1]], &c = surface.vertices[t[2]];
    double length = 0;
    const SimVec3 n = normal(a, b, c, &length);
    // Starts at the extra slot, where a triangle stays if no plane fits or if it has no area.
    size_t which = planes.size();
    for (size_t i = 0; length > 0 && i < planes.size(); ++i) {
      const auto& q = planes[i];
      const auto off = [&](const SimVec3& v) { return std::fabs(q[0] * v[0] + q[1] * v[1] + q[2] * v[2] + q[3]); };
      // The facing may differ by about 8 degrees (cosine 0.99) and all three corners must be near
      // the plane: within 0.05 for a voxel of 0.2. This allows for a surface rebuilt from voxels.
      if ((q[0] * n[0] + q[1] * n[1] + q[2] * n[2]) / length > 0.99 && off(a) < tolerance && off(b) < tolerance &&
          off(c) < tolerance) {
        which = i;
        break;
      }
    }
    onPlane[which] = true;
  }
  BrBody* body = Make(new BrBody);
  BrFace* last = nullptr;
  for (size_t i = 0; i < onPlane.size(); ++i) {
    // Planes no triangle fell on get no face. The faces carry a plane and a cut number but no
    // loops.
    if (!onPlane[i]) continue;
    BrFace* face = body->Add<BrFace>();
    Register(face);
    if (i < planes.size()) {
      std::copy(planes[i].begin(), planes[i].end(), face->plane);
      face->cutNumber = 0;
    } else {
      face->cutNumber = 1;
    }
    (last == nullptr ? body->first : last->next) = face;
    last = face;
  }
  return body;
}

}  // namespace

LiStatus LiViSolidSplit(LiSessionPrim prim, LiHandle* parts) {
  SessionPrim* sp = Prim(prim);
  // Cleared before any test, so the caller never reads an old list after a failure.
  if (parts != nullptr) *parts = nullptr;
  // Splitting twice is refused; only a solid held as a volume has parts to find.
  if (sp == nullptr || parts == nullptr || sp->parts != nullptr || !sp->primitive->volume) return kFailed;
  Primitive* whole = sp->primitive;
  std::vector<std::unique_ptr<VolumeStock>> pieces;
  if (whole->volume->Parts(&pieces) != SIM_OK) return kFailed;
  PrimList* list = Make(new PrimList);
  for (auto& piece : pieces) {
    Primitive* p = Make(new Primitive);
    p->body = Body::Solid;
    p->solidKind = whole->solidKind;
    p->ended = true;
    p->piece = true;
    p->whole = sp;
    // Must precede the move below, which empties piece. The uncut mesh of the whole tells its
    // original faces from cut ones.
    p->body_ = PieceBody(piece->Surface(), whole->mesh, piece->Voxel());
    p->volume = std::move(piece);
    SessionPrim* psp = Make(new SessionPrim);
    psp->session = sp->session;
    psp->primitive = p;
    psp->enabled = false;  // moves and clashes see the whole stock, not its pieces
    sp->session->prims.push_back(psp);
    p->sessionPrims.push_back(psp);
    list->prims.push_back(p);
    // The stock's own record of pieces still present. DropPiece shortens it while the list keeps
    // its length, and this difference is what LiViSolidUnsplit looks for.
    sp->pieces.push_back(p);
  }
  // The list stays the stock's property and ends with LiViSolidUnsplit.
  sp->parts = list;
  *parts = list;
  return 0;
}

LiStatus LiViSolidUnsplit(LiSessionPrim prim) {
  SessionPrim* sp = Prim(prim);
  if (sp == nullptr) return kFailed;
  if (sp->parts == nullptr) return 0;
  PrimList* list = sp->parts;
  // The split state is cleared before the pieces are destroyed, and whole is set to null below, so
  // that DropPiece leaves the stock alone meanwhile.
  sp->parts = nullptr;
  std::vector<Primitive*> kept;
  kept.swap(sp->pieces);
  for (Primitive* p : kept) p->whole = nullptr;
  LiStatus status = 0;
  // Some pieces were removed, so the stock is rebuilt from the rest: three pieces with one gone
  // become the union of two. With all still there the volume is kept as it was. The list is only
  // counted, since its entries may be freed.
  if (kept.size() != list->prims.size()) {
    std::vector<const VolumeStock*> stocks;
    for (Primitive* p : kept) stocks.push_back(p->volume.get());
    std::unique_ptr<VolumeStock> merged;
    if (VolumeStock::Union(stocks, sp->primitive->volume->Voxel(), &merged) == SIM_OK)
      sp->primitive->volume = std::move(merged);
    else
      status = kFailed;
  }
  // Only after the union, which reads the volumes the pieces own.
  for (Primitive* p : kept) (void)LiPrimitiveDestroy(p);
  Forget(list);
  return status;
}

LiHandle LiViSolidGetBody(LiSessionPrim slice) {
  SessionPrim* sp = Prim(slice);
  // Null for a solid that is neither a slice nor a split piece.
  return sp == nullptr ? nullptr : sp->primitive->body_;
}

LiHandle LiBrBodyQueryCreate(LiHandle body) {
  if (As<BrBody>(body, Kind::Body) == nullptr) return nullptr;
  return Make(new Query);
}

LiStatus LiBrBodyQueryDestroy(LiHandle query) {
  Query* q = As<Query>(query, Kind::Query);
  if (q == nullptr) return kBadHandle;
  Forget(q);
  return 0;
}

LiHandle LiBrBodyGetFirstFace(LiHandle body) {
  BrBody* b = As<BrBody>(body, Kind::Body);
  return b == nullptr ? nullptr : b->first;
}

LiHandle LiBrFaceGetNextFace(LiHandle face) {
  BrFace* f = As<BrFace>(face, Kind::Face);
  return f == nullptr ? nullptr : f->next;
}

LiHandle LiBrFaceGetFirstLoop(LiHandle face) {
  BrFace* f = As<BrFace>(face, Kind::Face);
  return f == nullptr ? nullptr : f->first;
}

LiStatus LiBrFaceGetPlaneEquation(LiHandle face, double plane[4]) {
  BrFace* f = As<BrFace>(face, Kind::Face);
  if (f == nullptr || plane == nullptr) return kBadHandle;
  std::copy(f->plane, f->plane + 4, plane);
  return 0;
}

int32_t LiViFaceGetCutNumber(LiHandle face) {
  BrFace* f = As<BrFace>(face, Kind::Face);
  return f == nullptr ? -1 : f->cutNumber;
}

LiHandle LiBrLoopGetNextLoop(LiHandle loop) {
  BrLoop* l = As<BrLoop>(loop, Kind::Loop);
  return l == nullptr ? nullptr : l->next;
}

LiHandle LiBrLoopGetFirstLoopEdge(LiHandle loop) {
  BrLoop* l = As<BrLoop>(loop, Kind::Loop);
  return l == nullptr ? nullptr : l->first;
}

LiHandle LiBrLoopEdgeGetNextLoopEdge(LiHandle edge) {
  BrLoopEdge* e = As<BrLoopEdge>(edge, Kind::LoopEdge);
  // Edges form a ring, so a walk ends on returning to the first edge; faces and loops end in null.
  return e == nullptr ? nullptr : e->next;
}

LiHandle LiBrLoopEdgeGetStartVertex(LiHandle edge) {
  BrLoopEdge* e = As<BrLoopEdge>(edge, Kind::LoopEdge);
  return e == nullptr ? nullptr : e->start;
}

void* LiBrVertexGetPointer(LiHandle vertex) {
  BrVertex* v = As<BrVertex>(vertex, Kind::Vertex);
  return v == nullptr ? nullptr : v->pointer;
}

LiStatus LiBrVertexSetPointer(LiHandle vertex, void* pointer) {
  BrVertex* v = As<BrVertex>(vertex, Kind::Vertex);
  if (v == nullptr) return kBadHandle;
  // The pointer stays the caller's: it isn't freed with the vertex.
  v->pointer = pointer;
  return 0;
}

LiStatus LiBrVertexGetPosition(LiHandle vertex, double position[3]) {
  BrVertex* v = As<BrVertex>(vertex, Kind::Vertex);
  if (v == nullptr || position == nullptr) return kBadHandle;
  std::copy(v->position.begin(), v->position.end(), position);
  return 0;
}

// Solid operations (type-7 sessions): every solid of this kernel is closed
// and consistent, so these succeed without change; a null or foreign handle
// gives a status with the failure bit.
LiStatus LiSOSolidMakeConsistent(LiSessionPrim prim) { return Prim(prim) == nullptr ? kBadHandle : 0; }
LiStatus LiSOSolidClose(LiSessionPrim prim, int32_t) { return Prim(prim) == nullptr ? kBadHandle : 0; }
LiStatus LiSOSolidRemoveNoise(LiSessionPrim prim) { return Prim(prim) == nullptr ? kBadHandle : 0; }
LiStatus LiSOSolidStore(LiSessionPrim prim) { return Prim(prim) == nullptr ? kBadHandle : 0; }
LiStatus LiSOSolidFixSelfIntersections(LiSessionPrim prim) { return Prim(prim) == nullptr ? kBadHandle : 0; }

LiHandle LiSOSolidGetBody(LiSessionPrim prim) {
  SessionPrim* sp = Prim(prim);
  // Gives the primitive itself, which LiSOEntityGetProperty accepts. It isn't a boundary body, so
  // the face functions refuse it.
  return sp == nullptr ? nullptr : sp->primitive;
}

// Property 0x10001 of a solid's body: its closure as LiPrimitiveGetSolidClosure gives it.
LiStatus LiSOEntityGetProperty(LiHandle entity, int32_t id, LiValue* value) {
  Primitive* p = As<Primitive>(entity, Kind::Primitive);
  if (p == nullptr || value == nullptr || id != 0x10001) return kBadHandle;
  value->type = LI_TYPE_INTEGER;
  value->integer = LiPrimitiveGetSolidClosure(p);
  return 0;
}

LiHandle LiSOSolidGetSelfIntersections(LiSessionPrim prim, int32_t) {
  if (Prim(prim) == nullptr) return nullptr;
  return Make(new Query);  // an empty list: no solid here intersects itself
}

LiHandle LiSelfIntersectionListGetFirst(LiHandle list) {
  (void)As<Query>(list, Kind::Query);
  return nullptr;
}

LiStatus LiSelfIntersectionListDestroy(LiHandle list) { return LiBrBodyQueryDestroy(list); }

LiPrimitive LiPrimitiveCreateTurningHolder(LiProfile profile, double, double low, double high, double, double,
                                           double) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr || !(high > low)) return nullptr;
  SimTool tool;
  if (SimToolInsert(p->points, high - low, &tool) != SIM_OK) return nullptr;
  // The TurningHolder body puts it in the holder class and keeps ToolPrim from taking it as a
  // cutting insert.
  return MakeTool(SIM_OK, std::move(tool), Body::TurningHolder);
}

LiStatus LiProfileAddArc(LiProfile profile, const double centre[2], double sweepDegrees, int32_t) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr || centre == nullptr || !std::isfinite(centre[0]) || !std::isfinite(centre[1]) ||
      !std::isfinite(sweepDegrees))
    return kBadHandle;
  // The arc starts at the profile's last point, which together with the centre fixes the radius. A
  // positive sweep runs counter-clockwise.
  const SimVec2 from = p->points.back();
  const double radius = std::hypot(from[0] - centre[0], from[1] - centre[1]);
  const double start = std::atan2(from[1] - centre[1], from[0] - centre[0]);
  const double sweep = sweepDegrees * 3.14159265358979323846 / 180;
  // Chords of at most 5 degrees up to a full circle: 90 degrees gives 18 points. The start is
  // already in the profile, so the loop begins at 1.
  const int32_t steps = std::clamp(static_cast<int32_t>(std::ceil(std::fabs(sweepDegrees) / 5)), 1, 72);
  for (int32_t i = 1; i <= steps; ++i) {
    const double a = start + sweep * i / steps;
    p->points.push_back({centre[0] + radius * std::cos(a), centre[1] + radius * std::sin(a)});
  }
  return 0;
}

LiPrimitive LiPrimitiveCreateRotatedSolid(LiProfile profile, const double origin[3], const double axis[3],
                                          double tolerance, int32_t kind) {
  Profile* p = As<Profile>(profile, Kind::Profile);
  if (p == nullptr || !ValidPoint(origin) || !ValidPoint(axis) || p->points.size() < 2) return nullptr;
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0)) return nullptr;
  // A frame (e1, e2, a) round the unit axis a.
  const double a[3] = {axis[0] / length, axis[1] / length, axis[2] / length};
  // Picks x unless the axis lies close to it, then y, so the cross product below can't come near
  // zero length.
  const double helper[3] = {std::fabs(a[0]) < 0.9 ? 1.0 : 0.0, std::fabs(a[0]) < 0.9 ? 0.0 : 1.0, 0};
  double e1[3] = {helper[1] * a[2] - helper[2] * a[1], helper[2] * a[0] - helper[0] * a[2], helper[0] * a[1] - helper[1] * a[0]};
  const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  for (double& v : e1) v /= n1;
  const double e2[3] = {a[1] * e1[2] - a[2] * e1[1], a[2] * e1[0] - a[0] * e1[2], a[0] * e1[1] - a[1] * e1[0]};
  // The profile (radius, height along the axis), closed down to the axis at both ends.
  std::vector<SimVec2> outline;
  // Adds a point on the axis where the profile doesn't start or end there, so the ends are capped:
  // (5, 0) to (5, 10) becomes a closed cylinder.
  if (p->points.front()[0] != 0) outline.push_back({0, p->points.front()[1]});
  for (const SimVec2& q : p->points) outline.push_back({std::fabs(q[0]), q[1]});
  if (p->points.back()[0] != 0) outline.push_back({0, p->points.back()[1]});
  double reach = 0;
  for (const SimVec2& q : outline) reach = std::max(reach, q[0]);
  if (!(reach > 0)) return nullptr;
  // The allowed gap between chord and circle, 1/1000 of the largest radius if no usable tolerance
  // is given.
  const double chord = tolerance > 0 && std::isfinite(tolerance) ? tolerance : 1e-3 * reach;
  // From the sagitta of a chord, reach * (1 - cos(pi / segments)). The default gives pi /
  // acos(0.999), about 70.2, so 71 segments. The clamp keeps coarse tolerances at 8 and fine ones
  // at 720.
  const int32_t segments = std::clamp(
      static_cast<int32_t>(std::ceil(3.14159265358979323846 / std::acos(std::clamp(1 - chord / reach, -1.0, 1.0)))), 8,
      720);
  Primitive* solid = Make(new Primitive);
  solid->body = Body::Triangles;
  solid->solidKind = kind;
  SimMesh& mesh = solid->mesh;
  // One ring of vertices per profile point (a single vertex on the axis).
  std::vector<std::vector<uint32_t>> rings;
  for (const SimVec2& q : outline) {
    std::vector<uint32_t> ring;
    // A point on the axis would repeat the same vertex all round, so it gets one.
    const int32_t count = q[0] == 0 ? 1 : segments;
    for (int32_t j = 0; j < count; ++j) {
      const double t = 2 * 3.14159265358979323846 * j / segments, c = std::cos(t) * q[0], sn = std::sin(t) * q[0];
      ring.push_back(static_cast<uint32_t>(mesh.vertices.size()));
      mesh.vertices.push_back({origin[0] + c * e1[0] + sn * e2[0] + q[1] * a[0],
                               origin[1] + c * e1[1] + sn * e2[1] + q[1] * a[1],
                               origin[2] + c * e1[2] + sn * e2[2] + q[1] * a[2]});
    }
    rings.push_back(std::move(ring));
  }
  for (size_t i = 0; i + 1 < rings.size(); ++i) {
    const auto& r0 = rings[i];
    const auto& r1 = rings[i + 1];
    for (int32_t j = 0; j < segments; ++j) {
      const int32_t k = (j + 1) % segments;
      // A one-vertex ring answers with its only vertex for any j. The tests below then drop the
      // triangle that would have no area, so a cap gets one triangle per segment and a wall two;
      // the cylinder above with 71 segments has 284.
      const uint32_t a0 = r0[r0.size() == 1 ? 0 : j], a1 = r0[r0.size() == 1 ? 0 : k];
      const uint32_t b0 = r1[r1.size() == 1 ? 0 : j], b1 = r1[r1.size() == 1 ? 0 : k];
      if (a0 != a1) mesh.triangles.push_back({a0, a1, b1});
      if (b0 != b1) mesh.triangles.push_back({a0, b1, b0});
    }
  }
  // Either winding of the profile gives an outward facing solid.
  if (SimMeshVolume(mesh) < 0)
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  solid->ended = !mesh.triangles.empty();
  return solid;
}

}  // extern "C"
