/*
 * Measures how much of a mask is set, fills a mask, and changes the overlay blink count and
 * display table held in the shared Velmora_State. The percentage takes two steps, a scan that
 * counts nonzero red samples and an arithmetic step, so a caller that already has a count can skip
 * the scan. A large mask is scanned in row bands while the workers are idle; otherwise the calling
 * thread scans it alone, with the same result. The state functions look the state up from the root
 * and do nothing when there is none.
 */
#include "app/mask/mask.h"

#include <cstdlib>
#include <initializer_list>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "ui/kit/trelk.h"

namespace {

// Counts rows first up to but not including end, so neighbouring bands share no row and their
// counts can simply be added.
uint64_t TaggedRows(const Velmora_Mask* mask, int32_t first, int32_t end) {
  uint64_t n = 0;
  for (int32_t y = first; y < end; ++y) {
    // The offset is computed in size_t, since row times stride can pass 32 bits. Samples between
    // width and stride are not counted.
    const Velmora_VIB_Sample* row = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
    for (int32_t x = 0; x < mask->width; ++x) n += row[x] != 0;
  }
  return n;
}

struct TaggedJob {
  const Velmora_Mask* mask;
  uint64_t tagged;
  int32_t first, end;
};

// Masks of at least this many samples are counted in row bands on the workers.
constexpr uint64_t kBandedSamples = 1 << 20;

}  // namespace

uint64_t Application_Velmora_MaskTagged(const Velmora_Mask* mask) {
  if (!mask || !mask->red || mask->width <= 0 || mask->height <= 0) return 0;
  // The window asks for the count when a tool's form opens: a large mask is
  // counted on the workers while they are idle.
  const int32_t n = Velmora_VIB_Workers_Count();
  // A 1024 x 1024 mask just reaches the limit. calloc zeroes every count, so a record that
  // received no rows adds nothing to the sum. A failed allocation only means counting on this
  // thread.
  TaggedJob* jobs = uint64_t(mask->width) * uint64_t(mask->height) >= kBandedSamples && Velmora_VIB_Workers_Idle()
                        ? static_cast<TaggedJob*>(std::calloc(size_t(n), sizeof(TaggedJob)))
                        : nullptr;
  if (!jobs) return TaggedRows(mask, 0, mask->height);
  jobs[0].mask = mask;
  Velmora_VIB_Workers_RunBands(
      [](void* record) {
        TaggedJob* job = static_cast<TaggedJob*>(record);
        job->tagged = TaggedRows(job->mask, job->first, job->end);
      },
      jobs, n, mask->height, &TaggedJob::first, &TaggedJob::end);
  uint64_t tagged = 0;
  for (int32_t k = 0; k < n; ++k) tagged += jobs[k].tagged;
  std::free(jobs);
  return tagged;
}

int32_t Application_Velmora_MaskPercentage(const Velmora_Mask* mask, uint64_t tagged) {
  if (!mask || !mask->red || mask->width <= 0 || mask->height <= 0) return 0;
  const uint64_t n = tagged, N = uint64_t(mask->width) * uint64_t(mask->height);
  // With N = 1000, n = 995 gives 99 here instead of rounding up to 100. Below, n = 1 gives (100 +
  // 999) / 1000 = 1, so a barely touched mask never shows 0, and n = 1000 gives 100.
  if (99 * N <= 100 * n && 100 * n < 100 * N) return int32_t(100 * n / N);
  return int32_t((100 * n + N - 1) / N);
}

int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask) {
  return Application_Velmora_MaskPercentage(mask, Application_Velmora_MaskTagged(mask));
}

void Application_Velmora_MaskFill(Velmora_Mask* mask) {
  if (!mask) return;
  // Covers the full stride, so padding samples are written too; absent planes are skipped.
  size_t count = size_t(uint32_t(mask->stride)) * size_t(mask->height);
  for (Velmora_VIB_Sample* plane : {mask->red, mask->green, mask->blue})
    if (plane)
      for (size_t i = 0; i < count; ++i) plane[i] = mask->maxValue;
}

void Application_Velmora_MaskBlinkStart(TRELK_Root* root) {
  // Starting again during a blink sets the count back to 6; it does not add to it.
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->maskBlinkCount = 6;
}

void Application_Velmora_MaskBlinkStop(TRELK_Root* root) {
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->maskBlinkCount = 0;
}

void Application_Velmora_ResetScreenStretchLUT(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The new table is built before the old one is freed, so giving up on the allocation leaves the
  // state with its old table.
  uint8_t* table = Application_Velmora_IdentityScreenStretchLUT();
  std::free(state->hScreenStretchLUT);
  state->hScreenStretchLUT = table;
  state->bScreenStretch = 0;
}

uint8_t* Application_Velmora_IdentityScreenStretchLUT() {
  auto* table = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
  if (!table) Velmora_VIB_OutOfMemory();
  for (uint32_t i = 0; i < VELMORA_SCREEN_STRETCH_LUT_SIZE; ++i) table[i] = uint8_t(i >> 8);
  return table;
}
