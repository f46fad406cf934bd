#include "shell.h"

#include "error.h"
#include "mesh.h"

int32_t ShellMeshBox(const SHELL_t* shell, BOX_t* box) {
  if (shell == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  bool meshed = false;
  RingForEachPtr<const SHELLFACE_t>(shell->faces, [&](const SHELLFACE_t* face) {
    if (face == nullptr || face->mesh == nullptr) return;
    BoxUnion(box, &face->mesh->box, box);
    meshed = true;
  });
  if (!meshed) ERR_RETURN(ERR_FAILED);
  return 0;
}

int32_t ShellMeshBoxInFrame(const FRAME_t* frame, const SHELL_t* shell, BOX_t* box) {
  if (shell == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t result;
  BoxInitEmpty(&result);
  bool meshed = false;
  int32_t failed = 0;
  RingForEachPtr<const SHELLFACE_t>(shell->faces, [&](const SHELLFACE_t* face) {
    if (failed < 0 || face == nullptr || face->mesh == nullptr) return;
    BOX_t meshBox = face->mesh->box;
    if (frame != nullptr) failed = MeshGetBoxInFrame(frame, face->mesh, &meshBox);
    if (failed < 0) return;
    BoxUnion(&result, &meshBox, &result);
    meshed = true;
  });
  if (failed < 0) ERR_RETURN(failed);
  if (!meshed) ERR_RETURN(ERR_FAILED);
  *box = result;
  return 0;
}
