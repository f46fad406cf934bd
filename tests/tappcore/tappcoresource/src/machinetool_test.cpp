/*
 * Tests how a machine definition in XML becomes a machine tool attached to a machine record, and
 * how that tool is changed, saved and copied. MachineFolder lays out a folder on disk for tests
 * that go through MachineToolLoad, while ToolFromText feeds XML straight to the reader without a
 * record. Further tests cover the display state file, the short reference record that names a
 * machine's folder, and copying. Ownership runs through many of them: a record owns its tool, and
 * a copied tool needs its own back pointers although the axis records are shared.
 */
#include "machinetool.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "machine_fixture.h"
#include "machinetoolfilereader.h"
#include "scratch_dir.h"
#include "stl_fixture.h"
#include "textconv.h"

namespace {

// Ends in a slash because the tests append bare fixture names to it.
const std::string kDataDir = std::string(TX_TEST_DATA_DIR) + "/machinetool/";

std::u16string Wide(const std::string& text) { return TextConvUtf8ToWide(text); }

// A machine folder <scratch>/<name>/ holding <name>.xml (copied from the
// fixture) and the component files the fixtures name.
struct MachineFolder {
  ScratchDir scratch;
  std::u16string directory;
  std::u16string name;

  // The XML is stored under the machine's own name, because the loader builds the path from the
  // folder name: directory "/m/" and name "Mill5/" lead to /m/Mill5/Mill5.xml.
  MachineFolder(const std::string& fixture, const std::string& machineName) {
    const std::string folder = scratch.File(machineName);
    std::filesystem::create_directory(folder);
    WriteBytes(folder + "/" + machineName + ".xml", ReadBytes(kDataDir + fixture));
    // The three sides differ in length, so a test that reads maxY = 2 or maxZ = 3 also notices
    // swapped coordinates.
    const std::string cube = StlBinaryBytes(StlBoxFacets({0, 0, 0}, {1, 2, 3}));
    WriteBytes(folder + "/cube.stl", cube);
    WriteBytes(folder + "/base.stl", StlBinaryBytes(StlBoxFacets({-10, -10, -1}, {10, 10, 0})));
    // Both parts end in a separator since the loader joins them without adding one.
    directory = Wide(scratch.Path() + "/");
    name = Wide(machineName + "/");
  }
  // Relies on the separator at the end of name: for "Mill/" it joins the scratch path, "Mill/" and
  // the file name.
  std::string File(const std::string& fileName) const { return scratch.File(TextConvWideToUtf8(name)) + fileName; }
};

// Starts without rotary axes, so a rotary type seen after loading must have come from the
// definition. The returned MachinePtr owns the record and the tool later attached to it.
MachinePtr NewMachine() {
  MACHINE_t* machine = nullptr;
  EXPECT_EQ(MachineCreate(0, MACHINE_NO_ROTARY, &machine), 0);
  return MachinePtr(machine);
}

// A tool filled from definition text, not attached to a record.
std::unique_ptr<CMachineTool> ToolFromText(const char* text) {
  auto tool = std::make_unique<CMachineTool>();
  TiXmlDocument document;
  document.Parse(text);
  EXPECT_FALSE(document.Error()) << document.ErrorDesc();
  // The document is destroyed when this function returns, so whatever the tests read from the tool
  // afterwards must have been copied out of the XML.
  tool->reader->ReadDefinition(document);
  return tool;
}

// Spells a chain as text in its stored order. Transforms carry the letter '0', so "XYZB0" is four
// moving axes followed by the holder transform.
std::string Letters(const MachineAxisList& chain) {
  std::string letters;
  for (const MachineAxisPtr& axis : chain) letters += axis->letter;
  return letters;
}

TEST(MachineToolLoad, ConfigurationsGiveTheRecordItsKinematics) {
  // The first chain leads to the tool and the second to the workpiece. In the mixed machine,
  // rotary 1 is the table axis C from the second chain and rotary 2 the head axis B from the
  // first. A rotary2 of 0 means there is no second rotary axis.
  struct Case {
    const char* fixture;
    int32_t motionAxes, type, configuration;
    char rotary1, rotary2;
    double pivot;
    const char* firstChain;
    const char* secondChain;
  };
  const Case cases[] = {
      {"tabletable.xml", 5, MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, 'A', 'C', 10.0, "XYZ0", "AC0"},
      {"tablehead.xml", 5, MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, 'C', 'B', 225.5, "XYZB0", "C0"},
      {"headhead.xml", 5, MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, 'C', 'A', 180.0, "XYZCA0", "0"},
      {"rotarytable.xml", 4, MACHINE_ONE_ROTARY, ROTARY_TABLE, 'A', 0, 10.0, "XYZ0", "A0"},
      {"rotaryhead.xml", 4, MACHINE_ONE_ROTARY, ROTARY_HEAD, 'A', 0, 175.0, "XYZA0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    MachineFolder folder(c.fixture, "Mill5");
    MachinePtr machine = NewMachine();
    // The 2 is neither of the two units values, so the definition keeps its own units and the
    // expected numbers are those in the fixture.
    ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), 0);
    const CMachineTool* tool = machine->machineTool;
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->machine, machine.get());
    EXPECT_EQ(Letters(tool->model->firstChain), c.firstChain);
    EXPECT_EQ(Letters(tool->model->secondChain), c.secondChain);
    // Transforms do not count as motion axes: "XYZB0" and "C0" together hold 4 + 1 = 5.
    EXPECT_EQ(tool->CountMotionAxes(), c.motionAxes);
    EXPECT_EQ(machine->machineType, c.type);
    EXPECT_EQ(machine->rotaryConfiguration, c.configuration);
    EXPECT_EQ(machine->pivotLength, c.pivot);
    const MACHINEAXIS_t* rotary1 = tool->model->GetRotaryAxis(1);
    ASSERT_NE(rotary1, nullptr);
    EXPECT_EQ(rotary1->letter, c.rotary1);
    // The record repeats the direction, centre and limits of the axis. The solver tests show that
    // angles are computed from the record, so the two must agree after a load.
    EXPECT_EQ(machine->rotary1Direction.x, rotary1->directionX);
    EXPECT_EQ(machine->rotary1Direction.y, rotary1->directionY);
    EXPECT_EQ(machine->rotary1Direction.z, rotary1->directionZ);
    EXPECT_EQ(machine->rotary1Centre.z, rotary1->centreZ);
    EXPECT_EQ(machine->rotary1Min, rotary1->minValue);
    EXPECT_EQ(machine->rotary1Max, rotary1->maxValue);
    const MACHINEAXIS_t* rotary2 = tool->model->GetRotaryAxis(2);
    if (c.rotary2 == 0) {
      EXPECT_EQ(rotary2, nullptr);
    } else {
      ASSERT_NE(rotary2, nullptr);
      EXPECT_EQ(rotary2->letter, c.rotary2);
      EXPECT_EQ(machine->rotary2Min, rotary2->minValue);
      EXPECT_EQ(machine->rotary2Centre.x, rotary2->centreX);
    }
  }
}

TEST(MachineToolLoad, DefinitionDetailsReachTheModel) {
  MachineFolder folder("tabletable.xml", "Mill5");
  MachinePtr machine = NewMachine();
  ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), 0);
  CMachineTool* tool = machine->machineTool;
  EXPECT_EQ(tool->units, MACHINETOOL_METRIC);
  // Housing: one component with its file read and its colour.
  ASSERT_EQ(tool->model->housing.size(), 1u);
  const MACHINECOMPONENT_t& base = *tool->model->housing[0];
  EXPECT_STREQ(base.name, "base");
  EXPECT_EQ(base.red, 0.2);
  ASSERT_NE(base.geometry, nullptr);
  EXPECT_EQ(base.geometry->box.minX, -10.0);
  // The folder is directory and name; the holder transform is an axis of the chain.
  EXPECT_EQ(std::string(tool->model->folder), TextConvWideToUtf8(folder.directory + folder.name));
  // The holder transform closes the first chain. Its translation sits in elements 12 to 14 of the
  // matrix, so element 14 is the shift along Z.
  const MACHINEAXIS_t* holder = tool->model->firstChain.back().get();
  EXPECT_EQ(holder->type, MACHINEAXIS_TRANSFORM);
  EXPECT_TRUE(holder->holdsTool);
  EXPECT_EQ(holder->transform.m[14], 150.0);
  // Geometry on the A axis: alpha is one minus the transparency; the tool
  // geometry under C is no component.
  const MACHINEAXIS_t* a = tool->GetAxis('a');
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->components.size(), 1u);
  EXPECT_EQ(a->components[0]->alpha, 0.75);
  EXPECT_EQ(a->components[0]->red, 1.0);
  EXPECT_EQ(a->components[0]->green, 0.50196081);
  EXPECT_NE(a->components[0]->geometry, nullptr);
  EXPECT_TRUE(tool->GetAxis('C')->components.empty());
  EXPECT_EQ(tool->GetAxis('Z')->currentValue, -10.0);
  EXPECT_EQ(tool->IsWorkpieceAxis('C'), 1);
  EXPECT_EQ(tool->IsWorkpieceAxis('c'), 0);
  EXPECT_EQ(tool->IsWorkpieceAxis('X'), 0);
  BOX_t travel;
  EXPECT_EQ(tool->GetTravelBox(&travel), 1);
  EXPECT_EQ(travel.minX, -500.0);
  EXPECT_EQ(travel.maxZ, 0.0);
  FRAME_t frame;
  tool->GetWorkpieceFrame(&frame);
  EXPECT_EQ(frame.origin.z, 0.0);  // the workpiece mark itself moves nothing
}

TEST(MachineToolLoad, InchDefinitionLoadedInMillimetres) {
  MachineFolder folder("inchmill.xml", "Inch");
  MachinePtr machine = NewMachine();
  ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, MACHINETOOL_METRIC), 0);
  const CMachineTool* tool = machine->machineTool;
  EXPECT_EQ(tool->units, MACHINETOOL_METRIC);
  const MACHINEAXIS_t* x = tool->GetAxis('X');
  // Limits and start values of a linear axis are lengths, so -20 inches become -20 * 25.4 = -508
  // millimetres.
  EXPECT_DOUBLE_EQ(x->minValue, -20 * 25.4);
  EXPECT_DOUBLE_EQ(x->maxValue, 20 * 25.4);
  EXPECT_DOUBLE_EQ(x->currentValue, 2 * 25.4);
  EXPECT_DOUBLE_EQ(tool->GetAxis('Z')->maxValue, 0.5 * 25.4);
  // A rotation keeps its degrees; its centre is a length.
  const MACHINEAXIS_t* b = tool->GetAxis('B');
  EXPECT_EQ(b->minValue, -30.0);
  EXPECT_EQ(b->currentValue, 15.0);
  EXPECT_DOUBLE_EQ(b->centreZ, 4 * 25.4);
  EXPECT_DOUBLE_EQ(machine->rotary1Centre.y, 2 * 25.4);
  const MACHINEAXIS_t* holder = tool->model->firstChain.back().get();
  EXPECT_DOUBLE_EQ(holder->transform.m[12], 25.4);
  EXPECT_DOUBLE_EQ(holder->transform.m[13], 2 * 25.4);
  EXPECT_DOUBLE_EQ(holder->transform.m[14], 3 * 25.4);
  // The machine transform is not scaled (and was read transposed).
  EXPECT_EQ(tool->model->machineTransform.m[12], 7.0);
  EXPECT_EQ(tool->model->machineTransform.m[1], -1.0);
  // Compared in single precision because binary STL stores 32-bit coordinates, which cannot hold
  // 76.2 to double accuracy.
  EXPECT_FLOAT_EQ(static_cast<float>(tool->model->housing[0]->geometry->box.maxZ), 3 * 25.4f);
  EXPECT_FLOAT_EQ(static_cast<float>(x->components[0]->geometry->box.maxY), 2 * 25.4f);

  // Loaded in its own units, or with a units value that is none, nothing scales.
  for (const int32_t units : {static_cast<int32_t>(MACHINETOOL_INCH), 2}) {
    // Each load replaces the machine's tool, so pointers taken from the earlier one, such as x, b
    // and holder, must not be used from here on. The checks fetch the tool from the record again.
    ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, units), 0);
    EXPECT_EQ(machine->machineTool->units, MACHINETOOL_INCH);
    EXPECT_EQ(machine->machineTool->GetAxis('X')->minValue, -20.0);
    EXPECT_EQ(machine->machineTool->model->housing[0]->geometry->box.maxZ, 3.0);
  }
  // Changing units rescales the loaded values in place, from -20 to -508. The value 7 afterwards
  // names no unit and must leave both units and values as they are.
  machine->machineTool->SetUnits(MACHINETOOL_METRIC);
  EXPECT_DOUBLE_EQ(machine->machineTool->GetAxis('X')->minValue, -20 * 25.4);
  machine->machineTool->SetUnits(7);
  EXPECT_EQ(machine->machineTool->units, MACHINETOOL_METRIC);
}

TEST(MachineToolLoad, PathsOfDefinitionAndDisplayState) {
  // The path is directory, name, then the name again without its trailing separator and ".xml".
  // Nothing is inserted between the parts, so "Mill5" without a separator gives Mill5Mill5.xml
  // directly in the directory.
  EXPECT_EQ(MachineToolDefinitionPath(u"D:\\machines\\", u"Mill5\\"), u"D:\\machines\\Mill5\\Mill5.xml");
  EXPECT_EQ(MachineToolDefinitionPath(u"D:\\m\\", u"Mill5"), u"D:\\m\\Mill5Mill5.xml");
  EXPECT_EQ(MachineToolDefinitionPath(u"/m/", u"Mill5/"), u"/m/Mill5/Mill5.xml");
  // Unlike the definition path, the second use of the name keeps its separator here. The tests
  // that write display state pass "Mill" without one, which puts MillMill_ephemera.xml straight
  // into the scratch directory.
  EXPECT_EQ(MachineToolDisplayStatePath(u"D:\\m\\", u"Mill5\\"), u"D:\\m\\Mill5\\Mill5\\_ephemera.xml");
  EXPECT_EQ(MachineToolDisplayStatePath(u"D:\\m\\", u"Mill5"), u"D:\\m\\Mill5Mill5_ephemera.xml");
  CMachineTool tool;
  tool.SetDirectoryAndName(u"/m/", u"Mill5\\");
  std::u16string name;
  // The returned 6 is not the length of the name handed out, which has 5 characters once the
  // trailing separator is gone.
  EXPECT_EQ(tool.GetMachineName(name), 6);
  EXPECT_EQ(name, u"Mill5");
}

TEST(MachineToolLoad, BadInputKeepsTheMachinesTool) {
  MachineFolder folder("rotarytable.xml", "Mill");
  MachinePtr machine = NewMachine();
  ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), 0);
  // Remembered to show that a failed load keeps the very same tool object, so a new tool may
  // replace the old one only after it has been read successfully.
  CMachineTool* kept = machine->machineTool;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(MachineToolLoad(machine.get(), folder.directory, u"Nowhere/", 2), ERR_FAILED);
    // A definition that is not there fails through the return value alone. The malformed file
    // below is also recorded as an error, exactly once; separate recorders keep the two calls
    // apart.
    EXPECT_TRUE(errors.Codes().empty());
  }
  // Overwrites the good definition in place, so the same load that worked above now meets XML that
  // cannot be parsed.
  WriteBytes(folder.File("Mill.xml"), ReadBytes(kDataDir + "malformed.xml"));
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), ERR_FAILED);
    EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_FAILED});
  }
  EXPECT_EQ(machine->machineTool, kept);
  EXPECT_EQ(machine->machineType, MACHINE_ONE_ROTARY);
  EXPECT_EQ(MachineToolLoad(nullptr, folder.directory, folder.name, 2), ERR_NULL_OBJECT);
}

TEST(MachineToolLoad, MissingAndTruncatedComponentFilesLeaveNoGeometry) {
  MachineFolder folder("tabletable.xml", "Mill");
  std::remove(folder.File("base.stl").c_str());
  const std::string cube = ReadBytes(folder.File("cube.stl"));
  // A facet takes 50 bytes in binary STL, so cutting 20 bytes ends the file inside its last facet.
  WriteBytes(folder.File("cube.stl"), cube.substr(0, cube.size() - 20));
  MachinePtr machine = NewMachine();
  // A component whose file cannot be read does not fail the load. The component remains without
  // geometry and the kinematics still reach the record.
  ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), 0);
  const CMachineTool* tool = machine->machineTool;
  EXPECT_EQ(tool->model->housing[0]->geometry, nullptr);
  EXPECT_EQ(tool->GetAxis('X')->components[0]->geometry, nullptr);
  EXPECT_EQ(machine->machineType, MACHINE_TWO_ROTARY);
  BOX_t bounds;
  // Starts from an empty box. With no geometry loaded GetBounds has nothing to add, and the box
  // must still count as unset.
  BoxInitEmpty(&bounds);
  tool->GetBounds(&bounds);
  EXPECT_FALSE(BoxIsSet(&bounds));
}

TEST(MachineToolReader, BadAxisIdsAreSkippedWithWhatTheyHold) {
  ScopedErrorRecorder errors;
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile((kDataDir + "badids.xml").c_str()));
  CMachineTool tool;
  tool.reader->ReadDefinition(document);
  EXPECT_EQ(Letters(tool.model->firstChain), "XY");
  EXPECT_EQ(Letters(tool.model->secondChain), "C");
  // The parentheses matter: they build five copies of the code, whereas braces would make a list
  // of the two numbers 5 and ERR_FAILED. The list is checked before the null element below is
  // tried.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>(5, ERR_FAILED));
  // An axis nested in a skipped one goes with it; attaching it further up would give the chain a
  // motion with the wrong parent.
  EXPECT_EQ(tool.GetAxis('Z'), nullptr);
  EXPECT_EQ(tool.reader->ReadElement(nullptr, &tool, 1), ERR_BAD_ARGUMENT);
}

TEST(MachineToolReader, ChainsTakeAxesDepthFirstAndTheTopTransformOnlyAlone) {
  const auto tool = ToolFromText(
      "<machine_definition>"
      "<axis id='X' x='1'><axis id='Y' y='1'><axis id='Z' z='1'/></axis><axis id='A' x='1' type='rotation'/></axis>"
      "<transform id='workpiece_transform'/>"
      "<axis id='B' y='1' type='rotation'/>"
      "<axis id='C' z='1' type='rotation'/>"
      "</machine_definition>");
  // The first top-level axis fills the first chain with everything nested in it. X is followed by
  // its child Y, then by Y's child Z, and only then by A, the second child of X.
  EXPECT_EQ(Letters(tool->model->firstChain), "XYZA");
  // The second top-level axis makes the second chain. The third, C, appears in neither, and the
  // top-level transform is not used as a chain because a second axis is present.
  EXPECT_EQ(Letters(tool->model->secondChain), "B");
  EXPECT_EQ(tool->model->FindWorkpieceChain(), nullptr);
  // A definition that names no units is taken as inches.
  EXPECT_EQ(tool->units, MACHINETOOL_INCH);
  // One top-level axis: the first transform becomes chain 0.
  const auto alone = ToolFromText(
      "<machine_definition><axis id='X' x='1'/><transform id='holder_transform'/>"
      "<transform id='workpiece_transform'/></machine_definition>");
  // With a single axis the second chain is free, so the first top-level transform fills it and
  // becomes the holder chain. The second transform is dropped, which is why no workpiece chain is
  // found.
  EXPECT_EQ(Letters(alone->model->secondChain), "0");
  EXPECT_EQ(alone->model->FindHolderChain(), &alone->model->secondChain);
  EXPECT_EQ(alone->model->FindWorkpieceChain(), nullptr);
}

TEST(MachineToolReader, AxisAttributes) {
  const auto tool = ToolFromText(
      "<machine_definition><axis id='A' x='0.9999' y='-1.5' z='7' type='rotation' rzx='0.1' rzy='-2' rzz='1e300'"
      " minvalue='-5' maxvalue='bad' initial_value='3' valuetype='x' step='1'/>"
      "<axis id='B' x='1e20' y='nan' type='spin'/></machine_definition>");
  const MACHINEAXIS_t* a = tool->GetAxis('A');
  ASSERT_NE(a, nullptr);
  // Directions are whole numbers cut off towards zero, so 0.9999 becomes 0 and -1.5 becomes -1.
  // They are not normalised either: the 7 is kept.
  EXPECT_EQ(a->directionX, 0);
  EXPECT_EQ(a->directionY, -1);
  EXPECT_EQ(a->directionZ, 7);
  EXPECT_EQ(a->type, MACHINEAXIS_ROTATION);
  // Centres are read in single precision, so the double holds the value of 0.1f and not 0.1.
  EXPECT_EQ(a->centreX, static_cast<double>(0.1f));
  EXPECT_EQ(a->centreY, -2.0);
  EXPECT_EQ(a->centreZ, static_cast<double>(FLT_MAX));  // beyond the float range: its end
  EXPECT_EQ(a->minValue, -5.0);
  // Text that is no number reads as 0, and the limits are not put in order: here the maximum is 0
  // above a minimum of -5.
  EXPECT_EQ(a->maxValue, 0.0);
  EXPECT_EQ(a->currentValue, 3.0);
  EXPECT_EQ(a->red, 1.0);
  EXPECT_EQ(a->blue, 0.0);
  // The link has to match the axis type. An unknown type such as 'spin' falls back to a
  // translation, with a prismatic link.
  EXPECT_NE(dynamic_cast<RoboticMath::CRotaryLink*>(a->link.get()), nullptr);
  const MACHINEAXIS_t* b = tool->GetAxis('B');
  // 1e20 does not fit the integer, and converting it directly would be undefined, so the largest
  // value is stored instead; nan becomes 0.
  EXPECT_EQ(b->directionX, INT32_MAX);
  EXPECT_EQ(b->directionY, 0);
  EXPECT_EQ(b->type, MACHINEAXIS_TRANSLATION);
  EXPECT_NE(dynamic_cast<RoboticMath::CPrismaticLink*>(b->link.get()), nullptr);
}

TEST(MachineToolReader, GeometryToolTestAndColours) {
  struct Case {
    const char* attributes;
    bool component;
    double alpha, red;
  };
  // The type decides before the name: name='tool' with objtype='casting' is still a machine part.
  // The alpha attribute is a transparency, so 0.25 is stored as 0.75, while 1.5 and -1 lie outside
  // 0 to 1 and leave the part opaque. A colour of 1.5 is stored as -1.
  const Case cases[] = {
      {"objtype='tool'", false, 0, 0},
      {"name='tool'", false, 0, 0},
      {"name='tool' objtype='casting'", true, 1.0, 1.0},
      {"objtype='casting' name='x'", true, 1.0, 1.0},
      {"", true, 1.0, 1.0},  // neither name nor type: a machine part
      {"alpha='0.25'", true, 0.75, 1.0},
      {"alpha='1.5' clrr='1.5'", true, 1.0, -1.0},
      {"alpha='-1' clrr='0.5'", true, 1.0, 0.5},
  };
  CMachineToolFileReader reader;
  for (const Case& c : cases) {
    const std::string text = std::string("<geometry ") + c.attributes + "/>";
    TiXmlDocument document;
    document.Parse(text.c_str());
    MACHINECOMPONENT_t* component = reader.ReadGeometry(document.FirstChildElement());
    EXPECT_EQ(component != nullptr, c.component) << text;
    // Skips the geometry that describes the tool, for which the reader returns null; the alpha and
    // red of those cases are placeholders that are not looked at.
    if (component == nullptr) continue;
    EXPECT_EQ(component->alpha, c.alpha) << text;
    EXPECT_EQ(component->red, c.red) << text;
    EXPECT_EQ(component->holderGreen, 1.0) << text;
    // The reader is used without a tool here, so nothing takes over the component and the test has
    // to delete it.
    MachineComponentDelete(&component);
  }
}

TEST(MachineToolReader, TransformsReadTransposedFromTheirId) {
  struct Case {
    const char* element;
    double m12, m13, m14, m1;
  };
  // Attributes are handled in the order they are written, so the matrix is read only if the id
  // came first; the case with initialvalue before id stays at zero in the checked elements. An
  // entry that is no number, like the x in the second case, reads as 0.
  const Case cases[] = {
      {"<transform id='machine_transform' initialvalue='1,0,0,10,0,1,0,20,0,0,1,30,0,0,0,1'/>", 10, 20, 30, 0},
      {"<transform id='machine_transform' initialvalue='1, 2 ,0,10,0,1,0,20,0,0,1,x,0,0,0,1'/>", 10, 20, 0, 0},
      {"<transform id='machine_transform' initialvalue='1,0,0,10 0,1'/>", 10, 0, 0, 0},
      {"<transform id='machine_transform'/>", 0, 0, 0, 0},
      {"<transform initialvalue='1,0,0,10,0,1,0,20,0,0,1,30,0,0,0,1' id='machine_transform'/>", 0, 0, 0, 0},
      {"<transform id='other' initialvalue='1,0,0,10'/>", 0, 0, 0, 0},
      {"<transform/>", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string("<machine_definition><axis id='X' x='1'/>") + c.element + "</machine_definition>";
    const auto tool = ToolFromText(text.c_str());
    const MATRIX4_t& m = tool->model->machineTransform;
    EXPECT_EQ(m.m[12], c.m12) << c.element;
    EXPECT_EQ(m.m[13], c.m13) << c.element;
    EXPECT_EQ(m.m[14], c.m14) << c.element;
    EXPECT_EQ(m.m[1], c.m1) << c.element;
  }
  // The second value of the second row lands in element 4 + 1 = 5, the
  // second of the first row in element 4.
  CMachineToolFileReader reader;
  TiXmlDocument document;
  document.Parse("<transform initialvalue='1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17'/>");
  MATRIX4_t m;
  reader.ReadMatrix(document.FirstChildElement(), &m);
  // The text runs row by row while the array is filled column by column. For k = 6 the target is
  // (6 % 4) * 4 + 6 / 4 = 9, so element 9 holds 7. The seventeenth number in the text must be
  // ignored.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.m[(k % 4) * 4 + k / 4], k + 1.0) << k;
}

TEST(MachineToolReader, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the string returned by setlocale may be overwritten by the next call.
  const std::string saved = previous == nullptr ? "C" : previous;
  // German uses a comma as its decimal sign, so a parser that follows the locale would stop at the
  // point and read 2.25 as 2. If the locale is not installed, setlocale changes nothing, so
  // skipping leaves nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  const auto tool = ToolFromText(
      "<machine_definition><axis id='X' x='1' minvalue='-0.5' maxvalue='2.25'/>"
      "<transform id='machine_transform' initialvalue='1,0,0,0.5,0,1,0,0,0,0,1,0,0,0,0,1'/></machine_definition>");
  const std::string written = MachineToolFormatReal(0.5);
  // Restored before the expectations, so that the tests that follow run with the original locale
  // whatever happens here.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(tool->GetAxis('X')->minValue, -0.5);
  EXPECT_EQ(tool->GetAxis('X')->maxValue, 2.25);
  EXPECT_EQ(tool->model->machineTransform.m[12], 0.5);
  EXPECT_EQ(written, "0.500000");
}

// A small model for the display tests: a housing part, an X axis that carries one part and the
// holder transform, and a C axis as the second chain.
const char* const kDisplayModel =
    "<machine_definition>"
    "<geometry name='base' clrr='0.25' clrg='0.5' clrb='0.75'/>"
    "<axis id='X' x='1' type='translation' minvalue='-100' maxvalue='200' initial_value='12.5'>"
    "<geometry name='slide' clrr='0' clrg='1' clrb='0' alpha='0.5'/>"
    "<transform id='holder_transform'/>"
    "</axis>"
    "<axis id='C' z='1' type='rotation' minvalue='-360' maxvalue='360' initial_value='45'/>"
    "</machine_definition>";

TEST(MachineToolDisplayState, WrittenAsTheGoldenFile) {
  ScratchDir dir;
  auto tool = ToolFromText(kDisplayModel);
  tool->SetAxisShown('c', 0);
  // Passing "Mill" without a separator makes the file name MillMill_ephemera.xml. The comparison
  // is byte for byte, so changes in attribute order, number format or indentation also fail.
  tool->reader->WriteDisplayState(Wide(dir.Path() + "/"), u"Mill", tool->model);
  EXPECT_EQ(ReadBytes(dir.File("MillMill_ephemera.xml")), ReadBytes(kDataDir + "display_golden.xml"));
}

TEST(MachineToolDisplayState, ReadsBackColoursFlagsAndLimits) {
  ScratchDir dir;
  auto written = ToolFromText(kDisplayModel);
  written->SetAxisShown('C', 0);
  written->SetAxisShown(MACHINETOOL_HOUSING, 0);
  // The values here are sums of a few halves, quarters and eighths. They are exact in binary and
  // survive being written with six decimals, which is why the checks below may use exact equality.
  written->SetAxisColor('X', 0.125, 0.25, 0.375, 0.5);
  written->SetComponentColor('X', 0, 0.625, 0.75, 0.875, 1.0);
  written->SetComponentColor(MACHINETOOL_HOUSING, 0, 0.5, 0.5, 0.0, 1.0);
  // Takes the maximum before the minimum, as GetAxisLimits does. Swapping them would compile
  // without a warning.
  written->SetAxisLimits('C', 90.5, -45.25);
  written->reader->WriteDisplayState(Wide(dir.Path() + "/"), u"Mill", written->model);

  // A fresh tool from the same definition, so any value that differs from the model below must
  // have come from the file.
  auto read = ToolFromText(kDisplayModel);
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile(dir.File("MillMill_ephemera.xml").c_str()));
  read->reader->ReadDisplayState(document);
  char shown = 1;
  read->GetAxisShown('C', &shown);
  EXPECT_EQ(shown, 0);
  read->GetAxisShown(MACHINETOOL_HOUSING, &shown);
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(read->model->housingShown);
  double r = 0, g = 0, b = 0, a = 0;
  read->GetAxisColor('X', &r, &g, &b, &a);
  EXPECT_EQ(r, 0.125);
  EXPECT_EQ(b, 0.375);
  EXPECT_EQ(a, 0.5);
  read->GetComponentColor('X', 0, &r, &g, &b);
  EXPECT_EQ(g, 0.75);
  const MACHINECOMPONENT_t& base = *read->model->housing[0];
  EXPECT_EQ(base.red, 0.5);
  EXPECT_EQ(base.blue, 0.0);
  double max = 0, min = 0;
  read->GetAxisLimits('C', &max, &min);
  EXPECT_EQ(max, 90.5);
  EXPECT_EQ(min, -45.25);
  // The limits of X were not changed before writing, so they have to come back as the definition
  // had them.
  read->GetAxisLimits('X', &max, &min);
  EXPECT_EQ(max, 200.0);
  EXPECT_EQ(min, -100.0);
}

TEST(MachineToolDisplayState, ReadsWhatAPartialFileHolds) {
  struct Case {
    const char* text;
    double xMax, xMin, red;
    char shown;
  };
  // What the file leaves out keeps its value from the definition. An Axis element without a letter
  // has no axis to apply to, so its red and max have no effect. The maximum is accepted under both
  // names, max and maxVal.
  const Case cases[] = {
      {"<ZelbrokMachineToolEphemera/>", 200, -100, 1.0, 1},
      {"<ZelbrokMachineToolEphemera><Housing display='TRUE'/></ZelbrokMachineToolEphemera>", 200, -100, 1.0, 1},
      {"<ZelbrokMachineToolEphemera><Housing><Axis red='0.5' max='7'/></Housing></ZelbrokMachineToolEphemera>", 200,
       -100, 1.0, 1},
      {"<ZelbrokMachineToolEphemera><Housing><Axis letter='X' red='0.5' display='FALSE'/></Housing>"
       "</ZelbrokMachineToolEphemera>",
       200, -100, 0.5, 0},
      {"<ZelbrokMachineToolEphemera><Housing><Axis letter='X' max='7' minVal='-1.5'/></Housing>"
       "</ZelbrokMachineToolEphemera>",
       7, -1.5, 1.0, 1},
      {"<ZelbrokMachineToolEphemera><Housing><Axis letter='X' maxVal='9.5'/></Housing></ZelbrokMachineToolEphemera>",
       9.5, -100, 1.0, 1},
  };
  for (const Case& c : cases) {
    auto tool = ToolFromText(kDisplayModel);
    TiXmlDocument document;
    document.Parse(c.text);
    tool->reader->ReadDisplayState(document);
    double max = 0, min = 0;
    tool->GetAxisLimits('X', &max, &min);
    EXPECT_EQ(max, c.xMax) << c.text;
    EXPECT_EQ(min, c.xMin) << c.text;
    EXPECT_EQ(tool->GetAxis('X')->red, c.red) << c.text;
    EXPECT_EQ(tool->GetAxis('X')->alpha, 1.0) << c.text;
    // Neither 0 nor 1, so the check fails if GetAxisShown does not write its result.
    char shown = 9;
    tool->GetAxisShown('X', &shown);
    EXPECT_EQ(shown, c.shown) << c.text;
  }
}

TEST(MachineTool, AxesByLetter) {
  auto tool = ToolFromText(kDisplayModel);
  // An unknown letter and the housing both give null, as neither has an axis to move. For a known
  // letter the axis that was set is returned.
  EXPECT_EQ(tool->SetAxisValue('Q', 3.0), nullptr);
  EXPECT_EQ(tool->SetAxisValue(MACHINETOOL_HOUSING, 3.0), nullptr);
  EXPECT_EQ(tool->SetAxisValue('x', 3.0), tool->GetAxis('X'));
  // The offset is added to a requested position, so 10 becomes 12 and homing leads to 0 + 2 = 2.
  // The model has no Y or Z axis, and the other two coordinates must be dropped without harm.
  tool->GetAxis('X')->zeroOffset = 2.0;
  const double position[3] = {10, 20, 30};
  tool->SetLinearPosition(position);
  EXPECT_EQ(tool->GetAxis('X')->currentValue, 12.0);
  tool->HomeAxes();
  EXPECT_EQ(tool->GetAxis('X')->currentValue, 2.0);
  EXPECT_EQ(tool->GetAxis('C')->currentValue, 0.0);
  tool->HighlightAxis('X');
  EXPECT_TRUE(tool->GetAxis('X')->highlighted);
  EXPECT_TRUE(tool->GetAxis('X')->components[0]->useAxisColour);
  // One part is highlighted at a time: choosing the housing takes the highlight off X and gives
  // its component its own colour back.
  tool->HighlightAxis(MACHINETOOL_HOUSING);
  EXPECT_FALSE(tool->GetAxis('X')->highlighted);
  EXPECT_FALSE(tool->GetAxis('X')->components[0]->useAxisColour);
  tool->SetAlpha('X', 0.25);
  EXPECT_EQ(tool->GetAxis('X')->alpha, 0.25);
  EXPECT_EQ(tool->GetAxis('X')->components[0]->alpha, 0.25);
  tool->SetAlpha(MACHINETOOL_HOUSING, 0.5);
  EXPECT_EQ(tool->model->housing[0]->alpha, 0.5);
  // Values outside 0 to 1 are stored as 0 here, for 2.0 as well as for -1.0, and are not clamped
  // to the nearer end.
  tool->SetHousingColor(0.5, 2.0, -1.0, 0.25);
  double r, g, b, a;
  tool->GetHousingColor(&r, &g, &b, &a);
  EXPECT_EQ(r, 0.5);
  EXPECT_EQ(g, 0.0);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(a, 0.25);
  EXPECT_EQ(tool->SetRotary1Value(30.0), tool->GetAxis('C'));
  EXPECT_EQ(tool->SetRotary2Value(30.0), nullptr);
  // Indices start at 1 and run through the second chain before the first: C is 1 and X is 2. The
  // three entries of the model end before 4, and 0 is not an index.
  EXPECT_EQ(tool->model->GetAxisByIndex(1), tool->GetAxis('C'));
  EXPECT_EQ(tool->model->GetAxisByIndex(2), tool->GetAxis('X'));
  EXPECT_EQ(tool->model->GetAxisByIndex(4), nullptr);
  EXPECT_EQ(tool->model->GetAxisByIndex(0), nullptr);
  // Components on a chain's last axis; an empty chain takes none.
  MACHINECOMPONENT_t* component = nullptr;
  ASSERT_EQ(MachineComponentCreate(&component), 0);
  // The component goes to the last axis of the chain, which is C here.
  EXPECT_EQ(tool->AddComponentToChain(component, MACHINECHAIN_SECOND), 0);
  EXPECT_EQ(tool->GetAxis('C')->components.size(), 1u);
  CMachineTool empty;
  ASSERT_EQ(MachineComponentCreate(&component), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(empty.AddComponentToChain(component, MACHINECHAIN_FIRST), ERR_BAD_ARGUMENT);
  // Nothing is checked afterwards; the call only has to return when the chain has no axis to mark.
  empty.MarkHolderAxis(MACHINECHAIN_FIRST);
}

TEST(MachineTool, SixMotionAxesLeaveTheRecordAlone) {
  auto tool = ToolFromText(
      "<machine_definition><axis id='X' x='1'><axis id='Y' y='1'><axis id='Z' z='1'><axis id='A' x='1' "
      "type='rotation'><axis id='B' y='1' type='rotation'><axis id='C' z='1' type='rotation'/></axis></axis></axis>"
      "</axis></axis></machine_definition>");
  MachinePtr machine = NewMachine();
  // Filled in beforehand to show what attaching changes. With six motion axes the type falls back
  // to no rotary, but the rotary limits stay as they were.
  machine->machineType = MACHINE_TWO_ROTARY;
  machine->rotary1Min = -7.0;
  // The record takes ownership when the tool is attached. Without release() both the unique_ptr
  // and the record would delete it.
  CMachineTool* attached = tool.release();
  attached->AttachToMachine(machine.get());
  EXPECT_EQ(machine->machineTool, attached);
  EXPECT_EQ(machine->machineType, MACHINE_NO_ROTARY);
  EXPECT_EQ(machine->rotary1Min, -7.0);
}

TEST(MachineTool, ReferenceRecordRoundTrip) {
  MachineFolder folder("rotaryhead.xml", "Mill");
  MachinePtr machine = NewMachine();
  ASSERT_EQ(MachineToolLoad(machine.get(), folder.directory, folder.name, 2), 0);
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(machine->machineTool->Write(stream), 0);
  const long size = std::ftell(stream);
  // The record holds just the two texts, each as an 8-byte length followed by 2 bytes per UTF-16
  // unit. The name "Mill/" has 5 units and so takes 8 + 10 = 18 bytes.
  EXPECT_EQ(size, static_cast<long>(8 + 2 * folder.directory.size() + 8 + 2 * folder.name.size()));
  std::rewind(stream);
  MachinePtr other = NewMachine();
  // The stream says only where the machine lives, so reading it loads the definition from the
  // folder again. The folder must still exist at this point, and the rewind above is needed to
  // start at the record.
  ASSERT_EQ(MachineToolRead(stream, other.get(), 2), 0);
  EXPECT_EQ(other->machineTool->directory, folder.directory);
  EXPECT_EQ(other->machineTool->machineName, folder.name);
  EXPECT_EQ(other->machineType, MACHINE_ONE_ROTARY);
  std::fclose(stream);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineToolRead(nullptr, other.get(), 2), ERR_BINARY_READ);
  EXPECT_EQ(machine->machineTool->Write(nullptr), ERR_BINARY_WRITE);
}

TEST(MachineTool, ReferenceRecordsOutOfBoundsAreRefused) {
  // Builds a record whose stated lengths need not match the text that follows; units is the number
  // of characters really written per text.
  auto record = [](int64_t directoryLength, int64_t nameLength, size_t units) {
    std::string bytes;
    auto put64 = [&bytes](int64_t v) {
      // Writes the lowest byte first. The cast to unsigned makes the shift well defined for the
      // negative lengths, so -1 becomes eight bytes of 0xFF.
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    };
    put64(directoryLength);
    bytes.append(units * 2, 'a');
    put64(nameLength);
    bytes.append(units * 2, 'b');
    return bytes;
  };
  // The lengths are negative, too large, or more than the data holds. In record(4, 4, 1) the
  // directory takes 8 of the 12 bytes after its length, leaving 4 where the 8-byte name length
  // should be. The last case ends inside the first length.
  const std::string cases[] = {record(-1, 1, 1),      record(2059, 1, 1), record(1, -3, 1),
                               record(1, 1 << 20, 1), record(4, 4, 1),    record(1, 1, 0).substr(0, 5)};
  for (const std::string& bytes : cases) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    MachinePtr machine = NewMachine();
    ScopedErrorRecorder errors;
    EXPECT_EQ(MachineToolRead(stream, machine.get(), 2), ERR_BINARY_READ);
    // A refused record must not leave a half-built tool on the machine.
    EXPECT_EQ(machine->machineTool, nullptr);
    std::fclose(stream);
  }
}

TEST(MachineCopy, CopiesAndFreesWithTheirOwnTools) {
  MachineFolder folder("tablehead.xml", "Mill");
  MACHINE_t* source = nullptr;
  ASSERT_EQ(MachineCreate(0, MACHINE_NO_ROTARY, &source), 0);
  ASSERT_EQ(MachineToolLoad(source, folder.directory, folder.name, 2), 0);
  source->lastAngle1 = 1.25;
  MACHINE_t* copy = nullptr;
  // With a null target MachineCopy creates the record. Given an existing one, as further down, it
  // overwrites that record, and copying a record onto itself succeeds too.
  ASSERT_EQ(MachineCopy(source, &copy), 0);
  ASSERT_NE(copy->machineTool, nullptr);
  EXPECT_NE(copy->machineTool, source->machineTool);
  EXPECT_EQ(copy->machineTool->machine, copy);
  // The copied tool has its own reader, which must point at the copy; otherwise later reads would
  // change the source.
  EXPECT_EQ(copy->machineTool->reader->GetTool(), copy->machineTool);
  EXPECT_EQ(copy->lastAngle1, 1.25);
  EXPECT_EQ(copy->rotaryConfiguration, ROTARY_TABLE_HEAD);
  // The copy shares the axis records, which outlive the source.
  EXPECT_EQ(copy->machineTool->GetAxis('B'), source->machineTool->GetAxis('B'));
  // Sets the pointer to null, which is what makes the repeated MachineFree(&plain) at the end
  // harmless. The checks that follow then read shared axis records that the copy alone keeps
  // alive.
  MachineFree(&source);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(copy->machineTool->GetAxis('B')->centreZ, 225.5);
  EXPECT_EQ(copy->machineTool->model->GetRotaryAxis(2)->letter, 'B');
  // Reloading over a machine with a tool replaces it; copying over a record
  // with a tool of its own releases that one.
  ASSERT_EQ(MachineToolLoad(copy, folder.directory, folder.name, 2), 0);
  MACHINE_t* plain = nullptr;
  ASSERT_EQ(MachineCreate(0, MACHINE_NO_ROTARY, &plain), 0);
  // plain has no tool, so copying it must release the tool that copy just loaded and leave none in
  // its place.
  ASSERT_EQ(MachineCopy(plain, &copy), 0);
  EXPECT_EQ(copy->machineTool, nullptr);
  EXPECT_EQ(copy->machineType, MACHINE_NO_ROTARY);
  EXPECT_EQ(MachineCopy(copy, &copy), 0);
  MachineFree(&copy);
  MachineFree(&plain);
  MachineFree(&plain);
  MachineFree(nullptr);
  EXPECT_EQ(MachineCopy(nullptr, &copy), ERR_NULL_OBJECT);
}

TEST(MachineTool, CopiedToolOutlivesItsSource) {
  auto source = ToolFromText(kDisplayModel);
  auto copy = std::make_unique<CMachineTool>(*source);
  // Each part of a tool points back to its owner. A plain member-wise copy would keep the source's
  // pointers, and the read below would then go through a tool that has been destroyed.
  EXPECT_EQ(copy->reader->GetTool(), copy.get());
  EXPECT_EQ(copy->model->owner, copy.get());
  EXPECT_EQ(copy->axisTable->owner, copy.get());
  EXPECT_EQ(copy->model->view, nullptr);
  // Destroyed before the copy is used, so that a pointer still leading to the source shows up,
  // above all under a memory checker.
  source.reset();
  TiXmlDocument document;
  document.Parse(
      "<ZelbrokMachineToolEphemera><Housing><Axis letter='X' red='0.5'/></Housing></ZelbrokMachineToolEphemera>");
  copy->reader->ReadDisplayState(document);
  EXPECT_EQ(copy->GetAxis('X')->red, 0.5);
}

}  // namespace
