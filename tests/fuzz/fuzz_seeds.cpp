// Writes the seed corpora of the fuzz targets from the project's own
// writers and from files of tests/data, each seed with the leading choice
// bytes its target reads first. Run from the build folder with the corpus
// folder as argument (tests/fuzz/corpus): the seeds go into its target
// folders under names that say what they hold.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "alloc.h"
#include "clsappend.h"
#include "clsmopinfo.h"
#include "cutsim.h"
#include "dtool.h"
#include "dtoolarchive.h"
#include "fuzz_support.h"
#include "knifetool.h"
#include "machine.h"
#include "machfeaturereadwritehelper.h"
#include "machholefeature.h"
#include "machvslotfeature.h"
#include "machine_fixture.h"
#include "mesh.h"
#include "mesharchive.h"
#include "mopfile.h"
#include "mopsetup.h"
#include "mopgcodedata.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "mopsimmetadata.h"
#include "mtool.h"
#include "mtoolarchive.h"
#include "sawtool.h"
#include "selectioncolorsrule.h"
#include "selectionfeaturesrule.h"
#include "selectiongeometrysizesrule.h"
#include "selectionlayersrule.h"
#include "selectionrules.h"
#include "stlinterface.h"
#include "stock.h"
#include "stockarchive.h"
#include "textconv.h"
#include "tool.h"
#include "toolvisualsettings.h"
#include "trace.h"
#include "tracearchive.h"
#include "traceregionfile.h"
#include "ttool.h"
#include "ttoolarchive.h"
#include "typedmopdata.h"

namespace {

// Root folder of the corpora. main sets it before the first seeder runs, since Seed builds each
// path from it.
std::filesystem::path corpus;

// Reads a file whose name is relative to the test data folder.
std::string Data(const std::string& name) { return FuzzReadFile(std::string(TX_TEST_DATA_DIR) + "/" + name); }

// Writes one seed into its target's folder, which is created on first use and left alone when it
// exists. The name is the whole identity of a seed within a target, so names carry the type,
// version or option that tells similar seeds apart.
void Seed(const char* target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(corpus / target);
  FuzzWriteFile((corpus / target / name).string(), bytes);
}

// Builds the string from a range, not from a C string, so zero bytes count: Choices({0}) is one
// byte long, and Choices({13, 9}) is two.
std::string Choices(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- CL text and posting ----------------------------------------------------------

void ClSeeds() {
  // These seeds get no choice bytes, because the CL text target reads its whole input as the file.
  for (const char* file :
       {"cls/every_keyword.cl", "cls/every_keyword_simple.cl", "cls/every_keyword_dump.cl", "post/five_axis.cl",
        "post/e2e/drill.cl", "post/e2e/mill_op1.cl", "post/e2e/thread.cl", "post/e2e/wrap.cl", "post/e2e/five.cl"}) {
    Seed("cltext", std::filesystem::path(file).filename().string(), Data(file));
  }
  std::string textLines;
  for (int i = 0; i < 200; ++i) textLines += "A/B\n";
  Seed("cltext", "short_text_lines.cl", textLines);

  // Definition 0 run.spm, 1 ngc.spm, 2 lathe.spm, 3 rotary.spm, 4 wrap.spm;
  // 8 a listing; 16 and 32 one or two rotary axes.
  struct Job {
    const char* file;
    uint8_t options;
  };
  // The options are one byte put together from the bits above: 3 | 8 | 32 is 43, the rotary
  // definition with a listing and two rotary axes.
  const Job jobs[] = {{"post/e2e/drill.cl", 1 | 8},     {"post/e2e/mill_op1.cl", 1},  {"post/e2e/thread.cl", 2 | 8},
                      {"post/e2e/five.cl", 3 | 8 | 32}, {"post/e2e/wrap.cl", 4 | 16}, {"post/five_axis.cl", 0 | 8 | 32},
                      {"cls/every_keyword.cl", 0 | 8}};
  for (const Job& job : jobs) {
    // The options are part of the name, so the drill job becomes drill_9.
    Seed("post", std::filesystem::path(job.file).stem().string() + "_" + std::to_string(job.options),
         Choices({job.options}) + Data(job.file));
  }
}

// ---- Trace archives and region files ----------------------------------------------

TRACE_t* TraceOf(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags) {
  // The two vectors run in parallel: flags needs at least as many entries as points. The result is
  // null when the ring cannot be created; otherwise the caller owns the trace.
  TRACE_t* trace = nullptr;
  if (RingCreate(sizeof(TRACEVERTEX_t), &trace) < 0) return nullptr;
  for (size_t i = 0; i < points.size(); ++i) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, points[i]);
    vertex.flags = flags[i];
    (void)RingAppend(trace, &vertex);  // a seed short of a vertex is still a seed
  }
  return trace;
}

// Builds the four traces shared by the trace, region and operation seeds. Callers rely on the
// order: list->trace is the open line, and BsListNext(list)->trace is the closed square with the
// arc. Each call makes a new list, which the caller releases with TraceListFree.
TRACELISTNODE_t* SampleList() {
  TRACELISTNODE_t* list = nullptr;
  // An open line, a closed square with an arc, a full circle and a point.
  (void)TraceListAppendTrace(TraceOf({{0, 0, 0}, {10, 5, -1}}, {0, 0}), &list);
  (void)TraceListAppendTrace(TraceOf({{0, 0, 2}, {10, 0, 2}, {12, 5, 2}, {10, 10, 2}, {0, 10, 2}, {0, 0, 2}},
                                     {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0}),
                             &list);
  (void)TraceListAppendTrace(
      TraceOf({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0}),
      &list);
  (void)TraceListAppendTrace(TraceOf({{1.5, -2.25, 3}}, {0}), &list);
  return list;
}

void TraceSeeds() {
  // Options: bits 0-1 the version (3.5, 4.0, 2.0, 5.0), 4 a list, 8 a pipe.
  Seed("tracearchive", "trace_v35.bin", Choices({0}) + Data("tracearchive/trace_v35.bin"));
  // 4 is the list bit with version index 0, which is 3.5; the 4.0 list below adds 1 and so starts
  // with 5.
  Seed("tracearchive", "list_v35.bin", Choices({4}) + Data("tracearchive/list_v35.bin"));
  Seed("tracearchive", "list_v40.bin", Choices({1 | 4}) + Data("tracearchive/list_v40.bin"));
  TRACELISTNODE_t* list = SampleList();
  // The index goes into the low bits of the choice byte and also picks the version written, so the
  // two must agree: index 1 writes 4.0, and its piped list gets 1 | 4 | 8 = 13.
  for (uint8_t version : {0, 1}) {
    const TraceArchiveVersion at = version == 0 ? 3.5 : 4.0;
    const std::string suffix = version == 0 ? "_v35" : "_v40";
    Seed("tracearchive", "written_list" + suffix,
         Choices({static_cast<uint8_t>(version | 4)}) +
             FuzzBytesWritten([&](FILE* file) { return TraceArchiveWriteTraceList(at, file, list); }));
    // The same record as before; only the pipe bit differs, so the reader meets it on a stream
    // that cannot seek.
    Seed("tracearchive", "written_list_pipe" + suffix,
         Choices({static_cast<uint8_t>(version | 4 | 8)}) +
             FuzzBytesWritten([&](FILE* file) { return TraceArchiveWriteTraceList(at, file, list); }));
    // A single trace, so the list bit stays clear. The second trace of the list is taken because
    // it holds an arc.
    Seed("tracearchive", "written_arc_trace" + suffix,
         Choices({version}) +
             FuzzBytesWritten([&](FILE* file) { return TraceArchiveWriteTrace(at, file, BsListNext(list)->trace); }));
  }

  // Options: 0 regions, 1 regions after a trace held, 2 points.
  Seed("region", "list.txt", Choices({0}) + Data("traceregionfile/list.txt"));
  // The region writers take a path, not an open file, so the text goes through a working file and
  // is read back from there.
  const std::string written = FuzzFile("regions.txt");
  (void)TraceListWriteRegionFile(TextConvUtf8ToWide(written).c_str(), list);
  Seed("region", "written_regions", Choices({1}) + FuzzReadFile(written));
  // Two appends to one file, the square first and then the open line, so the seed shows what a
  // second append adds after the first.
  const std::string appended = FuzzFile("appended.txt");
  (void)TraceAppendToRegionFile(TextConvUtf8ToWide(appended).c_str(), BsListNext(list)->trace);
  (void)TraceAppendToRegionFile(TextConvUtf8ToWide(appended).c_str(), list->trace);
  Seed("region", "appended_regions_version1", Choices({0}) + FuzzReadFile(appended));
  // A line that is no point stands between good ones, one number has an exponent, and only the
  // last line ends in CR LF.
  Seed("region", "points", Choices({2}) + "1,2,3\n-4.5,0,1e3\nnot a point\n7,8\n0.25,0.5,0.75\r\n");
  // Many small regions, every fourth a copy of an earlier one: each region
  // read is checked against the regions before it.
  std::string many = "VERSION 2.0\r\n";
  // Large enough for one region: the two marker lines take 26 characters and the two points at
  // most 30 each with a three-digit number, so 86 and the terminator.
  char block[160];
  for (int region = 0; region < 240; ++region) {
    // Regions 3, 7, 11 and so on repeat the one three places before: region 3 has the shape of
    // region 0, and region 239 that of 236. That makes 60 copies among 240.
    const int shape = region % 4 == 3 ? region - 3 : region;
    std::snprintf(block, sizeof block,
                  "REGION START\r\n%d.000000,0.500000,0.000000\r\n%d.000000,1.500000,0.000000\r\nREGION END\r\n", shape,
                  shape);
    many += block;
  }
  Seed("region", "many_regions_with_copies", Choices({0}) + many);
  TraceListFree(&list);
}

// ---- Tools ------------------------------------------------------------------------

// Options: the record kind, then the version index (1.0, 2.0, 3.0, 4.0, 4.5,
// 5.0, 6.0, 6.5, 7.0, 8.0), then five bytes of a tool list's type filter.
std::string ToolChoices(uint8_t kind, uint8_t version) { return Choices({kind, version, 0, 0, 0, 0, 0, 0}); }

// Writes one seed for each kind of tool record and for the lists of them. Version index 9 in the
// choices is 8.0 in the table above, so these seeds ask for the newest version listed.
void ToolSeeds() {
  MILLTOOL_t* flat = nullptr;
  MILLTOOL_t* ball = nullptr;
  MILLTOOL_t* taper = nullptr;
  (void)MToolCreate(u"Flat 10", 1, 10, 0, 25, 75, 0, 0, 0, 0, 1, 0, 0, 30, 0, nullptr, &flat);
  (void)MToolCreate(u"Ball 6", 1, 6, 3, 20, 60, 0, 0, 0, 0, 2, 0, 0, 25, 0, nullptr, &ball);
  (void)MToolCreate(u"Taper", 0, 0.25, 0.02, 1, 3, 5, 0, 0, 0, 4, 0, 0, 0, 0, nullptr, &taper);
  MILLTOOLNODE_t* mills = nullptr;
  for (MILLTOOL_t* mill : {flat, ball, taper}) {
    // A tool that could not be created is left out, since its type is read for the name of the
    // seed.
    if (mill == nullptr) continue;
    Seed("tool", "mill_" + std::to_string(mill->type),
         ToolChoices(0, 9) + FuzzBytesWritten([&](FILE* file) { return MToolWrite(file, mill); }));
    (void)MToolListAppend(mill, &mills);
  }
  // Written after the loop, when the list holds the mills that were created.
  Seed("tool", "mill_list",
       ToolChoices(2, 9) + FuzzBytesWritten([&](FILE* file) { return MToolListWrite(file, mills); }));

  DRILLTOOL_t* drill = nullptr;
  (void)DToolCreate(u"Drill 8", 1, 8, 25, 80, 118, 0, 0, 0, 0, 30, 0, 0, &drill);
  Seed("tool", "drill", ToolChoices(4, 9) + FuzzBytesWritten([&](FILE* file) { return DToolWrite(file, drill); }));
  DRILLTOOLNODE_t* drills = nullptr;
  (void)DToolListAppend(drill, &drills);
  Seed("tool", "drill_list",
       ToolChoices(7, 9) + FuzzBytesWritten([&](FILE* file) { return DToolListWrite(file, drills); }));

  // name, r, ic, thickness, depth, W, length, width, thread, front, angle, rotation, holder, orientation, side, code
  TURNTOOL_t* rhombic = nullptr;
  TURNTOOL_t* groove = nullptr;
  (void)TToolCreate(u"Rhombic 80", 0.4, 12.7, 4.76, 0, 0, 0, 0, 0, 0, 80, 0, 0, 0, 0, TTOOL_RHOMBIC, &rhombic);
  (void)TToolCreate(u"Groove 3", 0.2, 0, 4, 5, 3, 12, 8, 0, 0, 0, 0, 0, 0, 1, TTOOL_GROOVE, &groove);
  // Both inserts are turning records of kind 8; the insert code in the name keeps their seeds
  // apart.
  for (TURNTOOL_t* insert : {rhombic, groove}) {
    if (insert == nullptr) continue;
    Seed("tool", "turning_" + std::to_string(insert->insertCode),
         ToolChoices(8, 9) + FuzzBytesWritten([&](FILE* file) { return TToolWrite(file, insert); }));
  }
  // A groove of no depth, length and thickness with a nose radius of 100: no
  // radius fits it (it once froze the reader).
  if (groove != nullptr) {
    // A copy by value, so the extreme sizes do not touch groove itself. It is only written; groove
    // is still the one that is freed below.
    TURNTOOL_t flatGroove = *groove;
    flatGroove.noseRadius = 100;
    flatGroove.grooveDepth = flatGroove.length = flatGroove.thickness = 0;
    Seed("tool", "turning_flat_groove_radius_100",
         ToolChoices(8, 9) + FuzzBytesWritten([&](FILE* file) { return TToolWrite(file, &flatGroove); }));
  }

  // The saw and the knife are classes that write themselves, so their seeds come from the Write
  // member and not from a free function.
  CSawTool saw;
  saw.SetName(u"Saw 100");
  saw.SetRadius(50);
  saw.SetThickness(3);
  saw.SetFlangeDiameter(40);
  saw.SetCuttingLength(20);
  saw.SetLength(60);
  Seed("tool", "saw", ToolChoices(10, 9) + FuzzBytesWritten([&](FILE* file) { return saw.Write(file); }));
  CKnifeTool knife;
  knife.SetName(u"Knife");
  knife.SetWidth(2);
  knife.SetBladeLength(10);
  knife.SetLeftBevelHeight(1);
  knife.SetLeftBevelAngle(30);
  knife.SetLength(40);
  knife.SetNumFlutes(2);
  Seed("tool", "knife", ToolChoices(11, 9) + FuzzBytesWritten([&](FILE* file) { return knife.Write(file); }));
  const COLOR_t colour{200, 100, 50};
  Seed("tool", "colour",
       ToolChoices(12, 9) + FuzzBytesWritten([&](FILE* file) { return ToolColorWrite(&colour, file); }));

  // A tool list holding a copy of each kind's first record.
  TOOLNODE_t* tools = nullptr;
  // The tool list gets copies because flat is released with the mill list and rhombic on its own
  // below; sharing them would give one record two owners.
  MILLTOOL_t* millCopy = nullptr;
  // The conditions run in order: the copy is allocated only if the original exists, and filled
  // only if the allocation worked. calloc gives MToolCopy a zeroed target.
  if (flat != nullptr && (millCopy = static_cast<MILLTOOL_t*>(calloc(1, sizeof(MILLTOOL_t)))) != nullptr &&
      MToolCopy(flat, millCopy) == 0) {
    TOOL_t* held = nullptr;
    if (ToolCreate(TOOLKIND_MILL, millCopy, &held, {}) == 0) (void)ToolListAppend(held, &tools);
  }
  TURNTOOL_t* insertCopy = nullptr;
  if (rhombic != nullptr && (insertCopy = static_cast<TURNTOOL_t*>(calloc(1, sizeof(TURNTOOL_t)))) != nullptr &&
      TToolCopy(rhombic, insertCopy) == 0) {
    TOOL_t* held = nullptr;
    if (ToolCreate(TOOLKIND_TURN, insertCopy, &held, {}) == 0) (void)ToolListAppend(held, &tools);
  }
  // Written once and used for two seeds, so these differ in nothing but their choice bytes.
  const std::string toolList = FuzzBytesWritten([&](FILE* file) { return ToolListWrite(file, tools); });
  Seed("tool", "tool_list", ToolChoices(13, 9) + toolList);
  // The same list with filter bytes that are not zero, so the reader has a type filter to apply.
  Seed("tool", "tool_list_filtered", Choices({13, 9, 2, 1, 4, 0, 0, 1}) + toolList);
  // The lists go last, because flat is still read for the copy above.
  ToolListFree(&tools);
  MToolListFree(&mills);
  DToolListFree(&drills);
  TToolFree(&rhombic);
  TToolFree(&groove);
}

// ---- Machines and operation info -------------------------------------------------

void MachineSeeds() {
  // Options: 0 the current machine record, 1 the older one, 2 an operation info.
  for (int32_t type = 0; type <= 3; ++type) {
    // One machine for each of the types 0 to 3; a type that cannot be created is skipped and the
    // others still get their seeds.
    MACHINE_t* machine = nullptr;
    if (MachineCreate(type == 3 ? 1 : 0, type, &machine) < 0) continue;
    // Type 2 gets two rotary axes at right angles, the first about Z and the second about X, so
    // its record carries directions that were set here.
    if (type == 2) {
      machine->rotaryConfiguration = ROTARY_TABLE_HEAD;
      machine->rotary1Direction = {0, 0, 1};
      machine->rotary2Direction = {1, 0, 0};
    }
    const std::string written = FuzzBytesWritten([&](FILE* file) { return MachineWrite(file, machine); });
    Seed("machine", "machine_type" + std::to_string(type), Choices({0}) + written);
    // The older record is the leading part of the current one, so cutting the written bytes at the
    // old size gives the same machine in the old form. substr takes what there is if the record is
    // shorter.
    Seed("machine", "old_machine_type" + std::to_string(type),
         Choices({1}) + written.substr(0, MACHINE_RECORD_OLD_SIZE));
    ReleaseMachine(&machine);
  }
  const MOPINFO_t info{7, 0.25, 0.01, 0.02};
  Seed("machine", "operation_info",
       Choices({2}) + FuzzBytesWritten([&](FILE* file) { return MopInfoWrite(&info, file); }));
}

// ---- Expressions and commands -------------------------------------------------------

void ExprSeeds() {
  // Options: how values print, then the command (0 COOLNT, 1 LOADTL, 2 MODE,
  // 3 SPINDL, 4 TEMPRE, 5 CUTTER, 6 TLDATA, 7 FEDSET, 8 PARTNO, 9 PPRINT).
  struct Text {
    const char* name;
    uint8_t options;
    uint8_t command;
    const char* text;
  };
  // The option byte is split by the target: bit 0 trims zeros, bits 1 to 3 give the decimals plus
  // one, 16 derives the format and 32 prints a plus sign. So 4 asks for (4 >> 1) - 1 = 1 decimal,
  // and 0 for -1. The command matters for the texts that hold parameters; the others use 9, whose
  // parser takes a plain text.
  const Text texts[] = {
      {"sum", 0, 9, "E{1+2*3E}"},
      {"power_and_brackets", 16, 9, "X E{(2.50+0.5)^2E} Y E{-3/4E}"},
      {"plus_sign", 32 | 1, 9, "E{+1.500-0.25E}"},
      {"block_with_variables", 4, 9, "[SEQNUM] G1 X[NEXT_X] Y[NEXT_Y] F[FEEDRATE] E{[TOOL_DIA]*2E}"},
      {"coolant", 0, 0, "FLOOD,NOW"},
      {"tool_load", 0, 1, "5,LENGTH,100,ADJUST,3,MANUAL"},
      {"unit", 0, 2, "UNIT,MM,NEXT"},
      {"spindle", 0, 3, "RPM,3000,CLW,MAXRPM,6000,RANGE,2"},
      {"temperature", 0, 4, "BED,60,WAIT"},
      {"cutter", 0, 5, "10,0.5,0,0,0,0,75"},
      {"tool_data", 0, 6, "1,4,3,3,-1.5"},
      {"feed_set", 0, 7, "CUT,250,MMPM"},
      {"part", 0, 8, "PART-42 /home/user/part.txp"},
      {"comment", 0, 9, "$ raw comment (kept)"},
  };
  // The text follows the two choice bytes directly. The target uses it three times: as an
  // expression, as the command's parameters and as a block line.
  for (const Text& text : texts) Seed("expr", text.name, Choices({text.options, text.command}) + text.text);
}

// ---- STL files and mesh records ---------------------------------------------------

// The mesh of an ASCII STL file of tests/data, read by the system's reader.
MESH_t* DataMesh(const char* name) {
  FILE* file = std::fopen((std::string(TX_TEST_DATA_DIR) + "/" + name).c_str(), "r");
  FuzzCheck(file != nullptr, "no STL file in tests/data");
  MESH_t* mesh = nullptr;
  // The reader is given a fixed name whatever file was opened; the data comes from the open
  // stream. The caller owns the mesh and releases it with MeshFree.
  FuzzCheck(StlReadAsciiMesh(u"cube.stl", file, &mesh) == 0, "the STL file of tests/data does not read");
  std::fclose(file);
  return mesh;
}

// The first byte of a mesh seed chooses a stream in memory (0) or a pipe (1;
// the record readers are given streams in memory either way).
void MeshSeeds() {
  // The binary triangle serves twice with the same bytes, first from memory and then through a
  // pipe.
  const std::string triangle = Data("stl/triangle_binary.stl");
  Seed("stlbinary", "triangle", Choices({0}) + triangle);
  Seed("stlbinary", "triangle_pipe", Choices({1}) + triangle);
  Seed("stlascii", "cube_lf", Choices({0}) + Data("stl/cube_ascii_lf.stl"));
  Seed("stlascii", "cube_crlf", Choices({0}) + Data("stl/cube_ascii_crlf.stl"));
  Seed("stlascii", "cube_pipe", Choices({1}) + Data("stl/cube_ascii_lf.stl"));

  MESH_t* cube = DataMesh("stl/cube_ascii_lf.stl");
  // The four mesh writers share one signature, so this takes the writer as an argument and puts
  // the memory byte in front of what it writes for the cube.
  const auto record = [&](int32_t (*write)(FILE*, const MESH_t*)) {
    return Choices({0}) + FuzzBytesWritten([&](FILE* file) { return write(file, cube); });
  };
  Seed("meshtopo", "cube_double", record(MeshArchiveWriteTopo));
  Seed("meshtopo", "cube_float", record(MeshArchiveWriteTopoFloat));
  Seed("meshfaceset", "cube_float", record(MeshArchiveWriteFaceSet));
  Seed("meshfaceset", "cube_double", record(MeshArchiveWriteFaceSetDouble));
  (void)MeshFree(&cube);  // only memory to release
}

// ---- Machining features ------------------------------------------------------------

// Options: bit 0 a lone persistent id, bit 2 a link set, bit 3 a boundary
// (bits 4 and 5: pocket, slot, planar face, 3D) (else a framed feature), bit
// 1 a pipe, bit 6 the boss's own class under type 5 (else the test class).
void FeatureSeeds() {
  // Choice 0 has no bit set: a framed feature read from memory. The piped seed below adds bit 1.
  for (const char* file : {"feature_tree_v3.bin", "feature_base_v2.bin", "feature_base_v1.bin"}) {
    Seed("machfeature", file, Choices({0}) + Data(std::string("machfeature/") + file));
  }
  Seed("machfeature", "feature_tree_v3_pipe", Choices({2}) + Data("machfeature/feature_tree_v3.bin"));
  // Bit 0 makes the target read a lone persistent id; the files cover several kinds and one record
  // named as having none.
  for (const char* file : {"pid_kind0.bin", "pid_kind1.bin", "pid_kind2.bin", "pid_kind3.bin", "pid_kind4.bin",
                           "pid_kind5.bin", "pid_kind7.bin", "pid_none.bin"}) {
    Seed("machfeature", file, Choices({1}) + Data(std::string("machfeature/") + file));
  }
  // Bit 2 selects the link set reader for these five records.
  for (const char* file :
       {"linkset_default.bin", "linkset_updated.bin", "linkset_v3.bin", "linkset_v2.bin", "linkset_v1.bin"}) {
    Seed("machfeature", file, Choices({4}) + Data(std::string("machfeature/") + file));
  }
  // The profile of the hole in the XZ plane: x falls from 6 to 5 over the first unit of depth,
  // stays there down to z = -10 and runs to the axis at z = -13.
  TRACE_t* profile = nullptr;
  for (const POINT3_t& point : {POINT3_t{6, 0, 0}, POINT3_t{5, 0, -1}, POINT3_t{5, 0, -10}, POINT3_t{0, 0, -13}}) {
    (void)TraceAppendPoint(&point, &profile);  // a seed without a profile still seeds
  }
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  CMachHoleFeature hole(profile, world, {0, 0, 0});
  (void)hole.AddPlacementAt({20, 10, 0});
  Seed("machfeature", "hole", Choices({0}) + FuzzBytesWritten([&](FILE* file) { return MachFeatureWrite(file, &hole); }));

  for (const char* file : {"vslot_v1.bin", "tslot_v1.bin", "prismatic_slot_v1.bin", "slot_base_v1.bin"}) {
    Seed("machfeature", file, Choices({0}) + Data(std::string("machfeature/") + file));
  }
  Seed("machfeature", "vslot_v1_pipe", Choices({2}) + Data("machfeature/vslot_v1.bin"));
  // Bit 3 marks a boundary, and bits 4 and 5 say which: 8 is a pocket, 24 a slot, 40 a planar face
  // and 56 the 3D form.
  const uint8_t pocket = 8, slot = 8 | 16, face = 8 | 32, solid = 8 | 48;
  // Each record is offered to three boundary readers, so nine seeds come from three files, and a
  // reader also meets records written for another kind.
  for (const char* file : {"boundary_slot.bin", "boundary_base_v1.bin", "boundary_base_v2.bin"}) {
    // Keeps all but the last four characters, the ".bin", so that the kind can be added:
    // boundary_slot.bin becomes boundary_slot_pocket.
    const std::string name = std::string(file, std::string(file).size() - 4);
    Seed("machfeature", name + "_pocket", Choices({pocket}) + Data(std::string("machfeature/") + file));
    Seed("machfeature", name + "_slot", Choices({slot}) + Data(std::string("machfeature/") + file));
    Seed("machfeature", name + "_face", Choices({face}) + Data(std::string("machfeature/") + file));
  }
  Seed("machfeature", "boundary3d", Choices({solid}) + Data("machfeature/boundary3d.bin"));
  // A V-slot whose boundary joins a part and a stock piece.
  const POINT3_t up{0, 0, 1};
  // The path runs 10 along X. The wall goes round it at a distance of 2 in Y and leaves the side
  // at x = 0 undrawn; open is that missing side, from (0, 2) back to (0, -2).
  TRACE_t* path = nullptr;
  TRACE_t* wall = nullptr;
  TRACE_t* open = nullptr;
  for (const POINT3_t& point : {POINT3_t{0, 0, 0}, POINT3_t{10, 0, 0}}) (void)TraceAppendPoint(&point, &path);
  for (const POINT3_t& point : {POINT3_t{0, -2, 0}, POINT3_t{10, -2, 0}, POINT3_t{10, 2, 0}, POINT3_t{0, 2, 0}}) {
    (void)TraceAppendPoint(&point, &wall);
  }
  for (const POINT3_t& point : {POINT3_t{0, 2, 0}, POINT3_t{0, -2, 0}}) (void)TraceAppendPoint(&point, &open);
  auto* boundary = new CSlotFeatureBoundary(1e-6, -1.0, wall, 2);
  BOUNDARYPIECE_t* piece = nullptr;
  // The piece is added only if it could be created; without it the V-slot is still written, with
  // the wall alone.
  if (BoundaryPieceCreate(open, 4, &piece) == 0) (void)boundary->AddPiece(piece);
  CMachVSlotFeature vslot(&up, path, boundary, 4, 2, true, false);
  Seed("machfeature", "vslot_pieces",
       Choices({0}) + FuzzBytesWritten([&](FILE* file) { return MachFeatureWrite(file, &vslot); }));

  // Pockets, bosses, silhouettes and stepped pockets.
  const uint8_t ownClasses = 64;
  for (const char* file : {"pocket_v2.bin", "pocket_v1.bin", "boss_v1.bin", "pocket3d_v2.bin", "pocket3d_v1.bin",
                           "silhouette_v1.bin", "stepped_v1.bin"}) {
    Seed("machfeature", file, Choices({ownClasses}) + Data(std::string("machfeature/") + file));
  }
  Seed("machfeature", "stepped_v1_pipe", Choices({ownClasses | 2}) + Data("machfeature/stepped_v1.bin"));

  // Fillets, chamfers and planar faces.
  for (const char* file : {"fillet_v2.bin", "fillet_v1.bin", "fillet_old_parts.bin", "chamfer_v2.bin", "chamfer_v1.bin",
                           "face_v3.bin", "face_v3_no_regions.bin", "face_v2.bin", "face_v1.bin"}) {
    Seed("machfeature", file, Choices({0}) + Data(std::string("machfeature/") + file));
  }
  Seed("machfeature", "fillet_v2_pipe", Choices({2}) + Data("machfeature/fillet_v2.bin"));
}

}  // namespace

// ---- Operation records ------------------------------------------------------------

// Options: the record (0 region list, 1 region file, 2 surface set, 3 surface
// groups, 4 metadata, 5 G-code, 6 hole-making data, 7 rule set), the version
// index (regions 6.0, 6.1, 7.0; rules 0 to 4), then 0 memory or 1 a pipe.
void MopDataSeeds() {
  // Each operation record becomes two seeds with the same bytes, one for memory and one for a
  // pipe; only the third choice byte differs.
  const auto seed = [](const std::string& name, uint8_t record, uint8_t version, const std::string& bytes) {
    Seed("mopdata", name, Choices({record, version, 0}) + bytes);
    Seed("mopdata", name + "_pipe", Choices({record, version, 1}) + bytes);
  };

  MOPREGIONS_t* regions = nullptr;
  if (MopRegionsCreate(&regions) == 0) {
    TRACELISTNODE_t* list = SampleList();
    // One entity serves for all the regions below. Its id points at the local array bytes, so the
    // array has to live as long as the entity is read, and size must match its length.
    ENTITYREF_t entity{};
    uint8_t bytes[4] = {1, 2, 3, 4};
    entity.id.kind = PID_GUID_BYTES;
    entity.id.guid = GUID{0x11223344u, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    entity.id.bytes = bytes;
    entity.id.size = 4;
    const double point[3] = {1, 2, 3};
    // One region of each listed kind, all with the same point, entity and traces; kind 3 is not
    // among them.
    for (int32_t kind : {0, 1, 2, 4, 5, 6, 7, 8}) {
      MOPREGION_t* region = MopRegionCreate(kind, point, &entity, list);
      // Append takes the address of the pointer, and the region is freed here only when that
      // fails; on success it belongs to regions and goes with it.
      if (region != nullptr && MopRegionsAppend(regions, &region) < 0) MopRegionFree(&region);
    }
    (void)MopRegionOptionsCreate(3, 0.5f, 2.0f, &regions->options);
    // The same regions are written in three versions. The index is also the second choice byte, so
    // it must follow the order 6.0, 6.1, 7.0 in which the target counts them.
    for (uint8_t version : {0, 1, 2}) {
      const double at = version == 0 ? 6.0 : version == 1 ? 6.1 : 7.0;
      seed("regions_" + std::to_string(version), 0, version,
           FuzzBytesWritten([&](FILE* file) { return MopRegionsWrite(file, at, regions); }));
    }
    seed("region_file", 1, 0, FuzzBytesWritten([&](FILE* file) { return MopRegionsWriteFile(file, regions); }));
    TraceListFree(&list);
    MopRegionsFree(&regions);
  }

  MOPSURFACES_t* surfaces = nullptr;
  SURFACEGROUPS_t groups{};
  if (MopSurfacesCreate(&surfaces) == 0) {
    // Key 2 comes twice with the same entity index, 20, so the set holds a repeated entry besides
    // the one with key 3 and index 30.
    for (int32_t key : {2, 3, 2}) {
      ENTITYREF_t entity{};
      entity.id.kind = PID_GUID_INDEX;
      entity.id.index = key * 10;
      MOPSURFACE_t* entry = MopSurfaceCreate(key, &entity);
      if (entry != nullptr && MopSurfacesAppend(surfaces, &entry) < 0) MopSurfaceFree(&entry);
    }
    surfaces->stamp = 40;
    seed("surfaces", 2, 0, FuzzBytesWritten([&](FILE* file) { return MopSurfacesWrite(file, 7.0, surfaces); }));
    // Only places 0 and 2 get a group, which leaves a gap at 1 that the written record has to
    // express.
    for (int32_t index : {0, 2}) {
      SurfaceGroupsSetFlag(&groups, index, 1);
      if (SurfaceGroupCreate(&groups.groups[index]) < 0) continue;
      groups.groups[index]->groupValue = index + 5;
      if (ArrayCreate(sizeof(PERSISTENTID_t), 2, 1, &groups.groups[index]->groupIds) < 0) continue;
      // The number of ids grows with the place: group 0 gets one, and group 2 gets three, with 0,
      // 1 and 2 in the path.
      for (int32_t id = 0; id <= index; ++id) {
        PERSISTENTID_t persistent{};
        persistent.kind = PID_GUID_PATH;
        persistent.path[3] = id;
        (void)ArrayAppend(&persistent, groups.groups[index]->groupIds);
      }
    }
    seed("groups", 3, 0, FuzzBytesWritten([&](FILE* file) { return SurfaceGroupsWrite(file, 7.0, &groups); }));
    SurfaceGroupsRelease(&groups);
    MopSurfacesFree(&surfaces);
  }

  const MOPSIMMETA_t meta{{10, 20, 30}, 3};
  seed("metadata", 4, 0, FuzzBytesWritten([&](FILE* file) { return SimMetaWrite(&meta, file); }));
  MOPGCODE_t gcode;
  gcode.stamp = 9;
  // The first G-code record has a stamp but no text, so its text is of length zero; the next
  // reuses the object with three lines in it.
  seed("gcode_empty", 5, 0, FuzzBytesWritten([&](FILE* file) { return GcodeDataWrite(&gcode, file); }));
  gcode.text = u"G0 X0 Y0\nG1 Z-1 F100\nM30";
  seed("gcode", 5, 0, FuzzBytesWritten([&](FILE* file) { return GcodeDataWrite(&gcode, file); }));
  CHoleMakingMOpData hole;
  hole.setting4 = 0.1;
  seed("hole_making", 6, 0, FuzzBytesWritten([&](FILE* file) { return hole.Write(file); }));

  CSelectionRules rules;
  for (int32_t typeId : {1, 2, 3, 4}) (void)rules.GetRule(typeId);
  // dynamic_cast gives null for a missing rule as well as for one of another class, so in both
  // cases the setting is left out and the rest is still written.
  if (auto* sizes = dynamic_cast<CSelectionGeometrySizesRule*>(rules.GetRule(2))) sizes->SetLimit(4, 2.5);
  if (auto* layers = dynamic_cast<CSelectionLayersRule*>(rules.GetRule(5))) (void)layers->AddLayer(u"Layer 1");
  if (auto* colors = dynamic_cast<CSelectionColorsRule*>(rules.GetRule(6))) (void)colors->AddColor(1, 2, 3);
  // Two entries: one with the open line of the sample list as its trace, one with no trace at all.
  if (auto* features = dynamic_cast<CSelectionFeaturesRule*>(rules.GetRule(8))) {
    TRACELISTNODE_t* list = SampleList();
    (void)features->AddEntry(SELFEATURE_t(4, 3, list->trace));
    (void)features->AddEntry(SELFEATURE_t(7, 1, nullptr));
    TraceListFree(&list);
  }
  seed("rules", 7, 3, FuzzBytesWritten([&](FILE* file) { return rules.Write(file); }));
}

// Options: the layout less 1 (0 to 10), then 0 memory or 1 a pipe. A record
// of every layout whose type has no class section, and zero-filled milling
// and hole-making records of layouts 8 to 11.
void MopOlderSeeds() {
  // Builds the start of a record as raw bytes: a 1, a text field, the type and, from layout 4 on,
  // more text fields. Layout 1 gives 4 + 259 + 4 = 267 bytes, layouts 5 to 8 give 267 + 1574 =
  // 1841.
  const auto head = [](int32_t layout, int32_t type) {
    std::string out;
    const auto put = [&out](int32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
    // From layout 9 on a character takes two bytes, so each text field doubles while the two
    // numbers stay at four: the head is then 4 + 518 + 4 + 3148 = 3674 bytes.
    const size_t unit = layout >= 9 ? 2 : 1;
    put(1);
    out.append(259 * unit, '\0');
    put(type);
    if (layout == 4) out.append(1025, '\0');
    if (layout >= 5) out.append((1025 + 259 + 257 + 33) * unit, '\0');
    return out;
  };
  // Eleven seeds, one for each layout. The choice byte counts from 0, so layout 1 is choice 0, and
  // four zero bytes end the record after the head.
  for (int32_t layout = 1; layout <= 11; ++layout) {
    const std::string bytes = head(layout, 250) + std::string(4, '\0');
    const auto choice = static_cast<uint8_t>(layout - 1);
    Seed("mopolder", "layout" + std::to_string(layout) + "_type250", Choices({choice, 0}) + bytes);
  }
  for (int32_t layout = 8; layout <= 11; ++layout) {
    const bool newer = layout >= 10;
    // The block sizes below depend on the layout. They must add up exactly, since a wrong one
    // shifts everything the reader takes after it.
    const size_t feeds = layout == 8 ? 256 : layout == 11 ? 368 : 352;
    const size_t milling = (newer ? 1288 + 992 + 900 : 1192 + 912 + 600);
    // Layout 8 ends with 352 + 300 + 256 + 300 + 4 + 4 = 1216 bytes; layout 11 has a number more
    // and comes to 1420.
    const size_t tail = (newer ? 440 : 352) + 300 + feeds + 300 + 4 + (layout == 11 ? 4 : 0) + 4;
    const auto choice = static_cast<uint8_t>(layout - 1);
    // For layout 8 the milling record is 1841 + 8 + 2704 + 1216 = 5769 bytes, all zero after the
    // head.
    Seed("mopolder", "layout" + std::to_string(layout) + "_type1",
         Choices({choice, 0}) + head(layout, 1) + std::string(8 + milling + tail, '\0'));
    // The hole-making sections have one size in all four layouts, 416 + 300 + 328 + 300 = 1344
    // bytes. These seeds go through a pipe, the milling ones through memory.
    Seed("mopolder", "layout" + std::to_string(layout) + "_type100",
         Choices({choice, 1}) + head(layout, 100) + std::string(8 + 416 + 300 + 328 + 300 + tail, '\0'));
  }
}

// Options: the layout (0 layout 12, 1 layout 13, 2 layout 14), then 0 memory
// or 1 a pipe. Records of the golden files, and of every class written here
// with a toolpath.
void MopFileSeeds() {
  // Fourteen seeds: seven types in layouts 12 and 13. The file name is built from both numbers, so
  // the golden files must keep this pattern.
  for (int32_t type : {1, 100, 101, 151, 300, 301, 401}) {
    for (uint8_t layout : {0, 1}) {
      const std::string name = "layout" + std::to_string(12 + layout) + "_type" + std::to_string(type) + ".bin";
      Seed("mopfile", name, Choices({layout, 0}) + Data("mopfile/" + name));
    }
  }
  for (int32_t type : {1, 100, 101, 151, 302, 300, 304, 401}) {
    MOP_t* op = nullptr;
    if (MopCreateEmpty(type, u"Seed", &op) < 0) continue;
    const int32_t typeClass = MopClassOfType(type);
    // made stays true only while each part is created. The chain stops at the first failure, and
    // the operation is then freed without being written.
    bool made = OpParamsCreate(&op->params) == 0 && MopRegionsCreate(&op->regions) == 0 && ClsCreate(&op->toolpath) == 0;
    // Takes the address of a pointer member and sets it to a zeroed block of the type it points
    // to, so one lambda serves for parts of different types. A failed allocation clears made.
    const auto block = [&made](auto** pointer) {
      *pointer = static_cast<std::remove_pointer_t<decltype(pointer)>>(AllocZeroed(1, sizeof(**pointer)));
      made = made && *pointer != nullptr;
    };
    block(&op->feeds);
    // The parts depend on the class of the type: classes 1 and 2 have a clearance, class 2 also
    // the hole parts and class 5 the turning parts. Types 101 and 151 each need one part more.
    if (typeClass == 1 || typeClass == 2) block(&op->clearance);
    if (typeClass == 2) {
      block(&op->holeParams);
      block(&op->holeCycle);
    }
    if (type == 101) block(&op->rotarySetup);
    if (type == 151) block(&op->setupFrame);
    if (typeClass == 5) {
      made = made && TurnParamsCreate(&op->turnParams) == 0;
      block(&op->turnMoves);
    }
    const POINT3_t at{1, 2, 3};
    // Puts one position at (1, 2, 3) into the toolpath, so the record does not hold an empty one.
    made = made && ClsAppendGotoByKind(5, &at, nullptr, op->toolpath) == 0;
    if (made) {
      const std::string bytes = FuzzBytesWritten([&](FILE* file) { return MopWrite(file, 1, op, 3); });
      Seed("mopfile", "layout14_type" + std::to_string(type), Choices({2, 0}) + bytes);
      Seed("mopfile", "layout14_type" + std::to_string(type) + "_pipe", Choices({2, 1}) + bytes);
    }
    (void)MopFree(&op);
  }
}

// Options: the form (0 full, 1 short, 2 narrow short), then 0 memory or 1 a
// pipe. The records of the golden files.
void SetupSeeds() {
  const char* files[] = {"full.bin", "short.bin", "narrow.bin"};
  // form picks the file and is also the choice byte, so the order of files must stay full, short,
  // narrow. Three forms, each from memory and through a pipe, make six seeds.
  for (uint8_t form : {0, 1, 2}) {
    for (uint8_t pipe : {0, 1}) {
      const std::string name = std::string(pipe != 0 ? "pipe_" : "") + files[form];
      Seed("setup", name, Choices({form, pipe}) + Data(std::string("setup/") + files[form]));
    }
  }
}

// Options: the reader (0 to 8 the versioned form at 2.5, 3, 3.5, 4, 5, 8, 10,
// 14, 15; 9 single-byte; 10 to 12 the forms without version; 13 and 14 the
// grid records; 15 the height-map file; 16 its stream variant), then 0
// memory or 1 a pipe. Stocks of the writers: a box, a bar with its profile,
// and a box whose record holds a small grid with display data.
void StockSeeds() {
  const BOX_t box{0, 0, 0, 40, 30, 10};
  const POINT3_t margins{1, 2, 3};
  STOCK_t* plate = nullptr;
  // The later steps need the plate, so without it the function ends before anything else is
  // created.
  if (StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &plate) < 0) return;
  const POINT3_t origin{0, 0, 0}, u{1, 0, 0}, v{0, 1, 0};
  TRACE_t* profile = nullptr;
  (void)StockMakeBarProfile(&origin, &u, &v, 5, 4, 8, 20, &profile);
  TRACELISTNODE_t* curves = nullptr;
  (void)TraceListAppendTrace(profile, &curves);
  STOCK_t* bar = nullptr;
  (void)StockCreate(1, STOCK_REVOLVED_9, nullptr, nullptr, nullptr, nullptr, curves, nullptr, u"", &bar);
  TraceListFree(&curves);
  (void)CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 1, 3, 4.0, 0, nullptr, nullptr, plate);
  // Each entry is both the reader's choice byte and the place in at: 0 writes 2.5, 1 writes 3.0, 4
  // writes 5.0, 6 writes 10.0 and 7 writes 14.0. The order of at must therefore follow the
  // reader's list.
  const uint8_t versions[] = {0, 1, 4, 6, 7};
  const double at[] = {2.5, 3.0, 3.5, 4.0, 5.0, 8.0, 10.0, 14.0};
  for (const uint8_t index : versions) {
    for (STOCK_t* stock : {plate, bar}) {
      // The bar may be missing, as the result of its creation is not looked at; the plate's seeds
      // are written all the same.
      if (stock == nullptr) continue;
      const std::string bytes = FuzzBytesWritten([&](FILE* file) { return StockArchiveWrite(at[index], file, stock); });
      const std::string name = std::string(stock == bar ? "bar" : "plate") + "_v" + std::to_string(index);
      Seed("stockarchive", name, Choices({index, 0}) + bytes);
      Seed("stockarchive", name + "_pipe", Choices({index, 1}) + bytes);
    }
  }
  Seed("stockarchive", "legacy_flagged",
       Choices({12, 0}) + FuzzBytesWritten([&](FILE* file) { return StockArchiveWriteLegacy(file, plate); }));
  // The result of CutSimCreate is dropped above, so this is where a missing grid is noticed and
  // its two seeds are left out.
  if (plate->cutSim != nullptr && plate->cutSim->grid != nullptr) {
    GBUFF_t* grid = plate->cutSim->grid;
    Seed("stockarchive", "grid64",
         Choices({13, 0}) + FuzzBytesWritten([&](FILE* file) { return StockArchiveWriteGrid64(file, grid); }));
    Seed("stockarchive", "grid32",
         Choices({14, 1}) + FuzzBytesWritten([&](FILE* file) { return StockArchiveWriteGrid32(file, grid); }));
  }
  // The height maps of the fuzz target's own 7 x 5 grid, without and with display data.
  std::string map;
  // Appends the bytes of a value as they lie in memory, so the map has the byte order of the
  // machine that writes the corpus.
  const auto put = [&map](const void* bytes, size_t count) { map.append(static_cast<const char*>(bytes), count); };
  const int32_t stamp = 3, none = 0, one = 1;
  put(&stamp, 4);
  // 35 heights for the 7 x 5 cells, rising by 0.5 from 0 to 17. With the stamp before them and the
  // 35 integers after them the map is 4 + 140 + 140 = 284 bytes long.
  for (int32_t k = 0; k < 35; ++k) {
    const float height = 0.5f * static_cast<float>(k);
    put(&height, 4);
  }
  for (int32_t k = 0; k < 35; ++k) put(&k, 4);
  Seed("stockarchive", "heightmap_stream", Choices({16, 0}) + map);
  // The file form goes on after the map with a number that says whether display data follows; here
  // it is 0, which makes 288 bytes.
  Seed("stockarchive", "heightmap_plain", Choices({15, 0}) + map + std::string(reinterpret_cast<const char*>(&none), 4));
  std::string display = map;
  display.append(reinterpret_cast<const char*>(&one), 4);
  // With the number at 1 come 96 zero bytes for each of the 35 cells, 3360 in all, then a range of
  // two doubles and the stamp again: 284 + 4 + 3360 + 16 + 4 = 3668 bytes.
  display.append(static_cast<size_t>(4 * 24 * 35), '\0');
  const double range[2] = {-1, 4};
  display.append(reinterpret_cast<const char*>(range), 16);
  display.append(reinterpret_cast<const char*>(&stamp), 4);
  Seed("stockarchive", "heightmap_display", Choices({15, 0}) + display);
  StockFree(&plate);
  StockFree(&bar);
}

// Takes the corpus folder as its only argument; any other count prints the usage and returns 2
// before anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  corpus = argv[1];
  ClSeeds();
  TraceSeeds();
  ToolSeeds();
  MachineSeeds();
  ExprSeeds();
  MeshSeeds();
  FeatureSeeds();
  MopDataSeeds();
  MopFileSeeds();
  MopOlderSeeds();
  SetupSeeds();
  StockSeeds();
  return 0;
}
