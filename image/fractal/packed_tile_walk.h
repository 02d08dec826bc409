// The walk of a group of queries over a packed list in tiles of locations,
// outward from the group's middle sum, the nearer side first, shared by the
// narrow and the wide grouped searches (so that both read the same tiles in
// the same order).
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/fractal/packed_lists.h"
#include "image/fractal/packed_score.h"

namespace fractal_search {

#if defined(__SIZEOF_INT128__)

// Locations a group of queries reads together (about ten kilobytes).
constexpr int64_t kPackedTile = 64;

// Locations [a, b) of the list with sums smin .. smax, below the tiles read so
// far when `down`, above them when not.
struct PackedTile {
  int64_t a, b;
  int64_t smin, smax;
  bool down;
};

class PackedTileWalk {
 public:
  PackedTileWalk(const PackedEntry* e, int64_t n, int64_t centre)
      : e_(e),
        n_(n),
        centre_(centre),
        hi_(std::lower_bound(e, e + n, centre, [](const PackedEntry& a, int64_t v) { return a.sum < v; }) - e),
        lo_(hi_) {}

  // The next tile for queries 0 .. m - 1, where done(j, down) is whether query j
  // has finished the side below (down) or above the centre; false once none of
  // them wants a side that has locations left.
  template <typename Done>
  [[gnu::always_inline]] inline bool Next(uint32_t m, const Done& done, PackedTile* tile) {
    bool wantDown = false, wantUp = false;
    for (uint32_t j = 0; j < m; ++j) wantDown |= !done(j, true), wantUp |= !done(j, false);
    wantDown = wantDown && lo_ > 0;
    wantUp = wantUp && hi_ < n_;
    if (!wantDown && !wantUp) return false;
    const bool down = wantDown && (!wantUp || centre_ - e_[lo_ - 1].sum <= e_[hi_].sum - centre_);
    const int64_t a = down ? std::max<int64_t>(0, lo_ - kPackedTile) : hi_;
    const int64_t b = down ? lo_ : std::min(n_, hi_ + kPackedTile);
    if (down) lo_ = a;
    else hi_ = b;
    *tile = PackedTile{a, b, e_[a].sum, e_[b - 1].sum, down};
    return true;
  }

 private:
  const PackedEntry* e_;
  int64_t n_, centre_;
  int64_t hi_, lo_;  // the tiles read so far: [lo_, hi_)
};

// True when a query of sum s and best score `score` reads the tile, where
// `done` is whether it has finished the tile's side (it is left alone then). A
// side ends where its nearest sum is out of reach, the sums beyond lying
// farther: `done` is set, and the tile is not read.
[[gnu::always_inline]] inline bool ReadsTile(const PackedTile& tile, int64_t s, int64_t score, bool& done) {
  if (done) return false;
  if (tile.down && s >= tile.smax && TooFar(s - tile.smax, score)) {
    done = true;
    return false;
  }
  if (!tile.down && s <= tile.smin && TooFar(tile.smin - s, score)) {
    done = true;
    return false;
  }
  return !((s < tile.smin && TooFar(tile.smin - s, score)) || (s > tile.smax && TooFar(s - tile.smax, score)));
}

#endif

}  // namespace fractal_search
