#include "app/mask/mask.h"

#include <cstdlib>
#include <initializer_list>

#include "ui/kit/trelk.h"

int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask) {
  if (!mask || !mask->red || mask->width <= 0 || mask->height <= 0) return 0;
  uint64_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    const Velmora_VIB_Sample* row = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
    for (int32_t x = 0; x < mask->width; ++x) n += row[x] != 0;
  }
  uint64_t N = uint64_t(mask->width) * uint64_t(mask->height);
  if (99 * N <= 100 * n && 100 * n < 100 * N) return int32_t(100 * n / N);
  return int32_t((100 * n + N - 1) / N);
}

void Application_Velmora_MaskFill(Velmora_Mask* mask) {
  if (!mask) return;
  size_t count = size_t(uint32_t(mask->stride)) * size_t(mask->height);
  for (Velmora_VIB_Sample* plane : {mask->red, mask->green, mask->blue})
    if (plane)
      for (size_t i = 0; i < count; ++i) plane[i] = mask->maxValue;
}

void Application_Velmora_MaskBlinkStart(TRELK_Root* root) {
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->maskBlinkCount = 6;
}

void Application_Velmora_MaskBlinkStop(TRELK_Root* root) {
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->maskBlinkCount = 0;
}

void Application_Velmora_ResetScreenStretchLUT(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  std::free(state->hScreenStretchLUT);
  auto* table = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
  if (!table) TRELK_Fatal("Out of memory\n");
  for (uint32_t i = 0; i < VELMORA_SCREEN_STRETCH_LUT_SIZE; ++i) table[i] = uint8_t(i >> 8);
  state->hScreenStretchLUT = table;
  state->bScreenStretch = 0;
}
