// The web exports' text helpers, names and pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/file_flows/web_export.h"
#include "app/file_flows/web_pictures.h"
#include "app/file_flows/web_text.h"
#include "formats/jpeg.h"
#include "image/geometry/parallax.h"

namespace {

// Takes ownership of a malloc'd string: copies it, then frees the original, so a call can sit
// inside an expectation without leaking. Null becomes "<null>", since building a std::string from
// null is undefined; a failed call then shows up as a text mismatch.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// Gives the three channels different values by integer division: 1000 becomes red 1000, green 500,
// blue 333. The caller owns the image and must free it.
Velmora_VIB* Filled(int32_t w, int32_t h, Velmora_VIB_Sample v) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = v;
      image->green[i] = v / 2;
      image->blue[i] = v / 3;
    }
  return image;
}

}  // namespace

TEST(WebText, Base64OfShortAndLongInputs) {
  // The length is passed separately because input may hold zero bytes: strlen would see nothing in
  // the four-zero case. The \xff\xfe row reaches the end of the alphabet: its bits split into 63,
  // 63 and 56, giving "//4" and one "=" of padding.
  struct Case {
    const char* in;
    size_t n;
    const char* out;
  } cases[] = {{"", 0, ""},
               {"M", 1, "TQ=="},
               {"Ma", 2, "TWE="},
               {"Man", 3, "TWFu"},
               {"\xff\xfe", 2, "//4="},
               {"foobar", 6, "Zm9vYmFy"},
               {"\0\0\0\0", 4, "AAAAAA=="}};
  for (const Case& c : cases) {
    // Starts at a wrong value so that the empty input proves the encoder writes 0 rather than
    // leaving the length untouched.
    size_t length = 99;
    char* text = base64_encode(reinterpret_cast<const uint8_t*>(c.in), c.n, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.out) << c.n;
    EXPECT_EQ(length, std::strlen(c.out));
    std::free(text);
  }
  // Null data with a nonzero count yields null, and the length pointer may be null too.
  EXPECT_EQ(base64_encode(nullptr, 3, nullptr), nullptr);
}

TEST(WebText, ReplaceEveryOccurrenceOnce) {
  struct Case {
    const char *text, *pattern, *replacement, *out;
  } cases[] = {
      {"abc", "x", "y", "abc"},            // no occurrence: an equal copy
      {"a.jpg b.jpg", ".jpg", "", "a b"},  // to nothing
      {"xx", "x", "xx", "xxxx"},           // a replacement holding the pattern is not replaced again
      {"aaaa", "aa", "b", "bb"},           // non-overlapping, left to right
      {"aaa", "aa", "b", "ba"},
      {"<img src=\"P\"><img src=\"P\">", "P", "data", "<img src=\"data\"><img src=\"data\">"},
      {"P", "P", nullptr, ""},  // null replacement counts as empty
      {"", "P", "x", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Take(str_replace(c.text, c.pattern, c.replacement)), c.out) << c.text << " / " << c.pattern;
  // Null text, a null pattern and an empty pattern each give null instead of a copy, unlike a null
  // replacement. The pointers are compared directly because Take would hide null behind its
  // "<null>" text.
  EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(str_replace("abc", nullptr, "b"), nullptr);
  EXPECT_EQ(str_replace("abc", "", "b"), nullptr);
}

TEST(WebExport, ProposedNames) {
  // The suffix replaces what follows the last dot, so "a.b.tiff" keeps "a.b". A null or empty name
  // falls back to "NewFile", while a name without a dot comes back unchanged, with no suffix
  // added.
  struct Case {
    const char *name, *suffix, *out;
  } cases[] = {{nullptr, "_stereo.html", "NewFile_stereo.html"},
               {"", "_vr.html", "NewFile_vr.html"},
               {"", "_fb.jpg", "NewFile_fb.jpg"},
               {"/data/m42.fits", "_stereo.html", "/data/m42_stereo.html"},
               {"/data/a.b.tiff", "_vr.html", "/data/a.b_vr.html"},
               {"noext", "_fb.jpg", "noext"}};
  for (const Case& c : cases)
    EXPECT_EQ(Take(Velmora_Web_ProposedName(c.name, c.suffix)), c.out) << (c.name ? c.name : "null");
  // The depth name ends in ".jpg" whatever the source's extension was, here ".jpeg".
  EXPECT_EQ(Take(Velmora_Web_DepthName("/x/m42.jpeg")), "/x/m42_depth.jpg");
}

TEST(WebExport, EmbeddedPictureIsTheJpegInBase64AtEveryPlaceholder) {
  Velmora_VIB* image = Filled(24, 16, VELMORA_VIB_WORKING_MAX / 2);
  size_t size = 0;
  uint8_t* jpeg = Velmora_VIB_EncodeJPG(image, 85, &size);
  ASSERT_NE(jpeg, nullptr);
  // Must stop the test when it fails, as the checks below index from the end of the buffer.
  ASSERT_GT(size, 4u);
  // A JPEG stream opens with FF D8 and closes with FF D9. Finding the closing pair in the last two
  // bytes shows that the reported size ends exactly with the picture.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[size - 2], 0xFF);
  EXPECT_EQ(jpeg[size - 1], 0xD9);
  const std::string b64 = Take(base64_encode(jpeg, size, nullptr));
  std::free(jpeg);
  // The expected text comes from the separate encoding above, so the match holds as long as the
  // embedding encodes the same image to the same bytes as quality 85 does. Both placeholders must
  // be replaced while the data prefix stays.
  const std::string page =
      Take(Velmora_Web_EmbedPicture("a=data:image/jpeg;base64,pic.jpg;b=pic.jpg;", "pic.jpg", image));
  EXPECT_EQ(page, "a=data:image/jpeg;base64," + b64 + ";b=" + b64 + ";");
  Velmora_VIB_Free(image);
}

TEST(WebPictures, VRCanvasIsFourByTwoHeightsWithTheViewCentredAndTheBadgeOnBothEdges) {
  for (int32_t w : {30, 90}) {  // 90 is wider than 4H: clipped at both sides
    // The canvas is 80 x 40. A 30-wide view starts at column 40 - 15 = 25 and ends at 54; a
    // 90-wide one starts at -5, so 5 columns are cut off at each side and the view fills the full
    // width.
    const int32_t H = 20;
    Velmora_VIB* view = Filled(w, H, 1000);
    Velmora_VIB* badge = Filled(8, 4, 7);
    Velmora_VIB* canvas = Velmora_Web_VRCanvas(view, badge, H);
    ASSERT_EQ(canvas->width, 4 * H);
    ASSERT_EQ(canvas->height, 2 * H);
    EXPECT_EQ(canvas->maxValue, view->maxValue);
    const int32_t x0 = 2 * H - w / 2;
    for (int32_t x = 0; x < 4 * H; ++x) {
      const bool inView = x >= x0 && x < x0 + w;
      // Half of the 8-pixel badge falls on each edge: columns 0 to 3 and 76 to 79. It is tested
      // before the view below because it lies on top where both overlap, as with the 90-wide view.
      const bool inBadge = x < 4 || x >= 4 * H - 4;
      const Velmora_VIB_Sample mid = canvas->red[Velmora_VIB_Index(canvas, x, H)];
      EXPECT_EQ(mid, inBadge ? 7 : inView ? 1000 : 0) << "w " << w << " x " << x;
      // The 20-row view is centred in 40 rows, so it begins at row 10. Row 9 must still be black,
      // and row 10 must show the view even in the edge columns, since the 4-row badge does not
      // reach that high.
      EXPECT_EQ(canvas->red[Velmora_VIB_Index(canvas, x, H / 2 - 1)], 0) << x;  // above the view
      EXPECT_EQ(canvas->red[Velmora_VIB_Index(canvas, x, H / 2)], inView ? 1000 : 0) << x;
    }
    Velmora_VIB_Free(canvas);
    // Without the badge the canvas is still made.
    canvas = Velmora_Web_VRCanvas(view, nullptr, H);
    // Column 0 now shows what the badge covered: the view when it is 90 wide, black when it is 30
    // wide.
    EXPECT_EQ(canvas->red[Velmora_VIB_Index(canvas, 0, H)], x0 <= 0 ? 1000 : 0);
    Velmora_VIB_Free(canvas);
    Velmora_VIB_Free(badge);
    Velmora_VIB_Free(view);
  }
}

TEST(WebPictures, BadgeKeepsItsAspectAndTakesTheWorkingDepth) {
  Velmora_VIB* png = Velmora_VIB_NewNoClear(40, 10);
  png->bitsPerChannel = 8;
  png->maxValue = 255;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(png); ++i) png->red[i] = png->green[i] = png->blue[i] = 255;
  Velmora_VIB* badge = Velmora_Web_BadgeForHeight(png, 100);
  ASSERT_NE(badge, nullptr);
  // For a 40 x 10 source and height 100 this gives 1280 x 320, which keeps the 4:1 aspect. Each
  // side is derived from the opposite side of the source.
  EXPECT_EQ(badge->width, 128 * 100 / 10);
  EXPECT_EQ(badge->height, 128 * 100 / 40);
  EXPECT_EQ(badge->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  // Full white at 8 bits, 255, must map to full white at the working depth, not be copied as 255.
  EXPECT_EQ(badge->red[0], VELMORA_VIB_WORKING_MAX);
  Velmora_VIB_Free(badge);
  // A missing picture or a zero height gives null rather than an empty image.
  EXPECT_EQ(Velmora_Web_BadgeForHeight(nullptr, 100), nullptr);
  EXPECT_EQ(Velmora_Web_BadgeForHeight(png, 0), nullptr);
  Velmora_VIB_Free(png);
}

TEST(WebPictures, PageDepthIsNormalisedAndKeepsTheSize) {
  Velmora_VIB* image = Filled(40, 30, 0);
  Velmora_VIB* depth = Filled(40, 30, 0);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t i = Velmora_VIB_Index(depth, x, y);
      // A ramp by column. The last column reaches 39 steps of a fortieth, so the input stays short
      // of the maximum and a full-range result has to come from stretching.
      depth->red[i] = depth->green[i] = depth->blue[i] = Velmora_VIB_Sample(x) * (VELMORA_VIB_WORKING_MAX / 40);
    }
  image->red[Velmora_VIB_Index(image, 20, 15)] = VELMORA_VIB_WORKING_MAX;  // a star
  Velmora_VIB *left = nullptr, *right = nullptr;
  // The two views are allocated here and must exist before the page depth is made, which takes
  // both of them along with the image and its depth.
  Velmora_VIB_ParallaxViews(image, depth, 2, 50, &left, &right);
  Velmora_VIB* d = Velmora_Web_PageDepth(image, depth, left, right);
  EXPECT_EQ(d->width, 40);
  EXPECT_EQ(d->height, 30);
  Velmora_VIB_Sample lo = VELMORA_VIB_WORKING_MAX, hi = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      lo = std::min(lo, d->red[Velmora_VIB_Index(d, x, y)]);
      hi = std::max(hi, d->red[Velmora_VIB_Index(d, x, y)]);
    }
  EXPECT_EQ(lo, 0);
  // One step below the maximum is allowed for rounding; the unstretched ramp would peak near 39/40
  // of it.
  EXPECT_GE(hi, VELMORA_VIB_WORKING_MAX - 1);
  // Depth rises from left to right.
  EXPECT_LT(d->red[Velmora_VIB_Index(d, 2, 5)], d->red[Velmora_VIB_Index(d, 37, 5)]);
  for (Velmora_VIB* v : {image, depth, left, right, d}) Velmora_VIB_Free(v);
}
