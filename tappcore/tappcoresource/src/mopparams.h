// The parameter blocks of a machining operation. Operation files store them
// byte for byte, so their layouts are part of the file format: every field
// sits at a fixed byte offset, and the bytes no field names are kept and
// copied as they are (the operation drivers give them their meaning). Every
// block begins with a change stamp and is zeroed when made.
//
// The field tables. Each block is declared once, as a list of its fields in
// byte order (the *_FIELDS lists below). The list makes both the struct and
// the block's field table (MOPPARAMFIELD_t: name, offset, size, kind and the
// reader); a compile-time check makes sure that the list tiles the block
// without gaps or padding, so every offset written in a list is the field's
// real offset. The list entries are:
//   FIELD(type, name, offset, reader)  a named field
//   TAKEN(type, offset, reader)        a field older records fill without a
//                                      name (member takenNNN, empty name)
//   RESERVED(offset, size)             free bytes (member reservedNNN)
//
// Adding a field that a driver reads (and never a private struct of one's
// own): put it at the next free offset of its block, that is the lowest
// offset that is a multiple of the field's size (8 at most) whose bytes all
// lie in RESERVED entries (MopParamsNextFreeOffset gives it), by splitting
// that RESERVED entry into RESERVED, FIELD, RESERVED. Fields are never moved
// once placed: the list is the file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "feedparams.h"
#include "mathutil.h"
#include "mopmachsurfaces.h"

// What a table entry holds.
enum MopFieldKind : int32_t {
  MOPFIELD_INT32 = 0,
  MOPFIELD_DOUBLE = 1,
  MOPFIELD_TEXT32 = 2,    // char16_t[32]
  MOPFIELD_POINT3 = 3,    // three doubles
  MOPFIELD_RECORD = 4,    // a nested record or an opaque byte run owned by a reader
  MOPFIELD_SLOT = 5,      // an 8-byte pointer slot, kept zero in the image
  MOPFIELD_RESERVED = 6,  // free bytes
};

// One entry of a block's field table. Unnamed (taken) fields have an empty name.
struct MOPPARAMFIELD_t {
  const char* name;
  int32_t offset;
  int32_t size;
  int32_t kind;        // MopFieldKind
  const char* reader;  // who reads the field
};

// One block: its name, image size and field table.
struct MOPPARAMBLOCK_t {
  const char* name;
  int32_t size;
  const MOPPARAMFIELD_t* fields;
  int32_t fieldCount;
};

using MopText32 = char16_t[32];
using MopBytes24 = uint8_t[24];
using MopBytes32 = uint8_t[32];
using MopBytes56 = uint8_t[56];

template <class T>
constexpr int32_t MopFieldKindOf() {
  if constexpr (sizeof(T) == 4 && alignof(T) == 4) return MOPFIELD_INT32;
  if constexpr (std::is_same_v<T, double>) return MOPFIELD_DOUBLE;
  if constexpr (std::is_same_v<T, MopText32>) return MOPFIELD_TEXT32;
  if constexpr (std::is_same_v<T, POINT3_t>) return MOPFIELD_POINT3;
  if constexpr (std::is_same_v<T, uint64_t>) return MOPFIELD_SLOT;
  return MOPFIELD_RECORD;
}

// True when the entries follow each other from byte 0 to size without gap or
// overlap; together with sizeof(block) == size this proves that the compiler
// placed every member at its listed offset.
constexpr bool MopFieldsTile(const MOPPARAMFIELD_t* fields, int32_t count, int32_t size) {
  int32_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (fields[i].offset != next || fields[i].size <= 0) return false;
    next += fields[i].size;
  }
  return next == size;
}

// The lowest offset, a multiple of min(fieldSize, 8), at which fieldSize
// bytes lie wholly in RESERVED entries of the table; -1 when none is left
// (or for a size below 1).
constexpr int32_t MopParamsNextFreeOffset(const MOPPARAMFIELD_t* fields, int32_t count, int32_t blockSize,
                                          int32_t fieldSize) {
  if (fieldSize < 1) return -1;
  const int32_t align = fieldSize < 8 ? fieldSize : 8;
  for (int32_t offset = 0; offset + fieldSize <= blockSize; offset += align) {
    bool free = true;
    for (int32_t i = 0; i < count && free; ++i) {
      const MOPPARAMFIELD_t& f = fields[i];
      if (f.kind == MOPFIELD_RESERVED) continue;
      if (f.offset < offset + fieldSize && offset < f.offset + f.size) free = false;
    }
    if (free) return offset;
  }
  return -1;
}

#define MOPPARAM_MEMBER(type, name, offset, reader) type name;
#define MOPPARAM_TAKEN_MEMBER(type, offset, reader) type taken##offset;
#define MOPPARAM_RESERVED_MEMBER(offset, size) uint8_t reserved##offset[size];
#define MOPPARAM_ENTRY(type, name, offset, reader) {#name, offset, sizeof(type), MopFieldKindOf<type>(), reader},
#define MOPPARAM_TAKEN_ENTRY(type, offset, reader) {"", offset, sizeof(type), MopFieldKindOf<type>(), reader},
#define MOPPARAM_RESERVED_ENTRY(offset, size) {"", offset, size, MOPFIELD_RESERVED, ""},

// Declares the struct Block from its list, its table Block##_FIELD_TABLE
// and the checks that the list tiles the block of Size bytes.
#define MOPPARAM_DECLARE_BLOCK(Block, LIST, Size)                                                        \
  struct Block {                                                                                        \
    LIST(MOPPARAM_MEMBER, MOPPARAM_TAKEN_MEMBER, MOPPARAM_RESERVED_MEMBER)                              \
  };                                                                                                    \
  inline constexpr MOPPARAMFIELD_t Block##_FIELD_TABLE[] = {                                            \
      LIST(MOPPARAM_ENTRY, MOPPARAM_TAKEN_ENTRY, MOPPARAM_RESERVED_ENTRY)};                             \
  static_assert(sizeof(Block) == (Size), #Block " size");                                               \
  static_assert(MopFieldsTile(Block##_FIELD_TABLE,                                                      \
                              static_cast<int32_t>(sizeof(Block##_FIELD_TABLE) / sizeof(MOPPARAMFIELD_t)), \
                              (Size)),                                                                  \
                #Block " field list leaves a gap or overlaps")

// Readers named in the tables.
#define MOPR_MOP "mop"                    // the operation module: defaults, copies, stamps, queries
#define MOPR_CLS "cls output"             // the CL text writer and the work-offset queries
#define MOPR_SIM "cut simulation"         // the simulation
#define MOPR_DRIVERS "operation drivers"  // the milling and turning drivers
#define MOPR_DRILL "drilling path"        // the drilling path
#define MOPR_OLD "older records"          // the readers and converters of older operation records

// ---- Cut parameters (1288 bytes, at byte 992 of OPPARAMS_t) ----------------------------------

// Cut type, step type and stepdown type codes.
enum : int32_t { ZKTAX_ZIGZAG = 0, ZKTAX_ZIG = 1 };
enum : int32_t { ZKTAX_STEPNUM = 0, ZKTAX_STEPDIST = 1, ZKTAX_STEPPERCENTDIA = 2 };
enum : int32_t { ZKTAX_STEPSCALLOP = 3 };
enum : int32_t { ZKTAX_STEPDOWNNUM = 0, ZKTAX_STEPDOWNDIST = 1, ZKTAX_STEPDOWNPERCENTDIA = 2 };
// Engage and retract types.
enum : int32_t { ZKTAX_ENGET_VERTICAL = 1, ZKTAX_ENGRET_RAMP = 2, ZKTAX_ENGRET_RADIAL = 3 };

// clang-format off
#define CUTPARAMS_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, flatLevelsOn, 4, MOPR_DRIVERS)         /* levels at the part's flat areas too */ \
  FIELD(double, insideTolerance, 8, MOPR_MOP) \
  FIELD(double, outsideTolerance, 16, MOPR_MOP) \
  FIELD(double, stockAllowance, 24, MOPR_CLS) \
  FIELD(int32_t, rotationReversed, 32, MOPR_CLS)        /* type 304 */ \
  FIELD(int32_t, intermediateLevelsOn, 36, MOPR_DRIVERS) /* roughing: levels between the regular ones */ \
  TAKEN(double, 40, MOPR_OLD)                           /* default 1.0 */ \
  FIELD(int32_t, workOffsetOn, 48, MOPR_CLS)            /* types 151, 152, 300 */ \
  FIELD(int32_t, flatPocketingOn, 52, MOPR_DRIVERS)     /* horizontal finishing: pocket the flat areas */ \
  FIELD(int32_t, cutType, 56, MOPR_DRIVERS)             /* ZKTAX_ZIGZAG, ZKTAX_ZIG */ \
  FIELD(int32_t, cutDirection, 60, MOPR_DRIVERS) \
  FIELD(int32_t, stepType, 64, MOPR_DRIVERS)            /* 0 count, 1 distance, 2 percent, 3 scallop */ \
  FIELD(int32_t, multipleStepdownOn, 68, MOPR_DRIVERS) /* finishing passes sliced into step-down levels; 0 off */ \
  FIELD(double, stepDistance, 72, MOPR_DRIVERS) \
  FIELD(double, stepPercent, 80, MOPR_DRIVERS)          /* of the tool diameter */ \
  FIELD(double, scallopHeight, 88, MOPR_DRIVERS) \
  FIELD(int32_t, stepCount, 96, MOPR_DRIVERS)           /* 301: extra instances along the first direction */ \
  FIELD(int32_t, cutMethod, 100, MOPR_DRIVERS)         /* 0, 1, 2; pencil and contact drivers: direction reversal */ \
  FIELD(double, patternAngle, 104, MOPR_DRIVERS)        /* degrees; 301 total angle; 304 angle step */ \
  FIELD(double, intermediateStepPercent, 112, MOPR_DRIVERS) /* of the regular step */ \
  FIELD(double, hillSlopeAngle, 120, MOPR_DRIVERS)     /* degrees; pencil and contact drivers: the slope angle */ \
  FIELD(int32_t, wallDirectionMode, 128, MOPR_DRIVERS) /* pencil and contact drivers: 0 rising, 1 falling */ \
  FIELD(int32_t, slopeSeparationOn, 132, MOPR_DRIVERS) /* steep and flat runs apart */ \
  FIELD(double, pencilAngleLimit, 136, MOPR_DRIVERS)   /* degrees; the boundary scan's angle limit */ \
  FIELD(double, pencilMinLength, 144, MOPR_DRIVERS)    /* boundary traces not longer than this go */ \
  FIELD(double, convertedSpan, 152, MOPR_OLD)           /* conversion of type 35: step count x stepover */ \
  FIELD(double, convertedStepover, 160, MOPR_OLD)       /* conversion of type 35 */ \
  TAKEN(int32_t, 168, MOPR_OLD) \
  TAKEN(int32_t, 172, MOPR_OLD) \
  FIELD(double, cornerMinA, 176, MOPR_DRIVERS)          /* corner window, first turn sense (degrees) */ \
  FIELD(double, cornerMaxA, 184, MOPR_DRIVERS) \
  TAKEN(int32_t, 192, MOPR_OLD) \
  FIELD(int32_t, circularCount, 196, MOPR_CLS)          /* 301 circular: extra instances */ \
  TAKEN(double, 200, MOPR_OLD)                          /* default D x 0.1 */ \
  TAKEN(double, 208, MOPR_OLD)                          /* default 45 */ \
  TAKEN(double, 216, MOPR_OLD)                          /* default T */ \
  TAKEN(int32_t, 224, MOPR_OLD) \
  FIELD(int32_t, groupSelection, 228, MOPR_DRIVERS)    /* 2 steep only, 1 flat only, else all */ \
  FIELD(double, cornerMinB, 232, MOPR_DRIVERS)          /* corner window, other turn sense (degrees) */ \
  FIELD(double, cornerMaxB, 240, MOPR_DRIVERS) \
  TAKEN(int32_t, 248, MOPR_OLD) \
  FIELD(int32_t, holeContourOn, 252, MOPR_DRIVERS)      /* hole pocketing: the full circle at the outer radius */ \
  TAKEN(double, 256, MOPR_OLD)                          /* default D x 1.5 */ \
  TAKEN(double, 264, MOPR_OLD)                          /* default D x 0.25 */ \
  TAKEN(double, 272, MOPR_OLD)                          /* default D x 0.1 */ \
  FIELD(int32_t, patternKind, 280, MOPR_DRIVERS)        /* pocket pattern; 301: 0 rectangular, 1 circular; 302: control code */ \
  FIELD(int32_t, traceReversal, 284, MOPR_DRIVERS)       /* level passes: 0 as found, 1 all reversed, 2 odd depths reversed */ \
  FIELD(double, totalDepth, 288, MOPR_DRIVERS) \
  TAKEN(int32_t, 296, MOPR_OLD)                         /* default 1 */ \
  FIELD(int32_t, stepdownType, 300, MOPR_DRIVERS)       /* 0 count, 1 distance, 2 percent */ \
  FIELD(double, stepdownDistance, 304, MOPR_DRIVERS) \
  FIELD(double, stepdownPercent, 312, MOPR_DRIVERS) \
  FIELD(int32_t, stepdownCount, 320, MOPR_DRIVERS)      /* 301: extra instances along the second direction */ \
  TAKEN(int32_t, 324, MOPR_OLD)                         /* default 1 */ \
  FIELD(int32_t, upperZOn, 328, MOPR_DRIVERS) \
  FIELD(int32_t, freeSideLinks, 332, MOPR_DRIVERS)       /* horizontal finishing: link passes with open sides whole */ \
  FIELD(double, upperZ, 336, MOPR_DRIVERS) \
  FIELD(int32_t, lowerZOn, 344, MOPR_DRIVERS) \
  FIELD(int32_t, regionTreeOn, 348, MOPR_DRIVERS)        /* horizontal finishing: passes as region chains down the levels */ \
  FIELD(double, lowerZ, 352, MOPR_DRIVERS) \
  TAKEN(int32_t, 360, MOPR_OLD) \
  TAKEN(int32_t, 364, MOPR_OLD)                         /* default 1 */ \
  FIELD(int32_t, rasterSwitches, 368, MOPR_DRIVERS)     /* curve finish: both sides; profile 3D offsets: both sides */ \
  TAKEN(int32_t, 372, MOPR_OLD) \
  TAKEN(int32_t, 376, MOPR_OLD) \
  FIELD(uint32_t, packedOptions, 380, MOPR_DRIVERS)     /* options 0, 1, 2 in bits 0-3, 4-7, 8-11 */ \
  TAKEN(double, 384, MOPR_OLD)                          /* default D x 0.25 */ \
  TAKEN(double, 392, MOPR_OLD)                          /* default D x 0.25 */ \
  TAKEN(double, 400, MOPR_OLD)                          /* default 30 */ \
  TAKEN(double, 408, MOPR_OLD)                          /* default 180 */ \
  TAKEN(int32_t, 416, MOPR_OLD) \
  FIELD(int32_t, rasterOptions, 420, MOPR_DRIVERS)     /* parallel finishing raster: 0x1 floor, 0x2 round holes covered */ \
  TAKEN(double, 424, MOPR_OLD)                          /* default 2 x inside tolerance */ \
  TAKEN(double, 432, MOPR_OLD)                          /* default 0.1 x sqrt 2 */ \
  TAKEN(double, 440, MOPR_OLD)                          /* default D x 100 */ \
  FIELD(int32_t, roundLinks, 448, MOPR_DRIVERS)         /* round the links between passes */ \
  FIELD(int32_t, convertedFlag452, 452, MOPR_OLD)       /* cleared by the conversion of type 103 */ \
  FIELD(double, minFlatLength, 456, MOPR_DRIVERS)      /* flat runs shorter than this merge */ \
  FIELD(double, minSteepLength, 464, MOPR_DRIVERS)     /* steep runs shorter than this merge */ \
  FIELD(double, slopeSplitAngle, 472, MOPR_DRIVERS)    /* degrees; used strictly between 0 and 90 */ \
  FIELD(double, patternWidth, 480, MOPR_DRIVERS)        /* curve finish: half width of the passes; profile 3D offsets: band */ \
  FIELD(double, flatSlopeAngle, 488, MOPR_DRIVERS)     /* degrees; contour finishing of flat areas: the steep limit */ \
  FIELD(double, maxLinkRadius, 496, MOPR_DRIVERS)      /* contour finishing of flat areas, 2.5-axis pockets and profiles: corner rounding radius */ \
  FIELD(int32_t, boundaryPassOn, 504, MOPR_DRIVERS)    /* contour finishing of flat areas, 2.5-axis pockets and profiles: a pass along each boundary */ \
  FIELD(int32_t, zPlacementMode, 508, MOPR_DRIVERS)     /* V-carve: 1 regions at their start + total depth, 2 all at topZ; holes, threads: 0 curves at the top, 1 at the bottom, 2 topZ */ \
  FIELD(double, roughDepth, 512, MOPR_DRIVERS)          /* V-carve: depth cut with stepdownDistance */ \
  FIELD(double, finishDepth, 520, MOPR_DRIVERS)         /* V-carve: depth cut with finishStepdown below it */ \
  FIELD(double, finishStepdown, 528, MOPR_DRIVERS) \
  FIELD(int32_t, offsetJoinOn, 536, MOPR_DRIVERS)       /* 2.5-axis offset pockets: join the offsets travelling along the parent */ \
  FIELD(int32_t, cornerCleanupMode, 540, MOPR_DRIVERS)  /* 2.5-axis offset pockets: 0 none, 1 and 2 the two clean-up loops, else uncut visits */ \
  FIELD(double, wavefrontLiftHeight, 544, MOPR_DRIVERS) /* 2.5-axis wavefront pockets: handed to the wavefront builder */ \
  FIELD(double, wavefrontLinkFeed, 552, MOPR_DRIVERS)   /* 2.5-axis wavefront pockets: handed to the wavefront builder */ \
  FIELD(double, cellFactor, 560, MOPR_DRIVERS)         /* roughing: scan cell per tool radius; 0 taken as 1 */ \
  FIELD(int32_t, flatsSeparately, 568, MOPR_DRIVERS)   /* roughing: regions with flat sides take the flats settings */ \
  FIELD(int32_t, regionOrder, 572, MOPR_DRIVERS)       /* roughing: 0 level by level, else depth first */ \
  FIELD(int32_t, flatsPattern, 576, MOPR_DRIVERS)      /* flat regions: 0 lines, 1 or 2 facing, 5 wavefront */ \
  FIELD(int32_t, flatsCutDirection, 580, MOPR_DRIVERS) \
  FIELD(int32_t, flatsCutMethod, 584, MOPR_DRIVERS) \
  FIELD(int32_t, flatsBoundaryPassOn, 588, MOPR_DRIVERS) \
  FIELD(int32_t, flatsStepType, 592, MOPR_DRIVERS)     /* 1 distance, 2 percent of the tool diameter */ \
  FIELD(int32_t, diameterFromGeometry, 596, MOPR_DRIVERS) /* holes: the diameter of each curve or feature */ \
  FIELD(double, flatsPatternAngle, 600, MOPR_DRIVERS)  /* degrees */ \
  FIELD(double, flatsStepDistance, 608, MOPR_DRIVERS) \
  FIELD(double, flatsStepPercent, 616, MOPR_DRIVERS) \
  FIELD(double, holeDiameter, 624, MOPR_DRIVERS)        /* holes: the diameter without diameterFromGeometry */ \
  FIELD(double, featureTopOffset, 632, MOPR_DRIVERS)    /* holes: feature sections this far below the top */ \
  FIELD(int32_t, followPartOn, 640, MOPR_DRIVERS)       /* holes, threads: the bottom found on the part */ \
  FIELD(int32_t, radialPassesOn, 644, MOPR_DRIVERS)     /* threads: several radial passes */ \
  FIELD(double, radialPercent, 648, MOPR_DRIVERS)       /* threads: radial step type 4 */ \
  FIELD(int32_t, radialStepType, 656, MOPR_DRIVERS)     /* threads: 0 the pass count, 4 the percentage */ \
  FIELD(int32_t, radialPassCount, 660, MOPR_DRIVERS)    /* threads: radial step type 0 */ \
  FIELD(int32_t, threadTurns, 664, MOPR_DRIVERS)        /* threads: turns over the depth without a pitch */ \
  FIELD(int32_t, threadSide, 668, MOPR_DRIVERS)         /* threads: 0 internal, 1 external; written for features */ \
  FIELD(double, threadDiameter, 672, MOPR_DRIVERS)      /* threads of curves */ \
  FIELD(double, threadStartAngle, 680, MOPR_DRIVERS)    /* threads: degrees about the thread axis */ \
  FIELD(int32_t, threadHand, 688, MOPR_DRIVERS)         /* threads: 0 or 1 */ \
  FIELD(int32_t, explicitPitchOn, 692, MOPR_DRIVERS)    /* threads: threadPitch is used */ \
  FIELD(double, radialDepth, 696, MOPR_DRIVERS)         /* threads: shared out among the radial passes */ \
  FIELD(double, threadPitch, 704, MOPR_DRIVERS) \
  FIELD(double, featureSectionDepth, 712, MOPR_DRIVERS) /* threads: hole features sectioned this deep */ \
  FIELD(int32_t, secondPatternKind, 720, MOPR_DRIVERS) /* valley remachining: pattern of the steep list */ \
  FIELD(int32_t, secondPassType, 724, MOPR_DRIVERS)   /* valley remachining: 1 reversed, 2 zigzag (steep list) */ \
  FIELD(double, runExtension, 728, MOPR_DRIVERS)      /* valley remachining: steep/flat runs lengthened by this */ \
  FIELD(double, instanceStepFirst, 736, MOPR_CLS)       /* 301: step along the first direction */ \
  FIELD(double, instanceStepSecond, 744, MOPR_CLS)      /* 301: step along the second direction */ \
  TAKEN(double, 752, MOPR_OLD) \
  TAKEN(double, 760, MOPR_OLD)                          /* default 360 */ \
  FIELD(double, secondPatternAngle, 768, MOPR_DRIVERS) /* valley remachining: parallel-pass angle of the steep list */ \
  FIELD(int32_t, secondSideSwitch, 776, MOPR_DRIVERS) /* valley remachining: parallel passes stepped right (steep list) */ \
  FIELD(int32_t, regionLevelsOn, 780, MOPR_DRIVERS)     /* 2.5-axis pockets and re-machining: the region curves' heights become levels too */ \
  FIELD(double, finalAllowance, 784, MOPR_DRIVERS)      /* pocket finishing: the allowance the finishing passes leave */ \
  FIELD(int32_t, cornerFilletOn, 792, MOPR_DRIVERS)     /* 2.5-axis pockets and profiles: regions filleted with the tool radius */ \
  FIELD(int32_t, holeFlag, 796, MOPR_DRIVERS)           /* set when a hole feature is machined */ \
  FIELD(double, depth, 800, MOPR_MOP)                   /* with topZ; corner size of corner style 2 */ \
  FIELD(double, cornerValue, 808, MOPR_DRIVERS) \
  FIELD(double, traceSortAngle, 816, MOPR_DRIVERS)      /* ordering of regions and passes: TRACESORT_t */ \
  FIELD(int32_t, traceSortSideMode, 824, MOPR_DRIVERS) \
  FIELD(int32_t, traceSortOneWay, 828, MOPR_DRIVERS) \
  FIELD(int32_t, traceSortOptions, 832, MOPR_DRIVERS) \
  FIELD(int32_t, traceSortStartCorner, 836, MOPR_DRIVERS) \
  FIELD(int32_t, finishAtLastLevel, 840, MOPR_DRIVERS)  /* finishing passes only on a region's last level */ \
  FIELD(int32_t, finishAfterAllLevels, 844, MOPR_DRIVERS) /* a region's finishing passes after all its levels */ \
  FIELD(int32_t, cutOption, 848, MOPR_MOP)              /* types 35, 40, 61 */ \
  FIELD(int32_t, regionsUnnested, 852, MOPR_DRIVERS)    /* spiral and radial finishing: regions kept as a flat list */ \
  FIELD(double, centreCircleRadius, 856, MOPR_DRIVERS)  /* spiral and radial finishing: above 0.002 an island about the centre */ \
  FIELD(int32_t, compensationOn, 864, MOPR_DRIVERS)     /* 2.5-axis output: compensation codes on the leads */ \
  FIELD(int32_t, regionFirst, 868, MOPR_DRIVERS)        /* 2.5-axis levels: each region top to bottom first; default 1 */ \
  FIELD(double, compensationValue, 872, MOPR_DRIVERS)   /* -1: profiles without the tool radius */ \
  FIELD(double, secondAllowance, 880, MOPR_DRIVERS)     /* subtracted from the profile offset of types 52 and 56 */ \
  FIELD(POINT3_t, patternCentre, 888, MOPR_CLS)         /* 301 circular: the centre; spiral and radial finishing */ \
  FIELD(int32_t, centreGiven, 912, MOPR_DRIVERS)        /* spiral and radial finishing: 1 the pattern centre is used */ \
  FIELD(int32_t, workOffsetNumber, 916, MOPR_CLS)       /* 151, 152: the number; 300: the first number */ \
  FIELD(int32_t, workOffsetIncrement, 920, MOPR_CLS)    /* 300: added per instance */ \
  FIELD(int32_t, instanceCount, 924, MOPR_CLS)          /* 300: instances; 304: extra instances */ \
  FIELD(int32_t, reverseOrder, 928, MOPR_DRIVERS)      /* profile 3D offsets: each curve's passes in reverse */ \
  FIELD(int32_t, remachineMode, 932, MOPR_DRIVERS)      /* 2.5-axis re-machining: 0, 1 region modes, 2 along the boundaries */ \
  FIELD(double, finishingStepDistance, 936, MOPR_DRIVERS) /* pocket finishing passes: the step with cutType 1 */ \
  FIELD(double, finishingStepPercent, 944, MOPR_DRIVERS)  /* pocket finishing passes: percent of the effective diameter with cutType 2 */ \
  FIELD(double, previousToolDiameter, 952, MOPR_DRIVERS) /* 2.5-axis re-machining: diameter of the larger tool cut before */ \
  FIELD(double, previousToolTaper, 960, MOPR_DRIVERS)   /* 2.5-axis re-machining: its taper angle, degrees */ \
  FIELD(int32_t, slotCentreLineOn, 968, MOPR_DRIVERS)   /* slot machining: the curves are centre lines of slotWidth */ \
  FIELD(int32_t, surfaceOption, 972, MOPR_MOP)          /* types 253-256 */ \
  FIELD(POINT3_t, setupOrigin, 976, MOPR_CLS)           /* 151, 152 */ \
  FIELD(int32_t, slotStartMode, 1000, MOPR_DRIVERS)     /* slot machining: closed curves restart at their longest segment */ \
  FIELD(int32_t, bridgeFlags, 1004, MOPR_DRIVERS)       /* profile bridges: tab mode 1 ramp, 2 flat; 0x1000 pieces kept apart */ \
  FIELD(double, slotWidth, 1008, MOPR_DRIVERS)          /* slot machining: width of slots given as centre lines */ \
  FIELD(double, bridgeHeight, 1016, MOPR_DRIVERS)       /* profile bridges: top above the lowest level */ \
  FIELD(double, bridgeLength, 1024, MOPR_DRIVERS)       /* profile bridges: length of the material left standing */ \
  FIELD(int32_t, bridgeByDistance, 1032, MOPR_DRIVERS)  /* profile bridges: 0 by count, else by distance */ \
  FIELD(int32_t, bridgeCount, 1036, MOPR_DRIVERS) \
  FIELD(double, bridgeDistance, 1040, MOPR_DRIVERS)     /* profile bridges: spacing by distance */ \
  FIELD(int32_t, orientToMaterial, 1048, MOPR_DRIVERS)  /* profiles: the side of each profile found by probing the part */ \
  FIELD(int32_t, passCount, 1052, MOPR_DRIVERS)         /* region profiles: the lateral pass count, written by the driver */ \
  FIELD(double, topZ, 1056, MOPR_MOP) \
  FIELD(double, lateralStep, 1064, MOPR_DRIVERS)        /* region profiles: the largest step across compensationValue */ \
  FIELD(int32_t, startMode, 1072, MOPR_DRIVERS)         /* profiles: restart closed profiles at their longest segment */ \
  FIELD(int32_t, chamferMode, 1076, MOPR_DRIVERS)       /* type 52: 0 secondAllowance is the chamfer width, 1 its depth */ \
  FIELD(double, chamferExtraDepth, 1080, MOPR_DRIVERS)  /* types 52 and 56: levels this far below the chamfer */ \
  FIELD(int32_t, mergeProfilesOn, 1088, MOPR_DRIVERS)   /* profiles: neighbouring closed profiles united or joined */ \
  FIELD(int32_t, tslotStepTypes, 1092, MOPR_DRIVERS)    /* T-slot: low 16 bits side step, high 16 bits finishing step; 1 distance, else percent */ \
  FIELD(double, roughWidth, 1096, MOPR_DRIVERS)         /* feature profiles: lateral material of the roughing */ \
  FIELD(double, roughStep, 1104, MOPR_DRIVERS) \
  FIELD(double, finishWidth, 1112, MOPR_DRIVERS) \
  FIELD(int32_t, patternFollowsRotation, 1120, MOPR_CLS) /* 301: turned by the machine rotation */ \
  FIELD(int32_t, levelSelection, 1124, MOPR_DRIVERS)    /* T-slot: 0 roughing and finishing, 1 roughing, 2 finishing */ \
  FIELD(double, finishStep, 1128, MOPR_DRIVERS) \
  FIELD(double, profileFeatureDepth, 1136, MOPR_DRIVERS) /* feature profiles: hole sections this deep */ \
  FIELD(double, tslotSideStepDistance, 1144, MOPR_DRIVERS) /* T-slot: side step, low half of tslotStepTypes 1 */ \
  FIELD(double, tslotSideStepPercent, 1152, MOPR_DRIVERS) /* T-slot: of a fifth of the tool radius */ \
  FIELD(double, tslotFinishStepDistance, 1160, MOPR_DRIVERS) \
  FIELD(double, tslotFinishStepPercent, 1168, MOPR_DRIVERS) /* T-slot: of a fifth of the tool radius */ \
  FIELD(double, ceilingAllowance, 1176, MOPR_DRIVERS)   /* T-slot: left under the head's ceiling by roughing */ \
  FIELD(double, floorAllowance, 1184, MOPR_DRIVERS)     /* T-slot: left on the head's floor by roughing */ \
  FIELD(double, neckDepth, 1192, MOPR_DRIVERS)          /* T-slot: the head's ceiling below the wall curve; written by features */ \
  FIELD(double, headHeight, 1200, MOPR_DRIVERS)         /* T-slot: ceiling to floor; written by features */ \
  FIELD(double, headExtension, 1208, MOPR_DRIVERS)      /* T-slot: the head beyond the wall on each side; written by features */ \
  FIELD(int32_t, sawSide, 1216, MOPR_DRIVERS)           /* saw: 0 centre plane, 1 half the blade, 2 the whole blade to the right */ \
  FIELD(int32_t, endOverrunOn, 1220, MOPR_DRIVERS)      /* saw: cut the full curve length, ends not trimmed */ \
  FIELD(double, holePointDepth, 1224, MOPR_DRIVERS)     /* engrave: hole centre points this far below the top */ \
  FIELD(double, cornerAngle, 1232, MOPR_DRIVERS)        /* drag knife: degrees up to which a turn is smooth */ \
  FIELD(int32_t, facePattern, 1240, MOPR_DRIVERS)       /* facing: 0 lines, 1 and 2 facing, 5 wavefront, else no passes */ \
  FIELD(int32_t, faceTheStock, 1244, MOPR_DRIVERS)      /* facing: the stock's outline instead of the curves */ \
  FIELD(int32_t, lineDirection, 1248, MOPR_DRIVERS)     /* facing and face-top: the line pattern's cut direction */ \
  FIELD(int32_t, narrowestOn, 1252, MOPR_DRIVERS)       /* face-top: the rectangle turned to the outline's narrowest direction */ \
  FIELD(int32_t, topFromStock, 1256, MOPR_DRIVERS)      /* face-top: the top is the stock's top, else topZ */ \
  FIELD(int32_t, bottomFromPart, 1260, MOPR_DRIVERS)    /* face-top: the bottom is the part's top, else lowerZ */ \
  FIELD(int32_t, lineOption, 1264, MOPR_DRIVERS)        /* face-top: handed to the line pattern as 1 when 1, else 0 */ \
  RESERVED(1268, 4) \
  FIELD(double, extensionAlong, 1272, MOPR_DRIVERS)     /* face-top: added on each end of the rectangle along its angle */ \
  FIELD(double, extensionAcross, 1280, MOPR_DRIVERS)    /* face-top: added on each side of the rectangle across it */
// clang-format on
MOPPARAM_DECLARE_BLOCK(CUTPARAMS_t, CUTPARAMS_FIELDS, 1288);

// The ordering settings of regions and passes, bytes 816 to 847 of
// CUTPARAMS_t; all zero (no ordering) by default.
struct TRACESORT_t {
  double angle;         // direction of the rows, degrees
  int32_t sideMode;     // 1: rows start on the left of the direction, else on the right
  int32_t oneWay;       // 0: every second row reversed
  int32_t options;      // nibble 0: kind (1 direction, 2 corner); nibble 1: nesting
  int32_t startCorner;  // 0..3 corner of the start-point box, else the origin
  uint8_t reserved[8];
};
static_assert(sizeof(TRACESORT_t) == 32);
static_assert(offsetof(TRACESORT_t, angle) == 0 && offsetof(TRACESORT_t, sideMode) == 8 &&
              offsetof(TRACESORT_t, oneWay) == 12 && offsetof(TRACESORT_t, options) == 16 &&
              offsetof(TRACESORT_t, startCorner) == 20 && offsetof(TRACESORT_t, reserved) == 24);
static_assert(offsetof(CUTPARAMS_t, traceSortAngle) == 816 &&
              offsetof(CUTPARAMS_t, traceSortStartCorner) - offsetof(CUTPARAMS_t, traceSortAngle) ==
                  offsetof(TRACESORT_t, startCorner));

// The ordering settings of a cut block as one record.
inline TRACESORT_t CutParamsGetTraceSort(const CUTPARAMS_t* cutParams) {
  TRACESORT_t sort{};
  sort.angle = cutParams->traceSortAngle;
  sort.sideMode = cutParams->traceSortSideMode;
  sort.oneWay = cutParams->traceSortOneWay;
  sort.options = cutParams->traceSortOptions;
  sort.startCorner = cutParams->traceSortStartCorner;
  return sort;
}

// ---- Engage and retract moves (992 bytes, at byte 0 of OPPARAMS_t) ---------------------------

// clang-format off
#define ENGRETPARAMS_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, engageType, 4, MOPR_DRIVERS)           /* 0 none, 1 vertical, 2 ramp, 3 radial, 4, 5 */ \
  FIELD(double, engageClearanceCopy, 8, MOPR_DRIVERS)   /* roughing: set to engageClearance; plunge start height */ \
  FIELD(double, engageRampLength, 16, MOPR_DRIVERS) \
  FIELD(double, engageRampAngle, 24, MOPR_DRIVERS)      /* degrees */ \
  FIELD(double, engageArcRadius, 32, MOPR_DRIVERS)      /* radius of an arc lead-in (engage type 5) */ \
  FIELD(int32_t, engageClearanceOn, 40, MOPR_DRIVERS) \
  FIELD(int32_t, pitchMode, 44, MOPR_DRIVERS)           /* helix: 0 pitch from the ramp angle, else the pitch */ \
  FIELD(double, engageClearance, 48, MOPR_DRIVERS) \
  FIELD(double, approachHeight, 56, MOPR_DRIVERS)       /* hole pocketing: approach line above the first level */ \
  FIELD(double, rampAngle, 64, MOPR_DRIVERS)            /* ramp angle of helix and ramp entries, degrees */ \
  FIELD(int32_t, retractType, 72, MOPR_DRIVERS) \
  FIELD(int32_t, turnMode, 76, MOPR_DRIVERS)            /* helix: TahHelixTurnMode */ \
  FIELD(double, retractLiftCopy, 80, MOPR_DRIVERS)      /* roughing: set to retractLift */ \
  FIELD(double, retractRampLength, 88, MOPR_DRIVERS) \
  FIELD(double, retractRampAngle, 96, MOPR_DRIVERS)     /* degrees */ \
  FIELD(double, retractArcRadius, 104, MOPR_DRIVERS)    /* radius of an arc lead-out (retract type 5) */ \
  FIELD(int32_t, retractLiftOn, 112, MOPR_DRIVERS) \
  FIELD(int32_t, leadsOnEveryPass, 116, MOPR_DRIVERS)   /* non-zero: lead-in and lead-out on every level pass */ \
  FIELD(double, retractLift, 120, MOPR_DRIVERS) \
  FIELD(double, helixPitch, 128, MOPR_DRIVERS)          /* helix pitch when given */ \
  FIELD(double, helixDiameter, 136, MOPR_DRIVERS) \
  FIELD(int32_t, linkMode, 144, MOPR_OLD)               /* stepped by the conversion of older records */ \
  FIELD(int32_t, entryMode, 148, MOPR_DRIVERS)          /* 2: ramp along the level pass instead of leads */ \
  TAKEN(double, 152, MOPR_OLD) \
  TAKEN(double, 160, MOPR_OLD) \
  TAKEN(double, 168, MOPR_OLD) \
  TAKEN(double, 176, MOPR_OLD) \
  TAKEN(double, 184, MOPR_OLD) \
  TAKEN(int32_t, 192, MOPR_OLD) \
  FIELD(int32_t, retractBetweenPasses, 196, MOPR_DRIVERS) /* non-zero: consecutive level passes stay unlinked */ \
  TAKEN(double, 200, MOPR_OLD) \
  TAKEN(double, 208, MOPR_OLD) \
  TAKEN(double, 216, MOPR_OLD) \
  TAKEN(int32_t, 224, MOPR_OLD) \
  TAKEN(int32_t, 228, MOPR_OLD) \
  TAKEN(double, 232, MOPR_OLD) \
  TAKEN(double, 240, MOPR_OLD) \
  TAKEN(double, 248, MOPR_OLD) \
  FIELD(double, approachAngle, 256, MOPR_DRIVERS)       /* degrees */ \
  FIELD(double, approachLength, 264, MOPR_DRIVERS) \
  FIELD(double, departureAngle, 272, MOPR_DRIVERS)      /* degrees */ \
  FIELD(double, departureLength, 280, MOPR_DRIVERS) \
  FIELD(double, rampHeight, 288, MOPR_DRIVERS)          /* ramp entry along the level pass */ \
  TAKEN(int32_t, 296, MOPR_OLD) \
  FIELD(int32_t, approachType, 300, MOPR_DRIVERS)       /* 3: straight extension before the lead-in */ \
  TAKEN(double, 304, MOPR_OLD) \
  TAKEN(double, 312, MOPR_OLD) \
  TAKEN(int32_t, 320, MOPR_OLD) \
  FIELD(int32_t, departureType, 324, MOPR_DRIVERS)      /* 3: straight extension after the lead-out */ \
  TAKEN(double, 328, MOPR_OLD) \
  TAKEN(double, 336, MOPR_OLD) \
  FIELD(double, convertedEngage, 344, MOPR_OLD)         /* moved into the engage fields by the conversion */ \
  FIELD(double, convertedRetract, 352, MOPR_OLD)        /* moved into the retract fields by the conversion */ \
  TAKEN(double, 360, MOPR_OLD) \
  TAKEN(double, 368, MOPR_OLD) \
  TAKEN(int32_t, 376, MOPR_OLD) \
  FIELD(int32_t, linkShape, 380, MOPR_DRIVERS)          /* 0 none, 1 ramps, 2 vertical arcs */ \
  FIELD(double, engageLineLength, 384, MOPR_DRIVERS)    /* straight lead-in (engage type 4) */ \
  FIELD(double, entryLength, 392, MOPR_DRIVERS)         /* entry moves of region passes: leg length */ \
  FIELD(double, entryDepth, 400, MOPR_DRIVERS)          /* ramp depth */ \
  FIELD(double, entryRadius, 408, MOPR_DRIVERS)         /* helix radius */ \
  FIELD(double, leadInAngle, 416, MOPR_DRIVERS)         /* degrees */ \
  FIELD(double, retractLineLength, 424, MOPR_DRIVERS)   /* straight lead-out (retract type 4) */ \
  FIELD(double, leadOutAngle, 432, MOPR_DRIVERS)        /* degrees */ \
  FIELD(double, retractSideArcRadius, 440, MOPR_DRIVERS) /* side arc lead-out (retract type 5) */ \
  FIELD(double, linkRampAngle, 448, MOPR_DRIVERS)       /* degrees; shaped links between finishing passes */ \
  FIELD(double, linkRampLength, 456, MOPR_DRIVERS) \
  FIELD(double, linkArcRadius, 464, MOPR_DRIVERS) \
  FIELD(int32_t, linkBlend, 472, MOPR_DRIVERS)          /* non-zero: a blend arc joins the two ends */ \
  FIELD(int32_t, pocketEntryType, 476, MOPR_DRIVERS)    /* 2.5-axis pockets: 2 ramp, 7 zigzag, 8 helix */ \
  FIELD(double, pocketApproachHeight, 480, MOPR_DRIVERS) \
  FIELD(double, departureHeight, 488, MOPR_DRIVERS)     /* vertical departure after the exit */ \
  FIELD(int32_t, profileExitMode, 496, MOPR_DRIVERS)    /* 0 none, 1 lead-out */ \
  FIELD(int32_t, pocketCopyInt, 500, MOPR_DRIVERS)      /* copied for the pocket kinds, not read by the leads */ \
  FIELD(double, pocketCopy1, 504, MOPR_DRIVERS) \
  FIELD(double, pocketCopy2, 512, MOPR_DRIVERS) \
  FIELD(double, pocketCopy3, 520, MOPR_DRIVERS) \
  FIELD(double, pocketCopy4, 528, MOPR_DRIVERS) \
  FIELD(double, overlapLength, 536, MOPR_DRIVERS)       /* closed profile passes run on past their start */ \
  FIELD(double, entryHeight, 544, MOPR_DRIVERS)         /* line and arc lead-ins descend from this height */ \
  FIELD(double, entryClearance, 552, MOPR_DRIVERS)      /* roughing: engage stretch at least this */ \
  FIELD(int32_t, linkOption, 560, MOPR_DRIVERS)         /* 0 with cut direction 1: pocket rings linked */ \
  FIELD(int32_t, horizontalEngageType, 564, MOPR_DRIVERS) /* 6: horizontal engages beside open sides */ \
  FIELD(double, exitClearance, 568, MOPR_DRIVERS)       /* roughing: retract stretch at least this */ \
  FIELD(double, horizontalEngageDistance, 576, MOPR_DRIVERS) \
  FIELD(double, levelClearance, 584, MOPR_DRIVERS)      /* roughing: engage and retract stretch at least this */ \
  FIELD(double, leadClearance, 592, MOPR_DRIVERS)       /* threads: the lead arcs stay this far off the pass */ \
  RESERVED(600, 392)
// clang-format on
MOPPARAM_DECLARE_BLOCK(ENGRETPARAMS_t, ENGRETPARAMS_FIELDS, 992);

// ---- Surface groups (968-byte image, at byte 2280 of OPPARAMS_t) ------------------------------

// The part itself is SURFACEGROUPS_t (mopmachsurfaces.h): the image as bytes
// and, beside it, the four group objects. The lists below describe its
// image. A group record of 232 bytes begins with a used flag and ends with
// an 8-byte pointer slot that stays zero in the image, so copying the image
// never copies a pointer.
// clang-format off
#define SURFACEGROUPRECORD_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, used, 0, MOPR_MOP) \
  RESERVED(4, 220) \
  FIELD(uint64_t, groupSlot, 224, MOPR_MOP)
// clang-format on
MOPPARAM_DECLARE_BLOCK(SURFACEGROUPRECORD_t, SURFACEGROUPRECORD_FIELDS, 232);

using MopGroupRecords = SURFACEGROUPRECORD_t[SURFACE_GROUP_COUNT];

// clang-format off
#define SURFACEGROUPSIMAGE_FIELDS(FIELD, TAKEN, RESERVED) \
  RESERVED(0, 32) \
  FIELD(int32_t, stamp, 32, MOPR_MOP) \
  RESERVED(36, 4) \
  FIELD(MopGroupRecords, records, 40, MOPR_MOP)         /* at 40, 272, 504, 736 */
// clang-format on
MOPPARAM_DECLARE_BLOCK(SURFACEGROUPSIMAGE_t, SURFACEGROUPSIMAGE_FIELDS, 968);

static_assert(sizeof(SURFACEGROUPSIMAGE_t) == SURFACEGROUPS_IMAGE_SIZE);
static_assert(offsetof(SURFACEGROUPSIMAGE_t, stamp) == SURFACEGROUPS_STAMP_OFFSET);
static_assert(offsetof(SURFACEGROUPSIMAGE_t, records) == SURFACEGROUPS_FIRST_GROUP);
static_assert(sizeof(SURFACEGROUPRECORD_t) == SURFACEGROUPS_GROUP_SIZE);
static_assert(offsetof(SURFACEGROUPRECORD_t, groupSlot) == SURFACEGROUPS_POINTER_SLOT);
static_assert(offsetof(SURFACEGROUPS_t, groups) == SURFACEGROUPS_IMAGE_SIZE);

// ---- The parameter block of milling, set-up and instancing operations (3248-byte image) -------

struct OPPARAMS_t {
  ENGRETPARAMS_t engageRetract;
  CUTPARAMS_t cut;
  SURFACEGROUPS_t surfaceGroups;  // its group objects lie beyond the image
};
inline constexpr int32_t OPPARAMS_IMAGE_SIZE = 3248;
static_assert(offsetof(OPPARAMS_t, cut) == 992);
static_assert(offsetof(OPPARAMS_t, surfaceGroups) == 2280);
static_assert(offsetof(OPPARAMS_t, surfaceGroups.groups) == OPPARAMS_IMAGE_SIZE);

// ---- Hole making (416 and 328 bytes) -----------------------------------------------------------

// clang-format off
#define HOLEPARAMS_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, opType, 4, MOPR_DRILL)                 /* 100 drill, 110 tap, 120 bore, 130 back bore */ \
  FIELD(double, depth, 8, MOPR_MOP) \
  FIELD(int32_t, dwellMode, 16, MOPR_DRILL)             /* 2 seconds, 3 revolutions, else none */ \
  RESERVED(20, 4) \
  FIELD(double, dwellSeconds, 24, MOPR_DRILL) \
  FIELD(int32_t, dwellRevolutions, 32, MOPR_DRILL) \
  FIELD(int32_t, drillCycle, 36, MOPR_DRILL)            /* family 100; 3 the countersink */ \
  FIELD(double, countersinkDiameter, 40, MOPR_DRILL) \
  FIELD(double, peckStep, 48, MOPR_DRILL) \
  FIELD(int32_t, addDrillPoint, 56, MOPR_DRILL) \
  FIELD(int32_t, tapCycle, 60, MOPR_DRILL) \
  FIELD(int32_t, tapHand, 64, MOPR_DRILL)               /* 10 left-hand */ \
  FIELD(int32_t, boreCycle, 68, MOPR_DRILL) \
  FIELD(double, orientValue, 72, MOPR_DRILL) \
  FIELD(int32_t, orientEnabled, 80, MOPR_DRILL) \
  RESERVED(84, 4) \
  FIELD(MopBytes24, order, 88, MOPR_DRILL)              /* the hole ordering record */ \
  FIELD(int32_t, depthReference, 112, MOPR_DRILL) \
  FIELD(int32_t, centreDrill, 116, MOPR_DRILL) \
  FIELD(double, fixedZ, 120, MOPR_DRILL) \
  FIELD(double, topOffset, 128, MOPR_MOP)               /* the top Z of the depth range */ \
  RESERVED(136, 280)
// clang-format on
MOPPARAM_DECLARE_BLOCK(HOLEPARAMS_t, HOLEPARAMS_FIELDS, 416);

// clang-format off
#define HOLECYCLE_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  TAKEN(int32_t, 4, MOPR_OLD) \
  TAKEN(double, 8, MOPR_OLD) \
  TAKEN(double, 16, MOPR_OLD) \
  FIELD(double, clearance, 24, MOPR_DRILL)              /* start of the cycle above the hole top */ \
  RESERVED(32, 296)
// clang-format on
MOPPARAM_DECLARE_BLOCK(HOLECYCLE_t, HOLECYCLE_FIELDS, 328);

// ---- Turning (1240 and 168 bytes) ---------------------------------------------------------------

// A settings part of 312 bytes and a profile part of 928 bytes, each with its stamp.
// clang-format off
#define TURNPARAMS_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, lineStyle, 4, MOPR_DRIVERS) \
  FIELD(double, tolerance, 8, MOPR_DRIVERS) \
  FIELD(int32_t, linkFlag, 16, MOPR_DRIVERS) \
  FIELD(int32_t, directionType, 20, MOPR_DRIVERS)       /* TurnCutDirection: 0 outside, 1 inside, 2 face */ \
  FIELD(int32_t, orderFlag, 24, MOPR_DRIVERS)           /* grooving order */ \
  FIELD(int32_t, stockMode, 28, MOPR_DRIVERS)           /* 1: no stock limit line */ \
  FIELD(double, stockLimit, 32, MOPR_DRIVERS)           /* a radius (directions 0, 1) or an X (2) */ \
  FIELD(int32_t, limitMode, 40, MOPR_DRIVERS)           /* 1: a given trace is the limit */ \
  FIELD(int32_t, passStepMode, 44, MOPR_DRIVERS)        /* 1: by distance, else by count */ \
  FIELD(double, limitDistance, 48, MOPR_DRIVERS) \
  FIELD(int32_t, passCount, 56, MOPR_DRIVERS) \
  FIELD(int32_t, patternValue, 60, MOPR_DRIVERS) \
  FIELD(double, passDistance, 64, MOPR_DRIVERS) \
  FIELD(double, lineAngle, 72, MOPR_DRIVERS)            /* degrees; written by the groove lines */ \
  FIELD(int32_t, grooveStepMode, 80, MOPR_DRIVERS)      /* 0 percent of the insert width, 1 distance, 2 count */ \
  FIELD(int32_t, grooveCount, 84, MOPR_DRIVERS) \
  FIELD(double, grooveStepPercent, 88, MOPR_DRIVERS) \
  FIELD(double, grooveStepDistance, 96, MOPR_DRIVERS) \
  FIELD(double, firstPlungeStep, 104, MOPR_DRIVERS) \
  FIELD(double, plungeStep, 112, MOPR_DRIVERS) \
  FIELD(int32_t, sideSign, 120, MOPR_DRIVERS)           /* -1 flips */ \
  FIELD(int32_t, insertSideMode, 124, MOPR_DRIVERS)     /* 1, 2 or 3 */ \
  FIELD(double, includedAngle, 128, MOPR_DRIVERS)       /* degrees */ \
  FIELD(double, depthValue, 136, MOPR_DRIVERS) \
  FIELD(double, taperLength, 144, MOPR_DRIVERS) \
  FIELD(double, taperAngle, 152, MOPR_DRIVERS)          /* degrees */ \
  FIELD(double, taperStep, 160, MOPR_DRIVERS) \
  FIELD(int32_t, noseOffsetSuppressed, 168, MOPR_SIM)   /* non-zero: positions are not moved by the nose offset */ \
  RESERVED(172, 140) \
  FIELD(int32_t, profileStamp, 312, MOPR_MOP) \
  RESERVED(316, 48) \
  FIELD(int32_t, referenceType, 364, MOPR_SIM)          /* the insert's reference point: 0, 1 or 2 */ \
  RESERVED(368, 392) \
  FIELD(double, lengthPerTurn, 760, MOPR_SIM)           /* type 408: the length per full turn */ \
  RESERVED(768, 472)
// clang-format on
MOPPARAM_DECLARE_BLOCK(TURNPARAMS_t, TURNPARAMS_FIELDS, 1240);
inline constexpr int32_t TURNPARAMS_PROFILE_OFFSET = 312;

// clang-format off
#define TURNMOVE_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  TAKEN(int32_t, 4, MOPR_OLD)                           /* repaired by the reader of older records */ \
  RESERVED(8, 48)
// clang-format on
MOPPARAM_DECLARE_BLOCK(TURNMOVE_t, TURNMOVE_FIELDS, 56);

using MopTurnMoves = TURNMOVE_t[3];
// clang-format off
#define TURNMOVES_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(MopTurnMoves, moves, 0, MOPR_MOP)               /* three records, each with its stamp */
// clang-format on
MOPPARAM_DECLARE_BLOCK(TURNMOVES_t, TURNMOVES_FIELDS, 168);

// ---- Clearance (440 bytes) ----------------------------------------------------------------------

// clang-format off
#define CLEARANCEPARAMS_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, mode, 4, MOPR_DRIVERS)                 /* 0 automatic, 1 part, 2 stock, 3 absolute */ \
  TAKEN(double, 8, MOPR_OLD) \
  FIELD(double, absoluteZ, 16, MOPR_DRIVERS) \
  FIELD(double, partOffset, 24, MOPR_DRIVERS) \
  FIELD(double, stockOffset, 32, MOPR_DRIVERS) \
  TAKEN(double, 40, MOPR_OLD) \
  TAKEN(double, 48, MOPR_OLD) \
  FIELD(double, skimDistance, 56, MOPR_DRIVERS) \
  RESERVED(64, 192) \
  FIELD(int32_t, transferMode, 256, MOPR_DRIVERS)       /* 1 skims over the part */ \
  RESERVED(260, 180)
// clang-format on
MOPPARAM_DECLARE_BLOCK(CLEARANCEPARAMS_t, CLEARANCEPARAMS_FIELDS, 440);

// ---- Rotary set-up of type 101 (32 bytes) --------------------------------------------------------

// clang-format off
#define ROTARYSETUP_FIELDS(FIELD, TAKEN, RESERVED) \
  FIELD(int32_t, stamp, 0, MOPR_MOP) \
  FIELD(int32_t, reverse, 4, MOPR_CLS) \
  FIELD(int32_t, enabled, 8, MOPR_CLS) \
  RESERVED(12, 4) \
  FIELD(double, angleStep, 16, MOPR_CLS)                /* degrees */ \
  FIELD(int32_t, count, 24, MOPR_CLS) \
  RESERVED(28, 4)
// clang-format on
MOPPARAM_DECLARE_BLOCK(ROTARYSETUP_t, ROTARYSETUP_FIELDS, 32);

// ---- Feeds (632 bytes; the struct is FEEDPARAMS_t of feedparams.h, where the tool holds it) -----

// Its table lists the named members at their offsets and the values the
// copy from a tool carries without a name.
inline constexpr MOPPARAMFIELD_t FEEDPARAMS_t_FIELD_TABLE[] = {
    {"stamp", 0, 4, MOPFIELD_INT32, MOPR_MOP},
    {"", 8, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"text1", 16, 64, MOPFIELD_TEXT32, MOPR_CLS},
    {"", 80, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"text2", 88, 64, MOPFIELD_TEXT32, MOPR_CLS},
    {"spindleSpeed", 152, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"maxSpindleSpeed", 160, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"plungeFeed", 168, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"approachFeed", 176, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"engageFeed", 184, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"cutFeed", 192, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"retractFeed", 200, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"departFeed", 208, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"transferFeed", 216, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"transferAtRapid", 224, 4, MOPFIELD_INT32, MOPR_CLS},
    {"cssFlag", 228, 4, MOPFIELD_INT32, MOPR_CLS},
    {"perRevFlag", 232, 4, MOPFIELD_INT32, MOPR_CLS},
    {"", 248, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 256, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 264, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 272, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"text3", 280, 64, MOPFIELD_TEXT32, MOPR_CLS},
    {"", 344, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 352, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 360, 8, MOPFIELD_DOUBLE, MOPR_OLD},
    {"", 368, 4, MOPFIELD_INT32, MOPR_OLD},
    {"spindleCcw", 372, 4, MOPFIELD_INT32, MOPR_CLS},
    {"feedFactorPercent", 376, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"firstCutPercent", 384, 8, MOPFIELD_DOUBLE, MOPR_CLS},
    {"coolant", 392, 4, MOPFIELD_INT32, MOPR_CLS},
    {"bottomCutPercent", 616, 8, MOPFIELD_DOUBLE, MOPR_CLS},
};
static_assert(offsetof(FEEDPARAMS_t, spindleCcw) == 372 && offsetof(FEEDPARAMS_t, bottomCutPercent) == 616);

// ---- Every block -------------------------------------------------------------------------------

#define MOPPARAM_BLOCK_ENTRY(Block, Size) \
  {#Block, Size, Block##_FIELD_TABLE, static_cast<int32_t>(sizeof(Block##_FIELD_TABLE) / sizeof(MOPPARAMFIELD_t))}

// The blocks whose field tables describe them, with their image sizes.
inline constexpr MOPPARAMBLOCK_t MOP_PARAM_BLOCKS[] = {
    MOPPARAM_BLOCK_ENTRY(CUTPARAMS_t, 1288),
    MOPPARAM_BLOCK_ENTRY(ENGRETPARAMS_t, 992),
    MOPPARAM_BLOCK_ENTRY(SURFACEGROUPSIMAGE_t, 968),
    MOPPARAM_BLOCK_ENTRY(SURFACEGROUPRECORD_t, 232),
    MOPPARAM_BLOCK_ENTRY(HOLEPARAMS_t, 416),
    MOPPARAM_BLOCK_ENTRY(HOLECYCLE_t, 328),
    MOPPARAM_BLOCK_ENTRY(TURNPARAMS_t, 1240),
    MOPPARAM_BLOCK_ENTRY(TURNMOVE_t, 56),
    MOPPARAM_BLOCK_ENTRY(TURNMOVES_t, 168),
    MOPPARAM_BLOCK_ENTRY(CLEARANCEPARAMS_t, 440),
    MOPPARAM_BLOCK_ENTRY(ROTARYSETUP_t, 32),
    MOPPARAM_BLOCK_ENTRY(FEEDPARAMS_t, 632),
};

// ---- Blocks: making and freeing -----------------------------------------------------------------

// A new zeroed block into *out. 0; -2 for a null address; -7 (*out untouched).
[[nodiscard]] int32_t OpParamsCreate(OPPARAMS_t** out);
[[nodiscard]] int32_t TurnParamsCreate(TURNPARAMS_t** out);
// Frees the block and clears the pointer; null allowed. The surface groups
// of an OPPARAMS_t are the caller's to free first (the operation does it).
void OpParamsFree(OPPARAMS_t** params);
void TurnParamsFree(TURNPARAMS_t** params);

// ---- Cut parameters -------------------------------------------------------------------------------

// Writes the factory defaults (D = 6 and T = 0.1 for a non-zero metric flag,
// else 0.5 and 0.01): zeroes bytes 380 to the end and the zero-default
// fields, then writes the non-zero defaults; byte 424 gets twice the inside
// tolerance, byte 432 0.1 x sqrt 2 in either unit; the lower Z limit is
// -DBL_MAX with its switch off. Nothing for null.
void CutParamsSetDefaults(int32_t metric, CUTPARAMS_t* cutParams);
// The 4-bit options 0, 1 (corner style 0, 1, 2) and 2 of the packed option
// word; 0 for null.
uint32_t CutParamsGetOption0(const CUTPARAMS_t* cutParams);
uint32_t CutParamsGetOption1(const CUTPARAMS_t* cutParams);
uint32_t CutParamsGetOption2(const CUTPARAMS_t* cutParams);
// Stores the low 4 bits of value as the option, keeping the other bits;
// nothing for null.
void CutParamsSetOption0(CUTPARAMS_t* cutParams, uint32_t value);
void CutParamsSetOption1(CUTPARAMS_t* cutParams, uint32_t value);
void CutParamsSetOption2(CUTPARAMS_t* cutParams, uint32_t value);
// The corner windows (degrees), the corner size of corner style 2 and the
// corner value; the getters give 0 for null, the setters do nothing.
double CutParamsGetCornerMinA(const CUTPARAMS_t* cutParams);
double CutParamsGetCornerMaxA(const CUTPARAMS_t* cutParams);
double CutParamsGetCornerMinB(const CUTPARAMS_t* cutParams);
double CutParamsGetCornerMaxB(const CUTPARAMS_t* cutParams);
double CutParamsGetCornerSize(const CUTPARAMS_t* cutParams);
double CutParamsGetCornerValue(const CUTPARAMS_t* cutParams);
void CutParamsSetCornerMinA(CUTPARAMS_t* cutParams, double value);
void CutParamsSetCornerMaxA(CUTPARAMS_t* cutParams, double value);
void CutParamsSetCornerMinB(CUTPARAMS_t* cutParams, double value);
void CutParamsSetCornerMaxB(CUTPARAMS_t* cutParams, double value);
void CutParamsSetCornerSize(CUTPARAMS_t* cutParams, double value);
void CutParamsSetCornerValue(CUTPARAMS_t* cutParams, double value);

// ---- Feeds ------------------------------------------------------------------------------------------

// Fills an operation's feed block from a tool's (the tool holds a
// FEEDPARAMS_t, so every field keeps its offset): the stamp, the values at 8
// and 80, the three texts, the spindle speed into both spindle speeds, the
// seven feeds, the transfer-at-rapid flag, the values at 248-272, 344-360 and
// 368; the spindle direction at 372 becomes 0, and each feed percentage
// (376, 384, 616) of the block below 1 becomes 100. Other bytes stay.
// 0; -2 for a null argument.
[[nodiscard]] int32_t FeedParamsFromToolData(const FEEDPARAMS_t* toolData, FEEDPARAMS_t* feeds);
