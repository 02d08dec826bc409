// PNG writer: the image reduced to 8-bit RGBA with opaque alpha, encoded by
// lodepng, which keeps the file 8-bit RGBA (it would otherwise pick the
// smallest colour type for the pixels: palette, 2- or 4-bit grey, files that
// the reader of this program refuses). The work lodepng would do on one core
// runs on the workers: the 8-bit rows are made in bands, each row's filter is
// chosen in bands (the least sum of absolute filtered bytes, the usual
// heuristic), lodepng applies the chosen filters, and its zlib stream comes
// from libdeflate at its default level (on noisy photographs it compresses
// about 4.5 times faster than zlib at the same level, into files some 4 %
// smaller). The bytes go through the replace-on-finish writer so that a failure never
// leaves a partial file in place of a good one.
#include <libdeflate.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>

#include "formats/format_memory.h"
#include "formats/png.h"
#include "image/core/workers.h"

namespace {

// Rows of the 8-bit RGBA buffer and, once it is full, their filter types.
struct RowJob {
  const Velmora_VIB* image;
  unsigned char* rgba;
  unsigned char* filters;
  int32_t firstRow;
  int32_t endRow;
};

void ReduceRows(void* record) {
  const RowJob* job = static_cast<const RowJob*>(record);
  const Velmora_VIB* image = job->image;
  const size_t w = size_t(image->width);
  const int shift = int(image->bitsPerChannel) - 8;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    const uint32_t at = Velmora_VIB_Index(image, 0, y);
    unsigned char* out = job->rgba + size_t(y) * w * 4;
    for (size_t x = 0; x < w; ++x) {
      const Velmora_VIB_Sample s[3] = {image->red[at + x], image->green[at + x], image->blue[at + x]};
      for (int c = 0; c < 3; ++c) {
        const Velmora_VIB_Sample v = shift >= 0 ? s[c] >> shift : s[c] << -shift;
        out[4 * x + size_t(c)] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      out[4 * x + 3] = 255;
    }
  }
}

inline unsigned Magnitude(unsigned char f) { return f < 128 ? f : 256u - f; }

inline unsigned char Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return (unsigned char)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filter type (0 .. 4) whose filtered row has the least sum of absolute
// values (bytes read as signed); the first row has no row above (zeros).
unsigned char ChooseFilter(const unsigned char* row, const unsigned char* up, size_t n) {
  unsigned sums[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const int x = row[i], a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
    sums[0] += Magnitude((unsigned char)x);
    sums[1] += Magnitude((unsigned char)(x - a));
    sums[2] += Magnitude((unsigned char)(x - b));
    sums[3] += Magnitude((unsigned char)(x - ((a + b) >> 1)));
    sums[4] += Magnitude((unsigned char)(x - Paeth(a, b, c)));
  }
  unsigned char best = 0;
  for (unsigned char f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;
  return best;
}

void ChooseFilters(void* record) {
  const RowJob* job = static_cast<const RowJob*>(record);
  const size_t n = size_t(job->image->width) * 4;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    const unsigned char* row = job->rgba + size_t(y) * n;
    job->filters[y] = ChooseFilter(row, y > 0 ? row - n : nullptr, n);
  }
}

// lodepng's zlib hook: the zlib stream of the filtered rows from libdeflate at
// its default level, in malloc'ed memory as lodepng expects.
unsigned LibdeflateZlib(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize,
                        const LodePNGCompressSettings*) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (!c) return 83;
  const size_t bound = libdeflate_zlib_compress_bound(c, inSize);
  unsigned char* z = static_cast<unsigned char*>(std::malloc(bound));
  const size_t n = z ? libdeflate_zlib_compress(c, in, inSize, z, bound) : 0;
  libdeflate_free_compressor(c);
  if (n == 0) {
    std::free(z);
    return 83;
  }
  *out = z;
  *outSize = n;
  return 0;
}

}  // namespace

int Velmora_VIB_EncodePNG(const Velmora_VIB* image, unsigned char** out, size_t* outSize) {
  if (!out || !outSize) return 0;
  *out = nullptr;
  *outSize = 0;
  if (!image || image->width <= 0 || image->height <= 0) return 0;
  const size_t w = (size_t)image->width, h = (size_t)image->height;
  // Freed on every way out, also when a pass gives up.
  const Velmora_VIB_HeldBlock heldRGBA(std::malloc(w * h * 4)), heldFilters(std::malloc(h));
  unsigned char* rgba = static_cast<unsigned char*>(heldRGBA.get());
  unsigned char* filters = static_cast<unsigned char*>(heldFilters.get());
  if (!rgba || !filters) return 0;
  {
    const int32_t n = Velmora_VIB_Workers_Count();
    RowJob* jobs = Velmora_VIB_Workers_NewRecords<RowJob>(n);
    const Velmora_VIB_Workers_RecordsFree release{jobs};
    jobs[0] = RowJob{image, rgba, filters, 0, 0};
    Velmora_VIB_Workers_RunBands(ReduceRows, jobs, n, image->height, &RowJob::firstRow, &RowJob::endRow);
    Velmora_VIB_Workers_RunBands(ChooseFilters, jobs, n, image->height, &RowJob::firstRow, &RowJob::endRow);
  }
  unsigned char* encoded = nullptr;
  size_t encodedSize = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  state.info_raw.colortype = LCT_RGBA;
  state.info_raw.bitdepth = 8;
  state.info_png.color.colortype = LCT_RGBA;
  state.info_png.color.bitdepth = 8;
  state.encoder.auto_convert = 0;
  state.encoder.filter_palette_zero = 0;
  state.encoder.filter_strategy = LFS_PREDEFINED;
  state.encoder.predefined_filters = filters;
  state.encoder.zlibsettings.custom_zlib = LibdeflateZlib;
  const unsigned error = lodepng_encode(&encoded, &encodedSize, rgba, (unsigned)w, (unsigned)h, &state);
  lodepng_state_cleanup(&state);
  if (error != 0) {
    std::free(encoded);
    return 0;
  }
  *out = encoded;
  *outSize = encodedSize;
  return 1;
}

int Velmora_VIB_SavePNG(const Velmora_VIB* image, const char* path) {
  if (!path) return 0;
  unsigned char* encoded = nullptr;
  size_t encodedSize = 0;
  int ok = 0;
  if (Velmora_VIB_EncodePNG(image, &encoded, &encodedSize)) {
    const Velmora_VIB_HeldBlock held(encoded);  // freed also when the write gives up
    ok = Velmora_Format_WriteAll(path, encoded, encodedSize);
  }
  return ok ? 1 : 0;
}
