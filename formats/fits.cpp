// FITS reader.
#include "formats/fits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "formats/read_repeat.h"
#include "host/file_callbacks.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {

constexpr int kCardBytes = 80;
constexpr int kCardsPerBlock = 36;
constexpr double kNoBound = 140737488355328.0;  // 2^47: "no DATAMIN / DATAMAX given"

struct KeywordName {
  const char* name;
  Velmora_FITSKeyword keyword;
};

const KeywordName kKeywords[] = {
    {"SIMPLE", VELMORA_FITS_SIMPLE},     {"EXTEND", VELMORA_FITS_EXTEND},     {"NEXTEND", VELMORA_FITS_NEXTEND},
    {"BITPIX", VELMORA_FITS_BITPIX},     {"DATAMIN", VELMORA_FITS_DATAMIN},   {"DATAMAX", VELMORA_FITS_DATAMAX},
    {"BZERO", VELMORA_FITS_BZERO},       {"BSCALE", VELMORA_FITS_BSCALE},     {"NAXIS", VELMORA_FITS_NAXIS},
    {"NAXIS1", VELMORA_FITS_NAXIS1},     {"NAXIS2", VELMORA_FITS_NAXIS2},     {"NAXIS3", VELMORA_FITS_NAXIS3},
    {"CREATOR", VELMORA_FITS_CREATOR},   {"ORIGIN", VELMORA_FITS_ORIGIN},     {"COMMENT", VELMORA_FITS_COMMENT},
    {"SOFTWARE", VELMORA_FITS_SOFTWARE}, {"XTENSION", VELMORA_FITS_XTENSION}, {"END", VELMORA_FITS_END},
};

Velmora_FITSKeyword Lookup(const char* keyword) {
  for (const KeywordName& k : kKeywords)
    if (std::strcmp(k.name, keyword) == 0) return k.keyword;
  return VELMORA_FITS_OTHER;
}

// Decimal integer: optional sign, then digits; stops at the first other
// character; saturates instead of overflowing.
int64_t ParseInteger(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < (int64_t(1) << 40)) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

double ParseReal(const char* text) { return std::strtod(text, nullptr); }

// A count or size of the header (NAXIS, NAXISn, NEXTEND) in its unsigned
// field, never wrapped round: a value the field cannot hold, or a negative
// one, becomes the largest, which no image and no walk takes.
uint32_t ParseCount(const char* value) {
  const int64_t v = ParseInteger(value);
  return v < 0 || v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
}

// Characters from..from+n-1 (counted from 1) of the value equal `what`.
bool ValueHas(const char* value, int from, const char* what) {
  return std::strncmp(value + from - 1, what, std::strlen(what)) == 0;
}

// A value truncated toward zero into a sample word; NaN gives 0 and values
// beyond the word's range saturate.
Velmora_VIB_Sample TruncateToSample(double v) {
  constexpr double kLow = double(std::numeric_limits<Velmora_VIB_Sample>::min());
  constexpr double kHigh = -kLow;  // 2^63 or 2^31, exactly representable
  if (!(v == v)) return 0;
  if (v <= kLow) return std::numeric_limits<Velmora_VIB_Sample>::min();
  if (v >= kHigh) return std::numeric_limits<Velmora_VIB_Sample>::max();
  return Velmora_VIB_Sample(v);
}

template <typename T>
T Clamp(T v, T lo, T hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

enum HeaderResult { kHeaderComplete, kHeaderRejected };

// Reads one header, block by block, until a block in which END appeared has
// been read to its end. In the primary header every card must follow
// SIMPLE = T. A file that ends before END gives kHeaderRejected.
HeaderResult ReadHeader(void* file, Velmora_FITSHeader* header, bool primary) {
  header->xtension = 0;
  header->xtensionImage = 0;
  bool end = false;
  while (!end) {
    for (int i = 0; i < kCardsPerBlock; ++i) {
      char card[kCardBytes] = {};
      size_t got = Velmora_VIB_LoadFITS_ReadBytes(file, card, kCardBytes);
      if (got < size_t(kCardBytes)) {
        // The file ends inside the header: complete only if END was seen.
        if (end) return kHeaderComplete;
        return kHeaderRejected;
      }
      char keyword[81], value[81];
      Velmora_VIB_LoadFITS_ParseCard(card, keyword, value);
      if (Velmora_VIB_LoadFITS_HandleKeywordValue(header, keyword, value)) end = true;
      if (primary && !header->simple) return kHeaderRejected;
    }
  }
  return kHeaderComplete;
}

// The standard's largest number of axes: a NAXIS beyond it is out of range.
constexpr uint32_t kMaxAxes = 999;

bool Usable(const Velmora_FITSHeader& h) {
  if (h.naxis <= 1 || h.naxis > kMaxAxes || h.naxis1 == 0 || h.naxis2 == 0) return false;
  return h.bitpix == 8 || h.bitpix == 16 || h.bitpix == 32 || h.bitpix == -32 || h.bitpix == -64;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t BigEndian64(const uint8_t* p) { return (uint64_t(BigEndian32(p)) << 32) | BigEndian32(p + 4); }

struct DataRange {
  double low;                 // DATAMIN or -2^47
  double high;                // DATAMAX or +2^47
  bool clamp;                 // DATAMIN / DATAMAX were given
  double minimum = kNoBound;  // running, over all planes
  double maximum = -kNoBound;
  // Floating-point samples without DATAMIN / DATAMAX: how many are not NaN,
  // how many of them lie above the cap of 128 and how many below 0.
  uint64_t valid = 0;
  uint64_t above = 0;
  uint64_t below = 0;
};

// Floating-point data without DATAMIN / DATAMAX is taken as normalised to
// 0 .. 1 and capped at 128, which clips a few wild outliers (hot pixels, a
// division by a near-zero flat): isolated samples, a handful per frame. Data
// in physical units (electrons per second, ADU) has its signal above 128: star
// cores of several pixels each, and a real field has tens of stars. So the cap
// is skipped once at least kPhysicalSamples samples and at least one in
// kPhysicalShare of the valid samples lie above it.
// Negative samples follow the same rule: a few below 0 are undershoots of
// normalised data and become 0, while a frame whose sky was subtracted holds
// them by the thousand (half its background) and keeps them, its mapping then
// starting at the data minimum as with BZERO.
constexpr double kFloatCap = 128.0;
constexpr uint64_t kPhysicalSamples = 16;
constexpr uint64_t kPhysicalShare = 100000;

bool ManySamples(uint64_t n, uint64_t valid) {
  return n >= kPhysicalSamples && n >= (valid + kPhysicalShare - 1) / kPhysicalShare;
}

// Floating-point data whose negative samples are only known to stay or go
// once every plane has been read. Its NaN samples are held as NaN until then.
bool NegativesPending(const Velmora_FITSHeader& h, const DataRange& range) {
  return h.bitpix < 0 && !range.clamp && !h.bzeroPresent;
}

// What a NaN sample stores: left out of the data range, it falls below the
// data in normalised files.
constexpr double kNaNValue = -1.0;

// Samples of one chunk converted on the workers: blocks [firstRow, endRow) of
// kBlock samples each, with the block's extremes kept per worker.
constexpr size_t kBlock = 4096;

struct ConvertJob {
  const Velmora_FITSHeader* h;
  const DataRange* range;
  const uint8_t* bytes;
  double* plane;
  size_t count;
  double minimum;
  double maximum;
  uint64_t valid;
  uint64_t above;
  uint64_t below;
  int32_t firstRow;
  int32_t endRow;
};

// Converts samples [begin, end) of a chunk, one sample type per instance.
template <int Bitpix>
void ConvertRange(ConvertJob* job, size_t begin, size_t end) {
  const Velmora_FITSHeader& h = *job->h;
  const DataRange* range = job->range;
  constexpr unsigned bytes = unsigned((Bitpix < 0 ? -Bitpix : Bitpix) / 8);
  const float lowF = float(range->low), highF = float(range->high), bzeroF = float(h.bzero);
  const double nanValue = NegativesPending(h, *range) ? std::numeric_limits<double>::quiet_NaN() : kNaNValue;
  double minimum = job->minimum, maximum = job->maximum;
  uint64_t valid = 0, above = 0, below = 0;
  double* plane = job->plane;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t* p = job->bytes + i * bytes;
    double v;
    if constexpr (Bitpix == 8) {
      v = Clamp(double(p[0]) + h.bzero, range->low, range->high);
    } else if constexpr (Bitpix == 16) {
      v = Clamp(double(int16_t(uint16_t((p[0] << 8) | p[1]))) + h.bzero, range->low, range->high);
    } else if constexpr (Bitpix == 32) {
      v = Clamp(double(int32_t(BigEndian32(p))) + h.bzero, range->low, range->high);
    } else if constexpr (Bitpix == -32) {
      float f;
      uint32_t bits = BigEndian32(p);
      std::memcpy(&f, &bits, 4);
      if (std::isnan(f)) {
        plane[i] = nanValue;
        continue;
      }
      f = f + bzeroF;
      ++valid;
      if (range->clamp) {
        f = Clamp(f, lowF, highF);
      } else {
        below += f < 0.0f;
        above += f > float(kFloatCap);
      }
      v = f;
    } else {  // -64
      uint64_t bits = BigEndian64(p);
      std::memcpy(&v, &bits, 8);
      if (std::isnan(v)) {
        plane[i] = nanValue;
        continue;
      }
      v = v + h.bzero;
      ++valid;
      if (range->clamp) {
        v = Clamp(v, range->low, range->high);
      } else {
        below += v < 0.0;
        above += v > kFloatCap;
      }
    }
    plane[i] = v;
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
  }
  job->minimum = minimum;
  job->maximum = maximum;
  job->valid = valid;
  job->above = above;
  job->below = below;
}

void ConvertBlocks(void* record) {
  ConvertJob* job = static_cast<ConvertJob*>(record);
  const size_t begin = size_t(job->firstRow) * kBlock;
  const size_t end = size_t(job->endRow) * kBlock < job->count ? size_t(job->endRow) * kBlock : job->count;
  switch (job->h->bitpix) {
    case 8:
      ConvertRange<8>(job, begin, end);
      break;
    case 16:
      ConvertRange<16>(job, begin, end);
      break;
    case 32:
      ConvertRange<32>(job, begin, end);
      break;
    case -32:
      ConvertRange<-32>(job, begin, end);
      break;
    default:
      ConvertRange<-64>(job, begin, end);
      break;
  }
}

enum PlaneResult { kPlaneRead, kPlaneShort, kPlaneNoMemory };

// Reads one plane of samples into a working plane of doubles, a chunk at a
// time: read here, converted on the workers. kPlaneShort when the file ends
// before the plane does.
PlaneResult ReadPlane(void* file, const Velmora_FITSHeader& h, DataRange* range, double* plane, size_t count) {
  const unsigned bytes = unsigned(std::abs(h.bitpix) / 8);
  Velmora_ReadRepeat reader;
  Velmora_ReadRepeat_Init(&reader, file, bytes);
  constexpr size_t kChunk = size_t(1) << 21;  // samples
  const size_t chunk = count < kChunk ? count : kChunk;
  // Freed on every way out, also when a pass gives up.
  const Velmora_VIB_HeldBlock heldBuf(std::malloc(chunk * bytes));
  const int32_t workers = Velmora_VIB_Workers_Count();
  const Velmora_VIB_HeldBlock heldJobs(std::calloc(size_t(workers), sizeof(ConvertJob)));
  uint8_t* buf = static_cast<uint8_t*>(heldBuf.get());
  ConvertJob* jobs = static_cast<ConvertJob*>(heldJobs.get());
  PlaneResult result = buf && jobs ? kPlaneRead : kPlaneNoMemory;
  for (size_t start = 0; result == kPlaneRead && start < count; start += chunk) {
    const size_t n = count - start < chunk ? count - start : chunk;
    if (Velmora_ReadRepeat_Fill(&reader, buf, n * bytes) < n * bytes) {
      result = kPlaneShort;
      break;
    }
    jobs[0] = ConvertJob{&h, range, buf, plane + start, n, range->minimum, range->maximum, 0, 0, 0, 0, 0};
    Velmora_VIB_Workers_RunBands(ConvertBlocks, jobs, workers, int32_t((n + kBlock - 1) / kBlock),
                                 &ConvertJob::firstRow, &ConvertJob::endRow);
    for (int32_t k = 0; k < workers; ++k) {
      if (jobs[k].minimum < range->minimum) range->minimum = jobs[k].minimum;
      if (jobs[k].maximum > range->maximum) range->maximum = jobs[k].maximum;
      range->valid += jobs[k].valid;
      range->above += jobs[k].above;
      range->below += jobs[k].below;
    }
  }
  return result;
}

// Applies the cap and the floor of floating-point data without DATAMIN /
// DATAMAX unless BSCALE, a known producer or the share of samples above the
// cap (BZERO or the share below 0 for the floor) says the data is not
// normalised, and gives the NaN samples held back their value. False when the
// planes hold no valid sample at all.
bool LimitFloatData(const Velmora_FITSHeader& h, DataRange* range, double* const* work, int planes, size_t count) {
  if (h.bitpix > 0) return true;
  if (range->valid == 0) return false;
  if (range->clamp) return true;
  const bool cap = !(h.bscalePresent || h.producer || range->above == 0 || ManySamples(range->above, range->valid));
  const bool pending = NegativesPending(h, *range);
  const bool floor = pending && range->below > 0 && !ManySamples(range->below, range->valid);
  const bool nans = pending && range->valid < count * size_t(planes);
  if (!cap && !floor && !nans) return true;
  const int32_t blocks = int32_t((count + kBlock - 1) / kBlock);
  for (int p = 0; p < planes; ++p) {
    double* plane = work[p];
    Velmora_VIB_Workers_ForBands(blocks, [&](int32_t first, int32_t end) {
      const size_t stop = size_t(end) * kBlock < count ? size_t(end) * kBlock : count;
      for (size_t i = size_t(first) * kBlock; i < stop; ++i) {
        double v = plane[i];
        if (std::isnan(v)) {
          plane[i] = kNaNValue;
          continue;
        }
        if (cap && v > kFloatCap) v = kFloatCap;
        if (floor && v < 0.0) v = 0.0;
        plane[i] = v;
      }
    });
  }
  if (cap) {
    if (range->maximum > kFloatCap) range->maximum = kFloatCap;
    if (range->minimum > kFloatCap) range->minimum = kFloatCap;
  }
  if (floor) {
    if (range->minimum < 0.0) range->minimum = 0.0;
    if (range->maximum < 0.0) range->maximum = 0.0;
  }
  return true;
}

// One step of the Floyd-Steinberg error diffusion: column x of a row (with
// the row below, or null on the last row) becomes the sample dst[x], and its
// error goes to the neighbours that are not mapped yet. dst may be the row
// itself (the sample replaces the value it came from), hence the byte copy.
struct Diffusion {
  double minimum, scale, inverse;
  Velmora_VIB_Sample top;
  int32_t width;

  inline void Step(double* row, double* below, Velmora_VIB_Sample* dst, int32_t x) const {
    const double d = row[x] - minimum;
    const Velmora_VIB_Sample q = TruncateToSample(scale * d);
    const Velmora_VIB_Sample sample = Clamp<Velmora_VIB_Sample>(q, 0, top);
    std::memcpy(dst + x, &sample, sizeof sample);
    const double e = d - double(q) * inverse;
    const bool last = x + 1 == width;
    if (!last) row[x + 1] += 7.0 / 16.0 * e;
    if (below) {
      if (!last) below[x + 1] += 1.0 / 16.0 * e;
      below[x] += 5.0 / 16.0 * e;
      if (x > 0) below[x - 1] += 3.0 / 16.0 * e;
    }
  }
};

// Maps a working plane onto the record's samples with Floyd-Steinberg error
// diffusion; the plane receives the diffused errors as it goes. The samples
// are then limited to 0 .. top. Rows go in pairs, the lower one two columns
// behind: every value still receives its errors in the order of a row-by-row
// pass (the three from the row above before the one from its left), while
// the two rows' steps overlap in the processor.
void MapPlane(double* plane, Velmora_VIB_Sample* out, int32_t width, int32_t height, double minimum, double scale,
              Velmora_VIB_Sample top) {
  const Diffusion f{minimum, scale, 1.0 / scale, top, width};
  const size_t w = size_t(width);
  for (int32_t y = 0; y < height; y += 2) {
    double* row = plane + size_t(y) * w;
    Velmora_VIB_Sample* dst = out + size_t(y) * w;
    if (y + 1 == height) {
      for (int32_t x = 0; x < width; ++x) f.Step(row, nullptr, dst, x);
      break;
    }
    double* next = row + w;
    double* after = y + 2 < height ? next + w : nullptr;
    Velmora_VIB_Sample* dstNext = dst + w;
    int32_t x = 0;
    for (; x < 2 && x < width; ++x) f.Step(row, next, dst, x);
    for (; x < width; ++x) {
      f.Step(row, next, dst, x);
      f.Step(next, after, dstNext, x - 2);
    }
    for (int32_t k = width > 2 ? width - 2 : 0; k < width; ++k) f.Step(next, after, dstNext, k);
  }
}

// One plane's mapping per worker: the error diffusion runs along each plane
// in order, the planes are independent.
struct MapJob {
  double* plane;
  Velmora_VIB_Sample* out;
  int32_t width;
  int32_t height;
  double minimum;
  double scale;
  Velmora_VIB_Sample top;
};

void MapPlaneJob(void* record) {
  const MapJob* job = static_cast<const MapJob*>(record);
  MapPlane(job->plane, job->out, job->width, job->height, job->minimum, job->scale, job->top);
}

Velmora_VIB* ReadImage(void* file, const Velmora_FITSHeader& h) {
  if (h.naxis3 < 0) return nullptr;
  if (!Velmora_Format_ImageSizeInBudget(int64_t(h.naxis1), int64_t(h.naxis2))) return nullptr;
  const int32_t width = int32_t(h.naxis1), height = int32_t(h.naxis2);
  const int planes = h.naxis3 == 0 ? 1 : (h.naxis3 > 3 ? 3 : h.naxis3);
  const size_t count = size_t(width) * size_t(height);
  // The samples of the planes read must lie within what is left of the file
  // (only the padding after the last may be missing): a header announcing more
  // data than the file holds is refused before anything is allocated.
  const intptr_t here = Velmora_File_Tell(file), size = Velmora_File_Size(file);
  const uint64_t bytes = uint64_t(count) * uint64_t(std::abs(h.bitpix) / 8) * uint64_t(planes);
  if (here < 0 || size < here || bytes > uint64_t(size - here)) return nullptr;
  // A whole file whose image does not fit is a matter of room (a give-up in a step).
  if (!Velmora_Format_ImageSizeOK(int64_t(h.naxis1), int64_t(h.naxis2))) return nullptr;

  // The image and the working planes are freed on every way out but the
  // image's return, also when a pass gives up.
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(width, height));
  Velmora_VIB* image = held.get();
  // Every sample of one plane or three is written below; two leave blue 0.
  if (planes == 2) Velmora_VIB_Clear(image);
  image->singlePlane = planes == 1;
  // The working values go where their samples will be when a sample word holds
  // a double (64-bit builds): each step replaces the value it maps. Otherwise
  // they have planes of their own.
  constexpr bool kInPlace = sizeof(Velmora_VIB_Sample) == sizeof(double);
  Velmora_VIB_Sample* out[3] = {image->red, image->green, image->blue};
  double* work[3] = {nullptr, nullptr, nullptr};
  Velmora_VIB_HeldBlock owned[3];
  for (int p = 0; p < planes; ++p) {
    if (kInPlace) {
      work[p] = reinterpret_cast<double*>(out[p]);
      continue;
    }
    owned[p].ref() = std::malloc(count * sizeof(double));
    work[p] = static_cast<double*>(owned[p].get());
    if (!work[p]) {
      Velmora_VIB_GiveUpOnMemory();
      return nullptr;
    }
  }

  DataRange range;
  range.clamp = !(h.datamin == 0.0 && h.datamax == 0.0);
  range.low = range.clamp ? h.datamin : -kNoBound;
  range.high = range.clamp ? h.datamax : kNoBound;
  // A data unit shorter than the header announces is refused; only the
  // padding after the last sample may be missing.
  bool read = true;
  for (int p = 0; p < planes && read; ++p) {
    const PlaneResult result = ReadPlane(file, h, &range, work[p], count);
    if (result == kPlaneNoMemory) Velmora_VIB_GiveUpOnMemory();
    read = result == kPlaneRead;
  }
  if (read) read = LimitFloatData(h, &range, work, planes, count);
  if (!read) return nullptr;

  const double span = range.maximum - range.minimum;
  const double full = double(Velmora_VIB_Sample(1) << VELMORA_VIB_WORKING_BITS);
  const double scale = span > 0 ? full / span : 1.0;
  const Velmora_VIB_Sample top = VELMORA_VIB_WORKING_MAX - 1;
  MapJob jobs[3];
  for (int p = 0; p < planes; ++p) jobs[p] = MapJob{work[p], out[p], width, height, range.minimum, scale, top};
  Velmora_VIB_Workers_Run(MapPlaneJob, jobs, sizeof(MapJob), planes);
  for (Velmora_VIB_HeldBlock& w : owned) w.Reset();

  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  image->maxValue = VELMORA_VIB_WORKING_MAX;
  if (planes == 1) {
    std::memcpy(image->green, image->red, count * sizeof(Velmora_VIB_Sample));
    std::memcpy(image->blue, image->red, count * sizeof(Velmora_VIB_Sample));
  }
  return held.Take();
}

}  // namespace

size_t Velmora_VIB_LoadFITS_ReadBytes(void* file, void* buffer, size_t count) {
  return Velmora_File_Read(file, buffer, count);
}

void Velmora_VIB_LoadFITS_ParseCard(const char card[80], char keyword[81], char value[81]) {
  std::memset(keyword, 0, 81);
  std::memset(value, 0, 81);
  int equals = -1;
  for (int i = 0; i < kCardBytes; ++i)
    if (card[i] == '=') {
      equals = i;
      break;
    }
  int k = 0;
  const int keyEnd = equals < 0 ? kCardBytes : equals;
  for (int i = 0; i < keyEnd; ++i)
    if (card[i] != ' ') keyword[k++] = card[i];
  if (equals < 0) return;
  int v = 0;
  for (int i = equals + 1; i < kCardBytes && card[i] != '/'; ++i)
    if (card[i] != ' ') value[v++] = card[i];
}

int Velmora_VIB_LoadFITS_HandleKeywordValue(Velmora_FITSHeader* h, const char* keyword, const char* value) {
  switch (Lookup(keyword)) {
    case VELMORA_FITS_SIMPLE:
      if (std::strcmp(value, "T") == 0) h->simple = 1;
      break;
    case VELMORA_FITS_EXTEND:
      if (std::strcmp(value, "T") == 0) h->extend = 1;
      break;
    case VELMORA_FITS_NEXTEND:
      h->nextend = ParseCount(value);
      break;
    case VELMORA_FITS_BITPIX: {
      // Out of the field's range: no sample type (0), never a wrapped one.
      const int64_t v = ParseInteger(value);
      h->bitpix = v < INT32_MIN || v > INT32_MAX ? 0 : int32_t(v);
      break;
    }
    case VELMORA_FITS_DATAMIN:
      h->datamin = ParseReal(value);
      break;
    case VELMORA_FITS_DATAMAX:
      h->datamax = ParseReal(value);
      break;
    case VELMORA_FITS_BZERO:
      h->bzero = ParseReal(value);
      h->bzeroPresent = 1;
      break;
    case VELMORA_FITS_BSCALE:
      h->bscalePresent = 1;
      break;
    case VELMORA_FITS_NAXIS:
      h->naxis = ParseCount(value);
      break;
    case VELMORA_FITS_NAXIS1:
      if (h->naxis >= 2) h->naxis1 = ParseCount(value);
      break;
    case VELMORA_FITS_NAXIS2:
      if (h->naxis >= 2) h->naxis2 = ParseCount(value);
      break;
    case VELMORA_FITS_NAXIS3:
      if (h->naxis == 3) h->naxis3 = int32_t(Clamp<int64_t>(ParseInteger(value), INT32_MIN, INT32_MAX));
      break;
    case VELMORA_FITS_CREATOR:
      if (ValueHas(value, 2, "Nebulosity")) h->producer = 1;
      break;
    case VELMORA_FITS_ORIGIN:
      if (ValueHas(value, 2, "NOAO-IRAF")) h->producer = 1;
      break;
    case VELMORA_FITS_COMMENT:
      if (ValueHas(value, 17, "Fitswork")) h->producer = 1;
      break;
    case VELMORA_FITS_SOFTWARE:
      if (ValueHas(value, 2, "DeepSkySt")) h->producer = 1;
      break;
    case VELMORA_FITS_XTENSION:
      h->xtension = 1;
      h->xtensionImage = std::strcmp(value, "'IMAGE'") == 0;
      break;
    case VELMORA_FITS_END:
      return 1;
    case VELMORA_FITS_OTHER:
      break;
  }
  return 0;
}

float bytesToFloat(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint32_t mantissa = ((uint32_t(b2) << 16) | (uint32_t(b1) << 8) | b0) & 0x7FFFFFu;
  const uint32_t sign = uint32_t(b2 >> 7) << 31;
  const uint32_t exponent = (uint32_t(b3 - 2) & 0xFFu) << 23;
  const uint32_t bits = sign | exponent | mantissa;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

namespace {

// The headers in turn up to the first image, and that image (null for none).
Velmora_VIB* ReadFile(void* file) {
  Velmora_FITSHeader header{};
  bool primary = true;
  uint32_t nextend = 0;
  Velmora_VIB* image = nullptr;
  for (;;) {
    if (ReadHeader(file, &header, primary) != kHeaderComplete) break;
    if (header.simple) nextend = header.nextend;
    // Only image extensions hold pixels; a table read as an image is noise.
    if (!primary && !header.xtensionImage) break;
    if (Usable(header)) {
      image = ReadImage(file, header);
      break;
    }
    // A primary header without data (NAXIS = 0) can only lead on to
    // extensions, whether EXTEND and NEXTEND announce them or not; otherwise
    // the next block is the primary's data unit, and only EXTEND with NEXTEND
    // says an image follows.
    const bool extensions = (primary && header.naxis == 0) || (header.extend && nextend != 0);
    if (!extensions) break;
    primary = false;
  }
  return image;
}

}  // namespace

Velmora_VIB* Velmora_VIB_LoadFITS(const char* path) {
  void* file = Velmora_Format_OpenRead(path);
  if (!file) return nullptr;
  Velmora_VIB_Held image;
  {
    const Velmora_File_Held held{file};  // closed also when the reading gives up
    image.ref() = ReadFile(file);
  }
  if (image.get()) Velmora_VIB_Normalize(image.get());
  return image.Take();
}
