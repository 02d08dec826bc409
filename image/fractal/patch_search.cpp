// The match search of one source pixel of the fractal expression.
#include "image/fractal/patch_search.h"

#include <algorithm>
#include <cstdlib>

namespace fractal_search {

namespace {

// Set bits of every 16-bit value.
struct PopTable {
  uint8_t bits[1 << 16];
  PopTable() {
    bits[0] = 0;
    // Entry v >> 1 is smaller than v and so already filled, which is why the loop runs upwards
    // from the seed bits[0] = 0. For v = 6 (binary 110) this is bits[3] + 0 = 2.
    for (uint32_t v = 1; v < (1u << 16); ++v) bits[v] = uint8_t(bits[v >> 1] + (v & 1));
  }
};
const PopTable kPop;

}  // namespace

// Adds the table counts of the two 16-bit halves: 0x00030001 gives 1 + 2 = 3.
int PopCount(uint32_t v) { return kPop.bits[v & 0xFFFF] + kPop.bits[v >> 16]; }

// The context keeps the image pointers, so the images must outlive it. The reset drops partition
// pointers without freeing them: call Context_Free before initialising a used context again.
void Context_Init(Context* context, const Velmora_VIB* source, Velmora_VIB* const* codeImages,
                  Velmora_VIB* const* levelImages) {
  *context = Context{};
  context->source = source;
  for (int k = 0; k < kVelmora_FractalLevels; ++k) {
    Level& level = context->levels[k];
    level.image = levelImages[k];
    level.codes = codeImages[k];
    // Both pointers are cleared when either is missing, so the searches need to test only
    // level.image.
    if (!level.image || !level.codes) {
      level.image = level.codes = nullptr;
      continue;
    }
    // The offsets use the code image's stride but are applied to the level image's plane in Score,
    // so both images of a level must have the same stride.
    for (int i = 0; i < kVelmora_PatchBits; ++i)
      level.offsets[i] = int64_t(kVelmora_PatchOffsets[i][0]) * level.codes->stride + kVelmora_PatchOffsets[i][1];
  }
}

// Walks each list twice, once to size the array and once to fill it. Needs a context fresh from
// Context_Init or Context_Free, as old arrays are overwritten.
bool Context_CopyPartitions(Context* context, Velmora_PatchChunkEntry* const* partitions) {
  for (int p = 0; p < kVelmora_PatchPartitionCount; ++p) {
    uint32_t n = 0;
    for (const Velmora_PatchChunkEntry* e = partitions[p]; e; e = e->next) ++n;
    Partition& part = context->partitions[p];
    part.count = 0;
    // An empty list still asks for one entry, because malloc(0) may return null and would then
    // pass for out of memory.
    part.entries = static_cast<PartitionEntry*>(std::malloc(sizeof(PartitionEntry) * (n ? n : 1)));
    if (!part.entries) return false;
    for (const Velmora_PatchChunkEntry* e = partitions[p]; e; e = e->next)
      part.entries[part.count++] = PartitionEntry{e->code, e->index, int32_t(e->level)};
  }
  return true;
}

// Each partition is reset after its free, so a second call only frees null pointers.
void Context_Free(Context* context) {
  for (Partition& part : context->partitions) {
    std::free(part.entries);
    part = Partition{};
  }
}

// No bounds are tested here: the pixel must lie far enough inside the plane for every patch offset
// under all four turns.
void Query_Init(Query* query, const Velmora_VIB* source, uint32_t pixel) {
  const Sample* plane = source->red;
  const int64_t stride = source->stride;
  const Sample v = plane[pixel];
  Sample lo = v, hi = v;
  uint32_t code = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const int32_t dy = kVelmora_PatchOffsets[i][0], dx = kVelmora_PatchOffsets[i][1];
    // The turns as the match score takes them: (dy, dx), (dx, -dy), (-dy, -dx), (-dx, dy).
    const int32_t turns[4][2] = {{dy, dx}, {dx, -dy}, {-dy, -dx}, {-dx, dy}};
    // The sum is signed 64-bit so that offsets up or left work. For (dy, dx) = (-1, 2), turn 1
    // reads (2, 1), which at stride 100 is pixel + 201.
    for (int r = 0; r < 4; ++r) query->turned[r][i] = plane[int64_t(pixel) + turns[r][0] * stride + turns[r][1]];
    const Sample w = query->turned[0][i];
    if (w < lo) lo = w;
    if (w > hi) hi = w;
    // Only a strictly brighter neighbour sets its bit; an equal one leaves it 0.
    if (v < w) code |= uint32_t(1) << i;
  }
  query->pixel = pixel;
  query->code = code;
  query->maximum = hi;
  query->minimum = lo;
}

int64_t Score(const Level& level, uint32_t index, const Query& query, int32_t rotation, int64_t bound) {
  // Beyond this difference a square no longer fits 62 bits.
  constexpr uint64_t kBigDifference = uint64_t(1) << 31;
  const Sample* a = level.image->red + index;
  const Sample* b = query.turned[rotation & 3];
  uint64_t sum = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const int64_t va = int64_t(a[level.offsets[i]]);
    const int64_t vb = int64_t(b[i]);
    const uint64_t d = va >= vb ? uint64_t(va) - uint64_t(vb) : uint64_t(vb) - uint64_t(va);
    const uint64_t term = d >= kBigDifference ? uint64_t(INT64_MAX) : d * d;
    // Both operands are at most INT64_MAX, so the unsigned addition cannot wrap before the
    // comparison.
    sum = sum + term > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : sum + term;
    // Terms are never negative, so the full sum would exceed the bound too. A sum equal to the
    // bound runs on, and the callers' strict comparison rejects it.
    if (int64_t(sum) > bound) return int64_t(sum);
  }
  return int64_t(sum);
}

bool ScoreList(const Context& context, const Query& query, const Velmora_PatchLocation* loc, uint32_t match,
               Best& best) {
  bool improved = false;
  for (; loc; loc = loc->next) {
    if (loc->level >= kVelmora_FractalLevels) continue;
    const Level& level = context.levels[loc->level];
    if (!level.image) continue;
    // The location's coordinates become a plane index: x 5, y 2 at stride 640 gives 1285.
    const uint32_t i = uint32_t(loc->y) * uint32_t(level.codes->stride) + uint32_t(loc->x);
    const int64_t score = Score(level, i, query, loc->rotation, best.score);
    if (score < best.score) {
      best = Best{score, loc->level, i, match};
      improved = true;
    }
  }
  return improved;
}

// Rings of bit-count partitions around the code's own count: ring 2 takes the
// counts nb-2 .. nb+2, ring r > 2 the counts nb-r and nb+r. The search ends
// after the first ring that improved the best match, or after the last ring.
void SearchPartitions(const Context& context, const Query& query, Best& best) {
  const uint32_t code = query.code;
  const int nb = PopCount(code);
  // The farther end of the count range: with 24 bits and nb = 5, ring 19 reaches count 24.
  const int lastRing = std::max(nb, kVelmora_PatchBits - nb);
  for (int ring = 2; ring <= std::max(2, lastRing); ++ring) {
    bool improved = false;
    for (int p = nb - ring; p <= nb + ring; ++p) {
      if (ring > 2 && p != nb - ring && p != nb + ring) continue;
      if (p < 0 || p >= kVelmora_PatchPartitionCount) continue;
      const Partition& part = context.partitions[p];
      for (uint32_t k = 0; k < part.count; ++k) {
        const PartitionEntry& e = part.entries[k];
        const uint32_t h = uint32_t(PopCount(e.code ^ code));
        // An entry farther in Hamming distance than the current best match is skipped whatever its
        // score might be, so each improvement can narrow what follows. Ring 2 also leaves out
        // codes that are equal or one bit away.
        if (h > best.match || (ring == 2 && h < 2)) continue;
        if (e.level >= kVelmora_FractalLevels || !context.levels[e.level].image) continue;
        const int64_t score = Score(context.levels[e.level], e.index, query, 0, best.score);
        if (score < best.score) {
          best = Best{score, e.level, e.index, h};
          improved = true;
        }
      }
    }
    // Tested only after the whole ring, so both nb - ring and nb + ring are searched before
    // stopping.
    if (improved) return;
  }
}

}  // namespace fractal_search
