// The two indexes over the codes of the levels: the code table with its chain
// of locations, and the bit-count partitions; their nodes come from arenas.
#include <cstdlib>

#include "image/analysis/stats.h"
#include "image/fractal/patch_codes.h"

namespace {

constexpr size_t kBlockBytes = size_t(1) << 20;
constexpr size_t kHeader = 16;  // the link to the older block, kept aligned

// A null level counts as having no interior, so both index builders skip it.
bool Interior(const Velmora_VIB* codes) { return codes && codes->height > 4 && codes->width > 4; }

void ToLuminance(Velmora_VIB* image) {
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      image->red[i] = image->green[i] = image->blue[i] =
          Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
    }
}

}  // namespace

// Sizes are rounded up to 16 so that each node starts at a multiple of 16 in its block: 26 bytes
// take 32. A request must fit in one block beside the header.
void* Velmora_PatchArena_Take(Velmora_PatchArena* arena, size_t bytes) {
  bytes = (bytes + 15) & ~size_t(15);
  // The space left at the end of the older block is given up, since nodes come only from the
  // newest one.
  if (!arena->blocks || arena->used + bytes > kBlockBytes) {
    // The limit counts whole blocks: one of 2.5 MiB allows two, and one below 1 MiB allows none.
    void* block = arena->limit && arena->total + kBlockBytes > arena->limit ? nullptr : std::malloc(kBlockBytes);
    if (!block) {
      // The current block stays in place, so a smaller request may still succeed later while
      // `failed` remains set.
      arena->failed = 1;
      return nullptr;
    }
    *static_cast<void**>(block) = arena->blocks;
    arena->blocks = block;
    arena->used = kHeader;
    arena->total += kBlockBytes;
  }
  void* p = static_cast<char*>(arena->blocks) + arena->used;
  arena->used += bytes;
  return p;
}

void Velmora_PatchArena_Free(Velmora_PatchArena* arena) {
  while (arena->blocks) {
    // The link lies inside the block, so it has to be read before the block is freed.
    void* older = *static_cast<void**>(arena->blocks);
    std::free(arena->blocks);
    arena->blocks = older;
  }
  // With `blocks` null again, the next take starts a new block; `limit` and `failed` keep their
  // values.
  arena->used = 0;
  arena->total = 0;
}

bool Velmora_PatchLocation_Add(Velmora_PatchLocation** table, Velmora_PatchLocationChain* chain, uint32_t code,
                               int32_t x, int32_t y, int32_t level, int32_t rotation) {
  // The mask keeps the index inside the table whatever the upper bits hold. Coordinates must fit
  // int16_t and the level uint8_t, as they are narrowed below.
  code &= kVelmora_PatchCodeCount - 1;
  Velmora_PatchLocation* loc =
      static_cast<Velmora_PatchLocation*>(Velmora_PatchArena_Take(&chain->arena, sizeof(Velmora_PatchLocation)));
  if (!loc) return false;
  loc->x = int16_t(x);
  loc->y = int16_t(y);
  loc->level = uint8_t(level);
  loc->rotation = uint8_t(rotation);
  // Adding at the front makes each list run from the newest location to the oldest.
  loc->next = table[code];
  table[code] = loc;
  loc->chain = chain->head;
  chain->head = loc;
  return true;
}

// The table's heads are not cleared here and still hold the old addresses, so its lists must not
// be walked afterwards.
void Velmora_PatchLocationChain_Free(Velmora_PatchLocationChain* chain) {
  Velmora_PatchArena_Free(&chain->arena);
  chain->head = nullptr;
}

Velmora_PatchLocation** Velmora_PatchTable_New() {
  // With 8-byte pointers the table takes 128 MiB.
  return static_cast<Velmora_PatchLocation**>(std::calloc(kVelmora_PatchCodeCount, sizeof(Velmora_PatchLocation*)));
}

int Velmora_ExpressFractal_GenerateLUT(Velmora_VIB* const* codeImages, Velmora_VIB* const* levelImages,
                                       int32_t levelCount, Velmora_PatchLocation** table,
                                       Velmora_PatchLocationChain* chain) {
  for (int32_t k = 0; k < levelCount; ++k) {
    // This comes before the interior test, so levels too small to be listed are converted as well.
    if (levelImages && levelImages[k]) ToLuminance(levelImages[k]);
    const Velmora_VIB* codes = codeImages[k];
    if (!Interior(codes)) continue;
    for (int32_t y = 2; y < codes->height - 2; ++y)
      for (int32_t x = 2; x < codes->width - 2; ++x) {
        uint32_t code = uint32_t(uint64_t(codes->red[Velmora_VIB_Index(codes, x, y)]));
        // Rotation r is stored with the code turned r times, the pairing that
        // Velmora_ComputeMatchPixel expects. A code that a turn leaves unchanged gets several
        // entries in one list: code 0 puts all four in list 0, with rotation 3 in front.
        for (int32_t r = 0; r < 4; ++r) {
          if (!Velmora_PatchLocation_Add(table, chain, code, x, y, k, r)) return -1;
          code = Velmora_PatchCode_Rotate(code & (kVelmora_PatchCodeCount - 1));
        }
      }
  }
  return 0;
}

// One entry per pixel is enough here, because a turn only moves bits and leaves their number
// unchanged.
int Velmora_PartitionIntoNumBitsChunks(Velmora_VIB* const* codeImages, Velmora_PatchPartitions* partitions,
                                       int32_t levelCount) {
  for (int32_t k = 0; k < levelCount; ++k) {
    const Velmora_VIB* codes = codeImages[k];
    if (!Interior(codes)) continue;
    for (int32_t y = 2; y < codes->height - 2; ++y)
      for (int32_t x = 2; x < codes->width - 2; ++x) {
        const uint32_t i = Velmora_VIB_Index(codes, x, y);
        const uint32_t code = uint32_t(uint64_t(codes->red[i])) & (kVelmora_PatchCodeCount - 1);
        Velmora_PatchChunkEntry* e = static_cast<Velmora_PatchChunkEntry*>(
            Velmora_PatchArena_Take(&partitions->arena, sizeof(Velmora_PatchChunkEntry)));
        if (!e) return -1;
        e->level = uint8_t(k);
        e->index = i;
        e->code = code;
        // Velmora_EncodePatches keeps the window minimum in blue and the maximum in green.
        e->minimum = codes->blue[i];
        e->maximum = codes->green[i];
        // The code was masked to 24 bits, so the count is 0 to 24 and stays within the 25 heads;
        // code 11 (binary 1011) goes to partition 3.
        const int bits = __builtin_popcount(code);
        e->next = partitions->heads[bits];
        partitions->heads[bits] = e;
      }
  }
  return 0;
}

void Velmora_PatchPartitions_Free(Velmora_PatchPartitions* partitions) {
  Velmora_PatchArena_Free(&partitions->arena);
  // The heads would otherwise point into freed blocks; cleared, the partitions can be filled
  // again.
  for (Velmora_PatchChunkEntry*& h : partitions->heads) h = nullptr;
}
