// Queries over an assembled shell; here the boxes of its face meshes.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "topoedit.h"

// The union of the stored boxes of the face meshes, from an empty box. 0; -2
// null shell or box; -1 when no face has a mesh (the box left empty).
[[nodiscard]] int32_t ShellMeshBox(const SHELL_t* shell, BOX_t* box);
// The same with each face mesh's box taken in the frame (MeshGetBoxInFrame),
// or the stored boxes without a frame. 0; -2 null shell or box; -1 when no
// face has a mesh; errors of MeshGetBoxInFrame. The box is set only on success.
[[nodiscard]] int32_t ShellMeshBoxInFrame(const FRAME_t* frame, const SHELL_t* shell, BOX_t* box);
