// FITS reader: sample types, BZERO, NaN, the float limits and their producer
// exceptions, cubes, extensions, truncated and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "formats/fits.h"
#include "image/core/workers.h"
#include "loaded_image.h"

using namespace fixtures;

namespace {

constexpr int D = VELMORA_VIB_WORKING_BITS;
constexpr int64_t Full = int64_t(1) << D;  // 2^D: the data maximum before clamping
constexpr int64_t Top = Full - 2;          // where the data maximum ends up

struct LoadedFits {
  Velmora_VIB* image = nullptr;
  ~LoadedFits() { Velmora_VIB_Free(image); }
};

Velmora_VIB* Load(const TempDir& dir, const Bytes& file) {
  return Velmora_VIB_LoadFITS(dir.Write("image.fits", file).c_str());
}

// Levels whose range is a power of two map without diffused error, so the
// expected samples are exact: level k of range R becomes k * 2^D / R.
struct SampleCase {
  const char* name;
  int bitpix;
  std::vector<std::string> extraCards;
  Bytes data;  // 2 x 2 samples
  std::vector<int64_t> expected;
};

}  // namespace

TEST(FitsReader, EverySampleTypeMapsOntoTheWorkingDepth) {
  const std::vector<int64_t> quarters = {0, Full / 4, Full / 2, Top};
  const SampleCase cases[] = {
      {"8-bit", 8, {}, BE8({10, 11, 12, 14}), quarters},
      {"16-bit stored signed, BZERO 32768",
       16,
       {Card("BZERO", "32768")},
       BE16({-32768, -32767, -32766, -32764}),
       quarters},
      {"16-bit full unsigned range",
       16,
       {Card("BZERO", "32768")},
       BE16({-32768, 32767, -32768, 32767}),
       {0, Top, 0, Top}},
      {"32-bit", 32, {}, BE32({1000000, 1000001, 1000002, 1000004}), quarters},
      {"32-bit float in 0..1", -32, {}, BEFloat({0.0f, 0.25f, 0.5f, 1.0f}), quarters},
      {"64-bit float in 0..1", -64, {}, BEDouble({0.0, 0.25, 0.5, 1.0}), quarters},
      {"negative float without BZERO becomes 0", -32, {}, BEFloat({-3.0f, 0.25f, 0.5f, 1.0f}), quarters},
      {"negative float kept with BZERO",
       -64,
       {Card("BZERO", "0")},
       BEDouble({-1.0, -0.5, 0.0, 1.0}),
       {0, Full / 4, Full / 2, Top}},
      {"DATAMIN / DATAMAX clamp",
       16,
       {Card("DATAMIN", "2"), Card("DATAMAX", "6")},
       BE16({0, 3, 4, 100}),
       {0, Full / 4, Full / 2, Top}},
      {"NaN is left out of the range",
       -32,
       {},
       BEFloat({std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f, 0.0f}),
       {0, Full / 2, Top, 0}},
      {"float above 128 becomes 128",
       -32,
       {},
       BEFloat({0, 50, 200, 100}),
       {0, 50 * (Full / 128), Top, 100 * (Full / 128)}},
      {"BSCALE keeps values above 128",
       -32,
       {Card("BSCALE", "1")},
       BEFloat({0, 50, 200, 100}),
       {0, Full / 4, Top, Full / 2}},
      {"CREATOR producer keeps values above 128",
       -32,
       {Card("CREATOR", "'Nebulosity 4'")},
       BEFloat({0, 50, 200, 100}),
       {0, Full / 4, Top, Full / 2}},
      {"ORIGIN producer",
       -64,
       {Card("ORIGIN", "'NOAO-IRAF FITS'")},
       BEDouble({0, 50, 200, 100}),
       {0, Full / 4, Top, Full / 2}},
      {"COMMENT producer",
       -32,
       {Card("COMMENT", "'Processed withXY Fitswork'")},
       BEFloat({0, 50, 200, 100}),
       {0, Full / 4, Top, Full / 2}},
      {"SOFTWARE producer",
       -32,
       {Card("SOFTWARE", "'DeepSkyStacker'")},
       BEFloat({0, 50, 200, 100}),
       {0, Full / 4, Top, Full / 2}},
      {"all samples equal", 16, {}, BE16({7, 7, 7, 7}), {0, 0, 0, 0}},
  };
  TempDir dir;
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cards = FitsImageCards(c.bitpix, 2, 2);
    cards.insert(cards.end(), c.extraCards.begin(), c.extraCards.end());
    Bytes file = FitsHeader(cards);
    Append(file, FitsData(c.data));
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->width, 2);
    EXPECT_EQ(f.image->height, 2);
    EXPECT_EQ(f.image->bitsPerChannel, D);
    EXPECT_EQ(f.image->maxValue, Full - 1);
    EXPECT_EQ(f.image->singlePlane, 1);
    EXPECT_EQ(PlaneSamples(f.image, f.image->red), c.expected);
    EXPECT_EQ(PlaneSamples(f.image, f.image->green), c.expected);
    EXPECT_EQ(PlaneSamples(f.image, f.image->blue), c.expected);
    EXPECT_EQ(f.image->alpha, nullptr);
  }
}

TEST(FitsReader, ErrorDiffusionKeepsTheMeanOfAFlatArea) {
  // A flat area at a third of the range cannot be represented exactly; the
  // diffused error keeps its mean at a third.
  constexpr int W = 64, H = 64;
  std::vector<double> v(W * H, 1.0);
  v[0] = 0.0;
  v[1] = 3.0;
  Bytes file = FitsHeader(FitsImageCards(-64, W, H));
  Append(file, FitsData(BEDouble(v)));
  TempDir dir;
  LoadedFits f{Load(dir, file)};
  ASSERT_NE(f.image, nullptr);
  double sum = 0;
  for (int i = 2; i < W * H; ++i) sum += double(f.image->red[i]);
  const double mean = sum / (W * H - 2);
  EXPECT_NEAR(mean / double(Full), 1.0 / 3.0, 1e-3);
  EXPECT_EQ(f.image->red[0], 0);
  EXPECT_EQ(f.image->red[1], Top);
}

TEST(FitsReader, CubesGiveUpToThreePlanes) {
  TempDir dir;
  // NAXIS3 = 3: red, green, blue from the file; not single-plane.
  Bytes file = FitsHeader(FitsImageCards(16, 2, 1, 3));
  Append(file, FitsData(BE16({0, 4, 1, 2, 3, 4})));
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->singlePlane, 0);
    EXPECT_EQ(PlaneSamples(f.image, f.image->red), (std::vector<int64_t>{0, Top}));
    EXPECT_EQ(PlaneSamples(f.image, f.image->green), (std::vector<int64_t>{Full / 4, Full / 2}));
    EXPECT_EQ(PlaneSamples(f.image, f.image->blue), (std::vector<int64_t>{3 * Full / 4, Top}));
  }
  // NAXIS3 = 2: blue stays zero.
  file = FitsHeader(FitsImageCards(16, 2, 1, 2));
  Append(file, FitsData(BE16({0, 4, 1, 2})));
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->singlePlane, 0);
    EXPECT_EQ(PlaneSamples(f.image, f.image->green), (std::vector<int64_t>{Full / 4, Full / 2}));
    EXPECT_EQ(PlaneSamples(f.image, f.image->blue), (std::vector<int64_t>{0, 0}));
  }
  // NAXIS3 = 4: the fourth plane is not read (its huge values change nothing).
  file = FitsHeader(FitsImageCards(16, 2, 1, 4));
  Append(file, FitsData(BE16({0, 4, 1, 2, 3, 4, 30000, 30000})));
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(PlaneSamples(f.image, f.image->blue), (std::vector<int64_t>{3 * Full / 4, Top}));
  }
}

TEST(FitsReader, FollowsTheHeaderChainToAnImageExtension) {
  TempDir dir;
  auto primary = [](bool nextend) {
    std::vector<std::string> c = {Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"), Card("EXTEND", "T")};
    if (nextend) c.push_back(Card("NEXTEND", "1"));
    return FitsHeader(c);
  };
  auto extension = [](const char* type) {
    return FitsHeader(
        {Card("XTENSION", type), Card("BITPIX", "16"), Card("NAXIS", "2"), Card("NAXIS1", "2"), Card("NAXIS2", "1")});
  };
  Bytes image = FitsData(BE16({5, 9}));

  Bytes file = primary(true);
  Append(file, extension("'IMAGE   '"));
  Append(file, image);
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->width, 2);
    EXPECT_EQ(PlaneSamples(f.image, f.image->red), (std::vector<int64_t>{0, Top}));
  }
  // A primary header without data leads on to its extensions whether or not
  // NEXTEND announces them.
  file = primary(false);
  Append(file, extension("'IMAGE   '"));
  Append(file, image);
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->width, 2);
    EXPECT_EQ(PlaneSamples(f.image, f.image->red), (std::vector<int64_t>{0, Top}));
  }
  // Nor whether EXTEND says so: archives write empty primaries without it.
  file = FitsHeader({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0")});
  Append(file, extension("'IMAGE   '"));
  Append(file, image);
  {
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(PlaneSamples(f.image, f.image->red), (std::vector<int64_t>{0, Top}));
  }
  // A primary with a data unit but no usable image, and no NEXTEND: what
  // follows its header is its data, not an extension header.
  file = FitsHeader(
      {Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "1"), Card("NAXIS1", "2880"), Card("EXTEND", "T")});
  Append(file, FitsHeader({Card("XTENSION", "'IMAGE   '"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                           Card("NAXIS1", "2"), Card("NAXIS2", "1")}));
  Append(file, extension("'IMAGE   '"));
  Append(file, image);
  EXPECT_EQ(Load(dir, file), nullptr);
  // A binary table is not an image, whatever its axes say.
  for (bool nextend : {true, false}) {
    file = primary(nextend);
    Append(file, extension("'BINTABLE'"));
    Append(file, image);
    EXPECT_EQ(Load(dir, file), nullptr) << "NEXTEND " << nextend;
  }
}

TEST(FitsReader, RejectsWhatIsNotAUsableImage) {
  TempDir dir;
  Bytes data = FitsData(BE16({1, 2, 3, 4}));
  struct Reject {
    const char* name;
    Bytes file;
  };
  auto with = [&](std::vector<std::string> cards, bool withData = true) {
    Bytes f = FitsHeader(cards);
    if (withData) Append(f, data);
    return f;
  };
  Bytes tiffLike = {'I', 'I', 42, 0, 8, 0, 0, 0};
  tiffLike.resize(4000, 0);
  Bytes noEnd;
  for (const std::string& c : FitsImageCards(16, 2, 2)) noEnd.insert(noEnd.end(), c.begin(), c.end());
  const Reject rejects[] = {
      {"not FITS", tiffLike},
      {"empty file", {}},
      {"first card not SIMPLE",
       with({Card("BITPIX", "16"), Card("SIMPLE", "T"), Card("NAXIS", "2"), Card("NAXIS1", "2"), Card("NAXIS2", "2")})},
      {"SIMPLE = F", with({Card("SIMPLE", "F"), Card("BITPIX", "16"), Card("NAXIS", "2")})},
      {"header without END", noEnd},
      {"NAXIS1 before NAXIS",
       with({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS1", "2"), Card("NAXIS", "2"), Card("NAXIS2", "2")})},
      {"BITPIX 24",
       with({Card("SIMPLE", "T"), Card("BITPIX", "24"), Card("NAXIS", "2"), Card("NAXIS1", "2"), Card("NAXIS2", "2")})},
      {"one axis", with({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "1"), Card("NAXIS1", "4")})},
      {"huge sides", with(FitsImageCards(16, 200000, 200000))},
      {"negative side", with(FitsImageCards(16, -2, 2))},
      {"negative NAXIS3", with(FitsImageCards(16, 2, 2, -1))},
  };
  for (const Reject& r : rejects) {
    SCOPED_TRACE(r.name);
    Velmora_VIB* image = Load(dir, r.file);
    EXPECT_EQ(image, nullptr);
    Velmora_VIB_Free(image);
  }
  EXPECT_EQ(Velmora_VIB_LoadFITS(dir.Path("missing.fits").c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadFITS(nullptr), nullptr);
}

// Sizes and counts of the header outside their fields' range, negative, or
// beyond the data: each refused, never narrowed to a size that fits. Each row
// holds the data of the size its values wrap round to (300 x 200, 1 x 1, a
// sample type of 8 bits), so a wrapped header would load; the sane neighbour
// of every row loads.
TEST(FitsReader, HeaderValuesOutOfRangeAreRefusedNotWrapped) {
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<std::string> cards;
    size_t samples;  // 8-bit samples of data after the header
  };
  auto image = [](const std::string& bitpix, const std::string& naxis, const std::string& w, const std::string& h) {
    return std::vector<std::string>{Card("SIMPLE", "T"), Card("BITPIX", bitpix), Card("NAXIS", naxis),
                                    Card("NAXIS1", w), Card("NAXIS2", h)};
  };
  const Row rows[] = {
      {"NAXIS1 4294967596, NAXIS2 4294967496 (300 x 200)", image("8", "2", "4294967596", "4294967496"), 300 * 200},
      {"NAXIS1 and NAXIS2 4294967297 (1 x 1)", image("8", "2", "4294967297", "4294967297"), 1},
      {"NAXIS1 -4294966996 (300)", image("8", "2", "-4294966996", "200"), 300 * 200},
      {"NAXIS2 -4294967096 (200)", image("8", "2", "300", "-4294967096"), 300 * 200},
      {"NAXIS1 beyond 64 bits", image("8", "2", "99999999999999999999999999", "1"), 300 * 200},
      {"NAXIS1 -1", image("8", "2", "-1", "200"), 300 * 200},
      {"NAXIS1 2147483948 (300 as a signed side)", image("8", "2", "2147483948", "200"), 300 * 200},
      {"NAXIS 4294967298 (2)", image("8", "4294967298", "300", "200"), 300 * 200},
      {"BITPIX 4294967304 (8)", image("4294967304", "2", "300", "200"), 300 * 200},
      {"BITPIX -4294967288 (8)", image("-4294967288", "2", "300", "200"), 300 * 200},
      {"NAXIS2 beyond the data", image("8", "2", "300", "2000"), 300 * 200},
      {"NAXIS3 beyond the data",
       [&] {
         auto c = image("8", "3", "300", "200");
         c.push_back(Card("NAXIS3", "3"));
         return c;
       }(),
       300 * 200 * 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes file = FitsHeader(r.cards);
    Append(file, FitsData(Bytes(r.samples, 0x40)));
    Velmora_VIB* loaded = Load(dir, file);
    EXPECT_EQ(loaded, nullptr) << loaded->width << " x " << loaded->height;
    Velmora_VIB_Free(loaded);
  }
  for (const auto& [w, h] : {std::pair<int, int>{300, 200}, {1, 1}}) {
    Bytes file = FitsHeader(image("8", "2", std::to_string(w), std::to_string(h)));
    Append(file, FitsData(Bytes(size_t(w) * size_t(h), 0x40)));
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr) << w << " x " << h;
    EXPECT_EQ(f.image->width, w);
    EXPECT_EQ(f.image->height, h);
  }
}

TEST(FitsReader, DataShorterThanAnnouncedIsRefused) {
  TempDir dir;
  // 2 x 2 16-bit samples announced, three bytes present.
  Bytes file = FitsHeader(FitsImageCards(16, 2, 2));
  Append(file, FitsData({0x00, 0x10, 0x40}, false));
  EXPECT_EQ(Load(dir, file), nullptr);
  // A header that ends after END but before its block's end, with no data.
  Bytes cut = FitsHeader(FitsImageCards(8, 2, 2));
  cut.resize(6 * 80);
  EXPECT_EQ(Load(dir, cut), nullptr);
  // The second plane of a cube cut short.
  file = FitsHeader(FitsImageCards(8, 2, 2, 2));
  Append(file, FitsData({1, 2, 3, 4, 5, 6, 7}, false));
  EXPECT_EQ(Load(dir, file), nullptr);
  // Every sample present, only the padding to the block's end missing.
  file = FitsHeader(FitsImageCards(16, 2, 2));
  Append(file, FitsData(BE16({1, 2, 3, 5}), false));
  LoadedFits f{Load(dir, file)};
  ASSERT_NE(f.image, nullptr);
  EXPECT_EQ(PlaneSamples(f.image, f.image->red), (std::vector<int64_t>{0, Full / 4, Full / 2, Top}));
}

namespace {

// A star field in physical units: sky near 0.1 with a little noise, and
// Gaussian stars (sigma 1.2 pixels) at the given peaks.
struct Star {
  int x, y;
  float peak;
};

std::vector<float> SkyAndStars(int width, int height, const std::vector<Star>& stars) {
  std::vector<float> v(size_t(width) * size_t(height));
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      double value = 0.1 + 0.01 * (double(seed >> 8) / 16777216.0 - 0.5);
      for (const Star& s : stars)
        value += s.peak * std::exp(-((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) / (2 * 1.2 * 1.2));
      v[size_t(y) * size_t(width) + size_t(x)] = float(value);
    }
  return v;
}

int64_t Count(const Velmora_VIB* image, int64_t value) {
  int64_t n = 0;
  for (int32_t i = 0; i < image->width * image->height; ++i) n += image->red[i] == value;
  return n;
}

}  // namespace

TEST(FitsReader, FloatsInPhysicalUnitsKeepTheirStars) {
  TempDir dir;
  constexpr int W = 48, H = 48;
  const std::vector<Star> stars = {{10, 10, 5000}, {30, 14, 800}, {20, 36, 300}};
  for (int bitpix : {-32, -64}) {
    SCOPED_TRACE(bitpix);
    const std::vector<float> v = SkyAndStars(W, H, stars);
    Bytes file = FitsHeader(FitsImageCards(bitpix, W, H));
    Append(file, FitsData(bitpix == -32 ? BEFloat(v) : BEDouble(std::vector<double>(v.begin(), v.end()))));
    LoadedFits f{Load(dir, file)};
    ASSERT_NE(f.image, nullptr);
    // Only the brightest sample reaches the top; the stars keep their order
    // and their ratios.
    EXPECT_EQ(Count(f.image, Top), 1);
    auto at = [&](const Star& s) { return double(f.image->red[s.y * W + s.x]); };
    EXPECT_NEAR(at(stars[1]) / at(stars[0]), 800.0 / 5000.0, 0.01);
    EXPECT_NEAR(at(stars[2]) / at(stars[0]), 300.0 / 5000.0, 0.01);
    EXPECT_LT(double(f.image->red[0]), 1e-4 * double(Full));  // the sky stays near black
  }
  // The same field written by astropy, in an extension behind an empty
  // primary header without EXTEND (tests/formats/files/make_files.py).
  LoadedFits f{
      Velmora_VIB_LoadFITS((std::string(VELMORA_TEST_DIR) + "/formats/files/fits_ext_no_extend.fits").c_str())};
  ASSERT_NE(f.image, nullptr);
  ASSERT_EQ(f.image->width, 24);
  ASSERT_EQ(f.image->height, 20);
  EXPECT_EQ(Count(f.image, Top), 1);
  EXPECT_NEAR(double(f.image->red[12 * 24 + 16]) / double(f.image->red[5 * 24 + 5]), 800.0 / 5000.0, 0.01);
  EXPECT_NEAR(double(f.image->red[15 * 24 + 10]) / double(f.image->red[5 * 24 + 5]), 150.0 / 5000.0, 0.01);
}

TEST(FitsReader, NormalisedFloatsStillCapWildOutliers) {
  // Data in 0 .. 1 with a handful of samples at 1e6 loads exactly as with
  // those samples at 128, and so does a single sample above 128 in a tiny
  // image.
  TempDir dir;
  constexpr int W = 64, H = 64;
  std::vector<double> v(W * H);
  for (int i = 0; i < W * H; ++i) v[size_t(i)] = double((i * 7919) % 1000) / 999.0;
  std::vector<double> capped = v;
  for (int i : {5, 700, 1801, 2900, 4000}) {
    v[size_t(i)] = 1e6;
    capped[size_t(i)] = 128.0;
  }
  for (int bitpix : {-32, -64}) {
    SCOPED_TRACE(bitpix);
    auto load = [&](const std::vector<double>& d) {
      Bytes file = FitsHeader(FitsImageCards(bitpix, W, H));
      Append(file, FitsData(bitpix == -32 ? BEFloat(std::vector<float>(d.begin(), d.end())) : BEDouble(d)));
      return Load(dir, file);
    };
    LoadedFits wild{load(v)}, reference{load(capped)};
    ASSERT_NE(wild.image, nullptr);
    ASSERT_NE(reference.image, nullptr);
    EXPECT_EQ(PlaneSamples(wild.image, wild.image->red), PlaneSamples(reference.image, reference.image->red));
    EXPECT_EQ(Count(wild.image, Top), 5);
  }
}

namespace {

// A sky-subtracted frame: noise around 0, half of it negative, and stars.
std::vector<double> SubtractedSky(int width, int height) {
  const std::vector<float> v = SkyAndStars(width, height, {{12, 12, 900}, {40, 30, 200}});
  std::vector<double> d(v.size());
  for (size_t i = 0; i < v.size(); ++i) d[i] = double(v[i]) - 0.1;
  return d;
}

Bytes FloatFits(int bitpix, int width, int height, const std::vector<double>& v, bool bzero = false) {
  auto cards = FitsImageCards(bitpix, width, height);
  if (bzero) cards.push_back(Card("BZERO", "0"));
  Bytes file = FitsHeader(cards);
  Append(file, FitsData(bitpix == -32 ? BEFloat(std::vector<float>(v.begin(), v.end())) : BEDouble(v)));
  return file;
}

}  // namespace

TEST(FitsReader, FloatsWithManyNegativeSamplesKeepThem) {
  // Without BZERO, a frame whose background lies around 0 loads as it does
  // with BZERO = 0: its negative samples stay below the sky, the mapping
  // starts at the data minimum, and only that sample becomes 0.
  TempDir dir;
  constexpr int W = 48, H = 48;
  const std::vector<double> v = SubtractedSky(W, H);
  for (int bitpix : {-32, -64}) {
    SCOPED_TRACE(bitpix);
    LoadedFits plain{Load(dir, FloatFits(bitpix, W, H, v))};
    LoadedFits reference{Load(dir, FloatFits(bitpix, W, H, v, true))};
    ASSERT_NE(plain.image, nullptr);
    ASSERT_NE(reference.image, nullptr);
    EXPECT_EQ(PlaneSamples(plain.image, plain.image->red), PlaneSamples(reference.image, reference.image->red));
    const size_t darkest = size_t(std::min_element(v.begin(), v.end()) - v.begin());
    EXPECT_EQ(plain.image->red[darkest], 0);
    // Clamped, half the background would be 0; kept, only the darkest sample
    // and at most a neighbour its diffused error reaches. (At 15 bits a step
    // of the working depth is wider than the background's noise here, so
    // most of it shares the darkest sample's 0 either way.)
    if (sizeof(Velmora_VIB_Sample) == 8) {
      EXPECT_LE(Count(plain.image, 0), 2);
      EXPECT_GT(plain.image->red[0], 0);
    }
  }
}

TEST(FitsReader, FloatsWithAFewNegativeSamplesClampThem) {
  // Normalised data with a few undershoots loads exactly as with those
  // samples at 0; from 16 negative samples, and one in 100 000 of the valid
  // ones, they are kept.
  struct Case {
    int width, height, negatives;
    bool kept;
  };
  const Case cases[] = {
      {64, 64, 5, false}, {64, 64, 15, false}, {64, 64, 16, true}, {1800, 1000, 17, false}, {1800, 1000, 18, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (int bitpix : {-32, -64}) {
      if (bitpix == -64 && c.width > 64) continue;  // the share rule is the same for both
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " with " << c.negatives << ", " << bitpix);
      const size_t n = size_t(c.width) * size_t(c.height);
      std::vector<double> v(n), floored(n);
      for (size_t i = 0; i < n; ++i) v[i] = double((i * 7919) % 1000) / 999.0;
      v[1] = std::numeric_limits<double>::quiet_NaN();
      floored = v;
      for (int k = 0; k < c.negatives; ++k) {
        const size_t at = 2 + size_t(k) * ((n - 2) / size_t(c.negatives));
        v[at] = -0.25;
        floored[at] = 0.0;
      }
      LoadedFits f{Load(dir, FloatFits(bitpix, c.width, c.height, v))};
      LoadedFits clamped{Load(dir, FloatFits(bitpix, c.width, c.height, floored))};
      LoadedFits kept{Load(dir, FloatFits(bitpix, c.width, c.height, v, true))};
      ASSERT_NE(f.image, nullptr);
      const LoadedFits& want = c.kept ? kept : clamped;
      ASSERT_NE(want.image, nullptr);
      EXPECT_TRUE(PlaneSamples(f.image, f.image->red) == PlaneSamples(want.image, want.image->red));
      // The NaN sample lies below the data either way.
      EXPECT_EQ(f.image->red[1], 0);
    }
  }
}

TEST(FitsReader, AllNaNIsRefused) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Bytes single = FitsHeader(FitsImageCards(-32, 2, 2));
  Append(single, FitsData(BEFloat({nan, nan, nan, nan})));
  EXPECT_EQ(Load(dir, single), nullptr);
  auto cards = FitsImageCards(-64, 2, 1);
  cards.push_back(Card("DATAMIN", "0"));
  cards.push_back(Card("DATAMAX", "1"));
  Bytes wide = FitsHeader(cards);
  Append(wide, FitsData(BEDouble({double(nan), double(nan)})));
  EXPECT_EQ(Load(dir, wide), nullptr);
}

TEST(FitsReader, InfinitiesAndExtremeValuesStayDefined) {
  // Infinities are ordinary values: the range becomes infinite and nothing may
  // turn into an undefined conversion.
  const float inf = std::numeric_limits<float>::infinity();
  TempDir dir;
  auto cards = FitsImageCards(-32, 2, 2);
  cards.push_back(Card("BSCALE", "1"));
  cards.push_back(Card("BZERO", "0"));
  Bytes file = FitsHeader(cards);
  Append(file, FitsData(BEFloat({-inf, 1.0f, inf, 3.4e38f})));
  LoadedFits f{Load(dir, file)};
  ASSERT_NE(f.image, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(f.image->red[i], 0);
    EXPECT_LE(f.image->red[i], Full - 2);
  }
}

TEST(FitsReader, CardsAndKeywords) {
  char keyword[81], value[81];
  Velmora_VIB_LoadFITS_ParseCard(Card("NAXIS1", "  4096 / width in pixels").c_str(), keyword, value);
  EXPECT_STREQ(keyword, "NAXIS1");
  EXPECT_STREQ(value, "4096");
  Velmora_VIB_LoadFITS_ParseCard(Text("END").c_str(), keyword, value);
  EXPECT_STREQ(keyword, "END");
  EXPECT_STREQ(value, "");
  Velmora_VIB_LoadFITS_ParseCard(Text("=abc").c_str(), keyword, value);
  EXPECT_STREQ(keyword, "");
  EXPECT_STREQ(value, "abc");

  Velmora_FITSHeader h{};
  EXPECT_EQ(Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "END", ""), 1);
  EXPECT_EQ(Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "SIMPLE", "T"), 0);
  EXPECT_EQ(h.simple, 1);
  Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "NAXIS3", "3");
  EXPECT_EQ(h.naxis3, 0);  // only once NAXIS is 3
  Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "NAXIS", "3");
  Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "NAXIS3", "3");
  EXPECT_EQ(h.naxis3, 3);
  Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "DATAMAX", "1.5E3");
  EXPECT_EQ(h.datamax, 1500.0);
  Velmora_VIB_LoadFITS_HandleKeywordValue(&h, "CREATOR", "'Nebulosit'");
  EXPECT_EQ(h.producer, 0);

  // The older four-byte float layout: 1.0 has exponent 127 (b3 = 129).
  EXPECT_EQ(bytesToFloat(0, 0, 0, 129), 1.0f);
  EXPECT_EQ(bytesToFloat(0, 0, 0x80, 130), -2.0f);
}

namespace {

// Seeded noise in the sample type's range, big-endian.
Bytes FitsNoise(int bitpix, size_t count, uint64_t seed) {
  std::vector<int> small;
  std::vector<int64_t> wide;
  std::vector<float> singles;
  std::vector<double> doubles;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t r = uint32_t(seed >> 33);
    switch (bitpix) {
      case 8:
        small.push_back(int(r & 255));
        break;
      case 16:
        small.push_back(int(int16_t(uint16_t(r))));
        break;
      case 32:
        wide.push_back(int64_t(int32_t(r * 2654435761u)));
        break;
      case -32:
        singles.push_back(float(r % 100000) / 99999.0f);
        break;
      default:
        doubles.push_back(double(r) / 2147483648.0 - 0.25);
        break;
    }
  }
  switch (bitpix) {
    case 8:
      return BE8(small);
    case 16:
      return BE16(small);
    case 32:
      return BE32(wide);
    case -32:
      return BEFloat(singles);
    default:
      return BEDouble(doubles);
  }
}

uint64_t PlanesChecksum(const Velmora_VIB* image) {
  uint64_t h = 1469598103934665603ull;
  for (const Velmora_VIB_Sample* plane : {image->red, image->green, image->blue})
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        h ^= uint64_t(int64_t(plane[size_t(y) * size_t(image->stride) + size_t(x)]));
        h *= 1099511628211ull;
      }
  return h;
}

struct PinnedFits {
  int bitpix, width, height, planes;
  std::vector<std::string> extraCards;
  uint64_t wide, narrow;  // checksums on 64- and 32-bit sample words
};

}  // namespace

// Every sample of the error-diffused mapping, on noise of each sample type,
// odd sizes, one to three planes, at several worker counts.
TEST(FitsReader, DiffusedSamplesArePinned) {
  const PinnedFits cases[] = {
      {16, 37, 23, 3, {Card("BZERO", "32768")}, 6039573618855265369ull, 7503516184664069095ull},
      {-32, 41, 19, 0, {}, 16043921324144115890ull, 14832131857667967704ull},
      {-64, 5, 64, 2, {Card("BZERO", "0.5")}, 17642083494687453607ull, 696512884263339790ull},
      {32, 130, 7, 3, {}, 8969990835517033649ull, 17593433778533353855ull},
      {8, 1, 33, 3, {}, 5979772193741058943ull, 11167748399331750169ull},
      {16,
       29,
       1,
       3,
       {Card("DATAMIN", "-20000"), Card("DATAMAX", "20000")},
       17150352410726829624ull,
       11021724792899490443ull},
      {-32, 257, 61, 3, {}, 1894150845701482172ull, 1928574250965431148ull},
  };
  TempDir dir;
  for (const PinnedFits& c : cases) {
    std::vector<std::string> cards = FitsImageCards(c.bitpix, c.width, c.height, c.planes);
    cards.insert(cards.end(), c.extraCards.begin(), c.extraCards.end());
    Bytes file = FitsHeader(cards);
    const size_t count = size_t(c.width) * size_t(c.height) * size_t(c.planes ? c.planes : 1);
    Append(file, FitsData(FitsNoise(c.bitpix, count, uint64_t(c.width * 131 + c.height))));
    const uint64_t want = sizeof(Velmora_VIB_Sample) == 8 ? c.wide : c.narrow;
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      LoadedFits f{Load(dir, file)};
      Velmora_VIB_Workers_OverrideCount(0);
      ASSERT_NE(f.image, nullptr);
      EXPECT_EQ(PlanesChecksum(f.image), want) << "BITPIX " << c.bitpix << " " << c.width << "x" << c.height << "x"
                                               << c.planes << " at " << workers << " workers";
    }
  }
}
