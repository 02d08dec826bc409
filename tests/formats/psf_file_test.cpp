// "psf.jpg" in the working directory, read through the JPEG loader that the
// program installs into the image library.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "codec_files.h"
#include "formats/jpeg.h"
#include "image/filters/convolve.h"

namespace {

struct InDirectory {
  std::filesystem::path old = std::filesystem::current_path();
  explicit InDirectory(const std::string& p) { std::filesystem::current_path(p); }
  ~InDirectory() { std::filesystem::current_path(old); }
};

}  // namespace

TEST(PsfFile, ScatterThroughARealJpeg) {
  codec_test::TempDir dir;
  InDirectory cd(dir.path);
  Velmora_VIB_SetJPEGLoader(Velmora_VIB_LoadJPG);
  Velmora_VIB* image = Velmora_VIB_New(12, 10);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) image->red[i] = image->green[i] = image->blue[i] = 90000;
  EXPECT_EQ(Velmora_VIB_ConvolveWithPSF(image, image->red), nullptr);  // missing file: no plane, no crash
  codec_test::WriteFile("psf.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  EXPECT_EQ(Velmora_VIB_ConvolveWithPSF(image, image->red), nullptr);  // undecodable

  const std::vector<uint8_t> flat(3 * 3, 200);  // a 3 x 3 box
  ASSERT_EQ(Velmora_VIB_JPG_Write("psf.jpg", flat.data(), 3, 3, 1, 95), 1);
  Velmora_VIB_Sample* out = Velmora_VIB_ConvolveWithPSF(image, image->red);
  ASSERT_NE(out, nullptr);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const Velmora_VIB_Sample v = out[Velmora_VIB_Index(image, x, y)];
      const int inside = (x > 0 && x < 11 ? 3 : 2) * (y > 0 && y < 9 ? 3 : 2);  // kernel taps that reach (x, y)
      EXPECT_LE(v, 10000 * inside) << x << "," << y;
      EXPECT_GE(v, 10000 * inside - inside) << x << "," << y;
    }
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_SetJPEGLoader(nullptr);
  Velmora_VIB_Free(image);
}
