// The kit's keyed cache (decoded glyphs and bitmaps under a cost budget) and
// the fallback allocator that gives up caches and buffers when memory runs out.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Keyed cache of decoded glyphs and bitmaps under a cost budget.
struct TRELK_Cache {
  uint32_t budget;
  uint32_t used;
  uint32_t highest_stamp;
  TRELK_ListNode** buckets;  // 256 list heads
  uint32_t* stamps;          // 256 stamps
};

struct TRELK_CacheEntry {
  void* data;  // owned
  int32_t cost;
  uint16_t key_length;
  // key bytes follow the record
};

TRELK_Cache* TRELK_Cache_Construct(TRELK_Root* root, uint32_t budget);
void TRELK_Cache_Destruct(TRELK_Root* root, TRELK_Cache* cache);
int TRELK_Cache_EntryNew(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t hash,
                         void* data, int32_t cost);
void* TRELK_Cache_EntryFind(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t hash);
void TRELK_Cache_EntryDelete(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t hash);
void TRELK_Cache_EntryDelete8(TRELK_Root* root, TRELK_Cache* cache, const void* key, uint32_t hash);
void* TRELK_Mem_SmartAllocate(TRELK_Root* root, uint32_t size);
