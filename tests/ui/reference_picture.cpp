// Comparison of the harness's frame buffer with reference pictures kept in
// the tree.
#include "reference_picture.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The visible frame buffer as RGB bytes, each `shrink` x `shrink` block
// averaged into one pixel (a partial block at the right or bottom edge is
// left out).
std::vector<unsigned char> Shrunk(const KitHarness& kit, int shrink, unsigned* w, unsigned* h) {
  *w = unsigned(kit.video().width / shrink);
  *h = unsigned(kit.video().height / shrink);
  std::vector<unsigned char> rgb(size_t(*w) * *h * 3);
  for (unsigned y = 0; y < *h; ++y)
    for (unsigned x = 0; x < *w; ++x) {
      unsigned sum[3] = {0, 0, 0};
      for (int dy = 0; dy < shrink; ++dy)
        for (int dx = 0; dx < shrink; ++dx) {
          // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte
          // is ignored.
          const uint32_t p = kit.Pixel(int32_t(x) * shrink + dx, int32_t(y) * shrink + dy);
          sum[0] += (p >> 16) & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF;
        }
      // The division drops the fraction: with shrink 2, channel values 10, 11, 11 and 11 sum to 43
      // and give 10.
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * *w + x) * 3 + size_t(c)] = uint8_t(sum[c] / unsigned(shrink * shrink));
    }
  return rgb;
}

}  // namespace

::testing::AssertionResult MatchesReference(const KitHarness& kit, const std::string& name, int tolerance,
                                            size_t spare_pixels, int shrink) {
  const std::string reference =
      (std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "ui" / "references" / name).string();
  unsigned w = 0, h = 0;
  const std::vector<unsigned char> got = Shrunk(kit, shrink, &w, &h);
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  // Only the exact value "1" rewrites the reference; the call then returns before comparing, so
  // tolerance and spare_pixels play no part.
  if (update && std::strcmp(update, "1") == 0) {
    if (lodepng::encode(reference, got, w, h, LCT_RGB, 8) != 0)
      return ::testing::AssertionFailure() << "could not write " << reference;
    return ::testing::AssertionSuccess();
  }
  std::vector<unsigned char> want;
  unsigned rw = 0, rh = 0;
  if (lodepng::decode(want, rw, rh, reference, LCT_RGB, 8) != 0)
    return ::testing::AssertionFailure() << "no reference picture " << reference;
  const std::string actual = KitHarness::ScreenshotPath(name + "-actual.png");
  // The loop below indexes both pictures with the same offset, so unequal sizes have to end here;
  // no difference picture is made in that case.
  if (rw != w || rh != h) {
    lodepng::encode(actual, got, w, h, LCT_RGB, 8);
    return ::testing::AssertionFailure() << "the picture is " << w << "x" << h << ", the reference " << rw << "x" << rh
                                         << " (" << actual << ")";
  }
  std::vector<unsigned char> diff(got.size());
  size_t off = 0;
  int worst = 0;
  for (size_t i = 0; i < got.size(); i += 3) {
    // A pixel is judged by its worst channel and counts once: with tolerance 2, differences of 1,
    // 3 and 0 make one pixel off.
    int largest = 0;
    for (size_t c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(got[i + c]) - int(want[i + c])));
    worst = std::max(worst, largest);
    if (largest > tolerance) {
      ++off;
      diff[i] = 255, diff[i + 1] = 0, diff[i + 2] = 0;
    } else {
      // Matching pixels are dimmed to a quarter, 200 becoming 50, so the red ones stand out.
      for (size_t c = 0; c < 3; ++c) diff[i + c] = uint8_t(got[i + c] / 4);
    }
  }
  // Exactly spare_pixels differing pixels still pass. Past this point at least one pixel is off,
  // so worst is above tolerance in the message.
  if (off <= spare_pixels) return ::testing::AssertionSuccess();
  const std::string diff_path = KitHarness::ScreenshotPath(name + "-diff.png");
  lodepng::encode(actual, got, w, h, LCT_RGB, 8);
  lodepng::encode(diff_path, diff, w, h, LCT_RGB, 8);
  return ::testing::AssertionFailure() << off << " pixels differ from " << reference << " by more than " << tolerance
                                       << " (largest difference " << worst << "); see " << actual << " and "
                                       << diff_path;
}
