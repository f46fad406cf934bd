// The Li... C interface of the simulation kernel: system start-up, modules,
// controls, files, sessions of solid (Visicut, type 1), grid (Rapidcut,
// type 2) and solid-operation (type 7) kind, primitives, tools and holders,
// cuts, clash lists, materials and styles, environments and STL output.
// Handles are opaque; a null or foreign handle gives a non-zero status or
// null, never a crash. Values of controls and properties are tagged.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Type codes of tagged values.
enum {
  LI_TYPE_INTEGER = 2,
  LI_TYPE_DOUBLE = 4,
  LI_TYPE_ENUM = 5,
  LI_TYPE_BOOLEAN = 6,
  LI_TYPE_COLOUR = 7,
  LI_TYPE_HANDLE = 11,
  LI_TYPE_BOX = 12,  // six doubles: x min, x max, y min, y max, z min, z max
  LI_TYPE_FLAGS = 39,
};

typedef struct LiValue {
  int32_t type;
  union {
    int32_t integer;  // integer, enum, boolean and flag values
    double real;
    double colour[3];
    void* handle;
    double box[6];
  };
} LiValue;

typedef int32_t LiStatus;  // 0 success; solid-operation statuses carry bit 2 on failure

typedef struct LiObject* LiHandle;
typedef LiHandle LiSession;
typedef LiHandle LiPrimitive;
typedef LiHandle LiSessionPrim;
typedef LiHandle LiMaterial;
typedef LiHandle LiLineStyle;
typedef LiHandle LiSolidStyle;
typedef LiHandle LiProfile;
typedef LiHandle LiFile;
typedef LiHandle LiClashList;
typedef LiHandle LiClash;
typedef LiHandle LiComparison;
typedef LiHandle LiEnvironment;
typedef LiHandle LiLathe;

typedef int32_t (*LiModuleEntry)(void);

// System. Initialise (once until terminated), start (any number of times),
// terminate; 0 is success.
LiStatus LiSystemInitialise(void* arguments);
LiStatus LiSystemStart(void);
LiStatus LiSystemTerminate(void* arguments);
// Records the module entry in the order of installation.
LiStatus LiInstallModule(LiModuleEntry entry);
int32_t LiSystemGetModuleCount(void);
LiModuleEntry LiSystemGetModule(int32_t index);
// Counted per thread: unregistering a thread that is not registered fails.
LiStatus LiThreadRegister(void);
LiStatus LiThreadUnregister(void);
int32_t LiThreadGetRegistration(void);

// The module entries; each gives its own module number.
int32_t LiEntryMemory(void);
int32_t LiEntryDriver(void);
int32_t LiEntryView(void);
int32_t LiEntryGeometry(void);
int32_t LiEntryTransforms(void);
int32_t LiEntryShader(void);
int32_t LiEntryDriverBmp(void);
int32_t LiEntryDriverPng(void);
int32_t LiEntryDriverTga(void);
int32_t LiEntryDriverTif(void);
int32_t LiEntryDriverJPG(void);
int32_t LiEntryMachineWorks(void);
int32_t LiEntryRender(void);
int32_t LiEntryRenderOpenGL(void);
int32_t LiEntryMachineWorksBRep(void);
int32_t LiEntryMWProfileOperations(void);
int32_t LiEntryMachineWorksClash(void);
int32_t LiEntryMachineWorksGouge(void);
int32_t LiEntryMWPickingOperations(void);
int32_t LiEntryVisicut(void);
int32_t LiEntryVisicut5Axis(void);
int32_t LiEntryVisicutWireEDM(void);
int32_t LiEntryVisicutTurning(void);
int32_t LiEntrySamplecutBase(void);
int32_t LiEntryRapidcut(void);
int32_t LiEntryRapidcut5Axis(void);
int32_t LiEntrySolidOperations(void);
int32_t LiEntryMWSolidClosing(void);
int32_t LiEntryMWUtilities(void);
int32_t LiEntryMWApplicationLibrary(void);

// Controls: stored and read back. The kernel reads 0x590013 (cells along the
// larger side of a sampled or grid stock, default 200), 0x570002 (quality,
// default 15: the voxel of a solid stock is its larger side x 15 / (500 x
// quality), so at 15 at most 1/500 of it) and 0x58000E (when larger than that
// voxel it takes its place).
LiStatus LiControlSet(int32_t id, const LiValue* value);
LiStatus LiControlGet(int32_t id, LiValue* value);
// Clears every control (for a new start).
void LiControlReset(void);

// Memory.
void* LiAllocate(int64_t bytes);
void* LiReallocate(void* block, int64_t bytes);
void LiDeallocate(void* block);

// Files: mode 1 read, 2 write (binary). Null on failure.
LiFile LiFileOpen(const char* pathUtf8, int32_t mode);
LiFile LiFileOpenWString(const char16_t* path, int32_t mode);
LiStatus LiFileClose(LiFile file);
// A file handle over a stream the caller opened (an archive being read or
// written); LiFileRelease gives the handle up and leaves the stream open
// where the kernel left it.
LiFile LiFileAttach(FILE* stream);
LiStatus LiFileRelease(LiFile file);

// Callbacks by id (0x590001 sample rows, 0x590006 sample buffer, 0x590002 sample free).
typedef int32_t (*LiSampleRowsFn)(LiPrimitive solid, double x0, double x1, int32_t samplesPerRow, double y0, double y1,
                                  int32_t rows);
typedef int32_t (*LiSampleBufferFn)(LiPrimitive solid, double** buffer, int32_t* status);
typedef int32_t (*LiSampleFreeFn)(LiPrimitive solid);
LiStatus LiCallBackSet(int32_t id, void* function);

// Materials and styles.
LiMaterial LiMaterialCreate(int32_t kind, int32_t value);
LiStatus LiMaterialDestroy(LiMaterial material);
LiStatus LiMaterialSetColour(LiMaterial material, double red, double green, double blue);
LiStatus LiMaterialGetColour(LiMaterial material, double rgb[3]);
LiStatus LiMaterialSetProperty(LiMaterial material, int32_t id, const LiValue* value);
LiStatus LiMaterialGetProperty(LiMaterial material, int32_t id, LiValue* value);
LiLineStyle LiLineStyleCreate(void);
LiStatus LiLineStyleDestroy(LiLineStyle style);
LiStatus LiLineStyleSetProperty(LiLineStyle style, int32_t id, const LiValue* value);
LiStatus LiLineStyleGetProperty(LiLineStyle style, int32_t id, LiValue* value);
LiSolidStyle LiSolidStyleCreate(void);
LiStatus LiSolidStyleDestroy(LiSolidStyle style);
LiStatus LiSolidStyleSetProperty(LiSolidStyle style, int32_t id, const LiValue* value);
LiStatus LiSolidStyleGetProperty(LiSolidStyle style, int32_t id, LiValue* value);

// Profiles: (r, z) points of a revolved tool or holder, or (axial, radial)
// points of a turning insert.
LiProfile LiProfileCreate(const double start[2]);
LiStatus LiProfileAddLine(LiProfile profile, const double end[2], int32_t flag);
LiStatus LiProfileDestroy(LiProfile profile);
int32_t LiProfileGetPointCount(LiProfile profile);

// Primitives. Solids: a box (x min, x max, y min, y max, z min, z max), a
// triangle solid made face by face, a sampled solid built from the sample
// callbacks when it first joins a session. Tools and holders.
LiPrimitive LiPrimitiveCreateBoxSolid(const double box[6], int32_t kind);
LiPrimitive LiPrimitiveCreateTriangleSolid(int32_t kind);
LiStatus LiTriangleSolidAddFace(LiPrimitive solid, const double corners[9]);
LiStatus LiTriangleSolidEnd(LiPrimitive solid, double tolerance, int32_t flags);
LiPrimitive LiPrimitiveCreateSampledSolid(const float ranges[6], int32_t a, int32_t b);
LiPrimitive LiPrimitiveCreateFlatEndTool(double length, double radius);
LiPrimitive LiPrimitiveCreateBallEndTool(double length, double radius);
LiPrimitive LiPrimitiveCreateBullNoseTool(double length, double radius, double cornerRadius);
LiPrimitive LiPrimitiveCreateTool(LiProfile profile, int32_t a, int32_t b, int32_t c);
LiPrimitive LiPrimitiveCreateToolHolder(LiProfile profile, int32_t a, int32_t b, int32_t c);
LiPrimitive LiPrimitiveCreateTurningTool(LiProfile profile, double a, double low, double high, double b, double c,
                                         double d);
LiStatus LiPrimitiveDestroy(LiPrimitive primitive);
LiStatus LiPrimitiveSetMaterial(LiPrimitive primitive, LiMaterial material);
LiMaterial LiPrimitiveGetMaterial(LiPrimitive primitive);
LiStatus LiPrimitiveSetVisualProperty(LiPrimitive primitive, int32_t id, const LiValue* value);
LiStatus LiPrimitiveGetVisualProperty(LiPrimitive primitive, int32_t id, LiValue* value);
// A new solid primitive holding a copy of the session primitive's solid.
LiPrimitive LiPrimitiveSolidExtract(LiSessionPrim sessionPrim, int32_t a, int32_t b, int32_t c);
// The session primitive of the primitive in the session (any session for null).
LiSessionPrim LiPrimitiveGetSessionPrim(LiPrimitive primitive, LiSession session);
int32_t LiPrimitiveGetSolidClosure(LiPrimitive primitive);
double LiPrimitiveGetVolume(LiPrimitive primitive);

// Sessions.
LiSession LiSessionCreate(int32_t type);
LiStatus LiSessionDestroy(LiSession session);
int32_t LiSessionGetType(LiSession session);
LiSessionPrim LiSessionAddPrim(LiSession session, LiPrimitive primitive);
LiStatus LiSessionRemovePrim(LiSessionPrim sessionPrim);
LiStatus LiSessionSleep(LiSession session, int32_t a, int32_t b);
LiStatus LiSessionSetProperty(LiSession session, int32_t id, const LiValue* value);
LiStatus LiSessionGetProperty(LiSession session, int32_t id, LiValue* value);
// 0x560002 the box (LI_TYPE_BOX); 0x56000B the clash class (5 stock, 2
// fixture, 1 tool, 3 holder, 4 design); others as stored. A null value
// asks 0x560002 only whether there is a box: a stock's is then not found
// (that waits for the first query of it).
LiStatus LiSessionPrimGetProperty(LiSessionPrim sessionPrim, int32_t id, LiValue* value);
LiStatus LiSessionPrimSetProperty(LiSessionPrim sessionPrim, int32_t id, const LiValue* value);
LiPrimitive LiSessionPrimGetPrimitive(LiSessionPrim sessionPrim);
// (prim, 1, 1) removes stock, (prim, 1, 4) reports touching the stock, (prim, 2, 3) reports touching a fixture.
LiStatus LiSessionPrimSetInteractType(LiSessionPrim sessionPrim, int32_t otherClass, int32_t action);
// A list of the session's primitives, released with LiPrimitiveReferenceDestroy.
LiHandle LiSessionGetPrims(LiSession session);
int32_t LiPrimitiveListCount(LiHandle list);
LiPrimitive LiPrimitiveListGet(LiHandle list, int32_t index);
LiStatus LiPrimitiveReferenceDestroy(LiHandle list, int32_t flag);

// Visicut (type 1) tools and solids.
LiStatus LiViToolSelect(LiSessionPrim tool, int32_t flag);
LiStatus LiViToolAttachHolder(LiSessionPrim tool, LiSessionPrim holder, double offset, int32_t flag);
LiStatus LiViToolSetPosition(LiSessionPrim tool, const double position[3]);
LiStatus LiViToolGetPosition(LiSessionPrim tool, double position[3]);
LiStatus LiViToolSetAxis(LiSessionPrim tool, const double axis[3]);
LiStatus LiViToolDoLinearCut(LiSessionPrim tool, const double end[3]);
LiStatus LiViToolDo5AxisLinearCut(LiSessionPrim tool, const double end[3], const double axis[3]);
LiStatus LiViSolidSetVisualTolerance(LiSessionPrim prim, double tolerance);
LiStatus LiViSolidSetFacetTolerance(LiSessionPrim prim, double tolerance);
LiStatus LiViSolidSetEnabled(LiSessionPrim prim, int32_t enabled);
LiStatus LiViSolidTranslate(LiSessionPrim prim, const double vector[3]);
LiStatus LiViSolidRotate(LiSessionPrim prim, const double point[3], const double axis[3], double degrees);
LiStatus LiViSolidGetAxes(LiSessionPrim prim, double first[3], double second[3]);
LiStatus LiViSolidSetAxes(LiSessionPrim prim, const double first[3], const double second[3]);
double LiViSolidGetVolume(LiSessionPrim prim);
int32_t LiViSolidGetNumParts(LiSessionPrim prim);

// Rapidcut (type 2) tools and the grid.
LiStatus LiRvToolSelect(LiSessionPrim tool, int32_t flag);
LiStatus LiRvToolAttachHolder(LiSessionPrim tool, LiSessionPrim holder, double offset, int32_t flag);
LiStatus LiRvToolSetPosition(LiSessionPrim tool, const double position[3]);
LiStatus LiRvToolDoLinearCut(LiSessionPrim tool, const double end[3]);
// Grid origin (first cell centre), cell sizes and counts of rows (x) and columns (y) of a grid stock.
LiStatus LiRvGridGetDefinition(LiSessionPrim stock, double x0, double x1, double y0, double y1, double origin[2],
                               double* dx, double* dy, int32_t* rows, int32_t* columns);
// Heights and cut flags of the cells of the row whose centre lies in x0..x1.
LiStatus LiRvGridQuery(LiSessionPrim stock, double x0, double x1, int32_t a, double* heights, int32_t b,
                       int32_t* flags);

// Turning: the lathe spins the solids added to it about its axis.
LiLathe LiViLatheCreate(LiSession session);
LiStatus LiViLatheDestroy(LiLathe lathe);
LiStatus LiViLatheAddSolid(LiLathe lathe, LiSessionPrim stock);
LiStatus LiViLatheSetAxes(LiLathe lathe, const double origin[3], const double axis[3], const double radial[3]);
LiStatus LiViLatheStart(LiLathe lathe);
LiStatus LiViLatheStop(LiLathe lathe);
int32_t LiViLatheGetStarted(LiLathe lathe);
LiStatus LiViLatheSetOrientation(LiLathe lathe, int32_t orientation);
LiStatus LiViTurningToolSelect(LiSessionPrim tool, LiLathe lathe, int32_t a, int32_t b);
LiStatus LiViTurningToolDoSmoothLinearCut(LiSessionPrim tool, const double end[3]);
LiStatus LiViTurningToolDoLinearCut(LiSessionPrim tool, const double end[3], double degrees);

// Clashes of the last cut of a session.
LiClashList LiClashListGet(LiSession session);
LiClash LiClashListGetFirstClash(LiClashList list);
LiClash LiClashGetNextClash(LiClash clash);
// Property 1 and 2: the two session primitives (LI_TYPE_HANDLE).
LiStatus LiClashGetProperty(LiClash clash, int32_t id, LiValue* value);
LiStatus LiClashListDestroy(LiClashList list, int32_t flag);

// Comparison bands: thresholds ascending, one material per band.
LiComparison LiComparisonCreate(int32_t count, const double* thresholds, const LiMaterial* materials);
LiStatus LiComparisonDestroy(LiComparison comparison);
// The band of a signed distance: 0 below the first threshold ... count above the last.
int32_t LiComparisonBand(LiComparison comparison, double distance);

// Environments: the session's stock solids (fixtures and design solids are
// the program's, set again by it) written to an open file (a stream that
// carries its own length) or kept in memory; a restore reads the whole record
// before it changes anything and keeps the handles valid.
LiStatus LiMWEnvironmentSaveToFile(LiSession session, LiFile file);
LiStatus LiMWEnvironmentRestoreFromFile(LiSession session, LiFile file);
LiEnvironment LiMWEnvironmentSave(LiSession session);
LiStatus LiMWEnvironmentRestore(LiEnvironment environment);
LiStatus LiMWEnvironmentDestroy(LiEnvironment environment);

// A closed ASCII STL of the solid with the given name.
LiStatus LiMWUSolidSaveToSTLFile(LiFile file, int32_t mode, LiPrimitive solid, const char* name);

// Slices: a session primitive whose body holds one face on the plane with
// the section's loops (no body where the plane misses the solid); it leaves
// the session, and is destroyed, with LiSessionRemovePrim.
LiSessionPrim LiViSolidCreateSlice(LiSessionPrim prim, const double point[3], const double normal[3]);
LiHandle LiViSolidGetBody(LiSessionPrim slice);
LiHandle LiBrBodyQueryCreate(LiHandle body);
LiStatus LiBrBodyQueryDestroy(LiHandle query);
LiHandle LiBrBodyGetFirstFace(LiHandle body);
LiHandle LiBrFaceGetNextFace(LiHandle face);
LiHandle LiBrFaceGetFirstLoop(LiHandle face);
// a, b, c, d of the face's plane a x + b y + c z + d = 0 (unit normal).
LiStatus LiBrFaceGetPlaneEquation(LiHandle face, double plane[4]);
// 0 for a face still on the original surface.
int32_t LiViFaceGetCutNumber(LiHandle face);
LiHandle LiBrLoopGetNextLoop(LiHandle loop);
LiHandle LiBrLoopGetFirstLoopEdge(LiHandle loop);
// Edges of a loop are cyclic: the last leads to the first.
LiHandle LiBrLoopEdgeGetNextLoopEdge(LiHandle edge);
LiHandle LiBrLoopEdgeGetStartVertex(LiHandle edge);
void* LiBrVertexGetPointer(LiHandle vertex);
LiStatus LiBrVertexSetPointer(LiHandle vertex, void* pointer);
LiStatus LiBrVertexGetPosition(LiHandle vertex, double position[3]);

// Solid operations of a type-7 session.
LiStatus LiSOSolidMakeConsistent(LiSessionPrim prim);
LiStatus LiSOSolidClose(LiSessionPrim prim, int32_t flag);
LiStatus LiSOSolidRemoveNoise(LiSessionPrim prim);
LiStatus LiSOSolidStore(LiSessionPrim prim);
LiStatus LiSOSolidFixSelfIntersections(LiSessionPrim prim);
LiHandle LiSOSolidGetBody(LiSessionPrim prim);
LiStatus LiSOEntityGetProperty(LiHandle entity, int32_t id, LiValue* value);
LiHandle LiSOSolidGetSelfIntersections(LiSessionPrim prim, int32_t flag);
LiHandle LiSelfIntersectionListGetFirst(LiHandle list);
LiStatus LiSelfIntersectionListDestroy(LiHandle list);

// A turning holder: its outline across the band low..high.
LiPrimitive LiPrimitiveCreateTurningHolder(LiProfile profile, double a, double low, double high, double b, double c,
                                           double d);
// An arc about the centre from the profile's last point, sweep in degrees (counter-clockwise positive).
LiStatus LiProfileAddArc(LiProfile profile, const double centre[2], double sweepDegrees, int32_t flag);

// The solid swept by the profile (radius, height along the axis) turned
// about the axis through origin, closed to the axis at its ends; facets
// within tolerance of the true surface.
LiPrimitive LiPrimitiveCreateRotatedSolid(LiProfile profile, const double origin[3], const double axis[3],
                                          double tolerance, int32_t kind);

// The outline of a solid spun about the axis through origin: a closed loop
// of (radius, height along the axis) points from the axis at the lowest
// height up the outside to the axis at the highest, points at most
// tolerance apart in height between the solid's corners.
LiProfile LiPrimitiveCreateSpunProfile(LiPrimitive solid, const double axis[3], const double origin[3],
                                      double tolerance);
// The edges of a profile's loop, from the first point to the next; the last
// edge leads back to the first (and back to the first point). Edges live
// as long as the profile and its points.
LiHandle LiProfileGetFirstEdge(LiProfile profile);
LiHandle LiProfileEdgeGetNextEdge(LiHandle edge);
// An edge's end points as (first, second, 0) of the profile; null for a bad handle.
const double* LiProfileEdgeGetStartVertex(LiHandle edge);
const double* LiProfileEdgeGetFinishVertex(LiHandle edge);

// A polygon tool (the knife): a closed triangle solid given in the tool's
// frame (tip at the origin, axis along +z), cutting solid stocks only. The
// solid stays the caller's.
LiPrimitive LiPrimitiveCreatePolygonTool(LiPrimitive solid, int32_t a, int32_t b, int32_t c);

// Splits a solid stock into the pieces that do not touch, largest first:
// *parts is a list of their primitives (LiPrimitiveListGet), each in the
// session with a body whose faces carry a cut number (0 and the plane for a
// face still on the original surface, 1 for one that a cut made). The list
// and the pieces live until LiViSolidUnsplit; a piece taken out of the
// session (LiSessionRemovePrim) is gone. Fails with bit 2 set.
LiStatus LiViSolidSplit(LiSessionPrim prim, LiHandle* parts);
// Makes the stock the union of the pieces still in the session and takes
// the rest out; nothing to do when it is not split.
LiStatus LiViSolidUnsplit(LiSessionPrim prim);

}  // extern "C"
