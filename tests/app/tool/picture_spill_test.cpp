#include "app/tool/picture_spill.h"

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Samples that differ from plane to plane and from one image to the next.
Velmora_VIB* SpillPicture(int32_t w, int32_t h, bool alpha, bool lum, int seed) {
  Velmora_VIB* im = Velmora_VIB_NewNoClear(w, h);
  if (alpha) im->alpha = Velmora_VIB_PlaneNew(im);
  if (lum) im->lum = Velmora_VIB_PlaneNew(im);
  const size_t n = Velmora_VIB_PlaneSamples(im);
  int k = 0;
  for (Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum}) {
    ++k;
    if (plane)
      for (size_t i = 0; i < n; ++i) plane[i] = Sample((i * 2654435761u + size_t(k * 977 + seed)) % 1000003);
  }
  return im;
}

std::vector<Sample> PlanesOf(const Velmora_VIB* im) {
  std::vector<Sample> all;
  const size_t n = Velmora_VIB_PlaneSamples(im);
  for (const Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum})
    if (plane) all.insert(all.end(), plane, plane + n);
  return all;
}

bool AllSpilled(const Velmora_VIB* im) {
  const size_t n = Velmora_VIB_PlaneSamples(im);
  for (const Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum})
    if (plane && !Application_Velmora_IsSpilled(plane, n)) return false;
  return true;
}

// The names in the tracking folder.
std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(Application_Velmora_Track_Folder())) {
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// Whether the page at the address is mapped from a file (/proc/self/maps).
bool MappedFromFile(const void* at) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t a = reinterpret_cast<uintptr_t>(at);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0, end = 0, inode = 0;
    char perms[8] = {}, offset[32] = {}, device[32] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %31s %31s %lu", &begin, &end, perms, offset, device, &inode) == 6 &&
        a >= begin && a < end)
      return inode != 0;
  }
  return false;
}

struct PictureSpill : ::testing::Test {
  apptest::InTrackingTempFolder folder;
  size_t minimum = Application_Velmora_SetSpillMinimum(0);
  ~PictureSpill() override { Application_Velmora_SetSpillMinimum(minimum); }
};

// A job spills first only when the program's resident memory and its
// working set would pass the envelope: never below it, always past it, and
// always under an envelope of nothing (what the tools' tests use).
TEST_F(PictureSpill, WantedOnlyPastTheEnvelope) {
  const uint64_t envelope = Application_Velmora_SetSpillEnvelope(uint64_t(1) << 62);
  EXPECT_EQ(envelope, uint64_t(7) << 29);
  EXPECT_FALSE(Application_Velmora_SpillWanted(0));
  EXPECT_FALSE(Application_Velmora_SpillWanted(uint64_t(1) << 40));
  EXPECT_TRUE(Application_Velmora_SpillWanted(uint64_t(1) << 62));
  EXPECT_TRUE(Application_Velmora_SpillWanted(UINT64_MAX));
#if defined(__linux__)
  // The program itself is resident: an envelope of one page is passed.
  Application_Velmora_SetSpillEnvelope(4096);
  EXPECT_TRUE(Application_Velmora_SpillWanted(0));
#endif
  Application_Velmora_SetSpillEnvelope(0);
  EXPECT_TRUE(Application_Velmora_SpillWanted(0));
  Application_Velmora_SetSpillEnvelope(envelope);
}

// Images of several shapes and planes, spilled together (one listed twice,
// one null): every sample reads as before, the planes are out of memory and
// no file is left in the folder; a second spill has nothing to do; a read-back
// brings them into memory as they were; a write stays the program's own; the
// images free as any others.
TEST_F(PictureSpill, SamplesStayAndNoFileIsLeft) {
  EXPECT_EQ(Application_Velmora_SetSpillMinimum(0), 0u);
  const struct {
    int32_t w, h;
    bool alpha, lum;
  } cases[] = {{700, 300, false, false}, {513, 257, true, false}, {1031, 129, true, true}, {3, 2, false, true}};
  std::vector<Velmora_VIB*> images;
  std::vector<std::vector<Sample>> before;
  for (const auto& c : cases) {
    images.push_back(SpillPicture(c.w, c.h, c.alpha, c.lum, int(images.size())));
    before.push_back(PlanesOf(images.back()));
  }
  EXPECT_FALSE(AllSpilled(images[0]));
  ASSERT_TRUE(Application_Velmora_SpillImages({images[0], images[1], nullptr, images[2], images[0], images[3]}));
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PlanesOf(images[i]), before[i]);
    // The smallest has no whole page to spill.
    EXPECT_TRUE(i == 3 || AllSpilled(images[i]));
  }
  EXPECT_TRUE(FolderNames().empty());
  const size_t pages = Application_Velmora_SpilledPages();
  EXPECT_TRUE(Application_Velmora_SpillImages({images[0], images[1], images[2]}));
  EXPECT_EQ(Application_Velmora_SpilledPages(), pages);
  // Read back, the first reads from its own memory again, the same samples.
  ASSERT_TRUE(Application_Velmora_ReadBackImages({images[0], nullptr}));
  EXPECT_FALSE(Application_Velmora_IsSpilled(images[0]->red, Velmora_VIB_PlaneSamples(images[0])));
  EXPECT_FALSE(Application_Velmora_IsSpilled(images[0]->blue, Velmora_VIB_PlaneSamples(images[0])));
  EXPECT_EQ(PlanesOf(images[0]), before[0]);

  Velmora_VIB* im = images[1];
  const size_t n = Velmora_VIB_PlaneSamples(im);
  for (size_t i = 0; i < n; i += 97) im->green[i] = Sample(i);
  std::vector<Sample> written = PlanesOf(im);
  for (size_t i = 0; i < n; i += 97) written[n + i] = Sample(i);
  EXPECT_EQ(PlanesOf(im), written);
  EXPECT_FALSE(Application_Velmora_IsSpilled(im->green, n));
  EXPECT_TRUE(Application_Velmora_IsSpilled(im->red, n));
  // The written plane goes out again with the next spill.
  ASSERT_TRUE(Application_Velmora_SpillImages({im}));
  EXPECT_TRUE(AllSpilled(im));
  EXPECT_EQ(PlanesOf(im), written);
  for (Velmora_VIB* image : images) Velmora_VIB_Free(image);
}

// A spilled picture that is freed leaves no page mapped from the file behind
// for the next plane in its block (kept by the plane store or not).
TEST_F(PictureSpill, AFreedPictureLeavesNoFilePages) {
  Velmora_VIB* im = SpillPicture(1024, 1024, false, false, 3);
  const Sample* middle = im->green + Velmora_VIB_PlaneSamples(im) / 2;
  ASSERT_TRUE(Application_Velmora_SpillImages({im}));
  EXPECT_TRUE(MappedFromFile(middle));
  Velmora_VIB_Free(im);
  EXPECT_FALSE(MappedFromFile(middle));
}

// The open descriptors of the program.
size_t OpenFiles() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// The file of a spilled picture that is freed is closed without a later
// spill or read-back (which may never come), away from the freeing thread.
TEST_F(PictureSpill, AFreedPicturesFileIsClosed) {
  Velmora_VIB* im = SpillPicture(1024, 512, false, false, 4);
  const size_t open = OpenFiles();
  ASSERT_TRUE(Application_Velmora_SpillImages({im}));
  EXPECT_EQ(OpenFiles(), open + 1);
  Velmora_VIB_Free(im);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenFiles() != open && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(OpenFiles(), open);
}

// Planes below the minimum stay in memory.
TEST_F(PictureSpill, SmallPlanesStay) {
  Velmora_VIB* im = SpillPicture(700, 300, false, false, 5);
  Application_Velmora_SetSpillMinimum(Velmora_VIB_PlaneSamples(im) * sizeof(Sample) + 1);
  EXPECT_TRUE(Application_Velmora_SpillImages({im}));
  EXPECT_FALSE(AllSpilled(im));
  Velmora_VIB_Free(im);
}

// A file that cannot be written (the file-size limit stands for a full disk):
// false, the image in memory as it was, and no file left.
TEST_F(PictureSpill, AFailedWriteKeepsTheImageInMemory) {
  Velmora_VIB* im = SpillPicture(700, 300, true, false, 9);
  const std::vector<Sample> before = PlanesOf(im);
  ASSERT_NE(Application_Velmora_Track_Folder(), nullptr);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool spilled = Application_Velmora_SpillImages({im});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(spilled);
  EXPECT_FALSE(Application_Velmora_IsSpilled(im->red, Velmora_VIB_PlaneSamples(im)));
  EXPECT_EQ(PlanesOf(im), before);
  EXPECT_TRUE(FolderNames().empty());
  Velmora_VIB_Free(im);
}

}  // namespace
