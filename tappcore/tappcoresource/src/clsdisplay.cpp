#include "clsdisplay.h"

#include "uid.h"

int32_t ClsDisplayStampRefresh(CLS_t* toolpath, const int32_t* stamp, int32_t check, int32_t* out) {
  if (toolpath == nullptr || stamp == nullptr) return 0;
  if (check != 0 && toolpath->stamp > toolpath->id && toolpath->stamp > *stamp) return 0;
  if (out != nullptr) *out = 0;
  toolpath->stamp = UidGetNext();
  return 1;
}
