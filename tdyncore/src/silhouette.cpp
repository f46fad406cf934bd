/*
 * Builds two rasters over the same part box. The first is filled from the part, and the second
 * copies it and keeps a pointer back to it. A nest holding one rectangle, the whole raster, is
 * marked on the second. Contours are then traced at a middle level, passed through the region step
 * and lifted to the top of the part box. Each step relies on the one before, so their order
 * matters.
 */
#include "silhouette.h"

#include <cmath>
#include <memory>
#include <new>

#include "box.h"
#include "error.h"
#include "gbuffergeom.h"
#include "geom.h"
#include "tracebuild.h"
#include "tracenest.h"
#include "tracetransform.h"

namespace {

// Cells of margin around the part box: no outline runs along the raster's border.
constexpr double kMarginCells = 3.0;

using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

}  // namespace

int32_t SilhouetteOfPart(double tolerance, GEOM_t* part, double cell, TRACELISTNODE_t** result) {
  // Written as a negation so that a NaN cell is refused too; isfinite then stops infinity.
  if (part == nullptr || result == nullptr || !(cell > 0) || !std::isfinite(cell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (BoxIsSet(&part->box) == 0) ERR_RETURN(ERR_FAILED);

  std::unique_ptr<CGBufferGeom> surface(new (std::nothrow) CGBufferGeom(part));
  if (surface == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const POINT3_t margin{kMarginCells * cell, kMarginCells * cell, 0.0};
  const double steps[2] = {cell, cell};
  // A cell of 0.5 gives a margin of 1.5 in X and Y and none in Z. Both rasters must get the same
  // box, margin and steps.
  if (surface->Setup(&part->box, &margin, tolerance, steps) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(surface->Fill());

  std::unique_ptr<CGBufferSilhoutte> outline(new (std::nothrow) CGBufferSilhoutte());
  if (outline == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (outline->Setup(&part->box, &margin, tolerance, steps) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(outline->CopyFrom(surface.get()));
  // A borrowed pointer: surface is declared before outline, so it is destroyed after it.
  outline->sourceRaster = surface.get();

  // The whole raster is the one region.
  BOX_t whole = surface->box;
  TRACELISTNODE_t* rectangle = nullptr;
  ERR_PASS(TraceListNodeCreateBoxOutline(&whole, &rectangle));
  TraceListPtr rectangleHolder(rectangle);
  TRACENEST_t* made = nullptr;
  if (TraceNestCreate(rectangle->trace, &made) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  NestPtr region(made);
  // Without this, both rectangleHolder and the nest would hold the same loop.
  rectangle->trace = nullptr;  // the nest node owns the loop now
  rectangleHolder.reset();
  ERR_PASS(outline->MarkNestRegions(region.get()));

  // Fails on an inverted Z range and on NaN, since either makes the comparison false.
  if (!(surface->box.maxZ >= surface->box.minZ)) ERR_RETURN(ERR_FAILED);
  // Halfway between the extremes: values 0 and 10 would give level 5.
  const double level = 0.5 * (outline->LowValue() + outline->HighValue());
  TraceListPtr contours;
  ERR_PASS(outline->TraceContours(level, nullptr, OwnedOut(contours)));
  if (contours == nullptr) ERR_RETURN(ERR_FAILED);
  if (outline->TraceRegions(region.get(), level, contours.get()) != 0) ERR_RETURN(ERR_FAILED);
  TraceListSetZ(part->box.maxZ, contours.get());
  *result = contours.release();
  return 0;
}
