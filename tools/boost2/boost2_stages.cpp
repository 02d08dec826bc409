// The composite's row-block stages.
#include "tools/boost2/boost2_stages.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/mask/apply_mask.h"
#include "host/kernel.h"
#include "image/colour/channel_cielab.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/core/simd.h"
#include "image/core/thread_scratch.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"
#include "tools/boost2/boost2.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Rows per block: a block of every plane involved stays in the cache.
constexpr int32_t kBlockRows = 8;

int64_t Mean3(const Velmora_VIB* image, size_t i) {
  return (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// n samples of a row capped as Velmora_VIB_Cap caps them.
VELMORA_VECTOR_CLONES void CapRow(Sample* __restrict row, int32_t n, Sample limit) {
  for (int32_t x = 0; x < n; ++x) {
    const Sample v = row[x] >= limit ? limit - 1 : row[x];
    row[x] = v < 0 ? 0 : v;
  }
}

// Velmora_VIB_Cap on rows first .. end - 1.
void CapRows(Velmora_VIB* image, Sample limit, int32_t first, int32_t end) {
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (Sample* p : planes) {
    if (!p) continue;
    for (int32_t y = first; y < end; ++y) CapRow(p + Velmora_VIB_Index(image, 0, y), image->width, limit);
  }
}

// body(first, end) on blocks of rows of each worker's band.
template <typename Body>
void ForBlocks(int32_t height, const Body& body) {
  Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; y += kBlockRows) body(y, std::min(end, y + kBlockRows));
  });
}

// The CIELAB decoding table of a source of maximum `max` (null when there is none).
struct LinearTable {
  int32_t size = 0;
  double* table;
  LinearTable(Sample max, bool make)
      : table(make ? Velmora_VIB_CIELABJob_LinearTable(max, double(max - 1), &size) : nullptr) {}
  ~LinearTable() { std::free(table); }
  LinearTable(const LinearTable&) = delete;
  LinearTable& operator=(const LinearTable&) = delete;
};

// The mask step on rows first .. end - 1; `saved` holds the block's red,
// green and blue as they were.
void MaskRows(Velmora_VIB* p, const Velmora_VIB* image, const Velmora_Boost2_MaskStep& m, int32_t first, int32_t end) {
  const size_t stride = size_t(uint32_t(p->stride));
  const size_t at = size_t(first) * stride, count = size_t(end - first) * stride;
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(p, planes);
  static Velmora_ThreadScratch savedRoom;
  Sample* const saved = savedRoom.Get<Sample>(3 * count);
  for (int c = 0; c < 3; ++c) std::copy(planes[c] + at, planes[c] + at + count, saved + size_t(c) * count);
  if (m.blend) Velmora_Mask_BlendFeatheredRows(p, image, m.mask, m.luma, m.chroma, first, end);
  const double f = 0.01 * m.percent;
  const auto mix = [f](Sample d, Sample s) { return Velmora_VIB_Trunc(double(d) * (1 - f) + double(s) * f); };
  for (int c = 0; c < 5; ++c) {
    if (!planes[c]) continue;
    for (int32_t y = first; y < end; ++y) {
      Sample* row = planes[c] + size_t(y) * stride;
      const int32_t width = p->width;
      if (c < 3) {
        const Sample* was = saved + size_t(c) * count + size_t(y - first) * stride;
        for (int32_t x = 0; x < width; ++x) row[x] = mix(row[x], was[x]);
      } else {
        // Planes the mask blend leaves are pasted onto themselves.
        for (int32_t x = 0; x < width; ++x) row[x] = mix(row[x], row[x]);
      }
    }
  }
}

}  // namespace

namespace {

// The self-made mask's test at pixel i: the processed pixel lies nearer
// mid-grey (half) than the image's.
bool Nearer(const Velmora_VIB* processed, const Velmora_VIB* image, int64_t half, size_t i) {
  return Abs(Mean3(processed, i) - half) < Abs(Mean3(image, i) - half);
}

// That test on rows first .. end - 1 into one byte per pixel (width a row).
void NearerRows(const Velmora_VIB* processed, const Velmora_VIB* image, uint8_t* nearer, int32_t first, int32_t end) {
  const int64_t half = int64_t(image->maxValue) / 2;
  for (int32_t y = first; y < end; ++y) {
    uint8_t* row = nearer + size_t(y) * size_t(uint32_t(image->width));
    for (int32_t x = 0; x < image->width; ++x) row[x] = Nearer(processed, image, half, Velmora_VIB_Index(image, x, y));
  }
}

}  // namespace

Velmora_VIB* Velmora_Boost2_Light(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode,
                                  uint8_t* nearer) {
  const Sample M = image->maxValue;
  const Velmora_Boost2_GreyWeights g = Velmora_Boost2_GreyWeightsOf(channelMode, M);
  // The boosted grey of rows first .. end - 1, clamped to 0 .. M - 1 as the
  // capped grey, into `to` (row first at to[0]).
  const auto greyRows = [&](Sample* to, int32_t first, int32_t end) {
    const size_t at = size_t(first) * size_t(uint32_t(image->stride));
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = Velmora_VIB_Index(image, x, y);
        const Sample v = Velmora_Boost2_BoostedSample(g, image, map, i);
        to[i - at] = v >= M ? M - 1 : (v < 0 ? 0 : v);
      }
  };
  // Held while the passes may give up.
  Velmora_VIB_Held heldL;
  Velmora_VIB*& L = heldL.ref();
  if (!Velmora_VIB_Channel_CIELABOnWorkers()) {
    // The grey has R = G = B: one plane read as all three.
    Velmora_VIB grey = *image;
    grey.metadata = nullptr;
    grey.metadataLength = 0;
    grey.alpha = grey.lum = nullptr;
    Velmora_VIB_HeldPlane heldGrey(Velmora_VIB_PlaneNew(image));
    grey.red = grey.green = grey.blue = heldGrey.get();
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      greyRows(grey.red + size_t(first) * size_t(uint32_t(image->stride)), first, end);
    });
    L = Velmora_VIB_Clone(image);
    Velmora_VIB_Channel_InheritLuminanceCIELAB(L, &grey);
    Velmora_VIB_Cap(L, M);
    heldGrey.Reset();
    if (nearer)
      Velmora_VIB_Workers_ForBands(image->height,
                                   [&](int32_t first, int32_t end) { NearerRows(L, image, nearer, first, end); });
    return heldL.Take();
  }
  // The planes of a copy of the image (as Velmora_VIB_Clone makes them),
  // filled block by block.
  L = Velmora_VIB_CloneHeaderOnly(image);
  if (!L) Velmora_VIB_OutOfMemory();
  L->red = Velmora_VIB_PlaneNew(L);
  L->green = Velmora_VIB_PlaneNew(L);
  L->blue = Velmora_VIB_PlaneNew(L);
  if (image->alpha) L->alpha = Velmora_VIB_PlaneAlloc(L->stride, L->height);
  if (image->lum) L->lum = Velmora_VIB_PlaneAlloc(L->stride, L->height);
  Sample *from[5], *to[5];
  Velmora_VIB_EnumerateChannels(image, from);
  Velmora_VIB_EnumerateChannels(L, to);
  const LinearTable linear(M, true);
  const size_t stride = size_t(uint32_t(image->stride));
  ForBlocks(image->height, [&](int32_t first, int32_t end) {
    // The block's grey stays in the thread's buffer: the lightness reads it
    // there as the source's three planes (scale M - 1, as the grey image's).
    static Velmora_ThreadScratch greyRoom;
    const size_t at = size_t(first) * stride, count = size_t(end - first) * stride;
    Sample* const grey = greyRoom.Get<Sample>(count);
    greyRows(grey, first, end);
    for (int c = 0; c < 5; ++c)
      if (to[c]) std::copy(from[c] + at, from[c] + at + count, to[c] + at);
    Velmora_VIB_CIELABJob job{};
    Velmora_VIB_CIELABJob_Bind(&job, L, image, 1);
    job.height = end - first;
    job.srcRed = job.srcGreen = job.srcBlue = grey;
    job.dstRed += at, job.dstGreen += at, job.dstBlue += at;
    job.scale = double(M - 1);
    job.linear = linear.table;
    job.linearSize = linear.table ? linear.size : 0;
    Velmora_VIB_Channel_InheritLuminanceCIELABThread(&job);
    CapRows(L, M, first, end);
    if (nearer) NearerRows(L, image, nearer, first, end);
  });
  return heldL.Take();
}

uint8_t* Velmora_Boost2_NearerBytesNew(const Velmora_VIB* image) {
  const size_t bytes = size_t(uint32_t(image->width)) * size_t(uint32_t(image->height));
  if (!HOST_Kernel_MemoryFits(bytes)) return nullptr;
  return static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
}

void Velmora_Boost2_NearerBytesFill(const Velmora_VIB* processed, const Velmora_VIB* image, uint8_t* nearer) {
  Velmora_VIB_Workers_ForBands(image->height,
                               [&](int32_t first, int32_t end) { NearerRows(processed, image, nearer, first, end); });
}

Velmora_VIB* Velmora_Boost2_MaskRed(const Velmora_VIB* processed, const Velmora_VIB* image, bool fill) {
  // The record of Velmora_VIB_NewNoClear.
  Velmora_VIB* k = Velmora_VIB_NewNoAllocate(image->width, image->height);
  k->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  k->maxValue = Velmora_VIB_MaxForBits(VELMORA_VIB_WORKING_BITS);
  if (!fill) return k;
  k->red = Velmora_VIB_PlaneNew(k);
  const Sample M = image->maxValue;
  const int64_t half = int64_t(M) / 2;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x)
        k->red[Velmora_VIB_Index(k, x, y)] = Nearer(processed, image, half, Velmora_VIB_Index(image, x, y)) ? M : 0;
  });
  return k;
}

void Velmora_Boost2_Finish(Velmora_VIB* p, const Velmora_VIB* image, const Velmora_Boost2_MaskStep& mask, bool grey) {
  const Sample M = image->maxValue;
  const bool rows = Velmora_VIB_Channel_CIELABOnWorkers();
  const LinearTable linear(M, rows);
  ForBlocks(p->height, [&](int32_t first, int32_t end) {
    if (mask.run) MaskRows(p, image, mask, first, end);
    if (!rows) return;
    CapRows(p, M, first, end);
    Velmora_VIB_Channel_InheritCIELABRows(p, image, false, linear.table, linear.size, first, end);
    if (grey) Velmora_VIB_DesaturateRows(p, 0.0, 0.299, 0.114, first, end);
    CapRows(p, M, first, end);
  });
  if (rows) return;
  Velmora_VIB_Cap(p, M);
  Velmora_VIB_Channel_InheritChromaCIELAB(p, image);
  if (grey) Velmora_VIB_Desaturate(p, 0.0, 0.299, 0.114);
  Velmora_VIB_Cap(p, M);
}
