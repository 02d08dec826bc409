// The inverse-square rim fill of alpha holes, and the generator and list
// routine of the healing family.
#include "image/repair/heal.h"

#include <cstdlib>
#include <vector>

namespace {

typedef Velmora_VIB_Sample Sample;

int32_t g_seed = 11;

struct Pos {
  int32_t x;
  int32_t y;
};

struct RimEntry {
  int32_t x;
  int32_t y;
  Sample v[3];
};

// The depth-first fill's stack: neighbours pushed left, right, above, below,
// so that they pop below, above, right, left.
void PushNeighbours(std::vector<Pos>& stack, Pos p) {
  stack.push_back(Pos{p.x - 1, p.y});
  stack.push_back(Pos{p.x + 1, p.y});
  stack.push_back(Pos{p.x, p.y - 1});
  stack.push_back(Pos{p.x, p.y + 1});
}

}  // namespace

int32_t Velmora_VIB_Heal_RandomStep(int32_t seed) {
  const int32_t hi = seed / 127773, lo = seed % 127773;
  int32_t next = 16807 * lo - 2836 * hi;
  if (next <= 0) next += 2147483647;
  return next;
}

int32_t Velmora_VIB_Heal_Random() {
  g_seed = Velmora_VIB_Heal_RandomStep(g_seed);
  return g_seed;
}

void Velmora_VIB_Heal_FloodFill_AddNode(Velmora_HealFillNode** head, Sample x, Sample y) {
  Velmora_HealFillNode* node = static_cast<Velmora_HealFillNode*>(std::malloc(sizeof(Velmora_HealFillNode)));
  if (!node) Velmora_VIB_OutOfMemory();
  node->x = x;
  node->y = y;
  node->spare = 0;
  node->next = *head;
  *head = node;
}

Velmora_VIB* Velmora_VIB_HealSimple2(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  if (!image->alpha || !result->alpha) return result;
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  const size_t pixels = size_t(w) * size_t(h);
  // visited[m] == stamp marks the pixels of the current walk.
  std::vector<uint32_t> visited(pixels, 0);
  std::vector<uint8_t> done(pixels);
  uint32_t stamp = 0;
  std::vector<Pos> stack;
  std::vector<RimEntry> rim;
  const Sample* in[3] = {image->red, image->green, image->blue};
  Sample* out[3] = {result->red, result->green, result->blue};
  for (int32_t y0 = 0; y0 < h; ++y0)
    for (int32_t x0 = 0; x0 < w; ++x0) {
      if (Velmora_VIB_ReportProgress(progress, context, 1, 1)) return result;
      const size_t start = size_t(y0) * size_t(w) + size_t(x0);
      if (result->alpha[size_t(y0) * stride + size_t(x0)] != 0 || done[start]) continue;
      // Rim collection: the known pixels that bound the hole.
      ++stamp;
      rim.clear();
      stack.assign(1, Pos{x0, y0});
      while (!stack.empty()) {
        const Pos p = stack.back();
        stack.pop_back();
        if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
        const size_t m = size_t(p.y) * size_t(w) + size_t(p.x);
        if (visited[m] == stamp) continue;
        visited[m] = stamp;
        const size_t i = size_t(p.y) * stride + size_t(p.x);
        if (image->alpha[i] != 0) {
          rim.push_back(RimEntry{p.x, p.y, {in[0][i], in[1][i], in[2][i]}});
          continue;
        }
        PushNeighbours(stack, p);
      }
      // Fill: the same walk again, each hole pixel from every rim entry.
      ++stamp;
      stack.assign(1, Pos{x0, y0});
      while (!stack.empty()) {
        const Pos p = stack.back();
        stack.pop_back();
        if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
        const size_t m = size_t(p.y) * size_t(w) + size_t(p.x);
        if (visited[m] == stamp) continue;
        visited[m] = stamp;
        const size_t i = size_t(p.y) * stride + size_t(p.x);
        if (result->alpha[i] != 0) continue;
        int64_t acc[3] = {0, 0, 0};
        double wsum = 0;
        for (const RimEntry& e : rim) {
          const double dx = double(p.x) - double(e.x), dy = double(p.y) - double(e.y);
          const double wt = 1.0 / (dx * dx + dy * dy);
          wsum += wt;
          for (int c = 0; c < 3; ++c) acc[c] = Velmora_VIB_TruncI64(double(acc[c]) + double(e.v[c]) * wt);
        }
        // A hole without rim (no known pixel anywhere) is filled with 0.
        for (int c = 0; c < 3; ++c) out[c][i] = wsum > 0 ? Velmora_VIB_Trunc(double(acc[c]) / wsum) : 0;
        result->alpha[i] = result->maxValue;
        done[m] = 1;
        PushNeighbours(stack, p);
      }
    }
  return result;
}
