/*
 * Reads and writes a container's record as a mesh count, a header and the mesh records. The
 * version is first turned into a MeshLayout, which then selects both the width of the header text
 * and the mesh reader or writer. Reading runs from ReadRecord through ReadBody to ReadMeshes;
 * writing puts out the count, then calls WriteHeader and WriteMeshes. The record does not state
 * its own layout, so both sides must agree on it beforehand. A container being read stays in a
 * GeomPtr until it is complete, so a failure frees it and leaves *out alone.
 */
#include "geomarchive.h"

#include <memory>

#include "archive.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "mesharchive.h"
#include "uid.h"
#include "ustr.h"

namespace {

// The mesh record layouts a geometry record can hold.
enum class MeshLayout { None, TopoDouble, TopoFloat, FaceSetWideFloat, FaceSetWideDouble, FaceSetNarrowFloat };

// Every version below 4 is taken as single precision; there is no refusal here, unlike in
// WriteLayout.
MeshLayout ReadLayout(double version) {
  return version >= GEOM_ARCHIVE_VERSION_DOUBLE ? MeshLayout::FaceSetWideDouble : MeshLayout::FaceSetWideFloat;
}

MeshLayout ReadNarrowLayout(double version) {
  if (version <= GEOM_ARCHIVE_VERSION_TOPO) return MeshLayout::TopoDouble;
  // The match is exact, so the version must arrive as the same double; 2.54 rounded through a
  // float would miss it. A version such as 2.52 passes both tests and is read as narrow face sets.
  if (version == GEOM_ARCHIVE_VERSION_TOPO_FLOAT) return MeshLayout::TopoFloat;
  return MeshLayout::FaceSetNarrowFloat;
}

// The tests run from the newest version down. Below 3 only the two exact versions can be written:
// 2.52 or 2.0 gives None, although ReadNarrowLayout accepts them.
MeshLayout WriteLayout(double version) {
  if (version >= GEOM_ARCHIVE_VERSION_DOUBLE) return MeshLayout::FaceSetWideDouble;
  if (version >= GEOM_ARCHIVE_VERSION_WIDE) return MeshLayout::FaceSetWideFloat;
  if (version == GEOM_ARCHIVE_VERSION_TOPO_FLOAT) return MeshLayout::TopoFloat;
  if (version == GEOM_ARCHIVE_VERSION_TOPO) return MeshLayout::TopoDouble;
  return MeshLayout::None;
}

// The topological layouts came with 8-bit names in the header.
ArchiveText HeaderText(MeshLayout layout) {
  // None would count as wide, but GeomArchiveWrite never gets as far as a header with it: it
  // refuses the layout when there are meshes and stops after the count when there are none.
  const bool narrow =
      layout == MeshLayout::TopoDouble || layout == MeshLayout::TopoFloat || layout == MeshLayout::FaceSetNarrowFloat;
  return narrow ? ArchiveText::Narrow : ArchiveText::Wide;
}

int32_t ReadMesh(MeshLayout layout, FILE* stream, MESH_t** mesh) {
  switch (layout) {
    case MeshLayout::TopoDouble: ERR_PASS(MeshArchiveReadTopo(stream, mesh)); break;
    case MeshLayout::TopoFloat: ERR_PASS(MeshArchiveReadTopoFloat(stream, mesh)); break;
    case MeshLayout::FaceSetWideFloat: ERR_PASS(MeshArchiveReadFaceSet(stream, mesh)); break;
    case MeshLayout::FaceSetWideDouble: ERR_PASS(MeshArchiveReadFaceSetDouble(stream, mesh)); break;
    case MeshLayout::FaceSetNarrowFloat: ERR_PASS(MeshArchiveReadFaceSetNarrow(stream, mesh)); break;
    case MeshLayout::None: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

int32_t WriteMesh(MeshLayout layout, FILE* stream, const MESH_t* mesh) {
  switch (layout) {
    case MeshLayout::TopoDouble: ERR_PASS(MeshArchiveWriteTopo(stream, mesh)); break;
    case MeshLayout::TopoFloat: ERR_PASS(MeshArchiveWriteTopoFloat(stream, mesh)); break;
    case MeshLayout::FaceSetWideFloat: ERR_PASS(MeshArchiveWriteFaceSet(stream, mesh)); break;
    case MeshLayout::FaceSetWideDouble: ERR_PASS(MeshArchiveWriteFaceSetDouble(stream, mesh)); break;
    // Narrow face sets are a layout for reading only; WriteLayout never selects them.
    case MeshLayout::FaceSetNarrowFloat:
    case MeshLayout::None: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

// Reads count mesh records into the container; a face set without
// triangles gives no mesh.
int32_t ReadMeshes(MeshLayout layout, FILE* stream, int32_t count, GEOM_t* geom) {
  for (int32_t i = 0; i < count; ++i) {
    MESH_t* read = nullptr;
    ERR_PASS(ReadMesh(layout, stream, &read));
    // The record has still been consumed, so the loop goes on. A count of 5 with one empty face
    // set gives a container of 4 meshes.
    if (read == nullptr) continue;
    // Until GeomAddMesh succeeds the mesh belongs to this pointer, which frees it if the append
    // fails.
    MeshPtr mesh(read);
    ERR_PASS(GeomAddMesh(mesh.get(), geom));
    mesh.release();  // the container owns it now
  }
  return 0;
}

// The record after its count: header, then the meshes.
int32_t ReadBody(MeshLayout layout, FILE* stream, int32_t count, GEOM_t** out) {
  // The extra unit leaves room for a terminator after a name that fills the whole archive field.
  char16_t name[MESH_ARCHIVE_NAME_LENGTH + 1];
  int32_t preset = 0, kind = 0;
  ERR_PASS(MeshArchiveReadName(stream, HeaderText(layout), ERR_BINARY_READ, name));
  ERR_PASS(ArchiveReadInt32(&preset, stream));
  ERR_PASS(ArchiveReadInt32(&kind, stream));
  GEOM_t* created = nullptr;
  // The container is made only after the header has been read in full, so a short read there
  // leaves nothing to free.
  ERR_PASS(GeomCreate(preset, kind, &created));
  GeomPtr geom(created);
  UStrCopyField(geom->name, GEOM_NAME_LENGTH, name);
  ERR_PASS(ReadMeshes(layout, stream, count, geom.get()));
  // The name was written directly into the record, not through an adder, so a stamp is drawn once
  // more when the contents are complete.
  geom->stamp = static_cast<uint32_t>(UidGetNext());
  *out = geom.release();
  return 0;
}

int32_t ReadRecord(MeshLayout layout, bool headerAlways, FILE* stream, GEOM_t** out) {
  if (!ArchiveStreamUsable(stream) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, stream));
  // The count drives the read loop; a negative one would otherwise run it zero times and pass for
  // an empty record.
  if (count < 0) ERR_RETURN(ERR_BINARY_READ);
  // Success without a container: *out keeps its old value, so callers should set it to null
  // beforehand to tell the cases apart. Reading on would consume bytes that follow the record,
  // since GeomArchiveWrite stops after a count of 0.
  if (count == 0 && !headerAlways) return 0;
  ERR_PASS(ReadBody(layout, stream, count, out));
  return 0;
}

// Name, preset and kind must stay in the order in which ReadBody reads them.
int32_t WriteHeader(ArchiveText text, FILE* stream, const GEOM_t* geom) {
  ERR_PASS(MeshArchiveWriteName(stream, text, geom->name));
  ERR_PASS(ArchiveWriteInt32(geom->tolerancePreset, stream));
  ERR_PASS(ArchiveWriteInt32(geom->sourceKind, stream));
  return 0;
}

int32_t WriteMeshes(MeshLayout layout, FILE* stream, const GEOM_t* geom) {
  const RINGNODE_t* first = geom->meshes == nullptr ? nullptr : geom->meshes->first;
  if (first == nullptr) return 0;
  const RINGNODE_t* node = first;
  // The ring is circular, so the walk ends on coming back to the first node, not at null. It
  // writes one record per node, which has to match the count written beforehand.
  do {
    ERR_PASS(WriteMesh(layout, stream, *static_cast<MESH_t* const*>(node->data)));
    node = BsListNext(node);
  } while (node != first);
  return 0;
}

}  // namespace

int32_t GeomArchiveRead(double version, FILE* stream, GEOM_t** out) {
  ERR_PASS(ReadRecord(ReadLayout(version), false, stream, out));
  return 0;
}

int32_t GeomArchiveReadNarrow(double version, FILE* stream, GEOM_t** out) {
  ERR_PASS(ReadRecord(ReadNarrowLayout(version), false, stream, out));
  return 0;
}

int32_t GeomArchiveReadTopo(FILE* stream, GEOM_t** out) {
  // The header is read even for a count of 0, because GeomArchiveWriteTopo writes one for a
  // container without meshes.
  ERR_PASS(ReadRecord(MeshLayout::TopoDouble, true, stream, out));
  return 0;
}

int32_t GeomArchiveWrite(double version, FILE* stream, const GEOM_t* geom) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A null container counts as 0 meshes, so the function returns before geom is dereferenced.
  const int32_t count = GeomMeshCount(geom);
  const MeshLayout layout = WriteLayout(version);
  // A count must never announce meshes that no layout of the version writes.
  if (count > 0 && layout == MeshLayout::None) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(count, stream));
  if (count == 0) return 0;
  ERR_PASS(WriteHeader(HeaderText(layout), stream, geom));
  ERR_PASS(WriteMeshes(layout, stream, geom));
  return 0;
}

int32_t GeomArchiveWriteTopo(FILE* stream, const GEOM_t* geom) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(GeomMeshCount(geom), stream));
  if (geom == nullptr) return 0;
  ERR_PASS(WriteHeader(ArchiveText::Narrow, stream, geom));
  ERR_PASS(WriteMeshes(MeshLayout::TopoDouble, stream, geom));
  return 0;
}

int32_t GeomArchiveWriteHeader(FILE* stream, const GEOM_t* geom) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The count may be above 0 although no mesh record follows here. ReadBody expects that many
  // records straight after the header, so a record meant for GeomArchiveRead needs them appended
  // by the caller.
  ERR_PASS(ArchiveWriteInt32(GeomMeshCount(geom), stream));
  if (geom == nullptr) return 0;
  ERR_PASS(WriteHeader(ArchiveText::Wide, stream, geom));
  return 0;
}
