#include "pathoutput.h"

#include <algorithm>
#include <cfloat>

#include "array.h"
#include "error.h"
#include "proj.h"
#include "tpos.h"

int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                 PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance, double* z) {
  if (start == nullptr || end == nullptr || projector == nullptr || z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* found = projector->point == ProjAppendToolPos ? static_cast<ARRAY_t*>(projector->output) : nullptr;
  if (found != nullptr) ArrayClear(found);
  POINT3_t from = *start;
  POINT3_t to = *end;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  double highest = -DBL_MAX;
  if (found != nullptr) {
    const auto* all = static_cast<const TOOLPOS_t*>(found->data);
    for (int32_t i = 0; i < found->count; ++i) {
      if ((all[i].flags & TPOS_FOUND) != 0) highest = std::max(highest, all[i].tip.z);
    }
  }
  *z = highest;
  return 0;
}
