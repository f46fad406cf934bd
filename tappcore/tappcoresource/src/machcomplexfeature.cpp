#include "machcomplexfeature.h"

#include <algorithm>
#include <cfloat>

#include "archive.h"
#include "error.h"

int32_t CMachComplexFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(complexVersion, archive));
  // A record of another version has no layout to follow: refused rather than
  // left truncated for the next reader.
  if (complexVersion != kComplexVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Write(archive));
  return 0;
}

int32_t CMachComplexFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadInt32(&complexVersion, archive));
  if (complexVersion != kComplexVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Read(archive));
  return 0;
}

int32_t CMachComplexFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MachFeatureList features;
  GetSubFeatures(features);
  // Nothing to span: an empty range would pass for a depth of -inf.
  if (features.empty()) ERR_RETURN(ERR_NULL_OBJECT);
  *zBottom = DBL_MAX;
  *zTop = -DBL_MAX;
  for (CMachFeature* feature : features) {
    double bottom = DBL_MAX;
    double top = -DBL_MAX;
    ERR_PASS(feature->GetZRange(frame, &bottom, &top));
    *zBottom = std::min(*zBottom, bottom);
    *zTop = std::max(*zTop, top);
  }
  return 0;
}
