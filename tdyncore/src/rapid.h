// Collision of triangle sets through trees of oriented bounding boxes. A model
// is built once over the live triangles of a part geometry or of one mesh, or
// is a single oriented box without triangles; two models are collided by a
// simultaneous descent of both trees with a 15-axis box test and, at pairs of
// leaves, a 17-axis triangle test. The result is the list of index pairs of
// the colliding items.
//
// A model points into the meshes it was built from (its items hold mesh and
// triangle pointers and the corners are read through them): rebuild or free
// it before those meshes change or go. Touching counts as contact.
#pragma once

#include <cstdint>
#include <cstdio>

#include "darray.h"
#include "mathutil.h"
#include "matrix.h"

struct GEOM_t;
struct MESH_t;
struct MESHTRI_t;

// Positive result of the model builders: the source has no live triangle.
// Callers treat every non-zero result as failure.
inline constexpr int32_t RAPID_NO_TRIANGLES = 5;

// Collision flags.
inline constexpr int32_t RAPID_ALL_CONTACTS = 1;
inline constexpr int32_t RAPID_FIRST_CONTACT = 2;

enum RapidModelState : int32_t {
  RAPID_STATE_NEW = 0,    // just allocated
  RAPID_STATE_BEGUN = 1,  // reset, accepting triangles
  RAPID_STATE_BUILT = 3,  // tree built: the only state that collides
};

// Area moments of one triangle, or a sum of them.
struct MOMENT_t {
  double area;
  POINT3_t m;   // centroid of one triangle; in a sum, the sum of area x centroid
  MATRIX3_t s;  // second moments about the origin
};

// One triangle of a model.
struct RAPIDITEM_t {
  MESH_t* mesh;  // the owner
  MESHTRI_t* triangle;
  int32_t index;  // its own position in the item array
};

// One node of the tree. The root is in model coordinates, every other box in
// the frame of its parent box. A leaf has no children.
struct OBBBOX_t {
  OBBBOX_t* upper;     // items on or above the split; null at a leaf
  OBBBOX_t* lower;     // items below the split; null at a leaf
  MATRIX3_t rotation;  // columns: the unit axes, the first along the largest spread
  POINT3_t centre;
  POINT3_t halfSize;
  RAPIDITEM_t* item;  // the triangle of a leaf; null for inner boxes and a box model
};

struct RAPIDMODEL_t {
  int32_t isBox;        // 1: one box without triangles
  OBBBOX_t* boxes;      // the root first; owned
  int32_t boxCapacity;  // 2 x item count
  RAPIDITEM_t* items;   // owned
  int32_t itemCount, itemCapacity;
  int32_t state;  // RapidModelState
};

// Item indexes of a colliding pair in model 1 and model 2; -1 stands for the
// box of a box model.
struct RAPIDPAIR_t {
  int32_t id1, id2;
};

struct RAPIDCONTACTS_t {
  // Model 1 to model 2 coordinates: x2 = scale x rotation x1 + translation.
  MATRIX3_t rotation;
  POINT3_t translation;
  double scale;
  int32_t firstContact;  // 1: the descent stopped at the first pair
  int32_t boxTests, triTests, count, capacity;
  RAPIDPAIR_t* pairs;  // capacity pairs, count used; owned
};

// Frees a model already in *model and builds one over every live triangle of
// every mesh of the geometry (of the one mesh), in ring and array order; a
// triangle whose corners cannot be had is left out. 0; -2 null argument; -7;
// RAPID_NO_TRIANGLES without a live triangle. *model is null on failure.
[[nodiscard]] int32_t RapidCreateGeomModel(const GEOM_t* geom, RAPIDMODEL_t** model);
[[nodiscard]] int32_t RapidCreateMeshModel(MESH_t* mesh, RAPIDMODEL_t** model);
// Frees a model already there and makes a built one-box model: axes x, y and
// x cross y (the caller passes unit, perpendicular x and y), the centre, half
// the full sizes. 0; -2 null argument; -7 (*model null).
[[nodiscard]] int32_t RapidCreateBoxModel(const POINT3_t* xAxis, const POINT3_t* yAxis, const POINT3_t* centre,
                                          const POINT3_t* sizes, RAPIDMODEL_t** model);
// Frees boxes, items and the record; *model becomes null. Null accepted.
void RapidFreeModel(RAPIDMODEL_t** model);

// Collides two models in world coordinates with flag RAPID_ALL_CONTACTS or
// RAPID_FIRST_CONTACT. The contacts record is created when *contacts is null,
// else reset. Returns the number of pairs; -2 null argument or a model not
// built; -7. Two box models record nothing.
[[nodiscard]] int32_t RapidCollide(const RAPIDMODEL_t* model1, const RAPIDMODEL_t* model2, int32_t flag,
                                   RAPIDCONTACTS_t** contacts);
// The same with each model placed by its rotation (x' = rotation x + translation).
[[nodiscard]] int32_t RapidCollideTransformed(const RAPIDMODEL_t* model1, const MATRIX3_t* rotation1,
                                              const POINT3_t* translation1, const RAPIDMODEL_t* model2,
                                              const MATRIX3_t* rotation2, const POINT3_t* translation2, int32_t flag,
                                              RAPIDCONTACTS_t** contacts);
// Empties the given lists, collides (all contacts, world coordinates) and
// appends pair by pair the triangle of model 1 to list1 and that of model 2
// to list2 (a triangle once per pair; a box side appends nothing). Null lists
// are passed over. 0; -2; -7; errors of the appends.
[[nodiscard]] int32_t RapidCollideCollect(const RAPIDMODEL_t* model1, const RAPIDMODEL_t* model2, DPTRARRAY_t* list1,
                                          DPTRARRAY_t* list2, RAPIDCONTACTS_t** contacts);
// Frees the pairs and the record; *contacts becomes null. Null accepted.
void RapidFreeContacts(RAPIDCONTACTS_t** contacts);
// pairs, count, boxTests; null and 0 for a null record.
RAPIDPAIR_t* RapidContactsGetPairs(const RAPIDCONTACTS_t* contacts);
int32_t RapidContactsGetCount(const RAPIDCONTACTS_t* contacts);
int32_t RapidContactsGetBoxTests(const RAPIDCONTACTS_t* contacts);

// Building blocks of the module, used by the functions above.

// A zeroed model (state RAPID_STATE_NEW). 0; -2 null out; -7.
[[nodiscard]] int32_t RapidModelAlloc(RAPIDMODEL_t** out);
// Frees boxes and items and accepts triangles (RAPID_STATE_BEGUN). 0; -2 for a
// null model or one begun and not built (unchanged).
[[nodiscard]] int32_t RapidBeginModel(RAPIDMODEL_t* model);
// Appends every live triangle of the source whose corners can be had. 0; -2
// null argument, a built model or a box model; -7.
[[nodiscard]] int32_t RapidAddGeomTriangles(const GEOM_t* geom, RAPIDMODEL_t* model);
[[nodiscard]] int32_t RapidAddMeshTriangles(MESH_t* mesh, RAPIDMODEL_t* model);
// Appends {mesh, triangle, index = itemCount}; the array doubles when full (1
// from 0). 0; -2 null model or triangle; -7 (unchanged).
[[nodiscard]] int32_t RapidAddItem(RAPIDMODEL_t* model, MESH_t* mesh, MESHTRI_t* triangle);
// Builds the tree and sets RAPID_STATE_BUILT. 0; -2 null model;
// RAPID_NO_TRIANGLES for a model without items that is no box model; -7.
[[nodiscard]] int32_t RapidEndModel(RAPIDMODEL_t* model);
// The tree over the items (nothing for a box model). 0; -2; -7 (no boxes kept).
[[nodiscard]] int32_t RapidBuildHierarchy(RAPIDMODEL_t* model);

// A contacts record with room for 100 pairs. 0; -2 null out; -7.
[[nodiscard]] int32_t RapidContactsCreate(RAPIDCONTACTS_t** out);
// Counters 0 and pairs zeroed, or room for 100 pairs when there are none.
// 0; -2 null record; -7.
[[nodiscard]] int32_t RapidContactsReset(RAPIDCONTACTS_t* contacts);
// Stores the pair at count; the array doubles when full (100 when missing).
// 0; -2 null record; -7 (unchanged).
[[nodiscard]] int32_t RapidAddContact(int32_t id1, int32_t id2, RAPIDCONTACTS_t* contacts);

// 1 when the triangles (p1, p2, p3) and (q1, q2, q3) touch or intersect: no
// one of the 17 axes (both normals, the nine edge crosses, the six in-plane
// edge normals) separates their projections; a zero axis never separates.
int32_t RapidTrianglesIntersect(const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* q1,
                                const POINT3_t* q2, const POINT3_t* q3);

// Moments of the triangle p, q, r: area, centroid and second moments,
// weighted by the area; a zero-area triangle keeps area 0 and unweighted
// second moments.
void RapidMomentCompute(const POINT3_t* p, const POINT3_t* q, const POINT3_t* r, MOMENT_t* moment);
void RapidMomentClear(MOMENT_t* moment);
// sum.area += area; sum.m += area x centroid; sum.s += s.
void RapidMomentAccumulate(MOMENT_t* sum, const MOMENT_t* moment);
// Clears the sum and accumulates moments[indexes[0 .. count-1]].
void RapidMomentReaccumulate(MOMENT_t* sum, const int32_t* indexes, int32_t count, const MOMENT_t* moments);
// The centroid of one triangle's moments.
void RapidMomentGetCentroid(const MOMENT_t* moment, POINT3_t* centroid);
// The mean m / area and the covariance s - m m^T / area of a sum.
void RapidMeanFromMoment(const MOMENT_t* sum, POINT3_t* mean);
void RapidCovarianceFromMoment(const MOMENT_t* sum, MATRIX3_t* covariance);
// "A: %g, m: %g %g %g, s: %g %g %g %g %g %g\n" to the standard error stream.
void RapidMomentPrint(const MOMENT_t* moment);

// Jacobi decomposition of the symmetric a (changed): eigenvectors as the
// columns of vectors, eigenvalues in values. Returns the sweeps done; 50 when
// it did not converge (a message on the standard error stream, outputs
// untouched).
int32_t Mat3Eigen(MATRIX3_t* a, MATRIX3_t* vectors, POINT3_t* values);
// Box axes from a covariance: the eigenvectors with only the one of the
// largest eigenvalue moved to column 0 (the frame may be left-handed); the
// identity when the decomposition did not converge. Returns the sweeps.
int32_t RapidEigenAndSort(const MATRIX3_t* covariance, MATRIX3_t* rotation);

// "%g %g %g\n" per row of a matrix, and of a vector, to the stream (the
// standard output for null).
void Mat3Print(FILE* stream, const MATRIX3_t* m);
void Vec3Print(FILE* stream, const POINT3_t* v);
