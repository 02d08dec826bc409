// Life cycle of the image record.
#include "image/core/vib.h"

#include "host/kernel.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kSlots = 5;
constexpr int kWordBits = int(8 * sizeof(Velmora_VIB_Sample));

Velmora_VIB_Sample** Slot(Velmora_VIB* image, int i) {
  Velmora_VIB_Sample** slots[kSlots] = {&image->red, &image->green, &image->blue, &image->alpha, &image->lum};
  return slots[i];
}

void Fill(Velmora_VIB_Sample* plane, size_t n, Velmora_VIB_Sample value) {
  for (size_t i = 0; i < n; ++i) plane[i] = value;
}

// Fills a whole plane of the image's layout; large ones a band of rows per
// worker (the new pages are first touched there too).
void FillPlane(const Velmora_VIB* image, Velmora_VIB_Sample* plane, Velmora_VIB_Sample value) {
  const size_t n = Velmora_VIB_PlaneSamples(image);
  if (n < (size_t(1) << 20)) {
    Fill(plane, n, value);
    return;
  }
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    Fill(plane + size_t(first) * stride, size_t(end - first) * stride, value);
  });
}

Velmora_VIB* NewRecord(int32_t width, int32_t height, int bits) {
  Velmora_VIB* image = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!image) Velmora_VIB_OutOfMemory();
  image->width = width;
  image->height = height;
  image->stride = width;
  image->bitsPerChannel = uint16_t(bits);
  image->maxValue = Velmora_VIB_MaxForBits(bits);
  return image;
}

// The constructors and copies hold what they have made until they return,
// so that a job that gives up on a failed plane loses none of it.
Velmora_VIB* NewWithPlanes(int32_t width, int32_t height, int bits, bool clear) {
  Velmora_VIB_Held held(NewRecord(width, height, bits));
  Velmora_VIB* image = held.get();
  image->red = Velmora_VIB_PlaneNew(image);
  image->green = Velmora_VIB_PlaneNew(image);
  image->blue = Velmora_VIB_PlaneNew(image);
  if (clear) Velmora_VIB_Clear(image);
  return held.Take();
}

void CopyHeader(Velmora_VIB* dst, const Velmora_VIB* src) {
  dst->width = src->width;
  dst->height = src->height;
  dst->stride = src->stride;
  dst->bitsPerChannel = src->bitsPerChannel;
  dst->maxValue = src->maxValue;
  dst->singlePlane = src->singlePlane;
  Velmora_VIB_SetMetadata(dst, src->metadata, src->metadataLength);
}

// Copies three planes of the image's size; large ones a band of rows per
// worker (the new pages are first touched there too).
void CopyPlanes(std::initializer_list<Velmora_VIB_Sample*> to, std::initializer_list<const Velmora_VIB_Sample*> from,
                const Velmora_VIB* image) {
  const size_t n = Velmora_VIB_PlaneSamples(image);
  const Velmora_VIB_Sample* const* f = from.begin();
  Velmora_VIB_Sample* const* t = to.begin();
  const size_t planes = to.size();
  if (n < (size_t(1) << 20)) {
    for (size_t c = 0; c < planes; ++c) std::memcpy(t[c], f[c], n * sizeof(Velmora_VIB_Sample));
    return;
  }
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    const size_t at = size_t(first) * stride, count = size_t(end - first) * stride;
    for (size_t c = 0; c < planes; ++c) std::memcpy(t[c] + at, f[c] + at, count * sizeof(Velmora_VIB_Sample));
  });
}

// A copy with new colour planes: the planes are sized from the source's header,
// so a source whose stride exceeds its width is copied whole.
Velmora_VIB* CloneColourPlanes(const Velmora_VIB* src, bool copy) {
  Velmora_VIB_Held held(static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB))));
  Velmora_VIB* image = held.get();
  if (!image) Velmora_VIB_OutOfMemory();
  CopyHeader(image, src);
  image->red = Velmora_VIB_PlaneNew(image);
  image->green = Velmora_VIB_PlaneNew(image);
  image->blue = Velmora_VIB_PlaneNew(image);
  if (copy) {
    CopyPlanes({image->red, image->green, image->blue}, {src->red, src->green, src->blue}, image);
  } else {
    FillPlane(image, image->red, 0);
    FillPlane(image, image->green, 0);
    FillPlane(image, image->blue, 0);
  }
  return held.Take();
}

// Every caller writes the plane next: one that cannot be had is a failed
// allocation like any other (it had been left null, and the write crashed).
void AttachPlane(Velmora_VIB* image, Velmora_VIB_Sample** slot) {
  if (!image) return;
  if (!*slot) *slot = Velmora_VIB_PlaneNew(image);
  FillPlane(image, *slot, image->maxValue);
}

void DetachPlane(Velmora_VIB* image, Velmora_VIB_Sample** slot) {
  if (!image) return;
  Velmora_VIB_PlaneFree(*slot);
  *slot = nullptr;
}

}  // namespace

Velmora_VIB_Sample Velmora_VIB_MaxForBits(int bits) {
  if (bits <= 0) return 0;
  if (bits >= kWordBits) return Velmora_VIB_Sample(~Velmora_VIB_USample(0));
  return Velmora_VIB_Sample((Velmora_VIB_USample(1) << bits) - 1);
}

namespace {
thread_local bool t_givesUp = false;
}  // namespace

const char* Velmora_VIB_OutOfMemoryError::what() const noexcept { return "Out of memory"; }

Velmora_VIB_GiveUpScope::Velmora_VIB_GiveUpScope() : outer_(t_givesUp) { t_givesUp = true; }

Velmora_VIB_GiveUpScope::~Velmora_VIB_GiveUpScope() { t_givesUp = outer_; }

bool Velmora_VIB_GivesUp() { return t_givesUp; }

void Velmora_VIB_GiveUpOnMemory() {
  if (t_givesUp) throw Velmora_VIB_OutOfMemoryError();
}

void Velmora_VIB_OutOfMemory() {
  if (t_givesUp) throw Velmora_VIB_OutOfMemoryError();
  static const char kText[] = "Out of memory\n";
  // Also on the error stream: the message box may itself fail for lack of memory.
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof(kText) - 1);
  (void)ignored;
  HOST_Kernel_Message(kText);
  std::exit(1);
}

Velmora_VIB_Sample* Velmora_VIB_PlaneAlloc(int32_t stride, int32_t height) {
  if (stride < 0 || height < 0) return nullptr;
  const uint64_t n = uint64_t(stride) * uint64_t(height);
  if (n > UINT32_MAX || n > SIZE_MAX / sizeof(Velmora_VIB_Sample)) return nullptr;
  // Large planes reuse a freed plane's pages when one fits, else land on huge pages.
  const size_t bytes = size_t(n ? n : 1) * sizeof(Velmora_VIB_Sample);
  return static_cast<Velmora_VIB_Sample*>(Velmora_PlaneCache_Allocate(bytes));
}

Velmora_VIB_Sample* Velmora_VIB_PlaneNew(const Velmora_VIB* image) {
  Velmora_VIB_Sample* plane = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  if (!plane) Velmora_VIB_OutOfMemory();
  return plane;
}

Velmora_VIB_Sample* Velmora_VIB_PlaneNewZero(const Velmora_VIB* image) {
  // Held while the fill's pass may give up.
  Velmora_VIB_HeldPlane plane(Velmora_VIB_PlaneNew(image));
  FillPlane(image, plane.get(), 0);
  return plane.Take();
}

Velmora_VIB_Sample* Velmora_VIB_PlaneClone(const Velmora_VIB* image, const Velmora_VIB_Sample* plane) {
  Velmora_VIB_Sample* copy = Velmora_VIB_PlaneNew(image);
  std::memcpy(copy, plane, Velmora_VIB_PlaneSamples(image) * sizeof(Velmora_VIB_Sample));
  return copy;
}

void Velmora_VIB_PlaneFree(Velmora_VIB_Sample* plane) { Velmora_PlaneCache_Release(plane); }

size_t Velmora_VIB_PlaneSamples(const Velmora_VIB* image) {
  return size_t(uint32_t(image->stride)) * size_t(uint32_t(image->height));
}

Velmora_VIB* Velmora_VIB_NewNoClear(int32_t width, int32_t height) {
  return NewWithPlanes(width, height, VELMORA_VIB_WORKING_BITS, false);
}

Velmora_VIB* Velmora_VIB_New(int32_t width, int32_t height) {
  return NewWithPlanes(width, height, VELMORA_VIB_WORKING_BITS, true);
}

Velmora_VIB* Velmora_VIB_NewRGBNoClear(int32_t width, int32_t height) {
  return NewWithPlanes(width, height, 16, false);
}

Velmora_VIB* Velmora_VIB_NewRGB(int32_t width, int32_t height) { return NewWithPlanes(width, height, 16, true); }

Velmora_VIB* Velmora_VIB_NewNoAllocate(int32_t width, int32_t height) { return NewRecord(width, height, 16); }

Velmora_VIB* Velmora_VIB_NewOrNull(int32_t width, int32_t height) {
  Velmora_VIB* image = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!image) return nullptr;
  image->width = image->stride = width;
  image->height = height;
  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  image->maxValue = Velmora_VIB_MaxForBits(VELMORA_VIB_WORKING_BITS);
  for (Velmora_VIB_Sample** plane : {&image->red, &image->green, &image->blue})
    if (!(*plane = Velmora_VIB_PlaneAlloc(width, height))) {
      Velmora_VIB_Free(image);
      return nullptr;
    }
  Velmora_VIB_Clear(image);
  return image;
}

Velmora_VIB* Velmora_VIB_Clone(const Velmora_VIB* src) {
  Velmora_VIB_Held held(CloneColourPlanes(src, true));
  Velmora_VIB* image = held.get();
  // A copy without the source's alpha or luminance plane would be read as
  // the image without it: a plane that cannot be had fails as the others do.
  if (src->alpha) image->alpha = Velmora_VIB_PlaneClone(image, src->alpha);
  if (src->lum) image->lum = Velmora_VIB_PlaneClone(image, src->lum);
  return held.Take();
}

Velmora_VIB* Velmora_VIB_CloneNoCopy(const Velmora_VIB* src) { return CloneColourPlanes(src, false); }

Velmora_VIB* Velmora_VIB_CloneRGB(const Velmora_VIB* src) { return CloneColourPlanes(src, true); }

Velmora_VIB* Velmora_VIB_CloneHeaderOnly(const Velmora_VIB* src) {
  Velmora_VIB* image = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!image) {
    // A caller that goes on without the copy would hand back a result it did not make.
    Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  CopyHeader(image, src);
  return image;
}

bool Velmora_VIB_SetMetadata(Velmora_VIB* image, const void* bytes, uint32_t length) {
  std::free(image->metadata);
  image->metadata = nullptr;
  image->metadataLength = 0;
  if (!bytes || length == 0) return true;
  Velmora_VIB_Metadata* copy = static_cast<Velmora_VIB_Metadata*>(std::malloc(length));
  if (!copy) return false;
  std::memcpy(copy, bytes, length);
  image->metadata = copy;
  image->metadataLength = length;
  return true;
}

void Velmora_VIB_Free(Velmora_VIB* image) {
  if (!image) return;
  for (int i = 0; i < kSlots; ++i) Velmora_VIB_PlaneFree(*Slot(image, i));
  std::free(image->metadata);
  std::free(image);
}

void Velmora_VIB_Clear(Velmora_VIB* image) {
  const size_t n = Velmora_VIB_PlaneSamples(image);
  const auto clear = [image](size_t at, size_t count) {
    for (int i = 0; i < kSlots; ++i) {
      Velmora_VIB_Sample* plane = *Slot(image, i);
      if (plane) Fill(plane + at, count, plane == image->alpha ? image->maxValue : 0);
    }
  };
  if (n < (size_t(1) << 20)) {
    clear(0, n);
    return;
  }
  // Large planes a band of rows per worker: a reader clears its new image
  // first, and this first touch of the pages is most of a large read.
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(
      image->height, [&](int32_t first, int32_t end) { clear(size_t(first) * stride, size_t(end - first) * stride); });
}

void Velmora_VIB_ClearAlpha(Velmora_VIB* image) {
  if (image->alpha) Fill(image->alpha, Velmora_VIB_PlaneSamples(image), 0);
}

void Velmora_VIB_AttachAlphaChannel(Velmora_VIB* image) {
  if (image) AttachPlane(image, &image->alpha);
}

void Velmora_VIB_DetachAndDestroyAlphaChannel(Velmora_VIB* image) {
  if (image) DetachPlane(image, &image->alpha);
}

void Velmora_VIB_AttachLumChannel(Velmora_VIB* image) {
  if (image) AttachPlane(image, &image->lum);
}

void Velmora_VIB_DetachAndDestroyLumChannel(Velmora_VIB* image) {
  if (image) DetachPlane(image, &image->lum);
}

void Velmora_VIB_SetBitsPerChannel(Velmora_VIB* image, int bits) {
  if (!image) return;
  const int from = image->bitsPerChannel;
  const auto convert = [image, from, bits](int32_t first, int32_t end) {
    for (int i = 0; i < kSlots; ++i) {
      Velmora_VIB_Sample* plane = *Slot(image, i);
      if (!plane) continue;
      for (int32_t y = first; y < end; ++y) {
        Velmora_VIB_Sample* row = plane + Velmora_VIB_Index(image, 0, y);
        for (int32_t x = 0; x < image->width; ++x) row[x] = Velmora_VIB_SampleToBits(row[x], from, bits);
      }
    }
  };
  // Every sample on its own: large images a band of rows per worker.
  if (uint64_t(image->width) * uint64_t(image->height) < (uint64_t(1) << 20)) convert(0, image->height);
  else Velmora_VIB_Workers_ForBands(image->height, convert);
  image->bitsPerChannel = uint16_t(bits);
  image->maxValue = Velmora_VIB_MaxForBits(bits);
}

void Velmora_VIB_EnumerateChannels(const Velmora_VIB* image, Velmora_VIB_Sample* planes[5]) {
  planes[0] = image->red;
  planes[1] = image->green;
  planes[2] = image->blue;
  planes[3] = image->alpha;
  planes[4] = image->lum;
}

void Velmora_VIB_EnumerateSourceAndDestinationChannels(const Velmora_VIB* src, const Velmora_VIB* dst,
                                                       Velmora_VIB_Sample* srcPlanes[5],
                                                       Velmora_VIB_Sample* dstPlanes[5]) {
  Velmora_VIB_EnumerateChannels(src, srcPlanes);
  Velmora_VIB_EnumerateChannels(dst, dstPlanes);
}

void Velmora_VIB_Truncate(Velmora_VIB* image, Velmora_VIB_Sample low, Velmora_VIB_Sample high) {
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
  for (Velmora_VIB_Sample* plane : planes) {
    for (int32_t y = 0; y < image->height; ++y) {
      Velmora_VIB_Sample* row = plane + Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < image->width; ++x) {
        if (row[x] > high) row[x] = high;
        else if (row[x] < low) row[x] = low;
      }
    }
  }
}

namespace {

// True when the three colour planes agree within tolerance (exclusive) at
// every pixel of rows first .. end - 1; stops early once `stop` is set. A
// tolerance of 1 asks for equal samples: rows are compared as blocks of bytes.
bool RowsAgree(const Velmora_VIB* image, Velmora_VIB_Sample tolerance, int32_t first, int32_t end,
               const std::atomic<bool>* stop) {
  const size_t width = size_t(uint32_t(image->width > 0 ? image->width : 0));
  for (int32_t y = first; y < end; ++y) {
    if (stop && stop->load(std::memory_order_relaxed)) return true;
    const uint32_t at = Velmora_VIB_Index(image, 0, y);
    const Velmora_VIB_Sample *red = image->red + at, *green = image->green + at, *blue = image->blue + at;
    if (tolerance == 1) {
      if (width > 0 &&
          (std::memcmp(red, green, width * sizeof *red) != 0 || std::memcmp(green, blue, width * sizeof *green) != 0))
        return false;
      continue;
    }
    for (size_t x = 0; x < width; ++x) {
      const Velmora_VIB_Sample r = red[x], g = green[x], b = blue[x];
      const Velmora_VIB_Sample rg = r > g ? r - g : g - r;
      const Velmora_VIB_Sample gb = g > b ? g - b : b - g;
      const Velmora_VIB_Sample rb = r > b ? r - b : b - r;
      if (rg >= tolerance || gb >= tolerance || rb >= tolerance) return false;
    }
  }
  return true;
}

// The same over the whole image; large ones a band of rows per worker, all of
// them stopping once one finds a pixel that differs.
bool ChannelsAgree(const Velmora_VIB* image, Velmora_VIB_Sample tolerance) {
  if (uint64_t(uint32_t(std::max(image->width, 0))) * uint64_t(uint32_t(std::max(image->height, 0))) <
      (uint64_t(1) << 20))
    return RowsAgree(image, tolerance, 0, image->height, nullptr);
  std::atomic<bool> differs{false};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    if (!RowsAgree(image, tolerance, first, end, &differs)) differs.store(true, std::memory_order_relaxed);
  });
  return !differs.load();
}

}  // namespace

bool Velmora_VIB_IsBlackAndWhite(const Velmora_VIB* image) { return ChannelsAgree(image, 1); }

bool Velmora_VIB_IsBlackAndWhite8Bit(const Velmora_VIB* image) {
  // One step of an 8-bit reduction; below 8 bits that step is under one sample.
  const int bits = image->bitsPerChannel;
  return ChannelsAgree(image, bits > 8 ? Velmora_VIB_Add2(Velmora_VIB_MaxForBits(bits - 8), 1) : 1);
}
