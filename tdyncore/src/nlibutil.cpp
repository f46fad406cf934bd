/*
 * Supports the kernel's use of NLib curves and surfaces: it merges block stacks, writes and reads
 * a binary form, copies and wraps records, builds curves and patches from traces and corners, and
 * transforms them. The highest indices n and m describe arrays with one item more than their
 * value. New storage comes from an NLib stack and is held by a guard until the last step that can
 * fail, so an error hands it back and the caller's output stays null. The curve and surface
 * readers take the parts in the order the writers put them down and then check that they fit
 * together. Transforms change the record in place, through an NLib matrix call or point by point.
 */
#include "nlibutil.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "tolerance.h"
#include "topoedit.h"
#include "vec3.h"

namespace {

// Needs a non-null block and a list that ends in null. It visits every block, so the cost grows
// with the length of the list.
NBLOCK* LastBlock(NBLOCK* block) {
  while (block->next != nullptr) block = block->next;
  return block;
}

// Functions that accept a null stack pass it through here before the first allocation, because the
// helpers they call may reject null.
NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }

}  // namespace

// Moves whole lists by relinking them: no block is copied or released, and addresses held by
// callers stay valid. The destination's own blocks stay in front and the source ends up with empty
// lists.
int32_t NLIBStackMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Merging a stack into itself would link the tail of each list back to its own head and then
  // clear the head, leaving an unreachable ring.
  if (source == destination) return 0;
  // Held until the function returns, because between relabelling the blocks and clearing the
  // source head the two stacks disagree about who holds the list.
  const auto lock = NStackLock();
  for (int32_t i = 0; i < NSTACK_LISTS; ++i) {
    auto* moved = static_cast<NBLOCK*>(source->heads[i]);
    if (moved == nullptr) continue;
    // Each block names the stack that holds it, so single releases find it.
    for (NBLOCK* block = moved; block != nullptr; block = block->next) block->holder = destination;
    if (destination->heads[i] == nullptr) {
      destination->heads[i] = moved;
    } else {
      // The tail is looked up before linking. Both directions are then set, next on the old tail
      // and prev on the moved head, so the joined list can be followed either way.
      NBLOCK* last = LastBlock(static_cast<NBLOCK*>(destination->heads[i]));
      last->next = moved;
      moved->prev = last;
    }
    // Without this both stacks would lead to the same blocks.
    source->heads[i] = nullptr;
  }
  return 0;
}

// Follows every list to its end under the lock and changes nothing. The result is 0 for any stack
// that is not null, empty ones included.
int32_t NLIBStackWalk(const NLIBSTACK_t* stack) {
  if (stack == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto lock = NStackLock();
  for (void* head : stack->heads) {
    if (head != nullptr) LastBlock(static_cast<NBLOCK*>(head));
  }
  return 0;
}

// ---- Binary form ----

namespace {

// Four doubles of 8 bytes each: x, y, z and the weight.
constexpr int64_t kPointBytes = 32;
constexpr int64_t kKnotBytes = 8;

// Writes the bit pattern of each double, low byte first, whatever the byte order of the machine.
// For 1.0, with bits 3FF0000000000000 in hex, that is six zero bytes, then F0, then 3F. The weight
// is left to WritePoint.
int32_t WriteTriple(const NHPOINT& point, FILE* archive) {
  uint8_t bytes[24];
  const double values[3] = {point.x, point.y, point.z};
  for (int32_t k = 0; k < 3; ++k) {
    const auto raw = std::bit_cast<uint64_t>(values[k]);
    for (int32_t b = 0; b < 8; ++b) bytes[8 * k + b] = static_cast<uint8_t>(raw >> (8 * b));
  }
  ERR_PASS(ArchiveWriteBytes(bytes, sizeof(bytes), archive));
  return 0;
}

// Mirrors WriteTriple by putting byte b back at bit 8 * b. The point is touched only after all 24
// bytes have arrived, and its weight is not set here.
int32_t ReadTriple(NHPOINT* point, FILE* archive) {
  uint8_t bytes[24];
  ERR_PASS(ArchiveReadBytes(bytes, sizeof(bytes), archive));
  double values[3];
  for (int32_t k = 0; k < 3; ++k) {
    uint64_t raw = 0;
    // The cast to 64 bits must come before the shift; a byte promoted to int could not be shifted
    // by 32 or more.
    for (int32_t b = 0; b < 8; ++b) raw |= static_cast<uint64_t>(bytes[8 * k + b]) << (8 * b);
    values[k] = std::bit_cast<double>(raw);
  }
  point->x = values[0];
  point->y = values[1];
  point->z = values[2];
  return 0;
}

// The coordinates go out as they are stored, with no division by the weight, so a round trip does
// not round them.
int32_t WritePoint(const NHPOINT& point, FILE* archive) {
  ERR_PASS(WriteTriple(point, archive));
  ERR_PASS(ArchiveWriteDouble(point.w, archive));
  return 0;
}

int32_t ReadPoint(NHPOINT* point, FILE* archive) {
  ERR_PASS(ReadTriple(point, archive));
  ERR_PASS(ArchiveReadDouble(&point->w, archive));
  return 0;
}

// Two bytes, low byte first: degree 3 becomes 03 00. The temporary array lives until the end of
// the full expression, so its pointer is valid during the call.
int32_t WriteDegree(int16_t degree, FILE* archive) {
  ERR_PASS(ArchiveWriteBytes(std::array<uint8_t, 2>{static_cast<uint8_t>(degree & 0xFF),
                                                    static_cast<uint8_t>((static_cast<uint16_t>(degree) >> 8) & 0xFF)}
                                 .data(),
                             2, archive));
  return 0;
}

// A stored degree is unsigned 16-bit; one the records cannot hold is corrupt.
int32_t ReadDegree(int16_t* degree, FILE* archive) {
  uint8_t bytes[2];
  ERR_PASS(ArchiveReadBytes(bytes, sizeof(bytes), archive));
  // Both bytes are promoted to int before the shift, so the high byte is kept. Values from 32768
  // up do not fit the signed field and are refused below.
  const uint16_t value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  if (value > INT16_MAX) ERR_RETURN(ERR_BINARY_READ);
  *degree = static_cast<int16_t>(value);
  return 0;
}

// A count read from the archive: -18 unless it is a highest index (0 or more)
// whose items the rest of the archive can hold.
int32_t ReadHighestIndex(FILE* archive, int64_t itemBytes, int32_t* highest) {
  // The output is written only after every check, so a caller never sees a refused count.
  int32_t value = 0;
  ERR_PASS(ArchiveReadInt32(&value, archive));
  if (value < 0) ERR_RETURN(ERR_BINARY_READ);
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(archive, &remaining));
  // The sum is formed in 64 bits because value + 1 would overflow for the largest int32. A value
  // of 3 with 32-byte items needs 128 bytes. When the archive cannot tell its remaining size, only
  // the sign check applies.
  if (remaining != ARCHIVE_BYTES_UNKNOWN && (int64_t{value} + 1) * itemBytes > remaining) {
    ERR_RETURN(ERR_BINARY_READ);
  }
  *highest = value;
  return 0;
}

// Storage from a stack that goes back unless released from the guard.
struct BlockGuard {
  // Runs on every return path, including those hidden in the error macros, and releases whatever
  // is still listed.
  ~BlockGuard() {
    for (const void* block : blocks) U_kilblk(block);
  }
  // Forgets the blocks without releasing them. Call it only after the last step that can fail,
  // when the finished record or the caller takes them over.
  void Keep() { blocks.clear(); }
  std::vector<const void*> blocks;
};

}  // namespace

// Writes the highest index, then the points. With a negative index the points may be null and only
// the index is written.
int32_t NLIBControlPolygonWrite(const NPOLY* polygon, FILE* archive) {
  if (polygon == nullptr || (polygon->n >= 0 && polygon->points == nullptr) || !ArchiveStreamUsable(archive)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArchiveWriteInt32(polygon->n, archive));
  for (int32_t i = 0; i <= polygon->n; ++i) ERR_PASS(WritePoint(polygon->points[i], archive));
  return 0;
}

// Same layout rule as the control polygon: highest index m first, then m + 1 doubles.
int32_t NLIBKnotVectorWrite(const NKNOTS* knots, FILE* archive) {
  if (knots == nullptr || (knots->m >= 0 && knots->knots == nullptr) || !ArchiveStreamUsable(archive)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArchiveWriteInt32(knots->m, archive));
  for (int32_t k = 0; k <= knots->m; ++k) ERR_PASS(ArchiveWriteDouble(knots->knots[k], archive));
  return 0;
}

// Both highest indices come first, then the points row by row with the second index running
// fastest. NLIBControlNetRead relies on this order.
int32_t NLIBControlNetWrite(const NNET* net, FILE* archive) {
  if (net == nullptr || (net->n >= 0 && net->m >= 0 && net->rows == nullptr) || !ArchiveStreamUsable(archive)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArchiveWriteInt32(net->n, archive));
  ERR_PASS(ArchiveWriteInt32(net->m, archive));
  for (int32_t i = 0; i <= net->n; ++i) {
    for (int32_t j = 0; j <= net->m; ++j) ERR_PASS(WritePoint(net->rows[i][j], archive));
  }
  return 0;
}

// Order in the archive: polygon, degree, knots. Both arrays are checked before the first byte, so
// a curve lacking one of them leaves the archive unchanged; a write error midway leaves the bytes
// already written.
int32_t NLIBNativeCurveWrite(const NCURVE* curve, FILE* archive) {
  if (curve == nullptr || curve->polygon.points == nullptr || curve->knots.knots == nullptr ||
      !ArchiveStreamUsable(archive)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(NLIBControlPolygonWrite(&curve->polygon, archive));
  ERR_PASS(WriteDegree(curve->degree, archive));
  ERR_PASS(NLIBKnotVectorWrite(&curve->knots, archive));
  return 0;
}

// Order in the archive: net, degree in u, degree in v, knots in u, knots in v.
// NLIBNativeSurfaceRead must be changed together with it.
int32_t NLIBNativeSurfaceWrite(const NSURF* surface, FILE* archive) {
  if (surface == nullptr || surface->net.rows == nullptr || surface->knotsU.knots == nullptr ||
      surface->knotsV.knots == nullptr || !ArchiveStreamUsable(archive)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(NLIBControlNetWrite(&surface->net, archive));
  ERR_PASS(WriteDegree(surface->degreeU, archive));
  ERR_PASS(WriteDegree(surface->degreeV, archive));
  ERR_PASS(NLIBKnotVectorWrite(&surface->knotsU, archive));
  ERR_PASS(NLIBKnotVectorWrite(&surface->knotsV, archive));
  return 0;
}

int32_t NLIBControlPolygonRead(FILE* archive, NLIBSTACK_t* stack, int32_t* n, NHPOINT** points) {
  // Outputs are cleared before the arguments are checked, so even a rejected call leaves those
  // that exist at zero and null.
  if (n != nullptr) *n = 0;
  if (points != nullptr) *points = nullptr;
  if (!ArchiveStreamUsable(archive) || stack == nullptr || n == nullptr || points == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  int32_t highest = 0;
  // The count is checked against the bytes left before anything is allocated, so a corrupt count
  // cannot ask for a huge array when the archive's size is known.
  ERR_PASS(ReadHighestIndex(archive, kPointBytes, &highest));
  NHPOINT* read = S_getc1d(highest, stack);
  if (read == nullptr) ERR_RETURN(ERR_BINARY_READ);
  // From here a failed read of any point releases the array; Keep below passes it to the caller.
  BlockGuard guard{{read}};
  for (int32_t i = 0; i <= highest; ++i) ERR_PASS(ReadPoint(&read[i], archive));
  guard.Keep();
  *n = highest;
  *points = read;
  return 0;
}

// Reads the values as they are and does not check that they ascend. Whether their number suits a
// degree is checked by the curve and surface readers, which know the other counts.
int32_t NLIBKnotVectorRead(FILE* archive, NLIBSTACK_t* stack, int32_t* m, double** knots) {
  if (m != nullptr) *m = 0;
  if (knots != nullptr) *knots = nullptr;
  if (!ArchiveStreamUsable(archive) || stack == nullptr || m == nullptr || knots == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  int32_t highest = 0;
  ERR_PASS(ReadHighestIndex(archive, kKnotBytes, &highest));
  double* read = S_getr1d(highest, stack);
  if (read == nullptr) ERR_RETURN(ERR_BINARY_READ);
  BlockGuard guard{{read}};
  for (int32_t k = 0; k <= highest; ++k) ERR_PASS(ArchiveReadDouble(&read[k], archive));
  guard.Keep();
  *m = highest;
  *knots = read;
  return 0;
}

// Unlike the polygon and knot readers, this one accepts a null stack and then uses the default
// one.
int32_t NLIBControlNetRead(FILE* archive, NLIBSTACK_t* stack, int32_t* n, int32_t* m, NHPOINT*** net) {
  if (n != nullptr) *n = 0;
  if (m != nullptr) *m = 0;
  if (net != nullptr) *net = nullptr;
  if (!ArchiveStreamUsable(archive) || n == nullptr || m == nullptr || net == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t rows = 0, columns = 0;
  // Item size 0 leaves just the sign check for the rows, since their byte size is unknown until
  // the column count has been read.
  ERR_PASS(ReadHighestIndex(archive, 0, &rows));
  ERR_PASS(ReadHighestIndex(archive, kPointBytes, &columns));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(archive, &remaining));
  // Each index can pass alone while the product does not fit: 999 and 999 mean 1000 * 1000 points,
  // or 32,000,000 bytes.
  if (remaining != ARCHIVE_BYTES_UNKNOWN && (int64_t{rows} + 1) * (int64_t{columns} + 1) * kPointBytes > remaining) {
    ERR_RETURN(ERR_BINARY_READ);
  }
  NHPOINT** read = S_getc2d(rows, columns, StackOrDefault(stack));
  if (read == nullptr) ERR_RETURN(ERR_BINARY_READ);
  BlockGuard guard{{read}};
  for (int32_t i = 0; i <= rows; ++i) {
    for (int32_t j = 0; j <= columns; ++j) ERR_PASS(ReadPoint(&read[i][j], archive));
  }
  guard.Keep();
  *n = rows;
  *m = columns;
  *net = read;
  return 0;
}

// Reads the parts into separate blocks and joins them into a curve at the end. On failure the
// archive stays where reading stopped, so the caller cannot simply retry from there.
int32_t NLIBNativeCurveRead(FILE* archive, NCURVE** curve, NLIBSTACK_t* stack) {
  if (curve != nullptr) *curve = nullptr;
  if (!ArchiveStreamUsable(archive) || curve == nullptr || stack == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BlockGuard guard;
  int32_t n = 0, m = 0;
  NHPOINT* points = nullptr;
  double* knots = nullptr;
  int16_t degree = 0;
  ERR_PASS(NLIBControlPolygonRead(archive, stack, &n, &points));
  // Each block is listed as soon as it exists, because the next read may already return.
  guard.blocks.push_back(points);
  ERR_PASS(ReadDegree(&degree, archive));
  ERR_PASS(NLIBKnotVectorRead(archive, stack, &m, &knots));
  guard.blocks.push_back(knots);
  // Knots that do not fit the points would be read past their end later.
  if (static_cast<int64_t>(m) != int64_t{n} + degree + 1) ERR_RETURN(ERR_BINARY_READ);
  NCURVE* read = S_getcur(n, degree, m, stack);
  if (read == nullptr) ERR_RETURN(ERR_BINARY_READ);
  // Hooks the point and knot arrays into the record without copying them in this function, so from
  // here they belong to the curve and the guard must let go.
  U_curspu(read, points, knots);
  guard.Keep();
  *curve = read;
  return 0;
}

// There is no stack argument: every block comes from the default stack.
int32_t NLIBNativeSurfaceRead(FILE* archive, NSURF** surface) {
  if (surface != nullptr) *surface = nullptr;
  if (!ArchiveStreamUsable(archive) || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t* stack = NLIBStackDefault();
  BlockGuard guard;
  int32_t n = 0, m = 0, mu = 0, mv = 0;
  NHPOINT** net = nullptr;
  double* knotsU = nullptr;
  double* knotsV = nullptr;
  int16_t p = 0, q = 0;
  ERR_PASS(NLIBControlNetRead(archive, stack, &n, &m, &net));
  guard.blocks.push_back(net);
  ERR_PASS(ReadDegree(&p, archive));
  ERR_PASS(ReadDegree(&q, archive));
  ERR_PASS(NLIBKnotVectorRead(archive, stack, &mu, &knotsU));
  guard.blocks.push_back(knotsU);
  ERR_PASS(NLIBKnotVectorRead(archive, stack, &mv, &knotsV));
  guard.blocks.push_back(knotsV);
  // Each direction is checked on its own. A net of 3 by 2 points with degrees 2 and 1 has n = 2
  // and m = 1, so mu must be 5 and mv must be 3.
  if (static_cast<int64_t>(mu) != int64_t{n} + p + 1 || static_cast<int64_t>(mv) != int64_t{m} + q + 1) {
    ERR_RETURN(ERR_BINARY_READ);
  }
  NSURF* read = S_getsur(n, m, p, q, mu, mv, stack);
  if (read == nullptr) ERR_RETURN(ERR_BINARY_READ);
  U_surspu(read, net, knotsU, knotsV);
  guard.Keep();
  *surface = read;
  return 0;
}

// ---- Copies and wrappers ----

int32_t NLIBControlPolygonCopy(const NHPOINT* points, int32_t n, NLIBSTACK_t* stack, NHPOINT** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (points == nullptr || stack == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Here n is the highest index, so the copy below covers n + 1 points.
  NHPOINT* made = S_getc1d(n, stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::copy(points, points + n + 1, made);
  *copy = made;
  return 0;
}

int32_t NLIBControlNetCopy(NHPOINT* const* rows, int32_t n, int32_t m, NLIBSTACK_t* stack, NHPOINT*** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (rows == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NHPOINT** made = S_getc2d(n, m, StackOrDefault(stack));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Copied row by row, because the source is reached through row pointers and its rows need not be
  // adjacent in memory.
  for (int32_t i = 0; i <= n; ++i) std::copy(rows[i], rows[i] + m + 1, made[i]);
  *copy = made;
  return 0;
}

int32_t NLIBKnotVectorCopy(const double* knots, int32_t m, NLIBSTACK_t* stack, double** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (knots == nullptr || stack == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double* made = S_getr1d(m, stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::copy(knots, knots + m + 1, made);
  *copy = made;
  return 0;
}

// A deep copy: points and knots get blocks of their own, so changing or releasing one curve leaves
// the other alone. A null stack means the default stack, not the stack of the source.
int32_t NLIBNativeCurveCopy(const NCURVE* curve, NCURVE** copy, NLIBSTACK_t* stack) {
  if (copy != nullptr) *copy = nullptr;
  if (curve == nullptr || copy == nullptr || curve->polygon.points == nullptr || curve->knots.knots == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  stack = StackOrDefault(stack);
  BlockGuard guard;
  NHPOINT* points = nullptr;
  double* knots = nullptr;
  ERR_PASS(NLIBControlPolygonCopy(curve->polygon.points, curve->polygon.n, stack, &points));
  guard.blocks.push_back(points);
  ERR_PASS(NLIBKnotVectorCopy(curve->knots.knots, curve->knots.m, stack, &knots));
  guard.blocks.push_back(knots);
  NCURVE* made = S_getcur(curve->polygon.n, curve->degree, curve->knots.m, stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  U_curspu(made, points, knots);
  // The dimension is not among the arguments of the calls above, so it is carried over separately.
  made->dimension = curve->dimension;
  guard.Keep();
  *copy = made;
  return 0;
}

// Works like the curve copy with three blocks, the net and two knot arrays, each guarded before
// the next is requested.
int32_t NLIBNativeSurfaceCopy(const NSURF* surface, NSURF** copy, NLIBSTACK_t* stack) {
  if (copy != nullptr) *copy = nullptr;
  if (surface == nullptr || copy == nullptr || surface->net.rows == nullptr || surface->knotsU.knots == nullptr ||
      surface->knotsV.knots == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  stack = StackOrDefault(stack);
  BlockGuard guard;
  NHPOINT** net = nullptr;
  double* knotsU = nullptr;
  double* knotsV = nullptr;
  ERR_PASS(NLIBControlNetCopy(surface->net.rows, surface->net.n, surface->net.m, stack, &net));
  guard.blocks.push_back(net);
  ERR_PASS(NLIBKnotVectorCopy(surface->knotsU.knots, surface->knotsU.m, stack, &knotsU));
  guard.blocks.push_back(knotsU);
  ERR_PASS(NLIBKnotVectorCopy(surface->knotsV.knots, surface->knotsV.m, stack, &knotsV));
  guard.blocks.push_back(knotsV);
  NSURF* made = S_getsur(surface->net.n, surface->net.m, surface->degreeU, surface->degreeV, surface->knotsU.m,
                         surface->knotsV.m, stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  U_surspu(made, net, knotsU, knotsV);
  guard.Keep();
  *copy = made;
  return 0;
}

// Wraps without copying: the new record points at the caller's NLib curve, which must therefore
// outlive it or be given up to it. All other fields are zero.
int32_t NLIBCurveFromNative(NCURVE* nlibCurve, NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (nlibCurve == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->curve = nlibCurve;
  *curve = made;
  return 0;
}

// Same sharing as NLIBCurveFromNative: the record refers to the given surface itself.
int32_t NLIBSurfaceFromNative(NSURF* nlibSurface, NURBSSURFACE_t** surface) {
  if (surface != nullptr) *surface = nullptr;
  if (nlibSurface == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<NURBSSURFACE_t*>(AllocZeroed(1, sizeof(NURBSSURFACE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->surface = nlibSurface;
  *surface = made;
  return 0;
}

// ---- Matrices ----

int32_t NLIBMatrixFromMat4(const MATRIX4_t* matrix, NMATRIX nlibMatrix) {
  if (matrix == nullptr || nlibMatrix == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double* m = matrix->m;
  // Elements 12 to 14 become the last column, and 3, 7 and 11 the bottom row. The 3 x 3 part keeps
  // its index order and is not transposed. So a value of 5 in m[12] lands in row 0, column 3.
  const double rows[4][4] = {
      {m[0], m[1], m[2], m[12]}, {m[4], m[5], m[6], m[13]}, {m[8], m[9], m[10], m[14]}, {m[3], m[7], m[11], m[15]}};
  for (int32_t i = 0; i < 4; ++i) std::copy(rows[i], rows[i] + 4, nlibMatrix[i]);
  return 0;
}

// The axes become rows, which is the rotation from world to local for perpendicular unit axes. The
// origin is left out; FrameByMatrices applies it as a second matrix.
int32_t NLIBMatrixFromFrameAxes(const FRAME_t* frame, NMATRIX nlibMatrix) {
  if (frame == nullptr || nlibMatrix == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t axes[3] = {frame->xAxis, frame->yAxis, frame->zAxis};
  for (int32_t i = 0; i < 3; ++i) {
    nlibMatrix[i][0] = axes[i].x;
    nlibMatrix[i][1] = axes[i].y;
    nlibMatrix[i][2] = axes[i].z;
    nlibMatrix[i][3] = 0.0;
  }
  nlibMatrix[3][0] = nlibMatrix[3][1] = nlibMatrix[3][2] = 0.0;
  nlibMatrix[3][3] = 1.0;
  return 0;
}

// ---- Builders ----

namespace {

// Positions in the order the trace yields its vertices; an empty result is possible, and callers
// have to deal with it.
std::vector<POINT3_t> VertexPositions(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&points](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

// Knots of a single linear span over 0 to 1: highest point index 1 plus degree 1 plus 1 gives
// highest knot index 3, hence four values.
constexpr double kUnitKnots[4] = {0.0, 0.0, 1.0, 1.0};

// A bilinear patch on P[0][0], P[0][1], P[1][0], P[1][1].
int32_t Bilinear(const POINT3_t& p00, const POINT3_t& p01, const POINT3_t& p10, const POINT3_t& p11, NSURF** surface,
                 NLIBSTACK_t* stack) {
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *surface = nullptr;
  stack = StackOrDefault(stack);
  BlockGuard guard;
  NHPOINT** net = S_getc2d(1, 1, stack);
  double* knotsU = S_getr1d(3, stack);
  double* knotsV = S_getr1d(3, stack);
  NSURF* made = S_getsus(stack);
  // All four requests are made first and then tested together, so when one fails the others are
  // given back through the guard.
  guard.blocks = {net, knotsU, knotsV, made};
  if (net == nullptr || knotsU == nullptr || knotsV == nullptr || made == nullptr) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // Weight 1 makes the stored coordinates equal to the position.
  auto point = [](const POINT3_t& p) { return NHPOINT{p.x, p.y, p.z, 1.0}; };
  net[0][0] = point(p00);
  net[0][1] = point(p01);
  net[1][0] = point(p10);
  net[1][1] = point(p11);
  std::copy(kUnitKnots, kUnitKnots + 4, knotsU);
  std::copy(kUnitKnots, kUnitKnots + 4, knotsV);
  U_inisur(made);
  if (U_maksu2(made, net, 1, 1, 1, 1, knotsU, knotsV, 3, 3, stack) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  guard.Keep();
  *surface = made;
  return 0;
}

}  // namespace

// Builds a degree 1 curve through the vertices, parametrised by vertex index and not by length:
// vertex i lies at i / n, however long the segments are.
int32_t NLIBCurveFromTrace(const TRACE_t* trace, NLIBSTACK_t* stack, NCURVE** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (trace == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<POINT3_t> points = VertexPositions(trace);
  // Two vertices are the least that make a segment; with one, n would be 0 and the knot formula
  // would divide by zero.
  if (points.size() < 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  stack = StackOrDefault(stack);
  const auto n = static_cast<int32_t>(points.size()) - 1;
  BlockGuard guard;
  NHPOINT* polygon = S_getc1d(n, stack);
  double* knots = S_getr1d(n + 2, stack);
  NCURVE* made = S_getcur(n, 1, n + 2, stack);
  guard.blocks = {polygon, knots, made};
  if (polygon == nullptr || knots == nullptr || made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i <= n; ++i) polygon[i] = NHPOINT{points[i].x, points[i].y, points[i].z, 1.0};
  knots[0] = 0.0;
  // Together with the extra end values this repeats the first and last knot. Four vertices give n
  // = 3 and the knots 0, 0, 1/3, 2/3, 1, 1, with highest index n + 2 = 5.
  for (int32_t i = 0; i <= n; ++i) knots[i + 1] = static_cast<double>(i) / n;
  knots[n + 2] = 1.0;
  U_curspu(made, polygon, knots);
  guard.Keep();
  *curve = made;
  return 0;
}

// Leaves the construction to N_igs106, after reversing the order of the points when backwards is
// not 0. A null trace or output gives ERR_NULL_OBJECT here, not the ERR_BAD_ARGUMENT used by most
// of the neighbouring functions.
int32_t NLIBCurveFromPoints(int32_t backwards, const TRACE_t* trace, NCURVE** curve, NLIBSTACK_t* stack) {
  if (curve != nullptr) *curve = nullptr;
  if (trace == nullptr || curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<POINT3_t> positions = VertexPositions(trace);
  if (backwards != 0) std::reverse(positions.begin(), positions.end());
  stack = StackOrDefault(stack);
  const auto highest = static_cast<int32_t>(positions.size()) - 1;
  // An empty trace has highest index -1, so no array is requested and N_igs106 gets a null pointer
  // with that index.
  NPOINT* points = highest >= 0 ? S_getp1d(highest, stack) : nullptr;
  // The curve copies the points; the array is not needed after the call.
  BlockGuard pointsGuard{{points}};
  if (highest >= 0 && points == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i <= highest; ++i) points[i] = NPOINT{positions[i].x, positions[i].y, positions[i].z};
  NCURVE* made = S_getcus(stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  U_inicur(made);
  if (N_igs106(highest, points, 6, made, stack) != 0) {
    // The curve is not listed in a guard, so this path has to release it by hand; the point array
    // goes through its own guard.
    U_kilcur(made, stack);
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *curve = made;
  return 0;
}

int32_t NLIBSurfaceFromBox(const BOX_t* box, NSURF** surface, NLIBSTACK_t* stack) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(Bilinear({box->minX, box->minY, box->minZ}, {box->minX, box->maxY, box->minZ},
                    {box->maxX, box->minY, box->minZ}, {box->maxX, box->maxY, box->maxZ}, surface, stack));
  return 0;
}

int32_t NLIBSurfaceFromQuad(const POINT3_t corners[4], NSURF** surface, NLIBSTACK_t* stack) {
  if (corners == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The corners are given in ring order, while the patch wants them by u and v. So u runs from
  // corner 0 to 1 and v from corner 0 to 3; passing them straight through would cross the patch
  // over itself.
  ERR_PASS(Bilinear(corners[0], corners[3], corners[1], corners[2], surface, stack));
  return 0;
}

// ---- Transforms ----

namespace {

// A 4 x 4 NLib matrix from the stack, released when it goes.
struct ScopedMatrix {
  explicit ScopedMatrix(NLIBSTACK_t* stack) : matrix(M_getrma(4, 4, StackOrDefault(stack))) {
    if (matrix != nullptr) M_inirma(matrix, 4, 4);
  }
  ~ScopedMatrix() { U_kilblk(matrix); }
  // A copy would release the same matrix a second time in its destructor.
  ScopedMatrix(const ScopedMatrix&) = delete;
  ScopedMatrix& operator=(const ScopedMatrix&) = delete;
  NMATRIX matrix;
};

// Shared by curves and surfaces: apply is the NLib call that transforms the record in place. Any
// result of it other than 0 is reported as NLIB_ERR_CALL_FAILED, and the matrix is released on
// every path.
template <class Record, class Apply>
int32_t ApplyMat4(const MATRIX4_t* matrix, Record* record, NLIBSTACK_t* stack, Apply apply) {
  if (matrix == nullptr || record == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ScopedMatrix nlibMatrix(stack);
  if (nlibMatrix.matrix == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(NLIBMatrixFromMat4(matrix, nlibMatrix.matrix));
  if (apply(record, nlibMatrix.matrix) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// Local to world (direction 1) or world to local (0) of a Euclidean position.
POINT3_t MapByFrame(int32_t direction, const FRAME_t& frame, const POINT3_t& p) {
  return direction == 1 ? Vec3FramePointToWorld(frame, p) : Vec3WorldPointToFrame(frame, p);
}

// Maps the position behind a weighted point and weights it again; w stays as it is. Stored x = 4
// with w = 2 is position 2; going to a frame with origin x = 1 and world axes gives 1, stored as
// 2. Mapping the stored 4 directly would give 3, which is position 1.5. Weights within EPS_ZERO of
// zero are not divided by.
void MapPointByFrame(int32_t direction, const FRAME_t& frame, bool divide, NHPOINT& point) {
  const double e = divide && std::fabs(point.w) > EPS_ZERO ? point.w : 1.0;
  const POINT3_t mapped = MapByFrame(direction, frame, POINT3_t{point.x / e, point.y / e, point.z / e});
  point.x = mapped.x * e;
  point.y = mapped.y * e;
  point.z = mapped.z * e;
}

// Rotation (axes as columns for direction 1, as rows for 0) and translation
// (by the origin, or by minus it) as two NLib matrices applied in turn.
template <class Record, class Apply>
int32_t FrameByMatrices(int32_t direction, const FRAME_t* frame, Record* record, NLIBSTACK_t* stack, Apply apply) {
  if (frame == nullptr || record == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Both matrices are requested before the record is touched, so running out of memory leaves it
  // unchanged.
  ScopedMatrix rotation(stack), translation(stack);
  if (rotation.matrix == nullptr || translation.matrix == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(NLIBMatrixFromFrameAxes(frame, rotation.matrix));
  if (direction == 1) {
    for (int32_t i = 0; i < 3; ++i) {
      // Starting j at i + 1 swaps each pair once; running over the full square would swap
      // everything back.
      for (int32_t j = i + 1; j < 3; ++j) std::swap(rotation.matrix[i][j], rotation.matrix[j][i]);
    }
  }
  const double sign = direction == 1 ? 1.0 : -1.0;
  MATRIX4_t shift;
  Mat4Translation(sign * frame->origin.x, sign * frame->origin.y, sign * frame->origin.z, &shift);
  ERR_PASS(NLIBMatrixFromMat4(&shift, translation.matrix));
  // The order matters. To world, the point is rotated first and then moved by the origin; to
  // local, the origin is removed first and then the rotation applied. If the second call fails,
  // the record may already carry the first step.
  NMATRIX first = direction == 1 ? rotation.matrix : translation.matrix;
  NMATRIX second = direction == 1 ? translation.matrix : rotation.matrix;
  if (apply(record, first) != 0 || apply(record, second) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// The coordinates are taken exactly as stored and the weight plays no part, in contrast to
// MapPointByFrame.
void TransformStored(const MATRIX4_t* matrix, NHPOINT& point) {
  POINT3_t p{point.x, point.y, point.z};
  (void)Mat4TransformPoint(matrix, &p);  // always 0
  point.x = p.x;
  point.y = p.y;
  point.z = p.z;
}

}  // namespace

int32_t NLIBNativeCurveTransform(const MATRIX4_t* matrix, NCURVE* curve, NLIBSTACK_t* stack) {
  ERR_PASS(ApplyMat4(matrix, curve, stack, N_curtra));
  return 0;
}

int32_t NLIBNativeSurfaceTransform(const MATRIX4_t* matrix, NSURF* surface, NLIBSTACK_t* stack) {
  ERR_PASS(ApplyMat4(matrix, surface, stack, N_surtra));
  return 0;
}

// Maps the points directly, without an NLib matrix. Direction 1 goes to world, any other value to
// local.
int32_t NLIBNativeCurveTransformFrame(int32_t direction, const FRAME_t* frame, NCURVE* curve, int32_t divideByWeight) {
  if (frame == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A frame can carry a planar curve out of its plane, so the curve is converted before its points
  // are mapped.
  if (U_iscur3(curve) == 0) U_cur2t3(curve);
  if (curve->polygon.points == nullptr) return 0;
  // Both conditions are needed: the caller says that the coordinates are weighted, and the curve
  // must be rational for the weights to count.
  const bool divide = divideByWeight != 0 && U_iscurr(curve) != 0;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) MapPointByFrame(direction, *frame, divide, curve->polygon.points[i]);
  return 0;
}

int32_t NLIBNativeSurfaceTransformFrame(int32_t direction, const FRAME_t* frame, NSURF* surface) {
  if (frame == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->net.rows == nullptr) return 0;
  // There is no switch as for curves: the points of a rational surface are always divided by their
  // weights before mapping.
  const bool divide = U_issurr(surface) != 0;
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) MapPointByFrame(direction, *frame, divide, surface->net.rows[i][j]);
  }
  return 0;
}

// Reaches the frame mapping through two N_curtra calls instead of mapping each point here, so NLib
// decides how weights are handled.
int32_t NLIBNativeCurveTransformFrameMatrix(int32_t direction, const FRAME_t* frame, NCURVE* curve,
                                            NLIBSTACK_t* stack) {
  ERR_PASS(FrameByMatrices(direction, frame, curve, stack, N_curtra));
  return 0;
}

int32_t NLIBNativeSurfaceTransformFrameMatrix(int32_t direction, const FRAME_t* frame, NSURF* surface,
                                              NLIBSTACK_t* stack) {
  ERR_PASS(FrameByMatrices(direction, frame, surface, stack, N_surtra));
  return 0;
}

// For points whose stored coordinates are to be moved as they stand, whatever their weights. A
// curve without points counts as done and returns 0.
int32_t NLIBNativeCurveTransformPoints(const MATRIX4_t* matrix, NCURVE* curve) {
  if (matrix == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->polygon.points == nullptr) return 0;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) TransformStored(matrix, curve->polygon.points[i]);
  return 0;
}

int32_t NLIBNativeSurfaceTransformPoints(const MATRIX4_t* matrix, NSURF* surface) {
  if (matrix == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->net.rows == nullptr) return 0;
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) TransformStored(matrix, surface->net.rows[i][j]);
  }
  return 0;
}

// On success the trim refers to a new curve record around nlibCurve.
int32_t NLIBTrimFromCurve(NCURVE* nlibCurve, NLIBSTACK_t* stack, SHELLTRIM_t** trim) {
  if (trim != nullptr) *trim = nullptr;
  if (nlibCurve == nullptr || stack == nullptr || trim == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NURBSCURVE_t* parCurve = nullptr;
  // A curve that cannot be wrapped is not an error here: the result is 0 and *trim stays null, so
  // callers must test the pointer as well as the code.
  if (NLIBCurveCreate(nlibCurve, stack, &parCurve) != 0 || parCurve == nullptr) return 0;
  auto* made = static_cast<SHELLTRIM_t*>(AllocZeroed(1, sizeof(SHELLTRIM_t)));
  if (made == nullptr) {
    // The record goes; the NLib curve stays the caller's.
    parCurve->curve = nullptr;
    NLIBCurveFree(stack, parCurve);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  made->parCurve = parCurve;
  made->valueA = 0;
  made->valueB = 1.0;
  *trim = made;
  return 0;
}
