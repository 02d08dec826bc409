// Reading tracking files on all workers at once: the planes come back as they
// were written, and a converting load (the conversion run on each piece as it
// is decoded) gives exactly the plain load followed by the whole-image
// conversion back from the stored form.
#include <gtest/gtest.h>

#include <cstring>

#include "app/tracking/tracking.h"
#include "image/core/workers.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {

using tracking_read = Fixture;

// Pattern's samples with the extremes the conversion clamps at, and a grey
// form (all three planes alike).
Velmora_VIB* ReadCase(int32_t w, int32_t h, bool grey) {
  Velmora_VIB* image = Pattern(w, h, uint32_t(w) * 7 + uint32_t(h));
  const size_t n = Velmora_VIB_PlaneSamples(image);
  for (size_t i = 0; i < n; i += 4099) {
    image->red[i] = VELMORA_VIB_WORKING_MAX;
    image->blue[i] = 0;
    if (i + 1 < n) image->green[i + 1] = VELMORA_VIB_WORKING_MAX;
  }
  if (grey) {
    std::memcpy(image->green, image->red, n * sizeof(Velmora_VIB_Sample));
    std::memcpy(image->blue, image->red, n * sizeof(Velmora_VIB_Sample));
  }
  return image;
}

bool SameBits(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->maxValue == b->maxValue && a->alpha == nullptr && b->alpha == nullptr && SamePlanes(a, b);
}

}  // namespace

// Planes of one piece, of a full piece and a few samples (the remainder piece
// of 8 bytes in the 64-bit build), and of three pieces with a short last one;
// a row and a column; grey and colour; one worker and several.
TEST_F(tracking_read, AllWorkersReadWhatWasWrittenAndConvertPieceByPiece) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {37, 11}, {1, 300}, {1048577, 1}, {1501, 1399}};
  for (const Size& size : sizes)
    for (bool grey : {true, false}) {
      Velmora_VIB* image = ReadCase(size.w, size.h, grey);
      Application_Velmora_Track_Save(nullptr, 2, 0, image);
      Velmora_VIB* converted = Velmora_VIB_Clone(image);
      Application_Velmora_Track_SaveRGB(nullptr, 4, 1, converted);  // converted becomes what comes back
      for (int32_t workers : {1, 2, 3, 7}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        Velmora_VIB* plain = Application_Velmora_Track_Load(nullptr, 2, 0);
        EXPECT_TRUE(SameBits(plain, image)) << size.w << "x" << size.h << " grey " << grey << " workers " << workers;
        Velmora_VIB* stored = Application_Velmora_Track_Load(nullptr, 4, 1);
        ASSERT_NE(stored, nullptr);
        Application_Velmora_Track_FromStoredForm(stored);
        Velmora_VIB* rgb = Application_Velmora_Track_LoadRGB(nullptr, 4, 1);
        EXPECT_TRUE(SameBits(rgb, stored)) << size.w << "x" << size.h << " grey " << grey << " workers " << workers;
        EXPECT_TRUE(SameBits(rgb, converted)) << size.w << "x" << size.h << " grey " << grey << " workers " << workers;
        for (Velmora_VIB* v : {plain, stored, rgb}) Velmora_VIB_Free(v);
      }
      Velmora_VIB_Workers_OverrideCount(0);
      Velmora_VIB_Free(converted);
      Velmora_VIB_Free(image);
    }
  EXPECT_TRUE(Messages().empty());
}
