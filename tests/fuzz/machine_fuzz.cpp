// Fuzz target of the machine and operation-info records: the first byte
// chooses the current or the older machine record, or the operation info;
// the rest is the record. A machine read is asked what the posting asks of
// it (axes, rotary angles for a few tool axes, the tool axis of the angles,
// the rotation-centre corrections) and written again, which must read back
// to the same record; so must an operation info.
#include <cmath>
#include <cstdint>
#include <string>

#include "clsmopinfo.h"
#include "fuzz_support.h"
#include "machine.h"
#include "machine_fixture.h"
#include "machinecorrect.h"
#include "machinequery.h"

namespace {

constexpr POINT3_t kToolAxes[] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6, 0, 0.8}, {0, 0.6, -0.8}, {0.48, 0.6, 0.64}};

FRAME_t PartFrame() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

// The frame of a tool along axis, its X axis any unit vector across it.
FRAME_t ToolFrame(const POINT3_t& axis) {
  const POINT3_t across = std::fabs(axis.z) < 0.9 ? POINT3_t{0, 0, 1} : POINT3_t{1, 0, 0};
  POINT3_t y = MathCross(axis, across);
  (void)MathNormalize(&y);  // the axes are unit vectors, never along across
  return {{0, 0, 0}, MathCross(y, axis), y, axis};
}

void Ask(MACHINE_t* machine) {
  int32_t which = 0;
  MachineGetVerticalAxis(machine, &which);
  POINT3_t direction1{}, direction2{};
  MachineGetRotaryAxes(machine, &direction1, &direction2);
  (void)MachineGetOneAxisDirection(machine, &direction1);  // only one-axis machines have one
  const FRAME_t part = PartFrame();
  for (const POINT3_t& axis : kToolAxes) {
    const FRAME_t tool = ToolFrame(axis);
    int32_t kind1 = 0, kind2 = 0;
    double axis1[2] = {}, axis2[2] = {};
    (void)MachineGetRotaryAngles(&tool, machine, &kind1, &kind2, axis1, axis2);
    POINT3_t toolAxis = axis;
    POINT3_t position{1, 2, 3};
    double angle = 0;
    int32_t fail[2] = {};
    (void)MachineGetOneAxisAngle(machine, &toolAxis, &part, &angle, 10, &position, fail);
    toolAxis = axis;
    (void)MachineGetTwoAxisAngles(machine, &toolAxis, &part, axis1, axis2, 10, &position, fail);
    POINT3_t back{};
    (void)MachineGetToolAxis(machine, &part, axis1[0], axis2[0], &back);
    toolAxis = axis;
    (void)MachineApplyOneAxisRotation(machine, &part, 10, angle, &position, &toolAxis);
    (void)MachineApplyTwoAxisRotation(machine, &part, 10, axis1[0], axis2[0], &position, &toolAxis);
  }
}

std::string Written(const MACHINE_t* machine) {
  return FuzzBytesWritten([&](FILE* file) { return MachineWrite(file, machine); });
}

void Machine(bool old, FILE* stream) {
  MACHINE_t* machine = nullptr;
  const int32_t read = (old ? MachineReadOld : MachineRead)(stream, &machine);
  if (read < 0) {
    ReleaseMachine(&machine);  // a short read hands out what it made
    return;
  }
  const std::string written = Written(machine);
  Ask(machine);
  ReleaseMachine(&machine);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  FuzzCheck(MachineRead(again.Get(), &machine) == 0, "a written machine does not read back");
  FuzzCheck(Written(machine) == written, "a written machine reads back as another");
  ReleaseMachine(&machine);
}

void OperationInfo(FILE* stream) {
  MOPINFO_t* info = nullptr;
  FuzzCheck(MopInfoCreate(&info) == 0, "no operation info");
  if (MopInfoRead(info, stream) == 0) {
    const std::string written = FuzzBytesWritten([&](FILE* file) { return MopInfoWrite(info, file); });
    FuzzStream again(written, FuzzStream::Kind::kMemory);
    MOPINFO_t reread{};
    FuzzCheck(MopInfoRead(&reread, again.Get()) == 0, "a written operation info does not read back");
    FuzzCheck(FuzzBytesWritten([&](FILE* file) { return MopInfoWrite(&reread, file); }) == written,
              "a written operation info reads back as another");
  }
  MopInfoFree(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint32_t record = input.TakeChoice(3);
  FuzzStream stream(input.Rest(), FuzzStream::Kind::kMemory);
  if (record == 2) {
    OperationInfo(stream.Get());
  } else {
    Machine(record == 1, stream.Get());
  }
  return 0;
}
