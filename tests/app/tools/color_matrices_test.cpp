// The colour tool's matrix tables and the camera-to-sRGB conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/vib.h"
#include "tools/color/color_matrices.h"

namespace {

// Checks the camera and palette tables as data, then the functions that look rows up and apply
// them. The camera table is compared with its CSV source, and hand-written rows and counts catch a
// change made to both alike. The matrix functions are tested by identities, such as an inverse
// times its matrix giving the identity, so no stored results need updating when a table row
// changes. The last tests run mtr on single pixels, including matrices that cannot be inverted.
typedef Velmora_VIB_Sample Sample;

struct CsvRow {
  std::string name;
  long long v[14];  // black, maximum, t0..t11
};

// Reads the checked-in source of the camera table (quoted names hold no quotes).
std::vector<CsvRow> ReadCsv() {
  // If the file cannot be opened, the reads fail, no rows come back, and the size check in the
  // table test reports it.
  std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/tools/color/camera_xyz_matrices.csv");
  std::vector<CsvRow> rows;
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    CsvRow r{};
    const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
    r.name = line.substr(q1 + 1, q2 - q1 - 1);
    // q2 + 2 steps over the closing quote and the comma after it, so the first cell read is the
    // black level.
    std::stringstream rest(line.substr(q2 + 2));
    std::string cell;
    // Cells absent at the end of a line stay 0, because the row was value-initialised; a cell that
    // is not a number makes stoll throw and fails the test.
    for (int k = 0; k < 14 && std::getline(rest, cell, ','); ++k) r.v[k] = std::stoll(cell);
    rows.push_back(r);
  }
  return rows;
}

TEST(ColorMatrices, CameraTableIsTheCsvAndHoldsTheKnownRows) {
  const std::vector<CsvRow> csv = ReadCsv();
  // Has to stop the test on a mismatch: the loop below indexes the CSV rows by the table's count
  // and would read past the end of a shorter file.
  ASSERT_EQ(csv.size(), size_t(kOrbColor_CameraRows));
  int blacks = 0, maxima = 0;
  for (int32_t i = 0; i < kOrbColor_CameraRows; ++i) {
    const OrbColor_MatrixEntry& e = OrbColor_CameraXYZMatrices[i];
    EXPECT_EQ(csv[i].name, e.name) << i;
    EXPECT_EQ(csv[i].v[0], e.black) << i;
    EXPECT_EQ(csv[i].v[1], e.maximum) << i;
    for (int k = 0; k < 12; ++k) EXPECT_EQ(csv[i].v[2 + k], e.trans[k]) << i << " " << k;
    blacks += e.black != 0;
    maxima += e.maximum != 0;
    // The OR of the three values is 0 only when each of them is 0. Row 104 is the exception: its
    // matrix has a fourth row, 688, 9083, 96.
    if (i != 104) {
      EXPECT_EQ(e.trans[9] | e.trans[10] | e.trans[11], 0) << i;
    }
  }
  // These totals do not come from the CSV, so a black or maximum value lost from both the file and
  // the table still fails here.
  EXPECT_EQ(blacks, 5);
  EXPECT_EQ(maxima, 77);

  struct Known {
    int row;
    const char* name;
    long long black, maximum, trans[12];
  };
  const Known known[] = {
      {0, "Identity (OFF)", 0, 0, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000, 0, 0, 0}},
      {1, "Canon EOS 5DS", 0, 15510, {6250, -711, -808, -5153, 12794, 2636, -1249, 2198, 5610, 0, 0, 0}},
      {57, "Canon EOS C500", 853, 0, {17851, -10604, 922, -7425, 16662, 763, -3660, 3636, 22278, 0, 0, 0}},
      {98, "Nikon D850", 0, 0, {10405, -3755, -1270, -5461, 13787, 1793, -1040, 2015, 6785, 0, 0, 0}},
      {104, "Nikon E2500", 0, 0, {-5547, 11762, 2189, 5814, -558, 3342, -4924, 9840, 5949, 688, 9083, 96}},
      {114, "Nikon 1 S2", 200, -1, {}},
      {231, "Sony DSC-RX0", 200, -1, {}},
      {264, "Sony NEX-3", 138, 0, {6907, -1256, -645, -4940, 12621, 2320, -1710, 2581, 6230, 0, 0, 0}},
      {265, "Sony NEX-5", 116, -1, {}},
      {266, "Sony NEX-3", 0, 0, {6549, -1550, -436, -4880, 12435, 2753, -854, 1868, 6976, 0, 0, 0}},
      {279, "Sony SLT-A99", 0, 0, {6344, -1612, -462, -4863, 12477, 2681, -865, 1786, 6899, 0, 0, 0}},
  };
  for (const Known& k : known) {
    const OrbColor_MatrixEntry& e = OrbColor_CameraXYZMatrices[k.row];
    EXPECT_STREQ(e.name, k.name) << k.row;
    EXPECT_EQ(e.black, k.black) << k.row;
    if (k.maximum < 0) continue;  // only the black level is known for this row
    EXPECT_EQ(e.maximum, k.maximum) << k.row;
    for (int t = 0; t < 12; ++t) EXPECT_EQ(e.trans[t], k.trans[t]) << k.row << " " << t;
  }
  // Boundaries between the makers.
  const std::pair<int, const char*> names[] = {{57, "Canon EOS C500"},   {58, "Nikon D100"},   {119, "Olympus AIR A01"},
                                               {177, "Pentax *ist DL2"}, {203, "Samsung EX1"}, {223, "Sony DSC-R1"}};
  for (auto [row, name] : names) EXPECT_STREQ(OrbColor_CameraXYZMatrices[row].name, name);
}

TEST(ColorMatrices, PaletteTableEnds) {
  EXPECT_STREQ(OrbColor_UniversalRGBMatrices[0].name, "Identity (OFF)");
  EXPECT_STREQ(OrbColor_UniversalRGBMatrices[35].name, "False Color: Solar");
  EXPECT_EQ(OrbColor_UniversalRGBMatrices[35].trans[0], 70000);
  EXPECT_EQ(OrbColor_UniversalRGBMatrices[35].trans[4], 45000);
  for (const OrbColor_MatrixEntry& e : OrbColor_UniversalRGBMatrices) {
    EXPECT_EQ(e.black | e.maximum | e.trans[9] | e.trans[10] | e.trans[11], 0) << e.name;
    // Every palette row but the false-colour one keeps each output's weights at 10000.
    if (std::string(e.name) == "False Color: Solar") continue;
    // The three weights of output r start at 3 * r. With 10000 standing for 1, a sum of 10000
    // keeps a grey pixel at its level, apart from truncation.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(e.trans[3 * r] + e.trans[3 * r + 1] + e.trans[3 * r + 2], 10000) << e.name;
  }
}

TEST(ColorMatrices, LookupsReturnCopiesInsideTheTablesOnly) {
  struct Case {
    bool camera;
    int32_t n;
    const char* name;  // null: no row
  };
  // 279 is tried on both tables: it is the last camera row but lies past the palette's end at 35.
  // 280 and 36 are the first numbers beyond each table.
  const Case cases[] = {{true, 0, "Identity (OFF)"}, {true, 279, "Sony SLT-A99"}, {true, 280, nullptr},
                        {true, -1, nullptr},         {true, INT32_MIN, nullptr},  {false, 35, "False Color: Solar"},
                        {false, 36, nullptr},        {false, -1, nullptr},        {false, 279, nullptr}};
  for (const Case& c : cases) {
    OrbColor_MatrixEntry* e = c.camera ? Application_Velmora_OrbColor_GetCameraXYZMatrixEntry(c.n)
                                       : Application_Velmora_OrbColor_GetUniversalRGBMatrixEntry(c.n);
    if (!c.name) {
      EXPECT_EQ(e, nullptr) << c.camera << " " << c.n;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.n;
    EXPECT_STREQ(e->name, c.name);
    const OrbColor_MatrixEntry* table = c.camera ? OrbColor_CameraXYZMatrices : OrbColor_UniversalRGBMatrices;
    EXPECT_NE(e, &table[c.n]);  // a copy the caller owns
    EXPECT_EQ(e->trans[0], table[c.n].trans[0]);
    // The lookup hands over ownership, so the copy is released here, after the last read through
    // e.
    OrbColor_FreeMatrixEntry(e);
  }
}

TEST(ColorMatrices, PseudoinverseOfASquareAndATallMatrix) {
  // Square: a (aT a)^-1 is the transposed inverse.
  const double a[3][3] = {{2, 1, 0}, {0, 3, 1}, {1, 0, 4}};
  double p[3][3];
  // The result has the shape of the input, n rows of 3, which is why the inverse comes out
  // transposed and the check below reads p[k][i] instead of p[i][k].
  pseudoinverse(a, p, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;  // (a^-1 a)[i][j] with a^-1 = pT
      for (int k = 0; k < 3; ++k) s += p[k][i] * a[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << j;
    }
  // Four rows: pT a is the 3 x 3 identity (a left inverse).
  const double t[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  double q[4][3];
  pseudoinverse(t, q, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += q[k][i] * t[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  EXPECT_NEAR(q[3][0], 0.25, 1e-12);  // (aT a)^-1 = I - J/4 and the last row (1,1,1) gives 1/4 each
}

TEST(ColorMatrices, CamXyzCoeffInvertsTheNormalisedCameraMatrix) {
  for (int row : {1, 57, 98, 104, 279}) {
    const OrbColor_MatrixEntry& e = OrbColor_CameraXYZMatrices[row];
    double m[3][3], k[3][3], inv[3];
    // Table entries are in ten-thousandths. Only the first nine are loaded, so for row 104 the
    // fourth matrix row plays no part here.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = double(e.trans[3 * i + j]) * 0.0001;
    cam_xyz_coeff(m, k, inv);
    for (int i = 0; i < 3; ++i) {
      // inv holds the reciprocals of the row sums. Row 1 starts with 0.6250 - 0.0711 - 0.0808 =
      // 0.4731, so inv[0] is about 2.114.
      EXPECT_NEAR(inv[i] * (m[i][0] + m[i][1] + m[i][2]), 1.0, 1e-12);
      for (int j = 0; j < 3; ++j) {
        double s = 0;  // (K N)[i][j]
        // N is the camera matrix with row l scaled by inv[l], so its rows sum to 1. K has to be
        // the inverse of N, not of the raw matrix.
        for (int l = 0; l < 3; ++l) s += k[i][l] * m[l][j] * inv[l];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << row;
      }
      // N maps (1,1,1) to itself because its rows sum to 1, so its inverse does the same and the
      // rows of K sum to 1 too.
      EXPECT_NEAR(k[i][0] + k[i][1] + k[i][2], 1.0, 1e-9) << "camera white is XYZ (1,1,1), row " << row;
    }
  }
}

Velmora_VIB* OnePixel(Sample r, Sample g, Sample b) {
  Velmora_VIB* img = Velmora_VIB_New(1, 1);
  img->red[0] = r;
  img->green[0] = g;
  img->blue[0] = b;
  return img;
}

TEST(ColorMatrices, MtrMapsGreyToTheSrgbWhiteOfXyzOneAndClamps) {
  const Sample M = VELMORA_VIB_WORKING_MAX;
  // (v, v, v) -> S (1,1,1) v = (1.2048, 0.9484, 0.9087) v, whatever the camera.
  for (int row : {0, 1, 57, 104, 200, 264, 279}) {
    // The largest value stays clear of the clamp: 1.2048 * M / 2 is about 0.60 M. Full scale is
    // tried separately below.
    for (Sample v : {Sample(0), Sample(M / 3), Sample(M / 2)}) {
      Velmora_VIB* img = OnePixel(v, v, v);
      mtr(img, &OrbColor_CameraXYZMatrices[row]);
      EXPECT_NEAR(double(img->red[0]), 1.2048 * v, 2e-6 * M + 1) << row;
      EXPECT_NEAR(double(img->green[0]), 0.9484 * v, 2e-6 * M + 1) << row;
      EXPECT_NEAR(double(img->blue[0]), 0.9087 * v, 2e-6 * M + 1) << row;
      Velmora_VIB_Free(img);
    }
    // Full scale: red over the top ends at max - 2.
    Velmora_VIB* img = OnePixel(M, M, M);
    mtr(img, &OrbColor_CameraXYZMatrices[row]);
    // 1.2048 M is above the range, so red is clamped, while green at 0.9484 M stays below the top
    // and must still be exact within the tolerance.
    EXPECT_EQ(img->red[0], M - 2);
    EXPECT_NEAR(double(img->green[0]), 0.9484 * M, 2e-6 * M + 1);
    Velmora_VIB_Free(img);
  }
  // A strongly saturated camera colour gives negatives, which become 0.
  Velmora_VIB* img = OnePixel(0, M / 2, 0);
  mtr(img, &OrbColor_CameraXYZMatrices[279]);
  // A minimum of 0 shows that at least one of the two was clamped; the checks after it say that
  // neither was left negative.
  EXPECT_EQ(std::min({img->red[0], img->blue[0]}), 0);
  EXPECT_GE(img->red[0], 0);
  EXPECT_GE(img->blue[0], 0);
  Velmora_VIB_Free(img);
}

TEST(ColorMatrices, MtrLeavesTheImageForAMatrixWithoutInverse) {
  // The first matrix has a row summing to 1 - 1 + 0 = 0, so there is no reciprocal to normalise
  // with. The second normalises well, but its first two rows are equal, so the inversion itself is
  // impossible.
  OrbColor_MatrixEntry zeroRow = {"zero", 0, 0, {1, -1, 0, 0, 10000, 0, 0, 0, 10000, 0, 0, 0}};
  OrbColor_MatrixEntry singular = {"flat", 0, 0, {10000, 0, 0, 10000, 0, 0, 0, 0, 10000, 0, 0, 0}};
  for (const OrbColor_MatrixEntry* e : {&zeroRow, &singular}) {
    Velmora_VIB* img = OnePixel(100, 200, 300);
    // All three channels are compared afterwards, so a conversion that gave up after writing part
    // of the pixel would be noticed.
    mtr(img, e);
    EXPECT_EQ(img->red[0], 100) << e->name;
    EXPECT_EQ(img->green[0], 200);
    EXPECT_EQ(img->blue[0], 300);
    Velmora_VIB_Free(img);
  }
}

}  // namespace
