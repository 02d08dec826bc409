// The sorted sliding window that every rank filter reads: a doubly linked list
// of the window's samples in non-increasing order (top = largest), a pointer on
// the median that each replacement keeps in place with constant extra work, and
// a ring that remembers which node holds which window position.
//
// A window is (2 rx + 1) columns by (2 ry + 1) rows. It is built for pixel
// (0, y) of a row, column by column (oldest column first), and then slides one
// column to the right per pixel: the nodes of the oldest column are replaced by
// the samples of the next column. Coordinates outside the image are clamped to
// the nearest edge; the window is never shrunk.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct Velmora_VIB_MedianNode {
  Velmora_VIB_Sample value;
  uint8_t above;                 // 1: between the top and the median; 0: below it (median's own flag: unused)
  Velmora_VIB_MedianNode* prev;  // next larger or equal value; null at the top
  Velmora_VIB_MedianNode* next;  // next smaller or equal value; null at the bottom
  int32_t column;                // clamped position of the sample (distance-weighted filter only)
  int32_t row;
};

// Replaces the leaving node's sample by value: the spare node takes the value and
// is linked in, the leaving node is unlinked and becomes the spare. Returns the
// new median (exactly count / 2 nodes above it).
Velmora_VIB_MedianNode* Velmora_VIB_MedianReplaceValue(Velmora_VIB_MedianNode* median, Velmora_VIB_MedianNode* leaving,
                                                       Velmora_VIB_Sample value, Velmora_VIB_MedianNode** spare);

// Allocates a node for value and inserts it below every larger value and above
// equal ones; *top is updated when the node becomes the first. Null when out of memory.
Velmora_VIB_MedianNode* Velmora_VIB_MedianAltAddValue(Velmora_VIB_Sample value, Velmora_VIB_MedianNode** top);

// Flags the first count / 2 nodes from the top as above the median and returns
// node number count / 2 (the top itself when that is 0; null for an empty list
// or one shorter than that).
Velmora_VIB_MedianNode* Velmora_VIB_MedianGetMiddleEntryHandle(Velmora_VIB_MedianNode* top, int32_t count);

// The last node following next links (the bottom) / prev links (the top).
Velmora_VIB_MedianNode* Velmora_VIB_MedianGetHeadEntryHandle(Velmora_VIB_MedianNode* node);
Velmora_VIB_MedianNode* Velmora_VIB_MedianGetTailEntryHandle(Velmora_VIB_MedianNode* node);

// The value at position trunc(fraction x height) from the largest among the
// height samples of one column (start index, then stepping by the stride); 0
// when there are no samples or fewer than that position needs.
Velmora_VIB_Sample test_getmedian(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t start,
                                  double fraction);

// One worker's window: its node pool (count nodes plus the spare), the ring and
// the running statistics that the filters read.
struct Velmora_VIB_RankWindow {
  int32_t rx, ry;                 // half-width and half-height
  int32_t rows;                   // 2 ry + 1: ring slots per column
  int32_t count;                  // N = (2 rx + 1) (2 ry + 1), always odd
  int32_t slot;                   // ring index of the oldest column
  bool positions;                 // keep the nodes' clamped column and row
  Velmora_VIB_MedianNode* pool;   // count + 1 nodes
  Velmora_VIB_MedianNode** ring;  // count pointers
  Velmora_VIB_MedianNode* spare;
  Velmora_VIB_MedianNode* median;
  Velmora_VIB_MedianNode* top;     // largest value: the window maximum
  Velmora_VIB_MedianNode* bottom;  // smallest value: the window minimum
  int64_t sum;                     // sum of the count values (modulo 2^64)
  int32_t* order;                  // scratch of the build
};

// Sets up the window of the given half sizes. False when out of memory.
bool Velmora_VIB_RankWindow_Init(Velmora_VIB_RankWindow* window, int32_t rx, int32_t ry, bool positions);
void Velmora_VIB_RankWindow_Free(Velmora_VIB_RankWindow* window);

// Builds the window of pixel (0, y) as if every sample were inserted one by one
// in ring order (equal values end above the ones already present), finds the
// median, top, bottom and sum.
void Velmora_VIB_RankWindow_Build(Velmora_VIB_RankWindow* window, const Velmora_VIB_Sample* src, int32_t width,
                                  int32_t height, int32_t stride, int32_t y);

// Moves the window of pixel (x, y) on to pixel (x + 1, y).
void Velmora_VIB_RankWindow_Slide(Velmora_VIB_RankWindow* window, const Velmora_VIB_Sample* src, int32_t width,
                                  int32_t height, int32_t stride, int32_t x, int32_t y);

inline int32_t Velmora_VIB_Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }
