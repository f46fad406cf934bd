// Pieces the toolpath benchmarks share: the tests' brute-force drop-cutter
// over square tiles of a part's triangles (each triangle in the tile of its
// centroid) for their gouge checks, an empty toolpath and a box stock.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench_check.h"
#include "cls.h"
#include "clsprologue.h"
#include "dropsurface_fixture.h"
#include "geom.h"
#include "geombuild.h"
#include "mesh.h"
#include "stock.h"
#include "tposshape.h"

// A drop asks only the tiles whose box the tool reaches: the others hold
// nothing it can touch.
class BenchTiledDrop {
 public:
  // The triangles of meshes over the square of side width from (minX, minY);
  // reach is how far from its axis the tool touches.
  BenchTiledDrop(const std::vector<std::vector<Triangle>>& meshes, double minX, double minY, double width,
                 double reach)
      : reach_(reach), minX_(minX), minY_(minY), side_(width / kTiles + 1e-9) {
    std::vector<std::vector<Triangle>> tiles(kTiles * kTiles);
    for (const auto& mesh : meshes) {
      for (const Triangle& t : mesh) {
        const int32_t ix = Index((t[0].x + t[1].x + t[2].x) / 3 - minX_);
        const int32_t iy = Index((t[0].y + t[1].y + t[2].y) / 3 - minY_);
        tiles[iy * kTiles + ix].push_back(t);
      }
    }
    for (const auto& tile : tiles) {
      Tile made;
      made.box = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
      for (const Triangle& t : tile) {
        for (const POINT3_t& p : t) {
          made.box[0] = std::min(made.box[0], p.x), made.box[1] = std::min(made.box[1], p.y);
          made.box[2] = std::max(made.box[2], p.x), made.box[3] = std::max(made.box[3], p.y);
        }
      }
      if (!tile.empty()) made.part = std::make_unique<DropPart>(std::vector<std::vector<Triangle>>{tile});
      tiles_.push_back(std::move(made));
    }
  }

  // The highest tip of the tool dropped at (x, y); TPOS_NO_CONTACT_Z where it
  // touches nothing.
  double Drop(const MILLTOOL_t& tool, double x, double y) const {
    double best = TPOS_NO_CONTACT_Z;
    for (const Tile& tile : tiles_) {
      if (tile.part == nullptr || x < tile.box[0] - reach_ || x > tile.box[2] + reach_ || y < tile.box[1] - reach_ ||
          y > tile.box[3] + reach_) {
        continue;
      }
      best = std::max(best, tile.part->BruteDrop(tool, x, y));
    }
    return best;
  }

 private:
  static constexpr int32_t kTiles = 16;
  struct Tile {
    std::unique_ptr<DropPart> part;
    std::array<double, 4> box;  // min x, min y, max x, max y
  };
  int32_t Index(double offset) const { return std::clamp(static_cast<int32_t>(offset / side_), 0, kTiles - 1); }
  double reach_;
  double minX_, minY_, side_;
  std::vector<Tile> tiles_;
};

// The triangles of the mesh, in its order.
inline std::vector<Triangle> BenchMeshTriangles(const MESH_t* mesh) {
  std::vector<Triangle> out;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHVERTEX_t* v[3];
    BenchCheck(MeshTriangleGetVertices(&mesh->triangles[i], v));
    out.push_back(Triangle{MeshVertexPosition(v[0]), MeshVertexPosition(v[1]), MeshVertexPosition(v[2])});
  }
  return out;
}

// The triangles of the part's first mesh, in its order.
inline std::vector<Triangle> BenchPartTriangles(const GEOM_t* part) {
  return BenchMeshTriangles(*static_cast<MESH_t**>(part->meshes->first->data));
}

// The tiled drop over the part's first mesh, its tiles over the part's box.
inline BenchTiledDrop BenchPartDrop(const GEOM_t* part, double reach) {
  const BOX_t& box = part->box;
  return BenchTiledDrop({BenchPartTriangles(part)}, box.minX, box.minY,
                        std::max(box.maxX - box.minX, box.maxY - box.minY), reach);
}

// An empty toolpath with its prologue: operation "op", no tool, world frame.
inline CLS_t* BenchFramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  BenchCheck(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made));
  return made;
}

// The stock a box of the given box, its shape made; the caller frees the
// shape returned (also held in stock->shape).
inline GEOM_t* BenchBoxStock(const BOX_t& box, STOCK_t* stock) {
  stock->type = STOCK_BOX;
  stock->box = box;
  const POINT3_t none{0, 0, 0};
  GEOM_t* shape = nullptr;
  BenchCheck(GeomCreateBoxStock(&stock->box, &none, &shape));
  stock->shape = shape;
  return shape;
}
