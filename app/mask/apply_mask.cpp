// The mask blend.
#include "app/mask/apply_mask.h"

#include "app/job/job.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"

namespace {

// Kept within 1 .. 62 because the weight shifts by bits - 1, which must not be negative, and 1 <<
// bits must stay positive in a signed 64-bit integer.
int32_t MaskBits(const Velmora_Mask* mask) {
  const int b = mask->bitsPerChannel;
  return b < 1 ? 1 : (b > 62 ? 62 : b);
}

// P = ((2^b - w) O + w P) >> b on red, green and blue, rows first .. end - 1.
void BlendAll(Velmora_VIB* p, const Velmora_VIB* o, const Velmora_VIB_Sample* m, uint32_t mStride, int bits,
              int32_t first, int32_t end) {
  const int64_t one = int64_t(1) << bits;
  const int32_t width = p->width;
  for (int32_t y = first; y < end; ++y) {
    const Velmora_VIB_Sample* mr = m + uint32_t(y) * mStride;
    const uint32_t i = Velmora_VIB_Index(p, 0, y), j = Velmora_VIB_Index(o, 0, y);
    Velmora_VIB_Sample* const pp[3] = {p->red + i, p->green + i, p->blue + i};
    const Velmora_VIB_Sample* const op[3] = {o->red + j, o->green + j, o->blue + j};
    for (int c = 0; c < 3; ++c) {
      // The processed plane is input and output at once, so blending the same rows a second time
      // would apply the mask twice.
      Velmora_VIB_Sample* to = pp[c];
      const Velmora_VIB_Sample* from = op[c];
      for (int32_t x = 0; x < width; ++x) {
        // With 8 bits a sample of 128 weighs 128 + 1 = 129 of 256. For an unprocessed 200 and a
        // processed 1000 that gives (127 x 200 + 129 x 1000) >> 8 = 603.
        const int64_t w = Velmora_Mask_Weight(mr[x], bits);
        to[x] = Velmora_VIB_Sample(((one - w) * int64_t(from[x]) + w * int64_t(to[x])) >> bits);
      }
    }
  }
}

// The luminance follows m1 and the colour differences follow m2.
void BlendSplit(Velmora_VIB* p, const Velmora_VIB* o, const Velmora_VIB_Sample* m1, const Velmora_VIB_Sample* m2,
                uint32_t mStride, int bits, int32_t first, int32_t end) {
  const int64_t one = int64_t(1) << bits;
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < p->width; ++x) {
      // Both mask planes are indexed with the mask's stride, while each image gets an index of its
      // own.
      const uint32_t k = uint32_t(y) * mStride + uint32_t(x);
      const uint32_t i = Velmora_VIB_Index(p, x, y), j = Velmora_VIB_Index(o, x, y);
      const int64_t w1 = Velmora_Mask_Weight(m1[k], bits), w2 = Velmora_Mask_Weight(m2[k], bits);
      const int64_t orr = o->red[j], og = o->green[j], ob = o->blue[j];
      const int64_t pr = p->red[i], pg = p->green[i], pb = p->blue[i];
      // Each luminance is cut to an integer before the differences are taken from it, so the same
      // rounded value is subtracted here and blended into lum below.
      const int64_t yo = Velmora_VIB_TruncI64(0.299 * double(orr) + 0.587 * double(og) + 0.114 * double(ob));
      const int64_t yp = Velmora_VIB_TruncI64(0.299 * double(pr) + 0.587 * double(pg) + 0.114 * double(pb));
      const int64_t lum = ((one - w1) * yo + w1 * yp) >> bits;
      // Only red and blue differences are blended; green follows from them. They can be negative,
      // hence the signed arithmetic. With a full m1 and an empty m2 the pixel takes the processed
      // luminance and keeps the unprocessed colour differences.
      const int64_t dr = ((one - w2) * (orr - yo) + w2 * (pr - yp)) >> bits;
      const int64_t db = ((one - w2) * (ob - yo) + w2 * (pb - yp)) >> bits;
      p->red[i] = Velmora_VIB_Sample(lum + dr);
      p->blue[i] = Velmora_VIB_Sample(lum + db);
      // Green is solved from the luminance formula so that the three channels again add up to lum:
      // the factors are 0.114 / 0.587 and 0.299 / 0.587. For lum 100, dr 50 and db -20 it is 100 +
      // 3.88 - 25.47, about 78.4.
      p->green[i] = Velmora_VIB_Trunc(double(lum) - 0.19420783645655876 * double(db) - 0.5093696763202725 * double(dr));
    }
}

}  // namespace

void Velmora_Mask_Feather(const Velmora_Mask* mask, double lumaFeather, double chromaFeather,
                          Velmora_VIB_ProgressFn progress, void* context, Velmora_VIB_Sample** luma,
                          Velmora_VIB_Sample** chroma) {
  *luma = *chroma = nullptr;
  // One feather above 0.5 is enough to go on, and then the small one is passed to the blur as
  // well: feathers 0 and 2 ask for two planes, not one.
  if (lumaFeather <= 0.5 && chromaFeather <= 0.5) return;
  *luma = Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(mask, mask->red, progress, context, lumaFeather);
  if (lumaFeather != chromaFeather)
    *chroma = Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(mask, mask->red, progress, context, chromaFeather);
}

// Fills luma and chroma by the same null convention as Velmora_Mask_Feather, so the blend takes
// either pair. The blend weighs the planes by the mask's bit depth, so level has to be on that
// scale: 255 is full effect for an 8-bit mask.
void Velmora_Mask_FeatherSet(const Velmora_Mask* mask, const uint8_t* set, int32_t setStride, Velmora_VIB_Sample level,
                             double lumaFeather, double chromaFeather, Velmora_VIB_ProgressFn progress, void* context,
                             Velmora_VIB_Sample** luma, Velmora_VIB_Sample** chroma) {
  *luma = *chroma = nullptr;
  if (lumaFeather <= 0.5 && chromaFeather <= 0.5) return;
  *luma = Velmora_VIB_FractionalGaussianBlurSetBytes(mask, set, setStride, level, progress, context, lumaFeather);
  if (lumaFeather != chromaFeather)
    *chroma = Velmora_VIB_FractionalGaussianBlurSetBytes(mask, set, setStride, level, progress, context, chromaFeather);
}

void Velmora_Mask_BlendFeatheredRows(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                                     const Velmora_VIB_Sample* luma, const Velmora_VIB_Sample* chroma, int32_t first,
                                     int32_t end) {
  const int bits = MaskBits(mask);
  // The feathered planes are read with this stride too, so they must have the row layout of the
  // mask they were made from.
  const uint32_t stride = uint32_t(mask->stride);
  // Luma is tested first: without it the plain mask is used and a chroma plane would be ignored.
  if (!luma) BlendAll(processed, unprocessed, mask->red, stride, bits, first, end);
  else if (!chroma) BlendAll(processed, unprocessed, luma, stride, bits, first, end);
  else BlendSplit(processed, unprocessed, luma, chroma, stride, bits, first, end);
}

void Velmora_Mask_BlendFeathered(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                                 const Velmora_VIB_Sample* luma, const Velmora_VIB_Sample* chroma) {
  // A band of rows per worker: the blends touch only their own pixel.
  Velmora_VIB_Workers_ForBands(processed->height, [&](int32_t first, int32_t end) {
    Velmora_Mask_BlendFeatheredRows(processed, unprocessed, mask, luma, chroma, first, end);
  });
}

void Velmora_Mask_Apply(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                        double lumaFeather, double chromaFeather, Velmora_VIB_ProgressFn progress, void* context,
                        bool cancelled) {
  // The cancel flag is a copy taken at the call, so a request that arrives during the blurs does
  // not stop the blend that follows.
  if (cancelled || !processed || !unprocessed || !mask) return;
  // The blend loops run over the processed image's size and index the other two without bounds
  // checks, so a smaller image or mask would be read past its end.
  if (unprocessed->width != processed->width || unprocessed->height != processed->height ||
      mask->width != processed->width || mask->height != processed->height)
    return;
  Velmora_VIB_Sample *luma, *chroma;
  Velmora_Mask_Feather(mask, lumaFeather, chromaFeather, progress, context, &luma, &chroma);
  Velmora_Mask_BlendFeathered(processed, unprocessed, mask, luma, chroma);
  // Both planes belong to this function once the blend has returned. Chroma is null here for equal
  // feathers, and both are null for feathers at most 0.5.
  Velmora_VIB_PlaneFree(chroma);
  Velmora_VIB_PlaneFree(luma);
}

void Application_Velmora_ApplyMask(Velmora_State* state, Velmora_VIB* processed, const Velmora_VIB* unprocessed,
                                   const Velmora_Mask* mask, double lumaFeather, double chromaFeather) {
  // Tested here because the cancel flag is read from the state before Velmora_Mask_Apply makes its
  // own checks; the state also serves as the context of the progress calls.
  if (!state) return;
  Velmora_Mask_Apply(processed, unprocessed, mask, lumaFeather, chromaFeather, Application_Velmora_ThreadStatus, state,
                     state->bCancelRequested != 0);
}
