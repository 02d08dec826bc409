// vmicon OUT.ico: writes the program's Windows icon from the window-manager
// picture: one icon of two images, 256 x 256 and 32 x 32 (each 32 x 32 pixel
// the ink coverage of an 8 x 8 block), 32-bit BGRA, light ink on clear.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/x11/application_icon.h"

namespace {

bool Ink(int x, int y) { return (application_icon_bits[y * (APPLICATION_ICON_WIDTH / 8) + x / 8] >> (x % 8)) & 1; }

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One image: a BITMAPINFOHEADER of twice the height, bottom-up BGRA pixels,
// then an all-zero AND mask (the alpha channel decides).
std::vector<uint8_t> Image(int size) {
  const int scale = APPLICATION_ICON_WIDTH / size;
  std::vector<uint8_t> out;
  Put32(out, 40);
  Put32(out, size);
  Put32(out, 2 * size);
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      int ink = 0;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) ink += Ink(x * scale + dx, y * scale + dy);
      const int alpha = ink * 255 / (scale * scale);
      out.push_back(0xF0);  // B
      out.push_back(0xE0);  // G
      out.push_back(0xD8);  // R
      out.push_back(static_cast<uint8_t>(alpha));
    }
  }
  const int maskRow = ((size + 31) / 32) * 4;
  out.insert(out.end(), static_cast<size_t>(maskRow) * size, 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vmicon OUT.ico\n");
    return 2;
  }
  const int sizes[] = {256, 32};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) images.push_back(Image(size));
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);  // icon
  Put16(out, 2);
  uint32_t offset = 6 + 16 * 2;
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(sizes[i] == 256 ? 0 : static_cast<uint8_t>(sizes[i]));
    out.push_back(sizes[i] == 256 ? 0 : static_cast<uint8_t>(sizes[i]));
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "vmicon: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
