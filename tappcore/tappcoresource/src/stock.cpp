#include "stock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "cutsim.h"
#include "error.h"
#include "file.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "geom.h"
#include "geombuild.h"
#include "geomtransform.h"
#include "mesh.h"
#include "tracejoin.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "traceregions.h"
#include "meshtransform.h"
#include "stlinterface.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "turntrace.h"
#include "uid.h"
#include "ustr.h"
#include "winfile.h"
#include "winnls.h"

// The height-map file is little-endian and written from memory as it stands.
static_assert(std::endian::native == std::endian::little);

namespace {

using GridPtr = Owned<GBUFF_t, GBuffFree>;

// The stored name up to its terminator; a name that fills the whole field
// without one is taken as it stands, never read past the field.
std::u16string SnapshotName(const CUTSIMSNAPSHOT_t* snapshot) {
  const char16_t* name = snapshot->fileName;
  size_t length = 0;
  while (length < STOCK_SNAPSHOT_NAME_SIZE && name[length] != u'\0') ++length;
  return std::u16string(name, length);
}

void RemoveSnapshotFile(const std::u16string& name) {
  // Some file systems refuse the one call and take the other.
  if (_wunlink(name.c_str()) == -1) (void)_wremove(name.c_str());
}

}  // namespace

int32_t StockSnapshotCreate(CUTSIMSNAPSHOT_t** snapshot) {
  if (snapshot == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = static_cast<CUTSIMSNAPSHOT_t*>(AllocZeroed(1, sizeof(CUTSIMSNAPSHOT_t)));
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *snapshot = created;
  return 0;
}

void StockSnapshotFree(CUTSIMSNAPSHOT_t** snapshot) {
  if (snapshot == nullptr || *snapshot == nullptr) return;
  const std::u16string name = SnapshotName(*snapshot);
  if (!name.empty()) RemoveSnapshotFile(name);
  AllocFree(*snapshot);
  *snapshot = nullptr;
}

void StockSnapshotReset(CUTSIMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr) return;
  const std::u16string name = SnapshotName(snapshot);
  if (!name.empty() && FileExists(name.c_str())) RemoveSnapshotFile(name);
  snapshot->stock = nullptr;
  snapshot->stamp = 0;
}

int32_t StockSnapshotFileExists(const CUTSIMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr) return 0;
  const std::u16string name = SnapshotName(snapshot);
  return name.empty() ? 0 : FileExists(name.c_str());
}

int32_t StockGetBoxInFrame(const FRAME_t* frame, const BOX_t* partBox, const STOCK_t* stock, BOX_t* out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(out);
  if (stock == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stock->type != STOCK_PART_OFFSET) {
    if (stock->shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    GeomGetBoxInFrame(frame, stock->shape, out);
    return 0;
  }
  if (partBox != nullptr) {
    *out = *partBox;
  } else if (stock->shape != nullptr) {
    GeomGetBoxInFrame(frame, stock->shape, out);
  } else {
    return 0;
  }
  const POINT3_t grow{stock->offset, stock->offset, stock->offset};
  BoxGrowByVector(out, &grow);
  return 0;
}

int32_t StockGetBox(const STOCK_t* stock, BOX_t* box) {
  if (stock == nullptr || box == nullptr) return 0;
  if (stock->modelValid != 0 && stock->shape != nullptr) {
    BOX_t shapeBox{};
    if (GeomGetBox(stock->shape, &shapeBox) == 0) *box = shapeBox;
  } else if (stock->cutSim != nullptr) {
    (void)CutSimGetBounds(stock->cutSim, box);  // a record without state leaves the box
  }
  return 0;
}

// ---- Making and freeing -------------------------------------------------------

namespace {

// The stored path up to its terminator, never read past the field.
std::u16string StockPath(const STOCK_t* stock) {
  size_t length = 0;
  while (length < STOCK_PATH_SIZE && stock->path[length] != u'\0') ++length;
  return std::u16string(stock->path, length);
}

// Copies a terminated path into the field; false when it does not fit (a
// cut name could name another file, which the stock may remove).
bool SetPath(STOCK_t* stock, const char16_t* path) {
  size_t length = 0;
  while (path[length] != u'\0') {
    if (++length >= static_cast<size_t>(STOCK_PATH_SIZE)) return false;
  }
  std::memcpy(stock->path, path, length * sizeof(char16_t));
  stock->path[length] = u'\0';
  return true;
}

int32_t NewStock(STOCK_t** out) {
  auto* made = static_cast<STOCK_t*>(AllocZeroed(1, sizeof(STOCK_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = made;
  return 0;
}

bool IsBoxType(int32_t type) { return type >= STOCK_BOX && type <= STOCK_BOX_GROWN_3; }
bool IsShapeType(int32_t type) { return type == STOCK_SHAPE_5 || type == STOCK_SHAPE_7 || type == STOCK_SHAPE_8; }

// The box grown in X and Y on both sides and in Z on top only.
BOX_t GrowSidesAndTop(const BOX_t& box, double dx, double dy, double dz) {
  return BOX_t{box.minX - dx, box.minY - dy, box.minZ, box.maxX + dx, box.maxY + dy, box.maxZ + dz};
}

int32_t ShapeBox(const GEOM_t* shape, BOX_t* box) {
  ERR_PASS(GeomGetBox(shape, box));
  return 0;
}

// The shape of the kind from its arguments into the stock.
int32_t BuildByType(const BOX_t* box, const POINT3_t* margins, const double* offset, TRACELISTNODE_t* curves,
                    const double zRange[2], STOCK_t* stock) {
  const int32_t type = stock->type;
  if (IsBoxType(type)) {
    if (box == nullptr || margins == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(GeomCreateBoxStock(box, margins, &stock->shape));
    stock->margins = *margins;
    stock->box = type == STOCK_BOX ? *box : GrowSidesAndTop(*box, margins->x, margins->y, margins->z);
  } else if (type == STOCK_PART_OFFSET) {
    if (box == nullptr || offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    stock->offset = *offset;
    stock->box = GrowSidesAndTop(*box, *offset, *offset, *offset);
  } else if (type == STOCK_EXTRUDED_CURVES) {
    if (zRange == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    if (curves == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(StockBuildExtrudedShape(zRange, curves, &stock->shape));
    stock->zBottom = zRange[0];
    stock->zTop = zRange[1];
    ERR_PASS(ShapeBox(stock->shape, &stock->box));
  } else if (StockTypeIsRevolved(type) != 0) {
    if (curves == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(StockRevolveProfile(curves, &stock->profile, &stock->shape));
    ERR_PASS(ShapeBox(stock->shape, &stock->box));
  }
  return 0;
}

}  // namespace

int32_t StockCreate(int32_t metric, int32_t type, const BOX_t* box, const POINT3_t* margins, const double* offset,
                    GEOM_t* shape, TRACELISTNODE_t* curves, const double zRange[2], const char16_t* path,
                    STOCK_t** out) {
  // The shape kinds own their shape from the call on, also when it fails.
  GeomPtr given(IsShapeType(type) ? shape : nullptr);
  if (path == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  STOCK_t* made = nullptr;
  ERR_PASS(NewStock(&made));
  StockPtr stock(made);
  if (!SetPath(stock.get(), path)) ERR_RETURN(ERR_BAD_ARGUMENT);
  stock->type = type;
  stock->metric = metric;
  if (IsShapeType(type)) {
    stock->shape = given.release();
    if (stock->shape != nullptr) ERR_PASS(ShapeBox(stock->shape, &stock->box));
  } else {
    ERR_PASS(BuildByType(box, margins, offset, curves, zRange, stock.get()));
  }
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  stock->modelValid = 1;
  stock->stamp = UidGetNext();
  stock->ownsPath = stock->path[0] != u'\0' ? 1 : 0;
  *out = stock.release();
  return 0;
}

int32_t StockCopy(const STOCK_t* stock, STOCK_t** out) {
  if (stock == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  STOCK_t* made = nullptr;
  ERR_PASS(NewStock(&made));
  StockPtr copy(made);
  copy->type = stock->type;
  copy->metric = stock->metric;
  copy->quality = stock->quality;
  copy->manualResolution = stock->manualResolution;
  copy->resolution = stock->resolution;
  copy->box = stock->box;
  copy->margins = stock->margins;
  copy->offset = stock->offset;
  copy->zBottom = stock->zBottom;
  copy->zTop = stock->zTop;
  copy->modelValid = stock->modelValid;
  std::memcpy(copy->path, stock->path, sizeof copy->path);
  copy->path[STOCK_PATH_SIZE - 1] = u'\0';
  if (stock->profile != nullptr) ERR_PASS(TraceCopy(stock->profile, &copy->profile));
  ERR_PASS(GeomCreate(stock->metric, GEOM_SOURCE_PLAIN, &copy->shape));
  if (stock->shape != nullptr && GeomMeshCount(stock->shape) > 0) {
    const POINT3_t still{0, 0, 0};
    ERR_PASS(GeomAddTranslatedCopies(1, copy->shape, &still, stock->shape->meshes));
  }
  ERR_PASS(StockSnapshotCreate(&copy->snapshot));
  copy->stamp = UidGetNext();
  *out = copy.release();
  return 0;
}

void StockFree(STOCK_t** stock) {
  if (stock == nullptr || *stock == nullptr) return;
  STOCK_t* s = *stock;
  GeomFree(&s->shape);
  (void)CutSimFree(&s->cutSim);
  if (s->ownsOffsetGrid != 0 && s->offsetGrid != nullptr) {
    (void)GBuffTriFreeDisplayData(s->offsetGrid);
    (void)GBuffFree(&s->offsetGrid);
  }
  s->offsetGrid = nullptr;
  RingFree(&s->profile);
  StockSnapshotFree(&s->snapshot);
  const std::u16string path = StockPath(s);
  (void)StockDeleteFile(s->ownsPath, path.c_str());
  AllocFree(s);
  *stock = nullptr;
}

int32_t StockDeleteFile(int32_t owner, const char16_t* path) {
  if (owner == 0 || path == nullptr || path[0] == u'\0') return 0;
  RemoveSnapshotFile(path);
  return 0;
}

// ---- Shapes -----------------------------------------------------------------------

int32_t StockRevolveProfile(TRACELISTNODE_t* curves, TRACE_t** profile, GEOM_t** shape) {
  if (profile == nullptr || shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *profile = nullptr;
  *shape = nullptr;
  if (curves == nullptr || curves->trace == nullptr || TraceListCount(curves) != 1) ERR_RETURN(-63);
  TRACE_t* copied = nullptr;
  ERR_PASS(TraceCopy(curves->trace, &copied));
  TracePtr work(copied);
  double chord = 0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  int32_t planar = 0;
  POINT3_t normal{};
  const int32_t test = TraceIsPlanar(chord, work.get(), &planar, &normal);
  // Collinear vertices lie in a plane: a single line is a lathe profile too.
  if (test == ERR_COLLINEAR) {
    planar = 1;
  } else {
    ERR_PASS(test);
  }
  if (planar == 0) ERR_RETURN(ERR_NOT_PERPENDICULAR);
  ERR_PASS(TurnTraceTrimToHalfPlane(OwnedOut(work)));
  ERR_PASS(TurnTraceCloseToAxis(1, 0, OwnedOut(work)));
  const POINT3_t axisPoint{0, 0, 0};
  const POINT3_t axisDirection{1, 0, 0};
  GEOM_t* revolved = nullptr;
  const int32_t made = GeomCreateRevolved(chord, work.get(), &axisPoint, &axisDirection, &revolved);
  GeomPtr solid(revolved);  // a failed revolve may leave a container: freed with the holder
  ERR_PASS(made);
  *profile = work.release();
  *shape = solid.release();
  return 0;
}

int32_t StockMakeBarProfile(const POINT3_t* origin, const POINT3_t* u, const POINT3_t* v, double stepRadius,
                            double stepLength, double radius, double length, TRACE_t** out) {
  if (origin == nullptr || u == nullptr || v == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stepRadius > radius) stepRadius = 0;
  if (stepLength > length) stepLength = 0;
  const auto at = [&](double along, double out) {
    return POINT3_t{origin->x + along * u->x + out * v->x, origin->y + along * u->y + out * v->y,
                    origin->z + along * u->z + out * v->z};
  };
  std::vector<POINT3_t> points;
  if (stepRadius > 1e-6 && stepLength > 1e-6) {
    points.push_back(at(0, stepRadius));
    points.push_back(at(stepLength, stepRadius));
  }
  points.push_back(at(stepLength, radius));
  points.push_back(at(length, radius));
  points.push_back(at(length, 0));
  points.push_back(at(0, 0));
  TRACE_t* made = nullptr;
  for (const POINT3_t& point : points) {
    const int32_t appended = TraceAppendPoint(&point, &made);
    if (appended < 0) {
      RingFree(&made);
      ERR_RETURN(appended);
    }
  }
  RingReverse(made);
  *out = made;
  return 0;
}

// ---- Simulation model -------------------------------------------------------------

int32_t StockSimResolution(int32_t metric, int32_t quality, const BOX_t* box, double* cell) {
  if (box == nullptr || cell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double side = std::max(std::fabs(box->maxX - box->minX), std::fabs(box->maxY - box->minY));
  const double unit = metric != 0 ? 25.4 : 1.0;
  struct Row {
    double below, millimetres, inches;
  };
  static constexpr Row kRows[] = {{1.0, 0.127, 0.005}, {2.5, 0.254, 0.01}, {10.0, 0.381, 0.015}, {20.0, 0.635, 0.025}};
  double base = metric != 0 ? 1.27 : 0.05;
  for (const Row& row : kRows) {
    if (side < row.below * unit) {
      base = metric != 0 ? row.millimetres : row.inches;
      break;
    }
  }
  const int32_t q = std::clamp(quality, 1, 10);
  double d = base / (q / 3.0);
  if (side / d < 250) d = side / 250;
  if (side / d > 750) d = side / 750;
  *cell = d;
  return 0;
}

namespace {

// The cap of the environment: |value| read in the C locale (text that is
// no number reads 0), then the floor; an unset or empty variable is no cap.
double CapCell(double cell) {
  const char16_t* value = UStrGetEnv(STOCK_RESOLUTION_VARIABLE);
  if (value == nullptr || value[0] == u'\0') return cell;
  const double cap = std::fabs(UStrToDouble(value));
  if (cell >= cap) cell = cap;
  if (cell < STOCK_MIN_CELL) cell = STOCK_MIN_CELL;
  return cell;
}

// -7 for a grid over the box's XY at the cell above the node limit (its
// lattice and the builders' margins counted generously); -2 for a cell the
// builders cannot use.
int32_t CheckGridSize(const BOX_t& box, double cell) {
  if (!std::isfinite(cell) || cell <= 1e-14) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double nx = std::fabs(box.maxX - box.minX) / cell + 8;
  const double ny = std::fabs(box.maxY - box.minY) / cell + 8;
  if (!(nx * ny <= STOCK_MAX_GRID_NODES)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// Takes a geometry into a frame for the model build and back out on every exit.
class FrameVisit {
 public:
  FrameVisit(const FRAME_t* frame, GEOM_t* geom) : frame_(frame), geom_(geom) {
    if (frame_ != nullptr && geom_ != nullptr) GeomTransform(MESH_TO_LOCAL, geom_, frame_);
  }
  ~FrameVisit() {
    if (frame_ != nullptr && geom_ != nullptr) GeomTransform(MESH_TO_WORLD, geom_, frame_);
  }
  FrameVisit(const FrameVisit&) = delete;
  FrameVisit& operator=(const FrameVisit&) = delete;

 private:
  const FRAME_t* frame_;
  GEOM_t* geom_;
};

int32_t BuildOffsetModel(const FRAME_t* frame, int32_t metric, double resolution, GEOM_t* part, STOCK_t* stock,
                         GridPtr* grid) {
  // A NaN or infinite offset is no distance: refused as 0 is.
  if (stock->offset == 0 || !std::isfinite(stock->offset)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const FrameVisit visit(frame, part);
  double cell = resolution;
  if (stock->manualResolution == 0) ERR_PASS(StockSimResolution(metric, stock->quality, &stock->box, &cell));
  BOX_t span = stock->box;
  BoxGrowBy(&span, std::fabs(stock->offset));
  ERR_PASS(CheckGridSize(span, cell));
  GBUFF_t* made = nullptr;
  ERR_PASS(GBuffCreateOffsetStock(part, stock->offset, metric != 0 ? 0.03 : 0.001, cell, &made));
  grid->reset(made);
  ERR_PASS(GBuffAllocCellFlags(made));
  return 0;
}

int32_t BuildShapeModel(const FRAME_t* frame, int32_t metric, double resolution, STOCK_t* stock,
                        GridPtr* grid) {
  if (stock->shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const FrameVisit visit(frame, stock->shape);
  BOX_t box{};
  ERR_PASS(GeomGetBox(stock->shape, &box));
  double cell = resolution;
  if (stock->manualResolution == 0) ERR_PASS(StockSimResolution(metric, stock->quality, &box, &cell));
  cell = CapCell(cell);
  ERR_PASS(CheckGridSize(box, cell));
  GBUFF_t* made = nullptr;
  ERR_PASS(GBuffCreatePartRaster(GBUFF_LAYER_Z, stock->shape, cell, &box, &made));
  grid->reset(made);
  ERR_PASS(GBuffAllocCellFlags(made));
  return 0;
}

}  // namespace

int32_t StockBuildSimModel(const FRAME_t* frame, int32_t metric, uint8_t manual, int32_t quality, double resolution,
                           GEOM_t* part, STOCK_t* stock, GBUFF_t** out) {
  if (stock == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  stock->quality = quality;
  stock->manualResolution = manual != 0 ? 1 : 0;
  stock->resolution = resolution;
  GridPtr grid;
  if (stock->type == STOCK_PART_OFFSET) {
    ERR_PASS(BuildOffsetModel(frame, metric, resolution, part, stock, &grid));
  } else {
    ERR_PASS(BuildShapeModel(frame, metric, resolution, stock, &grid));
  }
  *out = grid.release();
  stock->modelValid = 1;
  stock->stamp = UidGetNext();
  return 0;
}

// ---- Queries ----------------------------------------------------------------------

int32_t StockGetRadius(const STOCK_t* stock, const POINT3_t* axisOrigin, const POINT3_t* axisDirection,
                       double partRadius, double* radius) {
  if (stock == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *radius = 0;
  if (stock->type == STOCK_PART_OFFSET) {
    *radius = partRadius + stock->offset;
    return 0;
  }
  if (stock->shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (axisOrigin == nullptr || axisDirection == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GeomGetMaxRayDistance(stock->shape, axisOrigin, axisDirection, radius);
  return 0;
}

int32_t StockGetAxisExtent(const STOCK_t* stock, const POINT3_t* axisOrigin, const POINT3_t* axisDirection,
                           double* radius, double* minPar, double* maxPar) {
  if (radius == nullptr || minPar == nullptr || maxPar == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *minPar = DBL_MAX;
  *maxPar = -DBL_MAX;
  if (stock == nullptr || stock->shape == nullptr) return 0;
  if (axisOrigin == nullptr || axisDirection == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RingForEachPtr<MESH_t>(stock->shape->meshes, [&](MESH_t* mesh) {
    double distance = 0, low = DBL_MAX, high = -DBL_MAX;
    MeshGetAxisExtent(mesh, axisOrigin, axisDirection, &distance, &low, &high);
    *radius = std::max(*radius, distance);
    *minPar = std::min(*minPar, low);
    *maxPar = std::max(*maxPar, high);
  });
  return 0;
}

int32_t StockIsModelValid(const STOCK_t* stock) { return stock == nullptr ? 0 : stock->modelValid; }

int32_t StockTypeIsRevolved(int32_t type) { return type >= STOCK_REVOLVED_9 && type <= STOCK_REVOLVED_12 ? 1 : 0; }

// ---- Moving -----------------------------------------------------------------------

namespace {

void MoveBox(BOX_t* box, const POINT3_t* v) {
  box->minX += v->x;
  box->minY += v->y;
  box->minZ += v->z;
  box->maxX += v->x;
  box->maxY += v->y;
  box->maxZ += v->z;
}

}  // namespace

void StockTranslate(void* context, STOCK_t* stock, const POINT3_t* v) {
  if (stock == nullptr || v == nullptr) return;
  if (stock->shape != nullptr) GeomTranslate(stock->shape, v);
  if (stock->profile != nullptr) TraceTranslate(stock->profile, v);
  MoveBox(&stock->box, v);
  if (stock->cutSim != nullptr) {
    // A displacement: its components along the simulation frame's axes.
    const FRAME_t& frame = stock->cutSim->frame;
    const POINT3_t local{MathDot(*v, frame.xAxis), MathDot(*v, frame.yAxis), MathDot(*v, frame.zAxis)};
    CutSimTranslate(context, stock, &local);
    if (stock->ownsOffsetGrid != 0 && stock->offsetGrid != nullptr) GBuffTranslate(stock->offsetGrid, v);
  }
  stock->stamp = UidGetNext();
}

void StockTranslateShape(void* /*context*/, STOCK_t* stock, const POINT3_t* v) {
  if (stock == nullptr || v == nullptr) return;
  if (stock->shape != nullptr) GeomTranslate(stock->shape, v);
  if (stock->offsetGrid != nullptr) GBuffTranslate(stock->offsetGrid, v);
  if (stock->profile != nullptr) TraceTranslate(stock->profile, v);
  MoveBox(&stock->box, v);
}

void StockTransform(int32_t mode, STOCK_t* stock, const FRAME_t* frame) {
  if (stock == nullptr || frame == nullptr) return;
  if (stock->shape != nullptr) {
    GeomTransform(mode, stock->shape, frame);
    (void)GeomGetBox(stock->shape, &stock->box);  // a container always has a box
  }
  if (stock->profile != nullptr) TraceTransform(mode, frame, stock->profile);
}

// ---- Snapshots ----------------------------------------------------------------------

int32_t StockSnapshotIsStale(const CUTSIMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr || snapshot->stock == nullptr || StockSnapshotFileExists(snapshot) == 0) return 1;
  const CUTSIM_t* cutsim = snapshot->stock->cutSim;
  return cutsim != nullptr && cutsim->stamp == snapshot->stamp ? 0 : 1;
}

namespace {

// The STL file by its kind: the own engine writes text, others binary.
int32_t ReadStlByKind(const char16_t* path, GEOM_t** out) {
  int32_t kind = STL_KIND_NEITHER;
  ERR_PASS(StlDetectKind(path, &kind));
  if (kind == STL_KIND_ASCII) {
    ERR_PASS(StlReadAsciiFile(path, out));
  } else {
    ERR_PASS(StlReadBinaryFile(path, out));
  }
  return 0;
}

// Restores the snapshot the stock held before a visit to another one.
int32_t RestoreRemembered(CUTSIMSNAPSHOT_t* remembered, STOCK_t* stock) {
  if (remembered != nullptr) ERR_PASS(CutSimRestoreSnapshot(remembered, stock));
  return 0;
}

}  // namespace

int32_t StockCreateFromSnapshot(double quality, const char16_t* stlPath, STOCK_t* stock, CUTSIMSNAPSHOT_t* at,
                                STOCK_t** out) {
  if (stock == nullptr || stock->snapshot == nullptr || at == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stlPath == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CUTSIMSNAPSHOT_t* const remembered = stock->currentSnapshot;
  int32_t result = CutSimRestoreSnapshot(at, stock);
  if (result >= 0) result = CutSimExportSTL(quality, stock, stlPath);
  const int32_t back = RestoreRemembered(remembered, stock);
  ERR_PASS(result);
  ERR_PASS(back);
  GEOM_t* shape = nullptr;
  ERR_PASS(ReadStlByKind(stlPath, &shape));
  STOCK_t* made = nullptr;
  ERR_PASS(StockCreate(stock->metric, STOCK_SHAPE_5, nullptr, nullptr, nullptr, shape, nullptr, nullptr, u"", &made));
  // The path travels along; the work file stays the source's.
  std::memcpy(made->path, stock->path, sizeof made->path);
  made->path[STOCK_PATH_SIZE - 1] = u'\0';
  *out = made;
  return 0;
}

int32_t StockSectionAtSnapshot(const POINT3_t* planePoint, const POINT3_t* planeNormal, STOCK_t* stock,
                               CUTSIMSNAPSHOT_t* at, TRACELISTNODE_t** out) {
  if (stock == nullptr || stock->snapshot == nullptr || at == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIMSNAPSHOT_t* const remembered = stock->currentSnapshot;
  int32_t result = CutSimRestoreSnapshot(at, stock);
  if (result >= 0) result = CutSimSection(planePoint, planeNormal, stock->cutSim, out);
  const int32_t back = RestoreRemembered(remembered, stock);
  ERR_PASS(result);
  ERR_PASS(back);
  return 0;
}

// ---- Height-map file ------------------------------------------------------------------

namespace {

// Bytes a stream buffer takes at a time (bench/stock_bench.cpp).
constexpr size_t kFileBuffer = size_t{1} << 20;

// The simulated grid of the stock and its cell count; -2 when there is none.
int32_t SimGrid(const STOCK_t* stock, GBUFF_t** grid, int64_t* cells) {
  if (stock->cutSim == nullptr || stock->cutSim->grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBUFF_t* g = stock->cutSim->grid;
  const int64_t n = static_cast<int64_t>(g->nx) * g->ny;
  if (g->z == nullptr || n <= 0 || n > g->capacity) ERR_RETURN(ERR_BAD_ARGUMENT);
  *grid = g;
  *cells = n;
  return 0;
}

// The grid's display data when it holds the coordinates of every cell.
GBUFFTRIDISPLAY_t* FullDisplay(const GBUFF_t* grid, int64_t cells) {
  auto* display = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData);
  if (display == nullptr || display->top == nullptr || display->floor == nullptr || display->pairs < 6 * cells) {
    return nullptr;
  }
  return display;
}

bool Put(const void* data, size_t size, size_t count, FILE* file) {
  return std::fwrite(data, size, count, file) == count;
}

bool Get(void* data, size_t size, size_t count, FILE* file) { return std::fread(data, size, count, file) == count; }

// Stamp, heights and flags (zeros without flags). The heights are the
// float32 items of the file in memory order: one write gives the bytes of
// one write per height, without a library call for each (bench/stock_bench.cpp).
bool PutCells(const GBUFF_t* grid, int64_t cells, FILE* file) {
  const uint32_t stamp = grid->stamp;
  if (!Put(&stamp, 4, 1, file) || !Put(grid->z, 4, static_cast<size_t>(cells), file)) return false;
  if (grid->flags != nullptr) return Put(grid->flags, 4, static_cast<size_t>(cells), file);
  const std::vector<int32_t> none(static_cast<size_t>(cells), 0);
  return Put(none.data(), 4, none.size(), file);
}

bool PutDisplay(const GBUFF_t* grid, int64_t cells, FILE* file) {
  const GBUFFTRIDISPLAY_t* display = FullDisplay(grid, cells);
  const int32_t hasDisplay = display != nullptr ? 1 : 0;
  if (!Put(&hasDisplay, 4, 1, file)) return false;
  if (display == nullptr) return true;
  const auto floats = static_cast<size_t>(12 * cells);
  return Put(display->top, 4, floats, file) && Put(display->floor, 4, floats, file) &&
         Put(&display->zmin, 8, 1, file) && Put(&display->zmax, 8, 1, file) && Put(&display->stamp, 4, 1, file);
}

// Bytes of read buffer a thread keeps between height-map reads: fresh pages
// for every read cost more than the read itself (bench/stock_bench.cpp).
// Larger grids take a buffer of their own each time.
constexpr size_t kKeptReadBuffer = size_t{16} << 20;

// A read buffer of at least bytes, uninitialised: the thread's kept one when
// it is small enough, else one of its own.
class ReadBuffer {
 public:
  explicit ReadBuffer(size_t bytes) {
    thread_local std::unique_ptr<char[]> kept;
    thread_local size_t keptBytes = 0;
    if (bytes > kKeptReadBuffer) {
      own_ = std::make_unique_for_overwrite<char[]>(bytes);
      data_ = own_.get();
      return;
    }
    if (keptBytes < bytes) {
      kept = std::make_unique_for_overwrite<char[]>(bytes);
      keptBytes = bytes;
    }
    data_ = kept.get();
  }
  char* Data() const { return data_; }

 private:
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};

// What a file holds for a grid, read in full before the grid is touched.
struct CellState {
  explicit CellState(size_t cells) : cells(cells), buffer(8 * cells) {}
  uint32_t stamp = 0;
  size_t cells;
  ReadBuffer buffer;  // the heights, then the flags
  float* Heights() const { return reinterpret_cast<float*>(buffer.Data()); }
  int32_t* Flags() const { return reinterpret_cast<int32_t*>(buffer.Data() + 4 * cells); }
};

// The items after the display data's coordinates.
struct DisplayState {
  double zmin = 0, zmax = 0;
  uint32_t stamp = 0;
};

bool GetCells(FILE* file, CellState* state) {
  return Get(&state->stamp, 4, 1, file) && Get(state->Heights(), 4, state->cells, file) &&
         Get(state->Flags(), 4, state->cells, file);
}

int32_t CommitCells(const CellState& state, GBUFF_t* grid) {
  ERR_PASS(GBuffAllocCellFlags(grid));
  grid->stamp = state.stamp;
  std::memcpy(grid->z, state.Heights(), state.cells * sizeof(float));
  std::memcpy(grid->flags, state.Flags(), state.cells * sizeof(int32_t));
  return 0;
}

// A temporary file beside the target, created new (never an existing one).
FILE* OpenTemporaryBeside(const std::string& target, std::string* temporary) {
  std::string pattern = target + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return nullptr;
  }
  *temporary = pattern;
  return file;
}

}  // namespace

int32_t StockWriteHeightMap(const STOCK_t* stock, const char16_t* fileName) {
  if (stock == nullptr) return 0;
  if (fileName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBUFF_t* grid = nullptr;
  int64_t cells = 0;
  ERR_PASS(SimGrid(stock, &grid, &cells));
  const std::string target = WinPathToNative(fileName);
  if (target.empty()) ERR_RETURN(ERR_BINARY_WRITE);
  std::string temporary;
  FILE* file = OpenTemporaryBeside(target, &temporary);
  if (file == nullptr) ERR_RETURN(ERR_BINARY_WRITE);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
  (void)std::setvbuf(file, buffer.get(), _IOFBF, kFileBuffer);  // unbuffered still writes
  bool written = PutCells(grid, cells, file) && PutDisplay(grid, cells, file);
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  // Only a whole file takes the name: a partial one would pass for a snapshot.
  if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ERR_RETURN(ERR_BINARY_WRITE);
  }
  return 0;
}

int32_t StockReadHeightMap(STOCK_t* stock, const char16_t* fileName) {
  if (stock == nullptr) return 0;
  GBUFF_t* grid = nullptr;
  int64_t cells = 0;
  ERR_PASS(SimGrid(stock, &grid, &cells));
  if (fileName == nullptr || FileExists(fileName) == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  FILE* opened = UStrFOpen(fileName, u"rb");
  if (opened == nullptr) ERR_RETURN(ERR_BINARY_READ);
  const std::unique_ptr<FILE, int (*)(FILE*)> file(opened, std::fclose);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
  (void)std::setvbuf(opened, buffer.get(), _IOFBF, kFileBuffer);  // unbuffered still reads
  CellState cellState(static_cast<size_t>(cells));
  int32_t hasDisplay = 0;
  if (!GetCells(opened, &cellState) || !Get(&hasDisplay, 4, 1, opened)) ERR_RETURN(ERR_BINARY_READ);
  GBUFFTRIDISPLAY_t* display = hasDisplay != 0 ? FullDisplay(grid, cells) : nullptr;
  DisplayState tail;
  if (display != nullptr) {
    // The texture coordinates (96 of every 104 bytes) go straight into the
    // display data, which is only a view of the grid: a failed read leaves
    // the grid as it was and marks the view for recomputing
    // (bench/stock_bench.cpp: a buffer of them costs more than the read).
    const auto floats = static_cast<size_t>(12 * cells);
    if (!Get(display->top, 4, floats, opened) || !Get(display->floor, 4, floats, opened) ||
        !Get(&tail.zmin, 8, 1, opened) || !Get(&tail.zmax, 8, 1, opened) || !Get(&tail.stamp, 4, 1, opened)) {
      display->valid = 0;
      display->stamp = 0;
      ERR_RETURN(ERR_BINARY_READ);
    }
  }
  ERR_PASS(CommitCells(cellState, grid));
  if (display != nullptr) {
    display->zmin = tail.zmin;
    display->zmax = tail.zmax;
    display->stamp = tail.stamp;
  }
  return 0;
}

int32_t StockWriteHeightMapStream(const STOCK_t* stock, FILE* stream) {
  if (stock == nullptr) return 0;
  if (stream == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBUFF_t* grid = nullptr;
  int64_t cells = 0;
  ERR_PASS(SimGrid(stock, &grid, &cells));
  if (!PutCells(grid, cells, stream)) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

int32_t StockReadHeightMapStream(STOCK_t* stock, FILE* stream) {
  if (stock == nullptr) return 0;
  if (stream == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBUFF_t* grid = nullptr;
  int64_t cells = 0;
  ERR_PASS(SimGrid(stock, &grid, &cells));
  CellState state(static_cast<size_t>(cells));
  if (!GetCells(stream, &state)) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(CommitCells(state, grid));
  return 0;
}

// ---- Extruded shape -------------------------------------------------------------------

namespace {

// Gaps closed when open pieces are chained, and the planarity test (lengths).
constexpr double kExtrudeJoin = 1e-6;

using NestRelease = Owned<TRACENEST_t, TraceNestListRelease>;

// The normal of the first trace with a start and a planarity result; -1
// unless it is +Z or -Z (the curves lie in a plane perpendicular to Z).
int32_t CheckPerpendicularToZ(const TRACELISTNODE_t* list) {
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{}, normal{};
    int32_t planar = 0;
    if (node->trace != nullptr && TraceGetEnds(0, node->trace, &start, nullptr) == 0 &&
        TraceIsPlanar(kExtrudeJoin, node->trace, &planar, &normal) == 0) {
      // The plane's sense does not matter: a downward normal counts as upward.
      if (std::fabs(normal.x + 1) <= 1e-6 || std::fabs(normal.y + 1) <= 1e-6 || std::fabs(normal.z + 1) <= 1e-6) {
        normal.z = -normal.z;
      }
      if (std::fabs(normal.z - 1) > 1e-6) ERR_RETURN(ERR_FAILED);
      return 0;
    }
    node = BsListNext(node);
  } while (node != list);
  ERR_RETURN(ERR_FAILED);
}

void SetListZ(double z, TRACELISTNODE_t* list) {
  if (list == nullptr) return;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) TraceSetZ(z, node->trace);
    node = BsListNext(node);
  } while (node != list);
}

}  // namespace

int32_t StockBuildExtrudedShape(const double zRange[2], TRACELISTNODE_t* curves, GEOM_t** shape) {
  if (zRange == nullptr || curves == nullptr || shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double bottom = zRange[0], top = zRange[1];
  if (!(std::fabs(top - bottom) > 1e-14)) ERR_RETURN(ERR_FAILED);
  TraceListPtr work;
  ERR_PASS(TraceListCopy(curves, OwnedOut(work)));
  ERR_PASS(TraceListChainOpenTol(kExtrudeJoin, OwnedOut(work)));
  ERR_PASS(CheckPerpendicularToZ(work.get()));
  double chord = 0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  SetListZ(top, work.get());
  TraceListPtr regions, polylines;
  ERR_PASS(TraceListMakeRegions(0, chord, work.get(), OwnedOut(regions)));
  ERR_PASS(TraceListToPolylines(chord, regions.get(), OwnedOut(polylines)));
  // The regions are made flat: their height is set again for the extrusion's top.
  SetListZ(top, polylines.get());
  NestRelease nest;  // its nodes refer to the polylines' traces
  ERR_PASS(TraceNestFromTraceList(polylines.get(), OwnedOut(nest)));
  ERR_PASS(TraceNestBuild(OwnedOut(nest)));
  BOX_t box{};
  ERR_PASS(TraceNestListBox(nest.get(), &box));
  // Every region inside an island, at every depth, becomes a region of its
  // own (the extrusion lifts them): material inside a hole is kept.
  GeomPtr solid;
  ERR_PASS(GeomCreateExtrudedRegions(bottom, chord, OwnedOut(nest), &box, OwnedOut(solid), 1));
  GeomPtr result;
  ERR_PASS(GeomCreate(MathGetTolerancePreset(), GEOM_SOURCE_PLAIN, OwnedOut(result)));
  GEOM_t* source = solid.release();
  GEOM_t* target = result.release();
  const int32_t merged = GeomMerge(&source, &target);
  solid.reset(source);
  result.reset(target);
  ERR_PASS(merged);
  *shape = result.release();
  return 0;
}
