// Machining features as the inputs of the 2.5-axis drivers: region traces
// for pocketing and facing, profile traces for profiling, the Z levels of a
// feature-made region from the feature's own depth, and the boundaries of
// each level where the feature's outline changes with the height.
//
// Every trace made from a feature carries a reference attachment
// (TRACEATTACH_REFERENCE, never freed with the trace) whose data is the
// feature's place in the driver's entry list. The places are list nodes:
// their addresses stay valid until the list is freed, however it grows.
// Results are 0 or a negative code, every failure reported.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "tah.h"
#include "trace.h"
#include "tracenest.h"

class CMopMachFeature;
class CMopMachFeatures;
struct MILLTOOL_t;

// One place of a driver's entry list: a feature entry that gave traces.
struct PATH2AXISFEATUREENTRY_t {
  uint64_t mark;                  // PATH2AXIS_FEATURE_MARK: tells a place from other references
  CMopMachFeature* entry;         // not owned
  PATH2AXISFEATUREENTRY_t* next;  // the next place, null at the end
};

inline constexpr uint64_t PATH2AXIS_FEATURE_MARK = 0x5041324146454154ull;

// Frees every place of the list (not the entries); *entries becomes null.
// Null accepted.
void Path2AxisFeatureEntriesFree(PATH2AXISFEATUREENTRY_t** entries);

// For each entry of the feature set's primary list in order, the region
// traces of the pockets, faces and slots: a prismatic pocket's section at
// the top of its range, a planar face's regions, a stepped pocket's
// boundary at the top of its range, a slot's outline; other classes give
// none (holes give regions only to the hole drivers). The traces are
// appended to *result, each referring to its entry's new place appended to
// *entries. The value and the pointer are not read. 0; -2 null feature set
// or outputs; the features' codes (the first stops; what was appended
// before stays, the caller frees both lists).
[[nodiscard]] int32_t Path2AxisFeatureRegionTraces(CMopMachFeatures* features, double unusedValue,
                                                   void* unusedPointer, TRACELISTNODE_t** result,
                                                   PATH2AXISFEATUREENTRY_t** entries);
[[nodiscard]] int32_t Path2AxisFeatureRegionTracesEx(CMopMachFeatures* features, double unusedValue,
                                                     void* unusedPointer, TRACELISTNODE_t** result,
                                                     PATH2AXISFEATUREENTRY_t** entries);

// The same for profiling: a prismatic pocket's part traces, a boss's top
// outline, a planar face's outline, a stepped pocket's top boundary, a
// silhouette's boundary; for operation types 52 and 56 also a hole's
// section circles (at the smaller of its top chamfer's depth and the hole
// section depth; a hole without a top chamfer is skipped) and a corner
// feature's first edge, reversed. Codes as above.
[[nodiscard]] int32_t Path2AxisFeatureProfileTraces(CMopMachFeatures* features, int32_t type, double tolerance,
                                                    const CUTPARAMS_t* cutParams, TRACELISTNODE_t** result,
                                                    PATH2AXISFEATUREENTRY_t** entries);

// The entry a node's trace (else its passes' first trace) or a group's
// first trace refers to; null when none.
CMopMachFeature* Path2AxisNodeFeature(const TRACENEST_t* node);
CMopMachFeature* Path2AxisGroupFeature(const TRACEGROUP_t* group);
bool Path2AxisNodeHasFeature(const TRACENEST_t* node);
bool Path2AxisGroupHasFeature(const TRACEGROUP_t* group);

// *levels = the pocket levels of a feature-made region, top down: the
// feature's Z range [b, t] cut from t to a depth of max(t - b - finish
// depth, 0) (10 decimals) by the step-down, then the finish depth by the
// finish step-down. With the region-levels flag the floor heights of the
// pocket (island tops; for a stepped pocket also the step tops), each
// raised by 1e-6, join the levels: sorted from the top, a height within
// 1e-6 of the one kept before it is dropped. 0; -2 null arguments; -1 a
// node whose trace refers to no feature; the Z range's and TahCutLevels'
// codes (*levels then untouched).
[[nodiscard]] int32_t Path2AxisFeaturePocketLevels(const TRACENEST_t* node, const CUTPARAMS_t* cutParams,
                                                   ZLEVEL_t** levels);
[[nodiscard]] int32_t Path2AxisFeaturePocketLevelsEx(const TRACENEST_t* node, const CUTPARAMS_t* cutParams,
                                                     ZLEVEL_t** levels);

// *levels = the profile levels of a feature-made group. Types other than
// 52 and 56: as the pocket levels without floor heights; *wallsFlag and
// *secondFlag 1, 0 for a boss, a planar face or a silhouette. Types 52 and
// 56 cut one range from the top by min(step-down, depth) (the depth when
// the step-down is 0): a hole from its top less |hole section depth| down
// by *depth as given, when its top chamfer lies above the hole section
// depth (the second allowance becomes r0 - r1 of the chamfer; else no
// levels and 0); a chamfer (the second allowance its width) down by
// *cornerSize = tan(90 - taper) x width plus the extra depth (12
// decimals); a fillet (the second allowance its width) down by the extra
// depth plus *cornerSize = *filletSize = its radius. The outputs other
// than *levels may be null. 0; -2 null node, parameters, tool or levels, a
// chamfer with a tool taper not inside (1e-6, 90 - 1e-6) degrees; -1 no
// feature, or for types 52 and 56 neither a hole nor a corner feature;
// the features' and TahCutLevels' codes.
[[nodiscard]] int32_t Path2AxisFeatureProfileLevels(int32_t type, const TRACENEST_t* node, CUTPARAMS_t* cutParams,
                                                    double tolerance, const MILLTOOL_t* tool, int32_t* wallsFlag,
                                                    int32_t* secondFlag, double* cornerSize, double* depth,
                                                    double* filletSize, ZLEVEL_t** levels);

// Appends the pocket level's boundaries to level->boundaries: a stepped
// pocket's boundary at the level height; a prismatic pocket with a short
// island its section at the level height; else copies of the node's
// boundary and of the islands that reach up to the level. 0; -2 null node
// or level; the features' and copies' codes.
[[nodiscard]] int32_t Path2AxisFeatureLevelBoundary(const TRACENEST_t* node, ZLEVEL_t* level);
// The same for facing: a stepped pocket's boundary at the level height set
// to the top of its range; else copies of the node's boundary and islands.
[[nodiscard]] int32_t Path2AxisFeatureFaceLevelBoundary(const TRACENEST_t* node, ZLEVEL_t* level);
// Appends the profile level's traces to level->boundaries: for type 35
// and a stepped pocket its boundary at the level height set to the top of
// its range; else copies of the node's trace and of its passes list.
// 0; -2; the features' and copies' codes.
[[nodiscard]] int32_t Path2AxisFeatureProfileLevelTraces(const TRACENEST_t* node, int32_t type, ZLEVEL_t* level);
