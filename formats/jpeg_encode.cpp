// Baseline JPEG encoder: JFIF header, the Annex K quantisation tables scaled
// by the quality, three components without subsampling, the typical Huffman
// tables, one interleaved scan. Each 8x8 block is converted, transformed
// (single-precision AAN DCT), quantised and coded straight into the output.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/jpeg.h"
#include "host/file_callbacks.h"

namespace {

const int YQT[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int UVQT[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural coefficient index -> zig-zag position.
const uint8_t zigzagPosition[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
const float aasf[8] = {2.828427125f, 3.923141122f, 3.695518130f, 3.325878449f,
                       2.828427125f, 2.222280932f, 1.530733729f, 0.780361288f};

constexpr uint8_t std_dc_luminance_nrcodes[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t std_dc_luminance_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t std_ac_luminance_nrcodes[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t std_ac_luminance_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t std_dc_chrominance_nrcodes[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t std_dc_chrominance_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t std_ac_chrominance_nrcodes[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t std_ac_chrominance_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// {code, code length} per symbol.
struct JPG_Code {
  uint16_t code;
  uint16_t length;
};
struct JPG_CodeTable {
  JPG_Code entry[256];
};

// The canonical codes of T.81 Annex C for a BITS list (leading 0, then the
// counts of lengths 1..16) and its HUFFVAL list.
constexpr JPG_CodeTable JPG_MakeCodes(const uint8_t* nrcodes, const uint8_t* values) {
  JPG_CodeTable t{};
  int code = 0, k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < nrcodes[length]; ++i) {
      t.entry[values[k++]] = JPG_Code{(uint16_t)code, (uint16_t)length};
      ++code;
    }
    code <<= 1;
  }
  return t;
}

constexpr JPG_CodeTable YDC_HT = JPG_MakeCodes(std_dc_luminance_nrcodes, std_dc_luminance_values);
constexpr JPG_CodeTable UVDC_HT = JPG_MakeCodes(std_dc_chrominance_nrcodes, std_dc_chrominance_values);
constexpr JPG_CodeTable YAC_HT = JPG_MakeCodes(std_ac_luminance_nrcodes, std_ac_luminance_values);
constexpr JPG_CodeTable UVAC_HT = JPG_MakeCodes(std_ac_chrominance_nrcodes, std_ac_chrominance_values);

const uint8_t head0[25] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1,
                           0,    0,    1,    0,    1, 0,    0,   0xFF, 0xDB, 0, 0x84, 0};
const uint8_t head2[14] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};

// Output bytes gathered in a buffer and handed on to the file in pieces.
struct JPG_Output {
  Velmora_FileReplace file;
  uint8_t bytes[1 << 16];
  size_t used;
};

inline void JPG_Flush(JPG_Output* o) {
  Velmora_FileReplace_Write(&o->file, o->bytes, o->used);
  o->used = 0;
}

inline void JPG_PutByte(JPG_Output* o, uint8_t c) {
  if (o->used == sizeof o->bytes) JPG_Flush(o);
  o->bytes[o->used++] = c;
}

void JPG_PutBytes(JPG_Output* o, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) JPG_PutByte(o, p[i]);
}

struct JPG_BitState {
  uint32_t buffer;
  int32_t count;
};

inline void JPG_WriteBits(JPG_Output* o, JPG_BitState* b, JPG_Code bs) {
  b->count += bs.length;
  b->buffer |= (uint32_t)bs.code << (24 - b->count);
  while (b->count >= 8) {
    const uint8_t c = (uint8_t)((b->buffer >> 16) & 255);
    JPG_PutByte(o, c);
    if (c == 255) JPG_PutByte(o, 0);
    b->buffer <<= 8;
    b->count -= 8;
  }
}

// Category (bit count) and value bits of a coefficient.
inline JPG_Code JPG_CalcBits(int val) {
  int tmp1 = val < 0 ? -val : val;
  val = val < 0 ? val - 1 : val;
  uint16_t length = 1;
  while (tmp1 >>= 1) ++length;
  return JPG_Code{(uint16_t)(val & ((1 << length) - 1)), length};
}

// One-dimensional AAN forward DCT on eight values `step` apart.
inline void JPG_DCT(float* d0p, int step) {
  float* p[8];
  for (int i = 0; i < 8; ++i) p[i] = d0p + i * step;
  const float d0 = *p[0], d1 = *p[1], d2 = *p[2], d3 = *p[3], d4 = *p[4], d5 = *p[5], d6 = *p[6], d7 = *p[7];
  const float tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
  const float tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
  // Even part.
  float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  *p[0] = tmp10 + tmp11;
  *p[4] = tmp10 - tmp11;
  const float z1 = (tmp12 + tmp13) * 0.707106781f;
  *p[2] = tmp13 + z1;
  *p[6] = tmp13 - z1;
  // Odd part.
  tmp10 = tmp4 + tmp5;
  tmp11 = tmp5 + tmp6;
  tmp12 = tmp6 + tmp7;
  const float z5 = (tmp10 - tmp12) * 0.382683433f;
  const float z2 = tmp10 * 0.541196100f + z5;
  const float z4 = tmp12 * 1.306562965f + z5;
  const float z3 = tmp11 * 0.707106781f;
  const float z11 = tmp7 + z3;
  const float z13 = tmp7 - z3;
  *p[5] = z13 + z2;
  *p[3] = z13 - z2;
  *p[1] = z11 + z4;
  *p[7] = z11 - z4;
}

}  // namespace

// Codes one 8x8 data unit (transformed in place) and returns its quantised
// DC value, the next predictor of the component.
int Velmora_VIB_JPG_ProcessDU(JPG_Output* o, JPG_BitState* bits, float* CDU, const float* fdtbl, int DC,
                              const JPG_CodeTable& HTDC, const JPG_CodeTable& HTAC) {
  const JPG_Code EOB = HTAC.entry[0x00];
  const JPG_Code M16zeroes = HTAC.entry[0xF0];
  for (int i = 0; i < 64; i += 8) JPG_DCT(&CDU[i], 1);
  for (int i = 0; i < 8; ++i) JPG_DCT(&CDU[i], 8);
  int DU[64];
  for (int i = 0; i < 64; ++i) {
    const float v = CDU[i] * fdtbl[i];
    DU[zigzagPosition[i]] = (int)(v < 0 ? std::ceil(v - 0.5f) : std::floor(v + 0.5f));
  }
  const int diff = DU[0] - DC;
  if (diff == 0) {
    JPG_WriteBits(o, bits, HTDC.entry[0]);
  } else {
    const JPG_Code b = JPG_CalcBits(diff);
    JPG_WriteBits(o, bits, HTDC.entry[b.length]);
    JPG_WriteBits(o, bits, b);
  }
  int end0pos = 63;
  while (end0pos > 0 && DU[end0pos] == 0) --end0pos;
  if (end0pos == 0) {
    JPG_WriteBits(o, bits, EOB);
    return DU[0];
  }
  for (int i = 1; i <= end0pos; ++i) {
    const int startpos = i;
    while (DU[i] == 0 && i <= end0pos) ++i;
    int nrzeroes = i - startpos;
    if (nrzeroes >= 16) {
      for (int m = nrzeroes >> 4; m > 0; --m) JPG_WriteBits(o, bits, M16zeroes);
      nrzeroes &= 15;
    }
    const JPG_Code b = JPG_CalcBits(DU[i]);
    JPG_WriteBits(o, bits, HTAC.entry[(nrzeroes << 4) + b.length]);
    JPG_WriteBits(o, bits, b);
  }
  if (end0pos != 63) JPG_WriteBits(o, bits, EOB);
  return DU[0];
}

int32_t Velmora_VIB_JPG_Write(const char* path, const uint8_t* data, int32_t width, int32_t height,
                              int32_t components, int32_t quality) {
  if (!data || !path || !width || !height || components > 4 || components < 1 || components == 2) return 0;
  // The frame header holds 16-bit sizes.
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return 0;

  quality = quality ? quality : 90;
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  quality = quality < 50 ? 5000 / quality : 200 - quality * 2;

  uint8_t YTable[64], UVTable[64];
  for (int i = 0; i < 64; ++i) {
    int yti = (YQT[i] * quality + 50) / 100;
    YTable[zigzagPosition[i]] = (uint8_t)(yti < 1 ? 1 : yti > 255 ? 255 : yti);
    int uvti = (UVQT[i] * quality + 50) / 100;
    UVTable[zigzagPosition[i]] = (uint8_t)(uvti < 1 ? 1 : uvti > 255 ? 255 : uvti);
  }
  float fdtbl_Y[64], fdtbl_UV[64];
  for (int row = 0, k = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col, ++k) {
      fdtbl_Y[k] = 1 / (YTable[zigzagPosition[k]] * aasf[row] * aasf[col]);
      fdtbl_UV[k] = 1 / (UVTable[zigzagPosition[k]] * aasf[row] * aasf[col]);
    }
  }

  JPG_Output* o = (JPG_Output*)std::malloc(sizeof(JPG_Output));
  if (!o) return 0;
  o->used = 0;
  if (!Velmora_FileReplace_Begin(&o->file, path)) {
    std::free(o);
    return 0;
  }

  JPG_PutBytes(o, head0, sizeof head0);
  JPG_PutBytes(o, YTable, 64);
  JPG_PutByte(o, 1);
  JPG_PutBytes(o, UVTable, 64);
  const uint8_t head1[24] = {0xFF, 0xC0, 0, 0x11, 8, (uint8_t)(height >> 8), (uint8_t)height, (uint8_t)(width >> 8),
                             (uint8_t)width, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xC4, 0x01, 0xA2, 0};
  JPG_PutBytes(o, head1, sizeof head1);
  JPG_PutBytes(o, std_dc_luminance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_dc_luminance_values, sizeof std_dc_luminance_values);
  JPG_PutByte(o, 0x10);
  JPG_PutBytes(o, std_ac_luminance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_ac_luminance_values, sizeof std_ac_luminance_values);
  JPG_PutByte(o, 1);
  JPG_PutBytes(o, std_dc_chrominance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_dc_chrominance_values, sizeof std_dc_chrominance_values);
  JPG_PutByte(o, 0x11);
  JPG_PutBytes(o, std_ac_chrominance_nrcodes + 1, 16);
  JPG_PutBytes(o, std_ac_chrominance_values, sizeof std_ac_chrominance_values);
  JPG_PutBytes(o, head2, sizeof head2);

  float YDU[64], UDU[64], VDU[64];
  JPG_BitState bits{0, 0};
  int DCY = 0, DCU = 0, DCV = 0;
  const int ofsG = components > 1 ? 1 : 0, ofsB = components > 1 ? 2 : 0;
  const size_t rowBytes = (size_t)width * (size_t)components;
  for (int y = 0; y < height; y += 8) {
    for (int x = 0; x < width; x += 8) {
      for (int row = y, pos = 0; row < y + 8; ++row) {
        const uint8_t* line = data + (size_t)(row < height ? row : height - 1) * rowBytes;
        for (int col = x; col < x + 8; ++col, ++pos) {
          const uint8_t* p = line + (size_t)(col < width ? col : width - 1) * (size_t)components;
          const float r = p[0], g = p[ofsG], b = p[ofsB];
          YDU[pos] = 0.29900f * r - 128 + 0.58700f * g + 0.11400f * b;
          UDU[pos] = -0.16874f * r - 0.33126f * g + 0.50000f * b;
          VDU[pos] = 0.50000f * r - 0.41869f * g - 0.08131f * b;
        }
      }
      DCY = Velmora_VIB_JPG_ProcessDU(o, &bits, YDU, fdtbl_Y, DCY, YDC_HT, YAC_HT);
      DCU = Velmora_VIB_JPG_ProcessDU(o, &bits, UDU, fdtbl_UV, DCU, UVDC_HT, UVAC_HT);
      DCV = Velmora_VIB_JPG_ProcessDU(o, &bits, VDU, fdtbl_UV, DCV, UVDC_HT, UVAC_HT);
    }
  }
  // Pad the last byte with 1-bits, then EOI.
  JPG_WriteBits(o, &bits, JPG_Code{0x7F, 7});
  JPG_PutByte(o, 0xFF);
  JPG_PutByte(o, 0xD9);
  JPG_Flush(o);
  const int ok = Velmora_FileReplace_Finish(&o->file);
  std::free(o);
  return ok ? 1 : 0;
}

int32_t Velmora_VIB_SaveJPG(const Velmora_VIB* image, const char* path, int32_t quality) {
  if (!image || !path || image->width <= 0 || image->height <= 0) return 0;
  const size_t n = (size_t)image->width * (size_t)image->height;
  uint8_t* rgb = (uint8_t*)std::malloc(n * 3);
  if (!rgb) return 0;
  const int shift = (int)image->bitsPerChannel - 8;
  for (int32_t y = 0; y < image->height; ++y) {
    const uint32_t at = Velmora_VIB_Index(image, 0, y);
    uint8_t* out = rgb + (size_t)y * (size_t)image->width * 3;
    for (int32_t x = 0; x < image->width; ++x) {
      const Velmora_VIB_Sample s[3] = {image->red[at + x], image->green[at + x], image->blue[at + x]};
      for (int c = 0; c < 3; ++c) {
        const Velmora_VIB_Sample v = shift >= 0 ? s[c] >> shift : s[c] << -shift;
        out[3 * x + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  const int32_t ok = Velmora_VIB_JPG_Write(path, rgb, image->width, image->height, 3, quality);
  std::free(rgb);
  return ok;
}
