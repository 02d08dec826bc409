// PNG writer: the image reduced to 8-bit RGBA with opaque alpha, encoded by
// lodepng with its default settings except one: lodepng would otherwise pick
// the smallest colour type for the pixels (palette, 2- or 4-bit grey), files
// that the reader of this program refuses, so the file stays 8-bit RGBA. The
// bytes go through the replace-on-finish writer so that a failure never leaves
// a partial file in place of a good one.
#include <lodepng.h>

#include <cstdlib>

#include "formats/png.h"

int Velmora_VIB_SavePNG(const Velmora_VIB* image, const char* path) {
  if (!path || !image || image->width <= 0 || image->height <= 0) return 0;
  const size_t w = (size_t)image->width, h = (size_t)image->height;
  unsigned char* rgba = (unsigned char*)std::malloc(w * h * 4);
  if (!rgba) return 0;
  const int shift = (int)image->bitsPerChannel - 8;
  for (size_t y = 0; y < h; ++y) {
    const uint32_t at = Velmora_VIB_Index(image, 0, (int32_t)y);
    unsigned char* out = rgba + y * w * 4;
    for (size_t x = 0; x < w; ++x) {
      const Velmora_VIB_Sample s[3] = {image->red[at + x], image->green[at + x], image->blue[at + x]};
      for (int c = 0; c < 3; ++c) {
        const Velmora_VIB_Sample v = shift >= 0 ? s[c] >> shift : s[c] << -shift;
        out[4 * x + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      out[4 * x + 3] = 255;
    }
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
  const unsigned error = lodepng_encode(&encoded, &encodedSize, rgba, (unsigned)w, (unsigned)h, &state);
  lodepng_state_cleanup(&state);
  std::free(rgba);
  int ok = 0;
  if (error == 0) {
    Velmora_FileReplace file;
    if (Velmora_FileReplace_Begin(&file, path)) {
      Velmora_FileReplace_Write(&file, encoded, encodedSize);
      ok = Velmora_FileReplace_Finish(&file);
    }
  }
  std::free(encoded);
  return ok ? 1 : 0;
}
