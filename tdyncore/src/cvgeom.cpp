#include "cvgeom.h"

#include "alloc.h"
#include "error.h"
#include "tracemeasure.h"
#include "uid.h"

int32_t CvGeomCreate(int32_t tolerancePreset, int32_t sourceKind, CVGEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  auto* container = static_cast<CVGEOM_t*>(AllocZeroed(1, sizeof(CVGEOM_t)));
  if (container == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  container->sourceKind = sourceKind;
  container->tolerancePreset = tolerancePreset;
  BoxInitEmpty(&container->box);
  container->stamp = static_cast<uint32_t>(UidGetNext());
  *out = container;
  return 0;
}

void CvGeomFree(CVGEOM_t** container) {
  if (container == nullptr || *container == nullptr) return;
  CVGEOM_t* geometry = *container;
  TraceListFree(&geometry->traces);
  NLIBCurveListFree(&geometry->curves);
  if (geometry->nurbsStack != nullptr) {
    NLIBStackEnd(geometry->nurbsStack);
    AllocFree(geometry->nurbsStack);
  }
  AllocFree(geometry);
  *container = nullptr;
}

int32_t CvGeomAddCurve(NURBSCURVE_t* curve, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve == nullptr) return 0;
  if (container->curves == nullptr) ERR_PASS(RingCreate(sizeof(NURBSCURVE_t*), &container->curves));
  ERR_PASS(RingAppend(container->curves, &curve));
  return 0;
}

int32_t CvGeomAddTrace(TRACE_t* trace, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  ERR_PASS(TraceListAppendTrace(trace, &container->traces));
  BOX_t box;
  BoxInitEmpty(&box);
  TraceGetBox(trace, &box);
  if (BoxIsSet(&box) != 0) BoxUnion(&container->box, &box, &container->box);
  return 0;
}
