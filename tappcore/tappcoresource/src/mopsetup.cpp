/*
 * Creates and frees set-ups, works out where each instance of an instancing operation lies, and
 * moves set-ups to and from binary records. Transforms are built as frames: turns share one
 * routine, and grid or circular patterns can be re-expressed in the machine's rotation. The public
 * record functions pick a layout and hand over to one common writer or reader, whose field order
 * must match byte for byte. Reading starts from a freshly created set-up and overwrites its stamp
 * with the stored one. The list functions at the end walk operations and their direct children.
 */
#include "mopsetup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "matrix.h"
#include "ring.h"
#include "selectionrules.h"
#include "stock.h"
#include "uid.h"
#include "vec3.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr uint8_t kReserveByte = 0x30;
// Both reserves close a record, so their sizes are part of the stored layout. For the short form,
// 4 (stamp) + 518 (name) + 4 (type) + 600 gives the 1126 bytes the header states.
constexpr int32_t kFullReserve = 576;
constexpr int32_t kShortReserve = 600;
constexpr int32_t kFlagCount = 2;
constexpr uint32_t kFlagBit1 = 0x2;
constexpr uint32_t kFlagBit2 = 0x4;

// The members are given origin first, then the axes X, Y, Z. The record stores the axes first and
// the origin last, so the two orders must not be mixed up.
FRAME_t IdentityFrame() { return FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

// The frame of the turn by angle (radians) about the line through centre
// along the unit axis: the axes are the turned unit axes and the origin
// centre - turn(centre), so that every point of the line stays.
FRAME_t TurnAboutLine(const POINT3_t& centre, const POINT3_t& axis, double angle) {
  MATRIX3_t m;
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), &axis, &m);
  FRAME_t frame{};
  frame.xAxis = Mat3Apply(m, POINT3_t{1, 0, 0});
  frame.yAxis = Mat3Apply(m, POINT3_t{0, 1, 0});
  frame.zAxis = Mat3Apply(m, POINT3_t{0, 0, 1});
  const POINT3_t turned = Mat3Apply(m, centre);
  // Example: centre (10, 0, 0), axis Z, half a turn. The turned centre is (-10, 0, 0), so the
  // origin becomes (20, 0, 0), and the centre maps to 20 - 10 = 10, back onto itself.
  frame.origin = POINT3_t{centre.x - turned.x, centre.y - turned.y, centre.z - turned.z};
  return frame;
}

// outer after inner: p -> outer(inner(p)).
FRAME_t Compose(const FRAME_t& outer, const FRAME_t& inner) {
  // Only the origin goes through as a point. The axes go through as vectors, otherwise the outer
  // origin would be added to them as well.
  return FRAME_t{Vec3FramePointToWorld(outer, inner.origin), Vec3FrameVectorToWorld(outer, inner.xAxis),
                 Vec3FrameVectorToWorld(outer, inner.yAxis), Vec3FrameVectorToWorld(outer, inner.zAxis)};
}

// The inverse of a rotation frame with origin 0: the transposed axes.
FRAME_t Transposed(const FRAME_t& f) {
  // Holds only for orthonormal axes and a zero origin; a shifted frame would need its origin
  // turned back too.
  return FRAME_t{{0, 0, 0},
                 {f.xAxis.x, f.yAxis.x, f.zAxis.x},
                 {f.xAxis.y, f.yAxis.y, f.zAxis.y},
                 {f.xAxis.z, f.yAxis.z, f.zAxis.z}};
}

int32_t MachineRotaryLine(const MACHINE_t* machine, POINT3_t* centre, POINT3_t* axis) {
  if (machine == nullptr || MachineGetOneAxisDirection(machine, axis) != 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  *centre = machine->rotary1Centre;
  return 0;
}

// A patternKind other than 0 or 1 leaves the identity as the instance. *frame is written only on
// success.
int32_t PatternTransform(const CUTPARAMS_t& cut, int32_t i, FRAME_t* frame, const FRAME_t* machineRotation) {
  FRAME_t instance = IdentityFrame();
  if (cut.patternKind == 0) {
    const int32_t nx = cut.stepCount;
    int32_t ix = i;
    int32_t iy = 0;
    // Without steps in the first direction the index runs along the second. With both, the first
    // direction runs fastest: stepCount 2 and stepdownCount 1 make 6 places, and i = 4 gives ix =
    // 4 % 3 = 1, iy = 4 / 3 = 1.
    if (nx == 0) {
      ix = 0;
      iy = i;
    } else if (cut.stepdownCount != 0) {
      ix = i % (nx + 1);
      iy = i / (nx + 1);
    }
    instance.origin = POINT3_t{ix * cut.instanceStepFirst, iy * cut.instanceStepSecond, 0.0};
  } else if (cut.patternKind == 1) {
    // Here patternAngle is the total, shared among all instances: 360 with circularCount 3 gives
    // 90 degrees a step, so instance 3 stands at 270 and none falls back onto instance 0. The max
    // keeps the divisor at 1 or more.
    const double angle = cut.patternAngle / std::max(cut.circularCount + 1, 1) * i * kDegToRad;
    instance = TurnAboutLine(cut.patternCentre, POINT3_t{0, 0, 1}, angle);
  }
  if (cut.patternFollowsRotation != 0) {
    if (machineRotation == nullptr) ERR_RETURN(ERR_FAILED);
    FRAME_t rotation = *machineRotation;
    // The origin is dropped because Transposed inverts a pure rotation only. The rotation
    // therefore changes directions but adds no shift: with its X axis at (0, 1, 0), a grid offset
    // of (5, 0, 0) becomes (0, 5, 0) and the instance's axes stay unturned.
    rotation.origin = POINT3_t{0, 0, 0};
    // The instance as defined in the rotation frame's coordinates, in world.
    instance = Compose(rotation, Compose(instance, Transposed(rotation)));
  }
  *frame = instance;
  return 0;
}

// ---- Records ------------------------------------------------------------------------------------

int32_t WriteReserve(FILE* file, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ERR_PASS(ArchiveWriteUInt8(kReserveByte, file));
  return 0;
}

// The start common to the full and short layouts; ReadFields expects the same three fields in this
// order.
int32_t WriteHead(FILE* file, const SETUP_t& setup) {
  ERR_PASS(ArchiveWriteInt32(setup.stamp, file));
  ERR_PASS(ArchiveWriteWideText(setup.name, MOP_NAME_SIZE, file));
  ERR_PASS(ArchiveWriteInt32(setup.setupType, file));
  return 0;
}

int32_t WriteRecord(FILE* file, const SETUP_t* setup, bool full) {
  if (setup == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteHead(file, *setup));
  if (!full) {
    ERR_PASS(WriteReserve(file, kShortReserve));
    return 0;
  }
  const FRAME_t& f = setup->frame;
  ERR_PASS(ArchiveWriteWideText(setup->comment, MOP_COMMENT_SIZE, file));
  for (const POINT3_t* p : {&f.xAxis, &f.yAxis, &f.zAxis, &f.origin}) ERR_PASS(ArchiveWritePoint(*p, file));
  ERR_PASS(ArchiveWriteInt32(setup->rotaryDirection, file));
  ERR_PASS(ArchiveWriteDouble(setup->rotaryAngle, file));
  // A marked set-up is stored just one above its stamp: stamp 10 with markStamp 15 writes 11,
  // which the reader accepts and still sees as marked. The sum cannot overflow, since a larger
  // markStamp exists only when stamp is below the int32 maximum.
  const int32_t mark = setup->markStamp > setup->stamp ? setup->stamp + 1 : setup->markStamp;
  ERR_PASS(ArchiveWriteInt32s({setup->rotaryFromFrame, setup->extraValue, mark}, file));
  ERR_PASS(WriteReserve(file, kFullReserve));
  return 0;
}

// kShort and kNarrow differ only in the width of the name; both end after setupType and the short
// reserve.
enum class Form { kFull, kShort, kNarrow };

int32_t ReadFields(FILE* file, Form form, SETUP_t* setup) {
  ERR_PASS(ArchiveReadInt32(&setup->stamp, file));
  if (form == Form::kNarrow) {
    ERR_PASS(ArchiveReadNarrowText(setup->name, MOP_NAME_SIZE, file));
  } else {
    ERR_PASS(ArchiveReadWideText(setup->name, MOP_NAME_SIZE, file));
  }
  ERR_PASS(ArchiveReadInt32(&setup->setupType, file));
  if (form != Form::kFull) {
    ERR_PASS(ArchiveSkipBytes(kShortReserve, file));
    return 0;
  }
  ERR_PASS(ArchiveReadWideText(setup->comment, MOP_COMMENT_SIZE, file));
  // Read into a local frame so that the handedness test sees all four vectors before anything
  // reaches the set-up.
  FRAME_t f{};
  for (POINT3_t* p : {&f.xAxis, &f.yAxis, &f.zAxis, &f.origin})
    ERR_PASS(ArchiveReadDoubles({&p->x, &p->y, &p->z}, file));
  setup->frame = FrameIsRightHanded(&f) != 0 ? f : IdentityFrame();
  ERR_PASS(ArchiveReadInt32(&setup->rotaryDirection, file));
  ERR_PASS(ArchiveReadDouble(&setup->rotaryAngle, file));
  ERR_PASS(ArchiveReadInt32s({&setup->rotaryFromFrame, &setup->extraValue, &setup->markStamp}, file));
  // Compared in 64 bits: stamp + 1 may not wrap here.
  if (static_cast<int64_t>(setup->markStamp) > static_cast<int64_t>(setup->stamp) + 1) {
    setup->markStamp = setup->stamp;
  }
  // The reserve is passed over unread, which leaves the stream at the byte after this record,
  // ready for the next.
  ERR_PASS(ArchiveSkipBytes(kFullReserve, file));
  return 0;
}

int32_t ReadRecord(FILE* file, Form form, SETUP_t** out) {
  if (!ArchiveStreamUsable(file) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The owner frees the half-read set-up on every early return; *out is assigned only once the
  // fields and the snapshot have both succeeded.
  SetupPtr setup;
  ERR_PASS(SetupCreate(OwnedOut(setup)));
  ERR_PASS(ReadFields(file, form, setup.get()));
  ERR_PASS(StockSnapshotCreate(&setup->simSnapshot));
  *out = setup.release();
  return 0;
}

// Goes exactly two levels deep: an operation, then its direct children, but not the children of
// those. The parent is visited before its children, and null entries are skipped at each level.
template <class Visit>
void ForEachOperation(const RING_t* setups, Visit visit) {
  RingForEachPtr<SETUP_t>(setups, [&](SETUP_t* setup) {
    if (setup == nullptr) return;
    RingForEachPtr<MOP_t>(setup->operations, [&](MOP_t* op) {
      if (op == nullptr) return;
      visit(op);
      RingForEachPtr<MOP_t>(op->children, [&](MOP_t* child) {
        if (child != nullptr) visit(child);
      });
    });
  });
}

}  // namespace

int32_t SetupCreate(SETUP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory leaves the operations ring and the snapshot null and both texts empty, so only
  // the frame and stamp need setting.
  auto* setup = static_cast<SETUP_t*>(AllocZeroed(1, sizeof(SETUP_t)));
  if (setup == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  setup->frame = IdentityFrame();
  setup->stamp = UidGetNext();
  *out = setup;
  return 0;
}

void SetupFree(SETUP_t** setup) {
  if (setup == nullptr || *setup == nullptr) return;
  // Frees the ring alone; the operations it points to belong to someone else and must be released
  // there.
  RingFree(&(*setup)->operations);
  StockSnapshotFree(&(*setup)->simSnapshot);
  AllocFree(*setup);
  *setup = nullptr;
}

// ---- Set-up and pattern operations --------------------------------------------------------------

int32_t MopGetInstanceCount(const MOP_t* op, int32_t* count) {
  int32_t local = 0;
  // A null count is pointed at a local, so callers that want only the yes or no result need no
  // variable and the code below can write freely.
  if (count == nullptr) count = &local;
  *count = 1;
  if (op == nullptr) return 0;
  if (op->type == 101) {
    const ROTARYSETUP_t* rotary = op->rotarySetup;
    if (rotary == nullptr || rotary->enabled == 0 || rotary->count == 0) return 0;
    *count = rotary->count;
    return 1;
  }
  if (op->type < 300 || op->type > 304) return 0;
  if (op->type == 302) return 0;
  if (op->type == 303 || op->params == nullptr) return 1;
  const CUTPARAMS_t& cut = op->params->cut;
  switch (op->type) {
    case 300:
      if (cut.workOffsetOn != 0 && cut.instanceCount != 0) *count = cut.instanceCount;
      break;
    case 301:
      // The stored values count steps, not places, hence the + 1: stepCount 2 with stepdownCount 0
      // gives 3 x 1 = 3. This must agree with how PatternTransform splits the index.
      if (cut.patternKind == 0) {
        *count = (cut.stepCount != 0 ? cut.stepCount + 1 : 1) * (cut.stepdownCount != 0 ? cut.stepdownCount + 1 : 1);
      } else if (cut.patternKind == 1) {
        *count = cut.circularCount + 1;
      }
      break;
    case 304: *count = cut.instanceCount + 1; break;
    default: break;
  }
  return 1;
}

// The instance index is not compared with the count here; callers take it from 0 to
// MopGetInstanceCount - 1.
int32_t MopGetInstanceTransform(const MACHINE_t* machine, const MOP_t* op, int32_t instance, FRAME_t* frame,
                                const FRAME_t* machineRotation) {
  if (op == nullptr || frame == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  switch (op->type) {
    case 300:
    case 303: *frame = IdentityFrame(); return 0;
    case 101: {
      const ROTARYSETUP_t* rotary = op->rotarySetup;
      if (rotary == nullptr || rotary->enabled == 0 || rotary->count == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
      POINT3_t centre, axis;
      ERR_PASS(MachineRotaryLine(machine, &centre, &axis));
      const double angle = instance * rotary->angleStep * kDegToRad;
      *frame = TurnAboutLine(centre, axis, rotary->reverse != 0 ? -angle : angle);
      return 0;
    }
    case 301:
      if (op->params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      ERR_PASS(PatternTransform(op->params->cut, instance, frame, machineRotation));
      return 0;
    case 304: {
      if (op->params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      // Answered before the machine is consulted, so instance 0 works even without a usable rotary
      // line.
      if (instance == 0) {
        *frame = IdentityFrame();
        return 0;
      }
      POINT3_t centre, axis;
      ERR_PASS(MachineRotaryLine(machine, &centre, &axis));
      const CUTPARAMS_t& cut = op->params->cut;
      // Unlike the circular pattern of type 301, patternAngle is the angle of one step here: 30
      // degrees and instance 2 give 60, or -60 when reversed.
      const double angle = instance * cut.patternAngle * kDegToRad;
      *frame = TurnAboutLine(centre, axis, cut.rotationReversed != 0 ? -angle : angle);
      return 0;
    }
    default: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

int32_t MopGetSetupOrigin(const MOP_t* op, POINT3_t* point) {
  if (op == nullptr || point == nullptr || op->params == nullptr || (op->type != 151 && op->type != 152)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *point = op->params->cut.setupOrigin;
  return 0;
}

int32_t MopRotateFrameByRotarySetup(const MACHINE_t* machine, const ROTARYSETUP_t* rotary, const FRAME_t* frameA,
                                    const FRAME_t* frameB, FRAME_t* out) {
  if (rotary == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only the frame picked by enabled has to be given; the other may be null.
  const FRAME_t* frame = rotary->enabled != 0 ? frameB : frameA;
  if (frame == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t centre, axis;
  ERR_PASS(MachineRotaryLine(machine, &centre, &axis));
  // One step in the opposite sense to the type 101 instance turn: an angleStep of 90 turns by -90,
  // or by +90 when reversed.
  const double angle = -rotary->angleStep * kDegToRad;
  ERR_PASS(FrameRotateAboutLine(frame, &centre, &axis, rotary->reverse != 0 ? -angle : angle, out));
  return 0;
}

int32_t MopGetAxisShift(const MOP_t* /*op*/, double* shift) {
  if (shift != nullptr) *shift = 0.0;
  return 0;
}

// ---- Set-up records -----------------------------------------------------------------------------

int32_t SetupWrite(FILE* file, const SETUP_t* setup) {
  ERR_PASS(WriteRecord(file, setup, true));
  return 0;
}

int32_t SetupWriteShort(FILE* file, const SETUP_t* setup) {
  ERR_PASS(WriteRecord(file, setup, false));
  return 0;
}

int32_t SetupWriteShortRecord(FILE* file, const SETUP_t* setup) {
  ERR_PASS(SetupWriteShort(file, setup));
  return 0;
}

int32_t SetupRead(FILE* file, SETUP_t** out) {
  ERR_PASS(ReadRecord(file, Form::kFull, out));
  return 0;
}

int32_t SetupReadShort(FILE* file, SETUP_t** out) {
  ERR_PASS(ReadRecord(file, Form::kShort, out));
  return 0;
}

int32_t SetupReadShortRecord(FILE* file, SETUP_t** out) {
  ERR_PASS(SetupReadShort(file, out));
  return 0;
}

int32_t SetupReadShortNarrow(FILE* file, SETUP_t** out) {
  ERR_PASS(ReadRecord(file, Form::kNarrow, out));
  return 0;
}

int32_t SetupWriteFlagBlock(FILE* file, const SETUP_t* setup) {
  if (setup == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  // Bit 2 goes out before bit 1, after the count: flags 0x4 writes 2, 1, 0. The reader relies on
  // this order.
  ERR_PASS(ArchiveWriteInt32s(
      {kFlagCount, (setup->flags & kFlagBit2) != 0 ? 1 : 0, (setup->flags & kFlagBit1) != 0 ? 1 : 0}, file));
  return 0;
}

int32_t SetupReadFlagBlock(FILE* file, SETUP_t* setup) {
  if (setup == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  // A count below 1 carries no values and leaves the flags alone; a count of 1 updates bit 2 only.
  if (count < 1) return 0;
  int32_t bit2 = 0;
  ERR_PASS(ArchiveReadInt32(&bit2, file));
  int32_t bit1 = 0;
  if (count >= 2) ERR_PASS(ArchiveReadInt32(&bit1, file));
  // Flags change only after the reads have succeeded, so a short stream leaves them as they were.
  // Just the lowest bit of a stored value counts, and the other flags are kept.
  setup->flags = (setup->flags & ~kFlagBit2) | ((bit2 & 1) != 0 ? kFlagBit2 : 0u);
  if (count >= 2) setup->flags = (setup->flags & ~kFlagBit1) | ((bit1 & 1) != 0 ? kFlagBit1 : 0u);
  return 0;
}

// Equal stamps mean not marked, so raising stamp to markStamp or beyond clears the mark.
int32_t SetupIsMarked(const SETUP_t* setup) { return setup != nullptr && setup->stamp < setup->markStamp ? 1 : 0; }

int32_t MopSetupsHaveNoOperations(const RING_t* setups) {
  int32_t none = 1;
  RingForEachPtr<const SETUP_t>(setups, [&none](const SETUP_t* setup) {
    if (setup != nullptr && RingCount(setup->operations) > 0) none = 0;
  });
  return none;
}

int32_t MopSetupsHaveSelectionRules(const RING_t* setups) {
  int32_t found = 0;
  ForEachOperation(setups, [&found](const MOP_t* op) {
    if (op->selectionRules != nullptr && !op->selectionRules->IsEmpty()) found = 1;
  });
  return found;
}

int32_t SetupListApplySelectionRules(RING_t* setups, const CSelectionRules* rules) {
  if (setups == nullptr || rules == nullptr || rules->IsEmpty()) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  ForEachOperation(setups, [&](MOP_t* op) {
    // The walk has no early exit, so after a failure the remaining operations are passed over here
    // and keep their old rules.
    if (status != 0) return;
    std::unique_ptr<CSelectionRules> copy(new (std::nothrow) CSelectionRules);
    // Copying a set fails only when a rule cannot be made.
    if (copy == nullptr || copy->CopyFrom(rules) < 0) {
      status = ERR_OUT_OF_MEMORY;
      return;
    }
    // The old set goes only once its replacement is complete, so a failed copy leaves this
    // operation's rules intact. The operation then owns the new set through a raw pointer.
    delete op->selectionRules;
    op->selectionRules = copy.release();
  });
  if (status != 0) ERR_RETURN(status);
  return 0;
}
