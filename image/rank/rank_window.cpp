// The sorted sliding window of the rank filters.
#include "image/rank/rank_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Keeps the samples of a moving window in a linked list sorted from largest to smallest, with the
// median tracked by pointer. Init allocates everything once; Build then sorts the full window at
// the start of a row, and Slide swaps one column per step through MedianReplaceValue, so sliding
// allocates nothing. The single spare node makes this work: each replacement uses it up and frees
// the leaving node as the next spare. Free ends the window's life.
typedef Velmora_VIB_MedianNode Node;

// Neither link helper knows the list's ends, so a caller that keeps a top or bottom pointer has to
// update it.
inline void LinkAbove(Node* s, Node* at) {
  s->prev = at->prev;
  s->next = at;
  if (at->prev) at->prev->next = s;
  at->prev = s;
}

inline void LinkBelow(Node* s, Node* at) {
  s->next = at->next;
  s->prev = at;
  if (at->next) at->next->prev = s;
  at->next = s;
}

// Widened before the multiplication, so that the offset is not formed in 32 bits; row and stride
// must not be negative.
inline const Velmora_VIB_Sample* Row(const Velmora_VIB_Sample* src, int32_t stride, int32_t row) {
  return src + size_t(uint32_t(row)) * size_t(uint32_t(stride));
}

}  // namespace

Velmora_VIB_MedianNode* Velmora_VIB_MedianReplaceValue(Velmora_VIB_MedianNode* median, Velmora_VIB_MedianNode* leaving,
                                                       Velmora_VIB_Sample value, Velmora_VIB_MedianNode** spare) {
  // The new node is linked in before the old one is unlinked, so the median has a neighbour to
  // move to even in a window of one sample. With 9 5 2, when 2 leaves and 7 arrives, 7 goes above
  // 5 and the median moves up to 7.
  Node* s = *spare;
  Node* m = median;
  s->value = value;
  s->above = 0;
  if (value > m->value) {
    Node* at = m;
    while (at->prev && at->prev->value < value) at = at->prev;
    LinkAbove(s, at);
    s->above = 1;
    // One sample came in above and one left from below, so the upper half is one too large and the
    // median moves up a node.
    if (leaving->above == 0) {
      m->above = 0;
      m = m->prev;
    }
    // Reached when the median itself leaves while its flag is still 1 from its time in the upper
    // half. If its flag is 0, the step above has already moved off it, so both flag values end at
    // the same node.
    if (leaving == m) {
      m = leaving->prev;
      m->above = 0;
    }
  } else {
    Node* at = m;
    while (at->next && at->next->value > value) at = at->next;
    LinkBelow(s, at);
    // The mirror case: the upper half lost a sample and the lower half gained one, so the old
    // median joins the upper half.
    if (leaving->above == 1) {
      m->above = 1;
      m = m->next;
    }
    if (leaving == m) {
      m = leaving->next;
      m->above = 0;
    }
  }
  // Unlink the leaving node; its own links keep its last neighbours.
  if (leaving->prev) leaving->prev->next = leaving->next;
  if (leaving->next) leaving->next->prev = leaving->prev;
  *spare = leaving;
  return m;
}

// On failure the list is unchanged. Each node is a separate allocation, unlike the pooled nodes of
// a window.
Velmora_VIB_MedianNode* Velmora_VIB_MedianAltAddValue(Velmora_VIB_Sample value, Velmora_VIB_MedianNode** top) {
  Node* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
  if (!node) return nullptr;
  node->value = value;
  Node* at = *top;
  Node* last = nullptr;
  while (at && value < at->value) {
    last = at;
    at = at->next;
  }
  if (at) {
    LinkAbove(node, at);
    if (at == *top) *top = node;
  } else if (last) {
    LinkBelow(node, last);
  } else {
    *top = node;
  }
  return node;
}

Velmora_VIB_MedianNode* Velmora_VIB_MedianGetMiddleEntryHandle(Velmora_VIB_MedianNode* top, int32_t count) {
  if (!top) return nullptr;
  const int32_t half = count / 2;
  if (half <= 0) return top;
  Node* node = top;
  for (int32_t i = 0; i < half; ++i) {
    // Flags below the middle are not cleared, so they must already be 0, as new nodes have them.
    // For count 9 the first four nodes are flagged and the fifth is returned.
    node->above = 1;
    node = node->next;
    if (!node) return nullptr;
  }
  return node;
}

Velmora_VIB_MedianNode* Velmora_VIB_MedianGetHeadEntryHandle(Velmora_VIB_MedianNode* node) {
  if (!node) return nullptr;
  while (node->next) node = node->next;
  return node;
}

Velmora_VIB_MedianNode* Velmora_VIB_MedianGetTailEntryHandle(Velmora_VIB_MedianNode* node) {
  if (!node) return nullptr;
  while (node->prev) node = node->prev;
  return node;
}

Velmora_VIB_Sample test_getmedian(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t start,
                                  double fraction) {
  const int32_t h = image->height;
  if (h <= 0 || !plane || start < 0) return 0;
  // For height 8 and fraction 0.5 this is position 4, the fifth largest sample. A fraction of 1
  // lands past the end and gives 0.
  const double position = std::trunc(fraction * double(h));
  if (!(position >= 0.0) || position >= double(h)) return 0;  // no such position (or not a number)
  std::vector<Velmora_VIB_Sample> column(static_cast<size_t>(h));
  for (int32_t i = 0; i < h; ++i) column[size_t(i)] = Row(plane, image->stride, i)[start];
  std::sort(column.begin(), column.end(), [](Velmora_VIB_Sample a, Velmora_VIB_Sample b) { return a > b; });
  return column[size_t(position)];
}

bool Velmora_VIB_RankWindow_Init(Velmora_VIB_RankWindow* window, int32_t rx, int32_t ry, bool positions) {
  *window = Velmora_VIB_RankWindow{};
  window->rx = rx < 0 ? 0 : rx;
  window->ry = ry < 0 ? 0 : ry;
  window->rows = 2 * window->ry + 1;
  // Too large a window also returns false, before anything is allocated. Buffers the struct
  // already held are not released here, so a window in use must be freed first.
  const int64_t count = int64_t(2 * window->rx + 1) * int64_t(window->rows);
  if (count > INT32_MAX / 2) return false;
  window->count = int32_t(count);
  window->positions = positions;
  // One node more than the window holds, so that a spare is always at hand.
  window->pool = static_cast<Node*>(std::calloc(size_t(count) + 1, sizeof(Node)));
  window->ring = static_cast<Node**>(std::calloc(size_t(count), sizeof(Node*)));
  window->order = static_cast<int32_t*>(std::calloc(size_t(count), sizeof(int32_t)));
  if (!window->pool || !window->ring || !window->order) {
    Velmora_VIB_RankWindow_Free(window);
    return false;
  }
  return true;
}

void Velmora_VIB_RankWindow_Free(Velmora_VIB_RankWindow* window) {
  std::free(window->pool);
  std::free(window->ring);
  std::free(window->order);
  *window = Velmora_VIB_RankWindow{};
}

void Velmora_VIB_RankWindow_Build(Velmora_VIB_RankWindow* window, const Velmora_VIB_Sample* src, int32_t width,
                                  int32_t height, int32_t stride, int32_t y) {
  const int32_t rx = window->rx, ry = window->ry, n = window->count;
  // Slides leave the nodes scattered over ring and spare, so every link, flag and slot is set
  // afresh here and a window can be reused row after row.
  Node* pool = window->pool;
  int64_t sum = 0;
  int32_t s = 0;
  for (int32_t dx = -rx; dx <= rx; ++dx) {
    const int32_t column = Velmora_VIB_Clamp(dx, 0, width - 1);
    for (int32_t dy = -ry; dy <= ry; ++dy, ++s) {
      const int32_t row = Velmora_VIB_Clamp(y + dy, 0, height - 1);
      Node* node = &pool[s];
      node->value = Row(src, stride, row)[column];
      node->above = 0;
      node->column = column;
      node->row = row;
      window->ring[s] = node;
      window->order[s] = s;
      // Added as unsigned, because there overflow wraps instead of being undefined; Slide does the
      // same.
      sum = int64_t(uint64_t(sum) + uint64_t(int64_t(node->value)));
    }
  }
  // Inserting one by one puts a value below every larger one and above the
  // equal ones inserted before it: descending value, later slot first.
  std::sort(window->order, window->order + n, [pool](int32_t a, int32_t b) {
    return pool[a].value != pool[b].value ? pool[a].value > pool[b].value : a > b;
  });
  Node* prev = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    Node* node = &pool[window->order[i]];
    node->prev = prev;
    node->next = nullptr;
    if (prev) prev->next = node;
    prev = node;
  }
  window->top = &pool[window->order[0]];
  window->bottom = prev;
  Node* median = window->top;
  for (int32_t i = 0; i < n / 2; ++i) {
    median->above = 1;
    median = median->next;
  }
  window->median = median;
  window->sum = sum;
  window->spare = &pool[n];
  window->slot = 0;
}

void Velmora_VIB_RankWindow_Slide(Velmora_VIB_RankWindow* window, const Velmora_VIB_Sample* src, int32_t width,
                                  int32_t height, int32_t stride, int32_t x, int32_t y) {
  // The column entering on the right: with rx = 2, the step from x = 0 to x = 1 brings in column
  // 3. Steps must follow each other from the x = 0 window of the same row, as the ring relies on
  // it.
  const int32_t column = Velmora_VIB_Clamp(x + window->rx + 1, 0, width - 1);
  Node** ring = window->ring + window->slot;
  for (int32_t t = 0; t < window->rows; ++t) {
    const int32_t row = Velmora_VIB_Clamp(y + t - window->ry, 0, height - 1);
    const Velmora_VIB_Sample value = Row(src, stride, row)[column];
    Node* leaving = ring[t];
    // Fetched before the call, which puts the leaving node in window->spare.
    Node* s = window->spare;
    const bool wasTop = leaving == window->top, wasBottom = leaving == window->bottom;
    window->median = Velmora_VIB_MedianReplaceValue(window->median, leaving, value, &window->spare);
    // The leaving node still holds its old value, as it is not reused until the next replacement.
    window->sum = int64_t(uint64_t(window->sum) + (uint64_t(int64_t(value)) - uint64_t(int64_t(leaving->value))));
    if (window->positions) {
      s->column = column;
      s->row = row;
    }
    // The unlinked node still points at its last neighbours: the new end of the
    // list when it was an end.
    if (!s->next) window->bottom = s;
    else if (wasBottom) window->bottom = leaving->prev;
    if (!s->prev) window->top = s;
    else if (wasTop) window->top = leaving->next;
    // The new node takes over the slot, so it leaves again once the ring has come round.
    ring[t] = s;
  }
  // The next column is now the oldest: a 5 x 5 window steps through slots 0, 5, 10, 15, 20 and
  // back to 0.
  window->slot += window->rows;
  if (window->slot == window->count) window->slot = 0;
}
