// The kit's keyed cache (decoded glyphs and bitmaps under a cost budget) and
// the fallback allocator that gives up caches and buffers when memory runs out.
#include "ui/kit/cache.h"

#include <cstring>

#include "host/mem.h"
#include "ui/kit/trelk.h"

// Stores caller-supplied blocks by byte key in 256 hash buckets and keeps the sum of their costs
// below a budget. Inserts, finds and deletes pick the bucket from the low byte of the hash.
// Inserts and finds also raise that bucket's stamp, and the stamps decide which bucket is emptied
// when an insert does not fit. A fallback allocator frees memory in steps, the whole cache among
// them, and queues an event that brings the scratch buffer back.
static constexpr uint32_t kBuckets = 256;

// The key shares the entry's allocation, so freeing the entry frees its key too.
static uint8_t* EntryKey(TRELK_CacheEntry* entry) { return reinterpret_cast<uint8_t*>(entry + 1); }

static void FreeEntry(TRELK_CacheEntry* entry) {
  HOST_Mem_Free(entry->data);
  HOST_Mem_Free(entry);
}

static void EmptyBucket(TRELK_Root* root, TRELK_Cache* cache, uint32_t b) {
  for (TRELK_ListNode* n = cache->buckets[b]; n; n = n->next) {
    auto* entry = static_cast<TRELK_CacheEntry*>(n->payload);
    cache->used -= uint32_t(entry->cost);
    FreeEntry(entry);
  }
  // The nodes go last because the loop above still reads n->next after each payload is freed.
  __TRELK_LinkedList_Destruct(root, &cache->buckets[b]);
}

TRELK_Cache* TRELK_Cache_Construct(TRELK_Root*, uint32_t budget) {
  auto* cache = static_cast<TRELK_Cache*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Cache)));
  cache->budget = budget;
  cache->buckets = static_cast<TRELK_ListNode**>(TRELK_Mem_AllocateZeroOrDie(kBuckets * sizeof(TRELK_ListNode*)));
  cache->stamps = static_cast<uint32_t*>(TRELK_Mem_AllocateZeroOrDie(kBuckets * sizeof(uint32_t)));
  return cache;
}

void TRELK_Cache_Destruct(TRELK_Root* root, TRELK_Cache* cache) {
  if (!cache) return;
  for (uint32_t b = 0; b < kBuckets; ++b) EmptyBucket(root, cache, b);
  HOST_Mem_Free(cache->buckets);
  HOST_Mem_Free(cache->stamps);
  HOST_Mem_Free(cache);
}

// Returns 1 once the entry is stored and the cache owns data; on 0 data stays with the caller. The
// key is copied, but an equal key already present is not looked for.
int TRELK_Cache_EntryNew(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t hash,
                         void* data, int32_t cost) {
  if (!cache) return 0;
  uint32_t b = hash & 0xFF;
  // The sum must stay strictly below the budget: with a budget of 1000 and 900 used, a cost of 99
  // fits and 100 does not.
  if (cache->used + uint32_t(cost) < cache->budget) {
    auto* entry =
        static_cast<TRELK_CacheEntry*>(TRELK_Mem_AllocateZero(uint32_t(sizeof(TRELK_CacheEntry)) + key_length));
    if (!entry) return 0;
    entry->data = data;
    entry->cost = cost;
    entry->key_length = key_length;
    if (key_length) std::memcpy(EntryKey(entry), key, key_length);
    __TRELK_LinkedList_Node_Attach(root, &cache->buckets[b], nullptr, entry);
    // An insert makes its bucket the newest: if the highest stamp is 7, this one becomes 8
    // whatever it was before.
    cache->stamps[b] = cache->highest_stamp + 1;
    if (cache->stamps[b] > cache->highest_stamp) cache->highest_stamp = cache->stamps[b];
    cache->used += uint32_t(cost);
    return 1;
  }
  // Over budget: empty the bucket used least (smallest stamp, lowest number).
  int32_t victim = -1;
  for (uint32_t i = 0; i < kBuckets; ++i)
    if (cache->buckets[i] && (victim < 0 || cache->stamps[i] < cache->stamps[victim])) victim = int32_t(i);
  // This makes room for later inserts only; the current one is still refused.
  if (victim >= 0) EmptyBucket(root, cache, uint32_t(victim));
  return 0;
}

static TRELK_ListNode* FindNode(TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t b) {
  for (TRELK_ListNode* n = cache->buckets[b]; n; n = n->next) {
    auto* entry = static_cast<TRELK_CacheEntry*>(n->payload);
    // Different hashes share a bucket, so the whole key has to match. A zero length skips memcmp,
    // which lets key be null.
    if (entry->key_length == key_length && (key_length == 0 || std::memcmp(EntryKey(entry), key, key_length) == 0))
      return n;
  }
  return nullptr;
}

void* TRELK_Cache_EntryFind(TRELK_Root*, TRELK_Cache* cache, uint16_t key_length, const void* key, uint32_t hash) {
  if (!cache) return nullptr;
  uint32_t b = hash & 0xFF;
  TRELK_ListNode* n = FindNode(cache, key_length, key, b);
  if (!n) return nullptr;
  // A hit adds just one, so a bucket at 3 moves to 4 even when the highest stamp is 7. The
  // returned data stays owned by the cache.
  cache->stamps[b] += 1;
  if (cache->stamps[b] > cache->highest_stamp) cache->highest_stamp = cache->stamps[b];
  return static_cast<TRELK_CacheEntry*>(n->payload)->data;
}

void TRELK_Cache_EntryDelete(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key,
                             uint32_t hash) {
  if (!cache) return;
  uint32_t b = hash & 0xFF;
  TRELK_ListNode* n = FindNode(cache, key_length, key, b);
  if (!n) return;
  auto* entry = static_cast<TRELK_CacheEntry*>(n->payload);
  cache->used -= uint32_t(entry->cost);
  FreeEntry(entry);
  __TRELK_LinkedList_DeleteNode(root, &cache->buckets[b], n);
}

void TRELK_Cache_EntryDelete8(TRELK_Root* root, TRELK_Cache* cache, const void* key, uint32_t hash) {
  TRELK_Cache_EntryDelete(root, cache, 8, key, hash);
}

void* TRELK_Mem_SmartAllocate(TRELK_Root* root, uint32_t size) {
  if (size == 0) return nullptr;
  void* block = HOST_Mem_Allocate(size);
  if (block || !root) return block;

  int32_t level = 1;
  if (root->transition && root->transition->remaining > 0 && !root->transition->busy)
    TRELK_TransitionFX_Stop(root, true);
  block = HOST_Mem_Allocate(size);
  if (!block) {
    level = 2;
    // Pointers handed out earlier by EntryFind dangle from here on. The new cache takes its tables
    // out of the freed memory before the retry.
    TRELK_Cache_Destruct(root, root->cache);
    root->cache = TRELK_Cache_Construct(root, TRELK_CACHE_BUDGET);
    block = HOST_Mem_Allocate(size);
  }
  if (!block) {
    level = 3;
    if (root->system_font && g_TRELK_Hooks.font_drop_cache && g_TRELK_Hooks.font_drop_cache(root))
      block = HOST_Mem_Allocate(size);
  }
  if (!block) {
    level = 5;
    // Without a scratch buffer there is nothing left to give up, and no event is queued.
    if (!root->scratch) return nullptr;
    HOST_Mem_Free(root->scratch);
    root->scratch = nullptr;
    block = HOST_Mem_Allocate(size);
  }
  // Handling this event allocates the scratch buffer again if it is gone. MakeUnique voids an
  // older pending one, so the latest level is the one reported.
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_UP, TRELK_EVENT_SCRATCH);
  e.data.value = level;
  TRELK_Event_EnqueueMakeUnique(root, &e);
  return block;
}
