// vmbitmap: converts PNG pictures into the kit's compressed bitmaps (".tki").
//
//   vmbitmap [--tinted] <in.png> <out.tki>
//
// The picture is brought onto a grid of power-of-two sides (area-averaged
// when its sides are not powers of two; the header keeps the original size
// for placement) and each channel (red 5, green 6, blue 5, alpha 8 bits) is
// written as a quadtree: a block whose values are all equal is a leaf, any
// other block splits into four. Every node holds the rounded mean of its
// block, which is what the kit shows when it decodes the tree on a smaller
// grid and stops at that node.
//
// Colour under fully transparent pixels never shows, but the kit's box
// filter averages it into the visible edge; it is therefore replaced by the
// colour of the nearest visible pixels before encoding. With --tinted the
// header says "tinted" and the three colour channels are taken as the
// intensity masks of three scheme colours.
#include <lodepng.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vmbitmap: %s\n", what.c_str());
  std::exit(1);
}

uint32_t PowerOfTwoAtLeast(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bit = 0;
  void Put(uint32_t value, uint32_t count) {  // least significant bit first
    for (uint32_t i = 0; i < count; ++i, ++bit) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
};

struct Plane {
  uint32_t w, h;
  std::vector<uint8_t> v;
  uint8_t at(uint32_t x, uint32_t y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Mirrors the kit's block split: children (w/2, h/2), (w - w/2, h/2), ...
void Encode(const Plane& p, BitWriter& out, uint32_t depth, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint64_t sum = 0;
  uint8_t lo = 255, hi = 0;
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t i = 0; i < w; ++i) {
      const uint8_t v = p.at(x + i, y + j);
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const uint64_t n = static_cast<uint64_t>(w) * h;
  const uint32_t mean = n ? static_cast<uint32_t>((sum + n / 2) / n) : 0;
  out.Put(mean, depth);
  const bool leaf = n == 0 || lo == hi || (w <= 1 && h <= 1);
  out.Put(leaf ? 0 : 1, 1);
  if (leaf) return;
  const uint32_t hw = w / 2, hh = h / 2;
  Encode(p, out, depth, x, y, hw, hh);
  Encode(p, out, depth, x + hw, y, w - hw, hh);
  Encode(p, out, depth, x, y + hh, hw, h - hh);
  Encode(p, out, depth, x + hw, y + hh, w - hw, h - hh);
}

// Gives every fully transparent pixel the mean colour of its visible
// neighbours, growing outwards from the visible pixels.
void BleedColour(std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> known(static_cast<size_t>(w) * h);
  size_t unknown = 0;
  for (size_t i = 0; i < known.size(); ++i) {
    known[i] = rgba[4 * i + 3] != 0;
    unknown += !known[i];
  }
  if (unknown == known.size()) return;
  while (unknown) {
    std::vector<uint8_t> next = known;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (known[i]) continue;
        uint32_t s[3] = {0, 0, 0}, c = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t k = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
            if (!known[k]) continue;
            for (int ch = 0; ch < 3; ++ch) s[ch] += rgba[4 * k + ch];
            ++c;
          }
        if (!c) continue;
        for (int ch = 0; ch < 3; ++ch) rgba[4 * i + ch] = static_cast<uint8_t>((s[ch] + c / 2) / c);
        next[i] = 1;
        --unknown;
      }
    known.swap(next);
  }
}

// Area average of the picture onto a gw x gh grid, one channel.
Plane Resample(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, uint32_t gw, uint32_t gh, int ch) {
  Plane p{gw, gh, std::vector<uint8_t>(static_cast<size_t>(gw) * gh)};
  for (uint32_t gy = 0; gy < gh; ++gy)
    for (uint32_t gx = 0; gx < gw; ++gx) {
      // Source span [gx * w / gw, (gx + 1) * w / gw) in exact fractions.
      double sum = 0, area = 0;
      const double x0 = double(gx) * w / gw, x1 = double(gx + 1) * w / gw;
      const double y0 = double(gy) * h / gh, y1 = double(gy + 1) * h / gh;
      for (uint32_t sy = static_cast<uint32_t>(y0); sy < h && sy < y1; ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (uint32_t sx = static_cast<uint32_t>(x0); sx < w && sx < x1; ++sx) {
          const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          sum += wx * wy * rgba[4 * (static_cast<size_t>(sy) * w + sx) + ch];
          area += wx * wy;
        }
      }
      p.v[static_cast<size_t>(gy) * gw + gx] = static_cast<uint8_t>(std::min(255.0, sum / area + 0.5));
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  bool tinted = false;
  int arg = 1;
  if (argc > 1 && std::strcmp(argv[1], "--tinted") == 0) tinted = true, ++arg;
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: vmbitmap [--tinted] <in.png> <out.tki>\n");
    return 2;
  }
  std::vector<uint8_t> rgba;
  unsigned w = 0, h = 0;
  if (unsigned err = lodepng::decode(rgba, w, h, argv[arg]))
    Fail(std::string(argv[arg]) + ": " + lodepng_error_text(err));
  if (w == 0 || h == 0 || w > 4096 || h > 4096) Fail(std::string(argv[arg]) + ": size out of range");
  BleedColour(rgba, w, h);

  const uint32_t gw = PowerOfTwoAtLeast(w), gh = PowerOfTwoAtLeast(h);
  static const uint32_t kDepth[4] = {5, 6, 5, 8};
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  out.push_back(static_cast<uint8_t>(w));
  out.push_back(static_cast<uint8_t>(w >> 8));
  out.push_back(static_cast<uint8_t>(h));
  out.push_back(static_cast<uint8_t>(h >> 8));
  put32(tinted ? 1 : 0);
  for (int ch = 0; ch < 4; ++ch) {
    Plane p = Resample(rgba, w, h, gw, gh, ch);
    const uint32_t top = (1u << kDepth[ch]) - 1;
    for (uint8_t& v : p.v) v = static_cast<uint8_t>(std::min<uint32_t>(top, (v * top + 127) / 255));
    BitWriter bits;
    Encode(p, bits, kDepth[ch], 0, 0, gw, gh);
    put32(static_cast<uint32_t>(bits.bytes.size()));
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
  }

  const std::string temporary = std::string(argv[arg + 1]) + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) Fail("cannot create " + temporary);
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), argv[arg + 1]) != 0) {
    std::remove(temporary.c_str());
    Fail(std::string("cannot write ") + argv[arg + 1]);
  }
  return 0;
}
