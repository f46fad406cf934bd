// Hands the Voronoi offsets to the kernel as a program starts. This file is
// linked into every program that links the Voronoi interface, not archived
// with it: an archive member that nothing refers to would be left out, and
// its start-up code with it.
#include "vroniinterface.h"

namespace {

[[maybe_unused]] const bool registered = (VroniRegisterOffsets(), true);

}  // namespace
