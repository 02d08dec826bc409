// The colour of the wavelet denoiser's whole-image preview (see
// wavelet_colour.h).
//
// Each strip is equalised with the rows around it that its samples read (the
// widest window), so that its own rows get the samples of the whole image's
// equalisation; the margins' own rows are not equalised. A row's contrast
// maps read S's rows two above and below it, so a strip's colour goes into S
// only once the next strip's maps are made.
#include "tools/wavelet/wavelet_colour.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/colour/channel_inherit.h"
#include "image/core/workers.h"
#include "image/filters/snr.h"
#include "image/tone/levels.h"
#include "tools/wavelet/wavelet_bands.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr double kCap = 100000;

// The strips of an image: `count` of `rows` rows each (the last one fewer),
// each read with `margin` rows either side; count 0 where the image is too
// small for them.
struct Strips {
  int32_t count = 0, rows = 0, margin = 0;
};

Strips StripsOf(const Velmora_VIB* image, const Velmora_VIB* s) {
  Strips strips;
  // The widest window's reach (sigma at most log2 of the cap) and some room.
  strips.margin = int32_t(std::log2(kCap) * 2.884053773201766 + 1) + 16;
  const int32_t h = image->height;
  const int32_t count = std::min<int32_t>(4, h / strips.margin);
  if (count < 2 || image->width < strips.margin || s->stride != image->stride || s->height != h) return strips;
  strips.rows = (h + count - 1) / count;  // at least the margin: a margin reaches one strip back
  strips.count = (h + strips.rows - 1) / strips.rows;
  return strips;
}

// The image's header with the given colour planes over `rows` rows (no alpha
// or luminance): the source of the chroma inheritance.
Velmora_VIB ColourOf(const Velmora_VIB* image, Sample* const planes[3], int32_t rows) {
  Velmora_VIB colour = *image;
  colour.alpha = colour.lum = nullptr;
  colour.height = rows;
  colour.red = planes[0], colour.green = planes[1], colour.blue = planes[2];
  return colour;
}

// The buffers of the workers' form, each of a strip's rows: both visual maps
// of every channel (the image's, S's) and two strips' equalised planes.
struct StripPlanes {
  Sample* planes[12] = {};
  explicit StripPlanes(const Velmora_VIB* image, int32_t rows) {
    for (Sample*& p : planes)
      if (!(p = Velmora_VIB_PlaneAlloc(image->stride, rows))) return;
  }
  ~StripPlanes() {
    for (Sample* p : planes) Velmora_VIB_PlaneFree(p);
  }
  StripPlanes(const StripPlanes&) = delete;
  StripPlanes& operator=(const StripPlanes&) = delete;
  bool Made() const { return planes[11] != nullptr; }
  Sample* Map(int c, int ofS) const { return planes[2 * c + ofS]; }
  Sample* const* Equalised(int32_t strip) const { return planes + 6 + 3 * (strip & 1); }
};

// The workers' form: two passes a strip, each handing out a few rows at a
// time from a shared count. The first makes both maps of the strip's rows
// of every channel; the second equalises those rows of the three channels
// and colours S's rows of the strip before (whose rows no map reads any
// more: the second pass reads the image and the maps only). A last pass
// colours the last strip.
bool ColourOnWorkers(const Velmora_VIB* image, Velmora_VIB* s, float q, const Strips& strips,
                     Velmora_VIB_ProgressFn progress, void* context) {
  Sample* ip[5];
  Sample* sp[5];
  Velmora_VIB_EnumerateChannels(image, ip);
  Velmora_VIB_EnumerateChannels(s, sp);
  for (int c = 0; c < 3; ++c)
    if (!ip[c] || !sp[c]) return false;
  const StripPlanes buffers(image, strips.rows);
  if (!buffers.Made()) return false;
  const int32_t h = image->height, w = image->width;
  const size_t stride = size_t(uint32_t(image->stride));
  int32_t linearSize = 0;
  double* linear = Velmora_VIB_CIELABJob_LinearTable(image->maxValue, double(image->maxValue - 1), &linearSize);
  constexpr int32_t kMapRows = 64, kEqualiseRows = 8, kColourRows = 16;
  auto chunks = [](int32_t rows, int32_t per) { return (rows + per - 1) / per; };
  std::atomic<bool> stopped{false};
  auto stop = [&](int32_t done, int32_t total) {
    if (stopped.load(std::memory_order_relaxed) || Velmora_VIB_ReportProgress(progress, context, done, total)) {
      stopped = true;
      return true;
    }
    return false;
  };
  // Rows from .. end - 1 of strip k (whose first row is `first`) get the
  // colour of its equalised planes.
  auto colour = [&](int32_t k, int32_t first, int32_t from, int32_t to) {
    Sample* planes[3];
    for (int c = 0; c < 3; ++c) planes[c] = buffers.Equalised(k)[c] + size_t(from - first) * stride;
    Velmora_VIB target = Velmora_Wavelet_BandOf(s, from, to);
    const Velmora_VIB source = ColourOf(image, planes, to - from);
    Velmora_VIB_Channel_InheritCIELABRows(&target, &source, false, linear, linearSize, 0, to - from);
    Velmora_VIB_Cap(&target, target.maxValue);
  };
  // Each worker's equalisations of the strip's three channels, made when it
  // first takes their rows.
  const size_t workers = size_t(Velmora_VIB_Workers_Count());
  std::vector<std::array<std::unique_ptr<Velmora_SNR_VisualRows>, 3>> rowsOf(workers);
  for (int32_t k = 0; k < strips.count && !stopped; ++k) {
    const int32_t first = k * strips.rows, end = std::min(h, first + strips.rows);
    const int32_t top = std::max(0, first - strips.margin), bottom = std::min(h, end + strips.margin);
    const Velmora_VIB a = Velmora_Wavelet_BandOf(image, top, bottom), b = Velmora_Wavelet_BandOf(s, top, bottom);
    const Sample* planes[2][3] = {{a.red, a.green, a.blue}, {b.red, b.green, b.blue}};
    const int32_t maps = chunks(end - first, kMapRows);
    Velmora_VIB_Workers_ForItems(6 * maps, [&](int32_t, int32_t item) {
      const int32_t c = item / (2 * maps), ofS = item / maps % 2, from = first + item % maps * kMapRows;
      const int32_t to = std::min(end, from + kMapRows);
      Velmora_VIB_VisualContrastMapRows(w, a.height, a.stride, image->maxValue, planes[ofS][c], from - top, to - top,
                                        buffers.Map(c, ofS) + size_t(from - first) * stride);
      return true;
    });
    const int32_t equalise = chunks(end - first, kEqualiseRows);
    const int32_t before = k > 0 ? first - strips.rows : 0, colours = k > 0 ? chunks(first - before, kColourRows) : 0;
    const int32_t items = 3 * equalise + colours;
    Velmora_VIB_Workers_ForItems(
        items,
        [&](int32_t worker, int32_t item) {
          if (stop(item, items)) return false;
          if (item >= 3 * equalise) {
            const int32_t from = before + (item - 3 * equalise) * kColourRows;
            colour(k - 1, before, from, std::min(first, from + kColourRows));
            return true;
          }
          const int32_t c = item / equalise, from = first + item % equalise * kEqualiseRows;
          const int32_t to = std::min(end, from + kEqualiseRows);
          std::unique_ptr<Velmora_SNR_VisualRows>& rows = rowsOf[size_t(worker)][size_t(c)];
          if (!rows) rows = std::make_unique<Velmora_SNR_VisualRows>(&a, planes[0][c], q, kCap);
          const size_t at = size_t(from - first) * stride;
          rows->Rows(from - top, to - top, buffers.Map(c, 0) + at, buffers.Map(c, 1) + at,
                     buffers.Equalised(k)[c] + at);
          return true;
        },
        int32_t(workers));
    // (Their rows are those of this strip's band.)
    for (auto& worker : rowsOf)
      for (auto& rows : worker) rows.reset();
  }
  if (!stopped) {
    const int32_t k = strips.count - 1, first = k * strips.rows;
    Velmora_VIB_Workers_ForItems(chunks(h - first, kColourRows), [&](int32_t, int32_t item) {
      const int32_t from = first + item * kColourRows;
      colour(k, first, from, std::min(h, from + kColourRows));
      return true;
    });
  }
  std::free(linear);
  return true;
}

}  // namespace

bool Velmora_Wavelet_ColourInStrips(const Velmora_VIB* image, Velmora_VIB* s, float q, Velmora_VIB_ProgressFn progress,
                                    void* context) {
  const Strips strips = StripsOf(image, s);
  if (strips.count == 0) return false;
  if (Velmora_VIB_EqualizeSNROnWorkers() && Velmora_VIB_Channel_CIELABOnWorkers() &&
      ColourOnWorkers(image, s, q, strips, progress, context))
    return true;
  return Velmora_Wavelet_ColourInStripsOneByOne(image, s, q, progress, context);
}

bool Velmora_Wavelet_ColourInStripsOneByOne(const Velmora_VIB* image, Velmora_VIB* s, float q,
                                            Velmora_VIB_ProgressFn progress, void* context) {
  const Strips strips = StripsOf(image, s);
  if (strips.count == 0) return false;
  const int32_t h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  Sample* pending[3] = {};
  int32_t pendingFirst = 0, pendingEnd = 0, pendingTop = 0;
  auto colourPending = [&]() {
    if (pendingEnd <= pendingFirst) return;
    Velmora_VIB target = Velmora_Wavelet_BandOf(s, pendingFirst, pendingEnd);
    Sample* planes[3];
    for (int c = 0; c < 3; ++c)
      planes[c] = pending[c] ? pending[c] + size_t(pendingFirst - pendingTop) * stride : nullptr;
    const Velmora_VIB colour = ColourOf(image, planes, pendingEnd - pendingFirst);
    Velmora_VIB_Channel_InheritChromaCIELAB(&target, &colour);
    Velmora_VIB_Cap(&target, target.maxValue);
    for (Sample*& plane : pending) {
      Velmora_VIB_PlaneFree(plane);
      plane = nullptr;
    }
  };
  for (int32_t first = 0; first < h; first += strips.rows) {
    const int32_t end = std::min(h, first + strips.rows);
    const int32_t top = std::max(0, first - strips.margin), bottom = std::min(h, end + strips.margin);
    const Velmora_VIB a = Velmora_Wavelet_BandOf(image, top, bottom), b = Velmora_Wavelet_BandOf(s, top, bottom);
    Sample* ap[5];
    Sample* bp[5];
    Velmora_VIB_EnumerateChannels(&a, ap);
    Velmora_VIB_EnumerateChannels(&b, bp);
    Sample* equalised[3] = {};
    for (int c = 0; c < 3; ++c)
      if (ap[c] && bp[c])
        equalised[c] =
            Velmora_VIB_EqualizeSNRChannelRows(&a, ap[c], bp[c], first - top, end - top, progress, context, q, kCap);
    colourPending();
    std::memcpy(pending, equalised, sizeof pending);
    pendingFirst = first, pendingEnd = end, pendingTop = top;
  }
  colourPending();
  return true;
}
