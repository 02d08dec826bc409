// Rows of the PNG reader.
#include "formats/png_rows.h"

#include <cstdlib>
#include <cstring>

namespace {

// The Paeth predictor, chosen without branches on the data.
inline uint8_t Paeth(int left, int up, int upleft) {
  // The prediction is left + up - upleft, so its distance to left reduces to |up - upleft| and to
  // up to |left - upleft|. With left 10, up 20 and upleft 12 the distances are 8, 2 and 6, and up
  // is returned.
  const int pa = std::abs(up - upleft), pb = std::abs(left - upleft), pc = std::abs(left + up - 2 * upleft);
  // Ties go to left, then up, then upleft; another order would decode different bytes.
  const int notLeft = pa > pb || pa > pc;
  const int byUp = pb <= pc;
  const int second = byUp ? up : upleft;
  return (uint8_t)(notLeft ? second : left);
}

inline Velmora_VIB_Sample BigEndian16(const uint8_t* p) { return (Velmora_VIB_Sample)((p[0] << 8) | p[1]); }

}  // namespace

void Velmora_PNG_UnfilterRow(uint8_t type, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t r, size_t p) {
  // Capped at r, so that a row shorter than p is not overrun; the loops starting at p then do
  // nothing.
  const size_t lead = p < r ? p : r;  // bytes without a left neighbour
  switch (type) {
    case 0:
      std::memcpy(dst, src, r);
      return;
    case 1:
      std::memcpy(dst, src, lead);
      // dst[j - p] must already be unfiltered, so j has to run upwards. Sums wrap modulo 256: 200
      // + 100 gives 44.
      for (size_t j = p; j < r; ++j) dst[j] = (uint8_t)(src[j] + dst[j - p]);
      return;
    case 2:
      if (!prev) {
        std::memcpy(dst, src, r);
        return;
      }
      for (size_t j = 0; j < r; ++j) dst[j] = (uint8_t)(src[j] + prev[j]);
      return;
    case 3:
      if (prev) {
        for (size_t j = 0; j < lead; ++j) dst[j] = (uint8_t)(src[j] + (prev[j] >> 1));
        // The sum is taken in int, so its ninth bit survives the halving: 255 and 255 average to
        // 255.
        for (size_t j = p; j < r; ++j) dst[j] = (uint8_t)(src[j] + ((dst[j - p] + prev[j]) >> 1));
      } else {
        std::memcpy(dst, src, lead);
        for (size_t j = p; j < r; ++j) dst[j] = (uint8_t)(src[j] + (dst[j - p] >> 1));
      }
      return;
    case 4:
      if (prev) {
        // With no left neighbour the predictor is the byte above.
        for (size_t j = 0; j < lead; ++j) dst[j] = (uint8_t)(src[j] + prev[j]);
        // The byte above and to the left is still needed after dst has passed it, so prev and dst
        // must be separate buffers.
        for (size_t j = p; j < r; ++j) dst[j] = (uint8_t)(src[j] + Paeth(dst[j - p], prev[j], prev[j - p]));
      } else {
        // With no row above the predictor is the left byte.
        std::memcpy(dst, src, lead);
        for (size_t j = p; j < r; ++j) dst[j] = (uint8_t)(src[j] + dst[j - p]);
      }
      return;
    default:
      // The decoding goes on, and the next row takes these zeros as its row above.
      std::memset(dst, 0, r);
      return;
  }
}

void Velmora_PNG_FillRow(Velmora_VIB* image, int32_t y, const uint8_t* s, uint8_t depth, int channels) {
  const int32_t w = image->width;
  const uint32_t at = Velmora_VIB_Index(image, 0, y);
  Velmora_VIB_Sample* R = image->red + at;
  Velmora_VIB_Sample* G = image->green + at;
  Velmora_VIB_Sample* B = image->blue + at;
  Velmora_VIB_Sample* A = image->alpha ? image->alpha + at : nullptr;
  if (depth == 1) {
    // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5. Set bits become
    // 255 because the reader gives such records 8 bits per channel.
    for (int32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  } else if (depth == 8) {
    switch (channels) {
      case 1:
        for (int32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = s[x];
        break;
      case 2:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = G[x] = B[x] = s[2 * x];
          // Without an alpha plane the alpha byte is dropped, but the step stays two bytes.
          if (A) A[x] = s[2 * x + 1];
        }
        break;
      case 3:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = s[3 * x];
          G[x] = s[3 * x + 1];
          B[x] = s[3 * x + 2];
        }
        break;
      default:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = s[4 * x];
          G[x] = s[4 * x + 1];
          B[x] = s[4 * x + 2];
          if (A) A[x] = s[4 * x + 3];
        }
        break;
    }
  } else {
    // Offsets count bytes, so a pixel takes 2 * channels of them, high byte first.
    switch (channels) {
      case 1:
        for (int32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = BigEndian16(s + 2 * x);
        break;
      case 2:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = G[x] = B[x] = BigEndian16(s + 4 * x);
          if (A) A[x] = BigEndian16(s + 4 * x + 2);
        }
        break;
      case 3:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = BigEndian16(s + 6 * x);
          G[x] = BigEndian16(s + 6 * x + 2);
          B[x] = BigEndian16(s + 6 * x + 4);
        }
        break;
      default:
        for (int32_t x = 0; x < w; ++x) {
          R[x] = BigEndian16(s + 8 * x);
          G[x] = BigEndian16(s + 8 * x + 2);
          B[x] = BigEndian16(s + 8 * x + 4);
          if (A) A[x] = BigEndian16(s + 8 * x + 6);
        }
        break;
    }
  }
}
