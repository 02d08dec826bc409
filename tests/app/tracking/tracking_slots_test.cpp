// Slots: links, empty forms, carrying a slot into the other generation, the
// private folder and the failures the user is told about.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/geometry/crop_bin.h"
#include "refused_allocation.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {
using tracking_slots = Fixture;

// Set: the file system has no second names (link fails as across devices).
std::atomic<bool> g_slotsRefuseLinks{false};

int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}
}  // namespace

extern "C" int link(const char* from, const char* to) {
  using Link = int (*)(const char*, const char*);
  static const Link real = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "link"));
  if (g_slotsRefuseLinks.load()) {
    errno = EXDEV;
    return -1;
  }
  return real(from, to);
}

TEST_F(tracking_slots, LinkChainLoadsTheDataAtItsEnd) {
  Velmora_VIB* image = Pattern(9, 5);
  Application_Velmora_Track_Save(nullptr, 1, 1, image);
  Application_Velmora_TrackIDLink_Set(nullptr, 1, 1, 5);
  Application_Velmora_TrackIDLink_Set(nullptr, 5, 1, 6);
  EXPECT_EQ(SlotBytes(5, 1), Int32s({1}));
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 6, 1), 5);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 5, 1), 1);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 1, 1), 0);
  Velmora_VIB* loaded = Application_Velmora_Track_Load(nullptr, 6, 1);
  EXPECT_TRUE(SamePlanes(loaded, image));
  Velmora_VIB_Free(loaded);

  // Saving over a link makes data; a link over data discards the data.
  Application_Velmora_Track_Save(nullptr, 5, 1, image);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 5, 1), 0);
  Application_Velmora_TrackIDLink_Set(nullptr, 2, 1, 5);
  EXPECT_EQ(SlotBytes(5, 1).size(), 4u);
  Velmora_VIB_Free(image);
}

// Links that leave 1..6, point at their own slot or go round in a circle end
// in the damage message instead of endless recursion.
TEST_F(tracking_slots, BadLinksAndCyclesAreRefused) {
  Velmora_VIB* image = Pattern(4, 4);
  Application_Velmora_Track_Save(nullptr, 1, 0, image);
  const struct {
    const char* what;
    std::vector<std::pair<int, int32_t>> links;  // slot, link word
    int load;
  } cases[] = {
      {"cycle 5 and 6", {{5, 6}, {6, 5}}, 6},
      {"itself", {{3, 3}}, 3},
      {"slot 7", {{2, 7}}, 2},
      {"slot -1", {{2, -1}}, 2},
      {"three-way cycle", {{2, 3}, {3, 4}, {4, 2}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [slot, word] : c.links) WriteSlot(slot, 0, Int32s({word}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Application_Velmora_Track_Load(nullptr, c.load, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\n");
  }
  EXPECT_EQ(Messages().size(), std::size(cases));
  // The longest honest chain, 6 -> 5 -> 4 -> 3 -> 2 -> 1, still loads.
  for (int slot = 2; slot <= 6; ++slot) Application_Velmora_TrackIDLink_Set(nullptr, slot - 1, 0, slot);
  Velmora_VIB* loaded = Application_Velmora_Track_Load(nullptr, 6, 0);
  EXPECT_TRUE(SamePlanes(loaded, image));
  Velmora_VIB_Free(loaded);
  Velmora_VIB_Free(image);
}

TEST_F(tracking_slots, EmptyAndZeroFilesHoldNothing) {
  WriteSlot(2, 0, Int32s({0}));
  WriteSlot(3, 0, {});
  EXPECT_EQ(Application_Velmora_Track_LoadRGB(nullptr, 2, 0), nullptr);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 2, 0), 0);
  EXPECT_EQ(Application_Velmora_Track_LoadRGB(nullptr, 3, 0), nullptr);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 3, 0), -1);
  // A slot file that does not exist: the console line, null and -1.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Application_Velmora_Track_Load(nullptr, 4, 1), nullptr);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 4, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open tracking file!\nCan't open tracking file!\n");
  EXPECT_TRUE(Messages().empty());
}

// Carrying a slot over copies it exactly: data byte for byte, links as links,
// and an empty or missing slot leaves the other generation's slot empty.
TEST_F(tracking_slots, CarryForwardKeepsTheExactBytes) {
  Velmora_VIB* image = Pattern(33, 17, 3);
  Application_Velmora_Track_SaveRGB(nullptr, 4, 0, image);
  Application_Velmora_TrackIDLink_Set(nullptr, 4, 0, 2);
  WriteSlot(3, 0, {});
  WriteSlot(3, 1, SlotBytes(4, 0));  // stale data the carry must not leave behind
  for (int slot : {4, 2, 3}) Application_Velmora_Track_CarryForward(nullptr, slot, 0, 1);
  const std::vector<unsigned char> carried = SlotBytes(4, 0);
  EXPECT_EQ(SlotBytes(4, 1), carried);
  struct stat a, b;
  ASSERT_EQ(stat(SlotPath(4, 0).c_str(), &a), 0);
  ASSERT_EQ(stat(SlotPath(4, 1).c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "the new generation takes the same file, no copy";
  EXPECT_EQ(SlotBytes(2, 1), Int32s({4}));
  EXPECT_TRUE(SlotBytes(3, 1).empty());
  // Writing either generation afterwards leaves the other as it was.
  Application_Velmora_TrackIDLink_Set(nullptr, 1, 0, 4);
  EXPECT_EQ(SlotBytes(4, 1), carried);
  Application_Velmora_Track_Invalidate(nullptr, 4, 1);
  EXPECT_EQ(SlotBytes(4, 0), Int32s({1}));
  EXPECT_TRUE(SlotBytes(4, 1).empty());
  Velmora_VIB_Free(image);
}

// The files live in a folder of this run only, mode 0700, files 0600; a link
// planted where a slot file belongs is not followed.
TEST_F(tracking_slots, PrivateFolderAndNoFollowedLinks) {
  const std::string folder = Application_Velmora_Track_Folder();
  EXPECT_EQ(folder.rfind(dir_.string() + "/velmora-", 0), 0u) << folder;
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Application_Velmora_Track_InvalidateAll(nullptr);
  for (int slot = 1; slot <= 6; ++slot)
    for (int generation = 0; generation <= 1; ++generation) {
      ASSERT_EQ(stat(SlotPath(slot, generation).c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

  // A link where a slot file belongs is replaced, never written through; a
  // link where the new file is written makes the save fail with its message.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep me";
  fs::remove(SlotPath(1, 0));
  fs::create_symlink(victim, SlotPath(1, 0));
  fs::create_symlink(victim, SlotPath(2, 0) + ".part");
  Velmora_VIB* image = Pattern(2, 2);
  Velmora_VIB* before = Velmora_VIB_Clone(image);
  Application_Velmora_Track_Save(nullptr, 1, 0, image);
  EXPECT_FALSE(fs::is_symlink(SlotPath(1, 0)));
  Application_Velmora_Track_SaveRGB(nullptr, 2, 0, image);
  EXPECT_TRUE(SamePlanes(image, before)) << "a save that cannot open its file leaves the image alone";
  Application_Velmora_Track_Invalidate(nullptr, 2, 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{kVelmora_TrackTextCannotCreate, kVelmora_TrackTextCannotModify}));
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");

  Application_Velmora_Track_RemoveFolder();
  EXPECT_FALSE(fs::exists(folder));
  Velmora_VIB_Free(before);
  Velmora_VIB_Free(image);
}

// Mirroring every slot twice in the same direction gives back the very same
// files; a single mirror moves each stored sample to its mirrored place.
TEST_F(tracking_slots, MirrorTwiceGivesBackTheSameFiles) {
  Application_Velmora_Track_InvalidateAll(nullptr);
  Velmora_VIB* image = Pattern(5, 3, 4);
  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  Application_Velmora_Track_SaveRGB(nullptr, 1, 0, image);
  Application_Velmora_Track_Save(nullptr, 6, 1, image);
  Application_Velmora_TrackIDLink_Set(nullptr, 1, 0, 2);
  std::vector<std::vector<unsigned char>> before;
  for (int g = 0; g <= 1; ++g)
    for (int slot = 1; slot <= 6; ++slot) before.push_back(SlotBytes(slot, g));
  Application_Velmora_Track_TransformAll(nullptr, Velmora_VIB_MirrorHorizontal);
  Velmora_VIB* once = Application_Velmora_Track_Load(nullptr, 6, 1);
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(once->red[0], image->red[4]);
  EXPECT_EQ(once->blue[Velmora_VIB_Index(once, 1, 2)], image->blue[Velmora_VIB_Index(image, 3, 2)]);
  Application_Velmora_Track_TransformAll(nullptr, Velmora_VIB_MirrorHorizontal);
  size_t k = 0;
  for (int g = 0; g <= 1; ++g)
    for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(SlotBytes(slot, g), before[k++]) << slot << "/" << g;
  Velmora_VIB_Free(once);
  Velmora_VIB_Free(image);
}

// Where the generations cannot share a file the slot is copied; a copy that
// gives up on a failed allocation leaves no descriptor open.
TEST_F(tracking_slots, ACopyThatGivesUpClosesItsFiles) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Velmora_VIB* image = Pattern(33, 17, 3);
  Application_Velmora_Track_SaveRGB(nullptr, 4, 0, image);
  g_slotsRefuseLinks = true;
  Application_Velmora_Track_CarryForward(nullptr, 4, 0, 1);
  const std::vector<unsigned char> carried = SlotBytes(4, 0);
  EXPECT_EQ(SlotBytes(4, 1), carried);
  const int open = OpenDescriptors();
  long givenUp = 0;
  EXPECT_GE(velmora_test::ForEachRefusedAllocation(
                [&] {
                  Application_Velmora_Track_Invalidate(nullptr, 4, 1);
                  try {
                    const Velmora_VIB_GiveUpScope scope;
                    Application_Velmora_Track_CarryForward(nullptr, 4, 0, 1);
                  } catch (const std::bad_alloc&) {
                    ++givenUp;
                  }
                },
                [&] { EXPECT_EQ(OpenDescriptors(), open); }, 16),
            1);
  EXPECT_GT(givenUp, 0);
  EXPECT_EQ(SlotBytes(4, 1), carried);
  g_slotsRefuseLinks = false;
  Velmora_VIB_Free(image);
}
