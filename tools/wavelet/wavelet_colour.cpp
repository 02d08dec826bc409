// The colour of the wavelet denoiser's whole-image preview (see
// wavelet_colour.h).
//
// Each strip is equalised with the rows around it that its samples read (the
// widest window), so that its own rows get the samples of the whole image's
// equalisation; the margins' own rows are not equalised. A row's contrast
// maps read S's rows two above and below it, so S's rows take their colour
// only once the maps that read them are made.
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

// The maps of the workers' form, of a strip's rows each: both visual maps of
// every channel (the image's, S's).
struct StripMaps {
  Sample* planes[6] = {};
  explicit StripMaps(const Velmora_VIB* image, int32_t rows) {
    for (Sample*& p : planes)
      if (!(p = Velmora_VIB_PlaneAlloc(image->stride, rows))) return;
  }
  ~StripMaps() {
    for (Sample* p : planes) Velmora_VIB_PlaneFree(p);
  }
  StripMaps(const StripMaps&) = delete;
  StripMaps& operator=(const StripMaps&) = delete;
  bool Made() const { return planes[5] != nullptr; }
  Sample* Of(int c, int ofS) const { return planes[2 * c + ofS]; }
};

// The workers' form: two passes a strip, each handing out a few rows at a
// time from a shared count. The first makes both maps of the strip's rows
// of every channel; the second equalises a few rows of the three channels
// at a time and colours them at once (the second pass reads the image and
// the maps only), except the strip's last two rows, which the next strip's
// maps read: their equalised samples wait for the next strip's second pass.
bool ColourOnWorkers(const Velmora_VIB* image, Velmora_VIB* s, float q, const Strips& strips,
                     Velmora_VIB_ProgressFn progress, void* context) {
  Sample* ip[5];
  Sample* sp[5];
  Velmora_VIB_EnumerateChannels(image, ip);
  Velmora_VIB_EnumerateChannels(s, sp);
  for (int c = 0; c < 3; ++c)
    if (!ip[c] || !sp[c]) return false;
  const StripMaps maps(image, strips.rows);
  if (!maps.Made()) return false;
  const int32_t h = image->height, w = image->width;
  const size_t stride = size_t(uint32_t(image->stride));
  constexpr int32_t kMapRows = 64, kRows = 8, kHeld = 2;
  // Each worker's equalised rows of the three channels (row r of channel c
  // at (c * kRows + r) * stride), and the held rows of the last two strips.
  const size_t workers = size_t(Velmora_VIB_Workers_Count());
  std::vector<std::vector<Sample>> equalised(workers);
  std::vector<Sample> held(2 * 3 * size_t(kHeld) * stride);
  auto heldRows = [&](int32_t strip, int c) { return held.data() + size_t((strip & 1) * 3 + c) * kHeld * stride; };
  int32_t linearSize = 0;
  double* linear = Velmora_VIB_CIELABJob_LinearTable(image->maxValue, double(image->maxValue - 1), &linearSize);
  std::atomic<bool> stopped{false};
  // S's rows from .. to - 1 get the colour of the equalised planes e (row
  // `from` first).
  auto colour = [&](int32_t from, int32_t to, Sample* const e[3]) {
    if (from >= to) return;
    Velmora_VIB target = Velmora_Wavelet_BandOf(s, from, to);
    const Velmora_VIB source = ColourOf(image, e, to - from);
    Velmora_VIB_Channel_InheritCIELABRows(&target, &source, false, linear, linearSize, 0, to - from);
    Velmora_VIB_Cap(&target, target.maxValue);
  };
  // Each worker's equalisations of the strip's three channels, made when it
  // first takes their rows.
  std::vector<std::array<std::unique_ptr<Velmora_SNR_VisualRows>, 3>> rowsOf(workers);
  for (int32_t k = 0; k < strips.count && !stopped; ++k) {
    const int32_t first = k * strips.rows, end = std::min(h, first + strips.rows);
    const int32_t top = std::max(0, first - strips.margin), bottom = std::min(h, end + strips.margin);
    const Velmora_VIB a = Velmora_Wavelet_BandOf(image, top, bottom), b = Velmora_Wavelet_BandOf(s, top, bottom);
    const Sample* planes[2][3] = {{a.red, a.green, a.blue}, {b.red, b.green, b.blue}};
    const int32_t mapRuns = (end - first + kMapRows - 1) / kMapRows;
    Velmora_VIB_Workers_ForItems(6 * mapRuns, [&](int32_t, int32_t item) {
      const int32_t c = item / (2 * mapRuns), ofS = item / mapRuns % 2, from = first + item % mapRuns * kMapRows;
      const int32_t to = std::min(end, from + kMapRows);
      Velmora_VIB_VisualContrastMapRows(w, a.height, a.stride, image->maxValue, planes[ofS][c], from - top, to - top,
                                        maps.Of(c, ofS) + size_t(from - first) * stride);
      return true;
    });
    // Item 0 colours the rows the strip before held (none for the first).
    const int32_t colourEnd = k + 1 < strips.count ? end - kHeld : end;
    const int32_t items = 1 + (end - first + kRows - 1) / kRows;
    Velmora_VIB_Workers_ForItems(
        items,
        [&](int32_t worker, int32_t item) {
          if (stopped.load(std::memory_order_relaxed) || Velmora_VIB_ReportProgress(progress, context, item, items)) {
            stopped = true;
            return false;
          }
          if (item == 0) {
            Sample* e[3] = {heldRows(k - 1, 0), heldRows(k - 1, 1), heldRows(k - 1, 2)};
            if (k > 0) colour(first - kHeld, first, e);
            return true;
          }
          const int32_t from = first + (item - 1) * kRows, to = std::min(end, from + kRows);
          std::vector<Sample>& rows = equalised[size_t(worker)];
          rows.resize(3 * size_t(kRows) * stride);
          Sample* e[3];
          for (int c = 0; c < 3; ++c) {
            std::unique_ptr<Velmora_SNR_VisualRows>& of = rowsOf[size_t(worker)][size_t(c)];
            if (!of) of = std::make_unique<Velmora_SNR_VisualRows>(&a, planes[0][c], q, kCap);
            const size_t at = size_t(from - first) * stride;
            e[c] = rows.data() + size_t(c * kRows) * stride;
            of->Rows(from - top, to - top, maps.Of(c, 0) + at, maps.Of(c, 1) + at, e[c]);
            for (int32_t y = std::max(from, colourEnd); y < to; ++y)
              std::memcpy(heldRows(k, c) + size_t(y - colourEnd) * stride, e[c] + size_t(y - from) * stride,
                          stride * sizeof(Sample));
          }
          colour(from, std::min(to, colourEnd), e);
          return true;
        },
        int32_t(workers));
    // (Their rows are those of this strip's band.)
    for (auto& worker : rowsOf)
      for (auto& of : worker) of.reset();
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
