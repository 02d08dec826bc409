// Global and windowed entropies and the per-channel entropy map.
#include "image/analysis/entropy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/analysis/stats.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/scale.h"
#include "image/tone/levels.h"

namespace {

// 1 / ln 2: turns natural logarithms into base 2, so that entropies come out in bits.
constexpr double kInvLn2 = 1.4426950408889634;

// Level of a sample in 2^k bins: clamped into 0 .. max-1, then shifted down.
int32_t LevelOf(Velmora_VIB_Sample v, Velmora_VIB_Sample max, int bits, int k) {
  // The second test for negatives matters when max is 0: the upper clamp then yields -1. With max
  // 65536, bits 16 and k 8, a sample of 70000 becomes 65535 and lands in bin 255. With bits no
  // larger than k the sample is its own bin and the upper bins stay empty.
  if (v < 0) v = 0;
  if (v >= max) v = max - 1;
  if (v < 0) v = 0;
  return bits > k ? int32_t(v >> (bits - k)) : int32_t(v);
}

// One bin's share of the entropy, c samples at a probability of scale each. An empty bin has to
// return early, as 0 times the logarithm of 0 would be NaN and spoil the whole sum. Half the
// samples in one bin give 0.5.
double Term(int64_t c, double scale) {
  if (c == 0) return 0;
  const double p = double(c) * scale;
  return -p * (std::log(p) * kInvLn2);
}

// Entropy in bits of the values that the callback yields per index; plane is only handed through
// to it and may be null if the callback ignores it. Four equally filled bins give 2, and 16 is the
// ceiling with 65536 bins.
double GlobalEntropy(const Velmora_VIB* image,
                     Velmora_VIB_Sample (*value)(const Velmora_VIB*, const Velmora_VIB_Sample*, uint32_t),
                     const Velmora_VIB_Sample* plane) {
  if (!image || image->width < 1 || image->height < 1) return 0;
  std::vector<int64_t> hist(65536, 0);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const Velmora_VIB_Sample v = value(image, plane, Velmora_VIB_Index(image, x, y));
      // The mask keeps the index inside the histogram even where maxValue exceeds what
      // bitsPerChannel can hold.
      hist[size_t(LevelOf(v, image->maxValue, image->bitsPerChannel, 16) & 0xffff)]++;
    }
  const double n = double(image->width) * double(image->height);
  double h = 0;
  for (int64_t c : hist)
    if (c) {
      const double p = double(c) / n;
      h -= p * (std::log(p) * kInvLn2);
    }
  return h;
}

// Calls visit(value) for every sample of the window of radius a around (x, y),
// rows top to bottom, edge rows and columns repeated.
template <typename Visit>
void EachSample(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride, int32_t x, int32_t y,
                int32_t a, Visit visit) {
  // A window wholly inside the plane needs no clamping per sample. Both paths make exactly (2a +
  // 1)^2 visits, the count by which the window entropies divide.
  if (x - a >= 0 && x + a < width && y - a >= 0 && y + a < height) {
    for (int32_t dy = -a; dy <= a; ++dy) {
      const Velmora_VIB_Sample* row = plane + size_t(uint32_t(y + dy) * uint32_t(stride)) + size_t(x - a);
      for (int32_t i = 0; i <= 2 * a; ++i) visit(row[i]);
    }
    return;
  }
  // With x = 0 and a = 2 the columns read are 0, 0, 0, 1, 2.
  for (int32_t dy = -a; dy <= a; ++dy) {
    const Velmora_VIB_Sample* row = plane + size_t(uint32_t(std::clamp(y + dy, 0, height - 1)) * uint32_t(stride));
    for (int32_t dx = -a; dx <= a; ++dx) visit(row[std::clamp(x + dx, 0, width - 1)]);
  }
}

// Window bounds and range; returns (lo, scale) through the out parameters.
void WindowRange(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride, int32_t x, int32_t y,
                 int32_t a, Velmora_VIB_Sample* lo, Velmora_VIB_Sample* hi) {
  // The centre sample belongs to the window, so starting from it cannot widen the range.
  Velmora_VIB_Sample l =
      plane[size_t(uint32_t(std::clamp(y, 0, height - 1)) * uint32_t(stride) + uint32_t(std::clamp(x, 0, width - 1)))];
  Velmora_VIB_Sample h = l;
  EachSample(plane, width, height, stride, x, y, a, [&](Velmora_VIB_Sample v) {
    l = std::min(l, v);
    h = std::max(h, v);
  });
  *lo = l;
  *hi = h;
}

// Reads the window twice: once for its range, then to stretch that range onto 0 .. max and pass on
// each sample's bin. With lo 100, hi 300 and max 1000 the scale is 5, and a sample of 200 becomes
// 500. The entropy thus follows the distribution of values within the window, hardly its
// brightness or contrast.
template <typename Visit>
void ForWindow(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride, Velmora_VIB_Sample max,
               int bits, int levelBits, int32_t x, int32_t y, int32_t a, Visit visit) {
  Velmora_VIB_Sample lo, hi;
  WindowRange(plane, width, height, stride, x, y, a, &lo, &hi);
  // A flat window gets scale 0 instead of a division by zero: every sample falls in bin 0 and the
  // entropy is 0.
  const double scale = hi == lo ? 0.0 : double(max) / double(hi - lo);
  const double low = double(lo);
  EachSample(plane, width, height, stride, x, y, a, [&](Velmora_VIB_Sample v) {
    visit(LevelOf(Velmora_VIB_Trunc((double(v) - low) * scale), max, bits, levelBits));
  });
}

}  // namespace

// Entropy of the luminance, truncated to a whole sample before binning. All three colour planes
// must be present.
double Velmora_VIB_Entropy(const Velmora_VIB* image) {
  return GlobalEntropy(
      image,
      [](const Velmora_VIB* img, const Velmora_VIB_Sample*, uint32_t i) {
        return Velmora_VIB_Trunc(0.587 * double(img->green[i]) + 0.299 * double(img->red[i]) +
                                 0.114 * double(img->blue[i]));
      },
      nullptr);
}

double Velmora_VIB_EntropyChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane) {
  if (!plane) return 0;
  return GlobalEntropy(
      image, [](const Velmora_VIB*, const Velmora_VIB_Sample* p, uint32_t i) { return p[i]; }, plane);
}

// The histogram needs 2^levelBits entries but no preparation, as it is cleared here. That clearing
// and the full scan cost the same however small the window is; the tracked and table forms avoid
// both.
double Velmora_VIB_WindowEntropyPlain(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                      Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y, int32_t a,
                                      int64_t* histogram) {
  const size_t levels = size_t(1) << levelBits;
  std::fill(histogram, histogram + levels, 0);
  ForWindow(plane, width, height, stride, max, bits, levelBits, x, y, a, [&](int32_t l) { histogram[l]++; });
  const double scale = 1.0 / double(int32_t((2 * a + 1) * (2 * a + 1)));
  double h = 0;
  for (size_t i = 0; i < levels; ++i) h += Term(histogram[i], scale);
  return h;
}

// The histogram must be all zero on entry and is all zero again on return, so one buffer serves
// call after call. The touched list needs room for (2a + 1)^2 entries, since every sample may open
// a new bin.
double Velmora_VIB_WindowEntropyTracked(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                        Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y,
                                        int32_t a, int64_t* histogram, int32_t* touched) {
  int32_t n = 0;
  ForWindow(plane, width, height, stride, max, bits, levelBits, x, y, a, [&](int32_t l) {
    if (histogram[l]++ == 0) touched[n++] = l;
  });
  // Ascending bins add the terms in the order of the plain form, so the floating-point sum rounds
  // the same way.
  std::sort(touched, touched + n);
  const double scale = 1.0 / double(int32_t((2 * a + 1) * (2 * a + 1)));
  double h = 0;
  for (int32_t i = 0; i < n; ++i) {
    h += Term(histogram[touched[i]], scale);
    histogram[touched[i]] = 0;
  }
  return h;
}

bool Velmora_VIB_WindowEntropyScratch_Init(Velmora_VIB_WindowEntropyScratch* s, int levelBits, int32_t a) {
  const size_t levels = size_t(1) << levelBits, words = (levels + 63) / 64,
               count = size_t(2 * int64_t(a) + 1) * size_t(2 * int64_t(a) + 1);
  *s = Velmora_VIB_WindowEntropyScratch{};
  // The histogram counts in 16 bits, and a flat window puts every sample in one bin. Radius 127
  // has 65025 samples and fits; radius 128 has 66049 and is refused. The struct is already cleared
  // here, so freeing it after a refusal does nothing.
  if (count > 65535) return false;
  s->histogram = static_cast<uint16_t*>(std::calloc(levels, sizeof(uint16_t)));
  s->levels = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
  s->words = static_cast<uint64_t*>(std::calloc((words + 63) / 64, sizeof(uint64_t)));
  s->terms = static_cast<double*>(std::malloc((count + 1) * sizeof(double)));
  if (!s->histogram || !s->levels || !s->words || !s->terms) {
    Velmora_VIB_WindowEntropyScratch_Free(s);
    return false;
  }
  const double scale = 1.0 / double(int32_t(count));
  // A bin's count decides its term, so one entry per possible count, 0 to the full window,
  // replaces a logarithm per bin.
  for (size_t c = 0; c <= count; ++c) s->terms[c] = Term(int64_t(c), scale);
  return true;
}

void Velmora_VIB_WindowEntropyScratch_Free(Velmora_VIB_WindowEntropyScratch* s) {
  std::free(s->histogram);
  std::free(s->levels);
  std::free(s->words);
  std::free(s->terms);
  *s = Velmora_VIB_WindowEntropyScratch{};
}

// Needs a scratch initialised with the same levelBits and radius, as its terms are scaled for that
// window size. Two levels of bit sets record the occupied bins, so that only those are visited and
// cleared, and the scratch is all zero again for the next call.
double Velmora_VIB_WindowEntropyTable(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                      Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y, int32_t a,
                                      Velmora_VIB_WindowEntropyScratch* scratch) {
  uint16_t* histogram = scratch->histogram;
  uint64_t* levels = scratch->levels;
  uint64_t* words = scratch->words;
  // Bin 5000 sets bit 8 of levels[78], and bit 14 of words[1] to mark that word 78 is in use.
  ForWindow(plane, width, height, stride, max, bits, levelBits, x, y, a, [&](int32_t l) {
    ++histogram[l];
    levels[l >> 6] |= uint64_t(1) << (l & 63);
    words[l >> 12] |= uint64_t(1) << ((l >> 6) & 63);
  });
  // For 16 level bits: 65536 bins, 1024 words of bits, 16 summary words.
  const size_t summary = (((size_t(1) << levelBits) + 63) / 64 + 63) / 64;
  double h = 0;
  for (size_t s = 0; s < summary; ++s) {
    // Taking the lowest set bit first, here and below, visits the bins in ascending order, as the
    // other two forms do.
    for (uint64_t set = words[s]; set; set &= set - 1) {
      const size_t word = s * 64 + size_t(__builtin_ctzll(set));
      for (uint64_t bit = levels[word]; bit; bit &= bit - 1) {
        const size_t level = word * 64 + size_t(__builtin_ctzll(bit));
        h += scratch->terms[histogram[level]];
        histogram[level] = 0;
      }
      levels[word] = 0;
    }
    words[s] = 0;
  }
  return h;
}

// Each worker takes every count-th column starting at its index, so no two write the same sample.
void Velmora_VIB_EntropyWindowMapOnlyThread(void* record) {
  const Velmora_VIB_EntropyJob* job = static_cast<const Velmora_VIB_EntropyJob*>(record);
  const int32_t a = job->radius;
  Velmora_VIB_WindowEntropyScratch scratch;
  const bool table = Velmora_VIB_WindowEntropyScratch_Init(&scratch, 16, a);
  // Without the table (out of memory, or windows beyond 16-bit counts) the tracked form's scratch.
  std::vector<int64_t> hist(table ? 0 : 65536, 0);
  // One of the two scratches stays empty; freeing the table scratch at the end is fine either way,
  // as a failed initialisation leaves it cleared.
  std::vector<int32_t> touched(table ? 0 : size_t(2 * int64_t(a) + 1) * size_t(2 * int64_t(a) + 1));
  const double top = double(job->maxValue - 1);
  for (int32_t y = 0; y < job->height; ++y) {
    // Stopping leaves the remaining rows unwritten, and the record carries no sign of it: the
    // caller has to ask the callback again.
    if (y % 8 == 0 && Velmora_VIB_ReportProgress(job->progress, job->context, y, job->height)) break;
    for (int32_t x = job->index; x < job->width; x += job->count) {
      double e[3];
      for (int c = 0; c < 3; ++c)
        e[c] = table
                   ? Velmora_VIB_WindowEntropyTable(job->src[c], job->width, job->height, job->stride, job->maxValue,
                                                    job->bitsPerChannel, 16, x, y, a, &scratch)
                   : Velmora_VIB_WindowEntropyTracked(job->src[c], job->width, job->height, job->stride, job->maxValue,
                                                      job->bitsPerChannel, 16, x, y, a, hist.data(), touched.data());
      // Each channel stores its share of the three entropies. Entropies 1, 2, 1 with maxValue
      // 65536 give 16383, 32767, 16383.
      const double sum = e[0] + e[1] + e[2];
      const double inv = sum > 0 ? 1.0 / sum : 0.0;  // a window flat in every channel: shares 0
      const size_t i = size_t(uint32_t(y) * uint32_t(job->stride) + uint32_t(x));
      for (int c = 0; c < 3; ++c) job->dst[c][i] = Velmora_VIB_Trunc(e[c] * top * inv);
    }
  }
  Velmora_VIB_WindowEntropyScratch_Free(&scratch);
}

Velmora_VIB* Velmora_VIB_EntropyWindowMapOnly(const Velmora_VIB* image, const Velmora_VIB* other, int32_t radius,
                                              Velmora_VIB_ProgressFn progress, void* context, float factor) {
  return Velmora_VIB_EntropyWindowMapOnlyWith(image, other, radius, progress, context, factor,
                                              Velmora_VIB_EntropyWindowMapOnlyRowThread);
}

// Bins the image by factor, has the workers fill a map of that smaller size, blurs it, scales it
// back to the image's size and normalises it. Null for arguments out of range, a failed step or a
// cancelled run.
Velmora_VIB* Velmora_VIB_EntropyWindowMapOnlyWith(const Velmora_VIB* image, const Velmora_VIB* /*other*/,
                                                  int32_t radius, Velmora_VIB_ProgressFn progress, void* context,
                                                  float factor, Velmora_VIB_WorkerFn worker) {
  // At radius 1024 a window has 2049^2 = 4198401 samples, which the 32-bit window counts hold.
  if (!image || radius < 0 || radius > 1024) return nullptr;
  // What the steps make is held, so that a give-up frees it.
  Velmora_VIB_Held heldBin(Velmora_VIB_Bin(image, nullptr, nullptr, double(factor)));
  Velmora_VIB* bin = heldBin.get();
  if (!bin) return nullptr;
  // The clone supplies planes of the binned layout, so one index serves source and map.
  Velmora_VIB_Held heldMap(Velmora_VIB_Clone(bin));
  Velmora_VIB* map = heldMap.get();
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_EntropyJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_EntropyJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  Velmora_VIB_Sample* src[3] = {bin->red, bin->green, bin->blue};
  Velmora_VIB_Sample* dst[3] = {map->red, map->green, map->blue};
  jobs[0] = Velmora_VIB_EntropyJob{bin->stride,         bin->width, bin->height, n,   0,   bin->maxValue,
                                   bin->bitsPerChannel, progress,   context,     src, dst, radius};
  Velmora_VIB_Workers_RunIndexed(worker, jobs, n, &Velmora_VIB_EntropyJob::index);
  // The jobs point into these planes, so they can go only now that the workers have finished.
  heldBin.Reset();
  // A cancelled worker or blur leaves samples unwritten: nothing past it may read them.
  const auto cancelled = [&] { return Velmora_VIB_ReportProgress(progress, context, 1, 1); };
  // This asks the callback afresh, so a callback that has said stop must go on saying it.
  Velmora_VIB_Held blurred(cancelled() ? nullptr : Velmora_VIB_FractionalGaussianBlur(map, progress, context, 8.0));
  heldMap.Reset();
  if (blurred.get() && cancelled()) return nullptr;
  Velmora_VIB_Held heldFull(blurred.get() ? Velmora_VIB_Scale_Bilinear(blurred.get(), image->width, image->height)
                                          : nullptr);
  blurred.Reset();
  Velmora_VIB* full = heldFull.get();
  if (!full || !full->red || !full->green || !full->blue) return heldFull.Take();
  Velmora_VIB_Sample lo = 0, hi = 0, mean = 0;
  double dev = 0;
  Velmora_VIB_Stats(full, &lo, &hi, &mean, &dev);
  // A map that is zero throughout, as from an image flat in every channel, is returned as it is.
  if (hi != 0) Velmora_VIB_NormalizeByValue(full, lo, hi);
  return heldFull.Take();
}
