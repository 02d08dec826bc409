// The VDisk reader against containers written byte by byte in the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/resources.h"
#include "host/resources_container.h"
#include "host/resources_format.h"

using velmora_test::Container;
using velmora_test::MakeContainer;
using velmora_test::Record;
using velmora_test::TempDir;

namespace {

// A reader with one or more containers mounted from a temporary folder.
struct Reader {
  // Members are destroyed only after the body of ~Reader has run, so VDisk_Destruct finishes with
  // the container files before the folder object goes away.
  TempDir dir;
  VDisk* vdisk = VDisk_Construct();
  // Counts Mount calls, refused ones included, so every container of one reader gets a file name
  // of its own: c0, c1 and so on.
  int mounted = 0;
  ~Reader() { VDisk_Destruct(vdisk); }

  int32_t Mount(const Container& c) {
    const std::string path = dir.File("c" + std::to_string(mounted++));
    c.Write(path);
    return VDisk_Disk_Mount_PLATFORM_STDC(vdisk, path.c_str());
  }
  // Opens for reading; the member or NULL, with the code in *code.
  VDisk_File* Open(const char* name, int32_t* code = nullptr, int32_t mode = VDISK_MODE_READ) {
    // The open call returns only a code; the handle is fetched from the head of the open list.
    // That must happen right after a successful open, and not after a failed one, where the head
    // would be some member opened earlier.
    const int32_t r = VDisk_File_Open_PLATFORM_STDC(vdisk, name, mode);
    if (code) *code = r;
    return r == VDISK_OK ? VDisk_File_GetLastOpenedFileHandle(vdisk) : nullptr;
  }
  // Closes what it opened, so a probe leaves the open list as it was. Tests that expect
  // vdisk->files to be null afterwards rely on this.
  int32_t OpenCode(const char* name) {
    int32_t code;
    VDisk_File* f = Open(name, &code);
    if (f) VDisk_File_Close_PLATFORM_STDC(vdisk, f);
    return code;
  }
  // Reads from the current position but asks for the whole size, so the handle must be freshly
  // opened. The read's code is dropped; bytes that were not delivered would show up as NULs in the
  // compared string.
  std::string ReadAll(VDisk_File* f) {
    std::string s(VDisk_File_Size_PLATFORM_STDC(vdisk, f), '\0');
    VDisk_File_Read_PLATFORM_STDC(vdisk, f, s.data(), static_cast<uint32_t>(s.size()));
    return s;
  }
  std::string Contents(const char* name) {
    VDisk_File* f = Open(name);
    // The marker keeps a member that did not open apart from an empty one, which gives "".
    if (!f) return "<missing>";
    std::string s = ReadAll(f);
    VDisk_File_Close_PLATFORM_STDC(vdisk, f);
    return s;
  }
};

// Neighbouring bytes differ, so a read from a wrong offset shows at once: position 95 holds 'a' +
// 95 % 26 = 'r', position 15 holds 'p'.
std::string VdiskBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST(VDiskFormat, NameHashIsOneAtATimeWithoutItsLastStep) {
  struct Case {
    const char* name;
    uint32_t entry;
  };
  // For "a": 97 * 1025 = 99425, xor its value >> 6 gives 98928, times 9 gives 890352, xor its
  // value >> 11 gives 889922, and the low 13 bits of that are 5186. The left-out step would add h
  // << 15, which cannot change those 13 bits.
  for (const Case& c : {Case{"", 0}, Case{"a", 5186}, Case{"#", 7732}, Case{"about.txt", 6456}, Case{"k0.cl", 3469}})
    EXPECT_EQ(VDisk_NameHash(c.name), c.entry) << c.name;
}

TEST(VDiskFormat, KernelProgramScrambleWalk) {
  // The result lies back to front: the first text byte decides the last output byte, and each
  // later text byte is xored with the output byte made just before it. Three bytes are enough to
  // show both the order and the chaining.
  const uint8_t text[] = {'a', 'b', 'c'};
  uint8_t scrambled[3], back[3];
  VDisk_KernelProgram_Scramble(text, 3, scrambled);
  // s[2] = 'a' ^ K, s[1] = s[2] ^ 'b', s[0] = s[1] ^ 'c' with K = 0xA7.
  EXPECT_EQ(scrambled[2], 0xC6);
  EXPECT_EQ(scrambled[1], 0xA4);
  EXPECT_EQ(scrambled[0], 0xC7);
  VDisk_KernelProgram_Unscramble(scrambled, 3, back);
  EXPECT_EQ(0, std::memcmp(back, text, 3));

  // 70000 is more than 65536, so a length or index kept in 16 bits would wrap and break the round
  // trip. The fill runs through all values from 1 to 255 and contains no zero byte.
  std::vector<uint8_t> program(70000), s(70000), t(70000);
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(1 + (i * 131) % 255);
  VDisk_KernelProgram_Scramble(program.data(), 70000, s.data());
  VDisk_KernelProgram_Unscramble(s.data(), 70000, t.data());
  EXPECT_EQ(program, t);
}

TEST(VDiskFormat, KernelProgramNames) {
  // The number is plain decimal without a leading zero, though 0 itself is allowed. The whole name
  // has to match, with case: the refused names include extra characters at the front ("ak1.cl")
  // and at the end ("k1.clx").
  for (const char* yes : {"k0.cl", "k7.cl", "k19.cl", "k123.cl"}) EXPECT_TRUE(VDisk_IsKernelProgramName(yes)) << yes;
  for (const char* no : {"k.cl", "k07.cl", "k1.clx", "kx.cl", "k-1.cl", "K1.cl", "ak1.cl", "k1.c"})
    EXPECT_FALSE(VDisk_IsKernelProgramName(no)) << no;
}

TEST(VDiskCRC32, StandardCheckValues) {
  // The usual check value of the CRC-32 known from zip and PNG. Its start value and final
  // inversion cancel out on empty input, which is why the next line expects 0.
  EXPECT_EQ(VDisk_CRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(VDisk_CRC32("", 0), 0u);
  EXPECT_EQ(VDisk_CRC32("a", 1), 0xE8B7BE43u);
}

TEST(VDiskMount, HeaderChecks) {
  Reader r;
  EXPECT_EQ(VDisk_Disk_Mount_PLATFORM_STDC(nullptr, "x"), VDISK_ERR_PARAM);
  EXPECT_EQ(VDisk_Disk_Mount_PLATFORM_STDC(r.vdisk, nullptr), VDISK_ERR_PARAM);
  EXPECT_EQ(VDisk_Disk_Mount_PLATFORM_STDC(r.vdisk, r.dir.File("absent").c_str()), VDISK_ERR_CANTOPEN);

  Container good = MakeContainer({});
  Container short_file = good;
  // 67 bytes end inside the fixed header, before the slot count at offset 76 and the index at 78,
  // so the reader has to notice the short file before it uses either.
  short_file.bytes.resize(67);
  EXPECT_EQ(r.Mount(short_file), VDISK_ERR_BADRECORD);
  Container one_magic = good;
  one_magic.bytes[64] = 'X';
  EXPECT_EQ(r.Mount(one_magic), VDISK_ERR_BADRECORD);
  EXPECT_EQ(r.vdisk->disks, nullptr) << "a refused header leaves nothing behind";

  EXPECT_EQ(r.Mount(good), VDISK_OK);
}

TEST(VDiskMount, RootChecks) {
  struct Case {
    const char* what;
    void (*damage)(Container&);
    int32_t expected;
  };
  // The index starts at 78 with 8 bytes a slot, so two slots end at 94, where the root record
  // begins. In that record the header length is at +4, the data size at +8 and the slots spanned
  // at +12. The file ends with the root's name, a NUL and 16384 data bytes, so size - 16384 - 2 is
  // the '#'. A count of 0xFFFF still mounts because the root is found in slot 0, before the scan
  // gets near the missing slots.
  const Case cases[] = {
      {"first slot empty", [](Container& c) { std::memset(&c.bytes[78], 0, 4); }, VDISK_ERR_NOROOT},
      {"no slots", [](Container& c) { c.bytes[76] = c.bytes[77] = 0; }, VDISK_ERR_NOROOT},
      {"root renamed", [](Container& c) { c.bytes[c.bytes.size() - 16384 - 2] = '$'; }, VDISK_ERR_NOROOT},
      {"root shorter than the table", [](Container& c) { c.PutLE32(78 + 16 + 8, 16382); }, VDISK_ERR_NOROOT},
      {"root spans no slot", [](Container& c) { c.PutLE16(78 + 16 + 12, 0); }, VDISK_OK},
      {"root header length 0xFFFFFFFF", [](Container& c) { c.PutLE32(78 + 16 + 4, 0xFFFFFFFF); }, VDISK_ERR_NOROOT},
      {"root data past the end", [](Container& c) { c.bytes.resize(c.bytes.size() - 1); }, VDISK_ERR_NOROOT},
      {"index past the end", [](Container& c) { c.bytes[76] = c.bytes[77] = 0xFF; }, VDISK_OK},
  };
  for (const Case& k : cases) {
    Container c(2);
    c.PutRoot();  // record 0 at offset 78 + 16
    // The damage goes in after the container is complete, because the offsets in the table above
    // hold only for the finished layout.
    k.damage(c);
    Reader r;
    EXPECT_EQ(r.Mount(c), k.expected) << k.what;
  }
}

TEST(VDiskMount, RootFoundBehindOtherRecords) {
  Container c(4);
  // The scan moves on by the slots a record spans: from slot 0 by 2 to slot 2, where the root is.
  // Slot 1 belongs to the first record and is not looked at as a record.
  c.Put(0, Record{"first", "x", 0, 0, 2});  // spans slots 0 and 1
  c.Put(2, Record{"#", std::string(16384, '\0')});
  Reader r;
  EXPECT_EQ(r.Mount(c), VDISK_OK);
  VDisk_File* root = r.Open("#");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(VDisk_File_Size_PLATFORM_STDC(r.vdisk, root), 16384u);

  Container bad_span(4);
  // Slot 0 plus 5 lies beyond the 4 slots of the index, so the scan has nowhere to go on and ends
  // without a root.
  bad_span.Put(0, Record{"first", "x", 0, 0, 5});
  Reader r2;
  EXPECT_EQ(r2.Mount(bad_span), VDISK_ERR_NOROOT);
}

TEST(VDiskOpen, MembersByNameAndRoot) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"about.txt", "hello"}, {"empty", ""}, {"Layout.xml", "<a/>"}})), VDISK_OK);
  EXPECT_EQ(r.Contents("about.txt"), "hello");
  EXPECT_EQ(r.Contents("empty"), "");
  EXPECT_EQ(r.Contents("Layout.xml"), "<a/>");
  EXPECT_EQ(r.OpenCode("layout.xml"), VDISK_ERR_NOTFOUND) << "names are case-sensitive";
  EXPECT_EQ(r.OpenCode("about.tx"), VDISK_ERR_NOTFOUND);
  // An empty name is a valid argument that hashes to entry 0 and is simply not found; only a null
  // pointer is a parameter error.
  EXPECT_EQ(r.OpenCode(""), VDISK_ERR_NOTFOUND);
  EXPECT_EQ(VDisk_File_Open_PLATFORM_STDC(nullptr, "about.txt", 1), VDISK_ERR_PARAM);
  EXPECT_EQ(VDisk_File_Open_PLATFORM_STDC(r.vdisk, nullptr, 1), VDISK_ERR_PARAM);

  VDisk_File* root = r.Open("#");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(VDisk_File_Size_PLATFORM_STDC(r.vdisk, root), 16384u);
  EXPECT_STREQ(root->name, "#");
  // 24 bytes of fixed fields, then the name '#' and its NUL, make 26.
  EXPECT_EQ(root->header_length, 26u);
  EXPECT_EQ(root->slots_spanned, 1);
}

TEST(VDiskOpen, NoContainerMounted) {
  Reader r;
  EXPECT_EQ(r.OpenCode("about.txt"), VDISK_ERR_NOTFOUND);
  // With no container to scan, even the root is just not found. BadSpanInTheRootScan uses this
  // difference to tell a mounted container from none.
  EXPECT_EQ(r.OpenCode("#"), VDISK_ERR_NOTFOUND);
}

TEST(VDiskOpen, HashCollisionChain) {
  // Both names lead to the same table entry, so the reader can tell them apart only by comparing
  // the stored name of each record along the chain.
  const std::vector<std::string> names = velmora_test::CollidingNames("member");
  ASSERT_EQ(VDisk_NameHash(names[0].c_str()), VDisk_NameHash(names[1].c_str()));
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{names[0], "first"}, {names[1], "second"}})), VDISK_OK);
  EXPECT_EQ(r.Contents(names[0].c_str()), "first");
  EXPECT_EQ(r.Contents(names[1].c_str()), "second");

  // A third name on the same entry that the chain does not hold.
  std::string third;
  // Tries numbered names until one hashes to the shared entry. With 13 bits of hash that takes
  // some thousands of attempts on average, which is quick.
  for (int i = 0; third.empty(); ++i) {
    const std::string n = "other" + std::to_string(i);
    if (VDisk_NameHash(n.c_str()) == VDisk_NameHash(names[0].c_str())) third = n;
  }
  EXPECT_EQ(r.OpenCode(third.c_str()), VDISK_ERR_NOTFOUND);
}

TEST(VDiskOpen, FlaggedRecordDoesNotOpen) {
  const std::vector<std::string> names = velmora_test::CollidingNames("f");
  Reader r;
  Record hidden{names[0], "hidden"};
  hidden.flags = VDISK_FLAG_NO_OPEN;
  Record other_flags{"plain", "plain"};
  other_flags.flags = 0xFFFFFFFB;  // every bit but the one that forbids opening
  ASSERT_EQ(r.Mount(MakeContainer({hidden, {names[1], "behind"}, other_flags})), VDISK_OK);
  EXPECT_EQ(r.OpenCode(names[0].c_str()), VDISK_ERR_NOTFOUND);
  EXPECT_EQ(r.Contents(names[1].c_str()), "behind") << "the chain goes on past the flagged record";
  EXPECT_EQ(r.Contents("plain"), "plain");
  // Contents and OpenCode close what they open, so anything left in the list would come from the
  // refused open of the flagged record.
  EXPECT_EQ(r.vdisk->files, nullptr);
}

TEST(VDiskOpen, FlaggedRootIsSkippedWhenOpeningTheRoot) {
  Container c(3);
  Record flagged{"#", std::string(16384, '\0')};
  flagged.flags = VDISK_FLAG_NO_OPEN;
  c.Put(0, flagged);
  // The two roots differ in their data, NULs against 'r', so the bytes read below show which of
  // them was opened.
  c.Put(1, Record{"#", std::string(16384, 'r')});
  Reader r;
  ASSERT_EQ(r.Mount(c), VDISK_OK);
  VDisk_File* root = r.Open("#");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(r.ReadAll(root).substr(0, 3), "rrr");
}

TEST(VDiskOpen, NewerMountOverridesOlder) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"shared", "old"}, {"only-old", "1"}})), VDISK_OK);
  ASSERT_EQ(r.Mount(MakeContainer({{"shared", "new"}, {"only-new", "2"}})), VDISK_OK);
  EXPECT_EQ(r.Contents("shared"), "new");
  EXPECT_EQ(r.Contents("only-old"), "1");
  EXPECT_EQ(r.Contents("only-new"), "2");
  EXPECT_EQ(r.OpenCode("nowhere"), VDISK_ERR_NOTFOUND);

  // Unmounting the newer one uncovers the older member again.
  VDisk_File* kept = r.Open("only-new");
  ASSERT_NE(kept, nullptr);
  // The newest mount is the head of the disk list, so this removes the second container. It also
  // ends the life of kept, which must not be used from here on.
  EXPECT_EQ(VDisk_Disk_Unmount_PLATFORM_STDC(r.vdisk, r.vdisk->disks), VDISK_OK);
  EXPECT_EQ(r.vdisk->files, nullptr) << "unmount closes the container's members";
  EXPECT_EQ(r.Contents("shared"), "old");
  EXPECT_EQ(VDisk_Disk_Unmount_PLATFORM_STDC(r.vdisk, nullptr), VDISK_ERR_PARAM);
}

TEST(VDiskOpen, NewestOpenMemberIsTheHead) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"a", "1"}, {"b", "2"}})), VDISK_OK);
  EXPECT_EQ(VDisk_File_GetLastOpenedFileHandle(nullptr), nullptr);
  EXPECT_EQ(VDisk_File_GetLastOpenedFileHandle(r.vdisk), nullptr);
  VDisk_File* a = r.Open("a");
  VDisk_File* b = r.Open("b");
  EXPECT_EQ(VDisk_File_GetLastOpenedFileHandle(r.vdisk), b);
  int32_t code;
  EXPECT_EQ(r.Open("missing", &code), nullptr);
  EXPECT_EQ(VDisk_File_GetLastOpenedFileHandle(r.vdisk), b) << "a failed open leaves the list unchanged";
  VDisk_File_Close_PLATFORM_STDC(r.vdisk, b);
  // Closing the head makes the member opened before it the head again.
  EXPECT_EQ(VDisk_File_GetLastOpenedFileHandle(r.vdisk), a);
  // Two members of one container read independently through the shared file.
  VDisk_File* b2 = r.Open("b");
  // The two reads alternate on one underlying file, so each handle has to keep its own position
  // and cannot depend on where the file was left by the other.
  char x = 0, y = 0;
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, a, &x, 1), VDISK_OK);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, b2, &y, 1), VDISK_OK);
  EXPECT_EQ(x, '1');
  EXPECT_EQ(y, '2');
}

TEST(VDiskOpen, WriteModesAreCounted) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"a", "1"}, {"b", "2"}})), VDISK_OK);
  VDisk_File* w = r.Open("a", nullptr, VDISK_MODE_WRITE);
  ASSERT_NE(w, nullptr);
  int32_t code;
  // The limit is one write-mode open for the whole reader, not one per member: "b" is refused
  // while "a" is held, and accepted again once w is closed.
  EXPECT_EQ(r.Open("b", &code, VDISK_MODE_WRITE), nullptr);
  EXPECT_EQ(code, VDISK_ERR_BUSY);
  EXPECT_NE(r.Open("b"), nullptr) << "reading is still allowed";
  VDisk_File_Close_PLATFORM_STDC(r.vdisk, w);
  EXPECT_NE(r.Open("b", nullptr, VDISK_MODE_WRITE), nullptr);
  EXPECT_EQ(VDisk_Disk_Create_PLATFORM_STDC(r.vdisk, "x"), VDISK_OK);
  EXPECT_EQ(VDisk_File_Write_PLATFORM_STDC(r.vdisk, w, "x", 1), VDISK_OK);
  // The mounted container does hold "a"; deleting still answers not found.
  EXPECT_EQ(VDisk_File_Delete_PLATFORM_STDC(r.vdisk, "a"), VDISK_ERR_NOTFOUND);
}

TEST(VDiskRead, EdgesOfTheMember) {
  Reader r;
  const std::string data = VdiskBytes(100);
  ASSERT_EQ(r.Mount(MakeContainer({{"m", data}})), VDISK_OK);
  VDisk_File* f = r.Open("m");
  ASSERT_NE(f, nullptr);
  char buf[16];

  // A zero count reads nothing and succeeds.
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, buf, 0), VDISK_OK);
  EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), 0);

  // Five bytes remain from 95, so a request for 10 stores "rstuv", moves to 100 and reports the
  // end. A second request at 100 stores nothing and reports the end again.
  VDisk_File_Seek_PLATFORM_STDC(r.vdisk, f, VDISK_SEEK_START, 95);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, buf, 10), VDISK_ERR_END);
  EXPECT_EQ(std::string(buf, 5), data.substr(95));
  EXPECT_EQ(buf[5], '#') << "nothing stored past the member's end";
  EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), 100);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, buf, 10), VDISK_ERR_END);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), 100);

  // Reading exactly to the end is no end condition.
  VDisk_File_Seek_PLATFORM_STDC(r.vdisk, f, VDISK_SEEK_START, 90);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, buf, 10), VDISK_OK);
  EXPECT_EQ(std::string(buf, 10), data.substr(90));

  // A NULL buffer moves the position and reports a parameter error.
  VDisk_File_Seek_PLATFORM_STDC(r.vdisk, f, VDISK_SEEK_START, 10);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, nullptr, 5), VDISK_ERR_PARAM);
  EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), 15);
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, buf, 3), VDISK_OK);
  EXPECT_EQ(std::string(buf, 3), data.substr(15, 3));

  // A huge count does not wrap around.
  EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(r.vdisk, f, nullptr, 0xFFFFFFFFu), VDISK_ERR_PARAM);
  // The position was 18 after the last read. In 32 bits, 18 + 0xFFFFFFFF wraps to 17, which would
  // look like a valid place in the member; the expected result is a stop at its size. The count
  // also runs past the end, yet the null buffer decides the code.
  EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), 100);
}

TEST(VDiskSeek, ClampedToTheMember) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"m", VdiskBytes(100)}})), VDISK_OK);
  VDisk_File* f = r.Open("m");
  ASSERT_NE(f, nullptr);
  struct Case {
    int32_t start, origin, offset, expected;
  };
  // Targets are clamped to 0..100: from the end, offset 10 gives 110 and so 100. Origins 0 and 4
  // are unknown and leave the position at 50, still with VDISK_OK. The INT32_MAX and INT32_MIN
  // rows need a sum that does not overflow 32 bits, since 50 + 2147483647 already would.
  const Case cases[] = {
      {50, VDISK_SEEK_START, -5, 0},
      {50, VDISK_SEEK_END, 10, 100},
      {5, VDISK_SEEK_CURRENT, -20, 0},
      {50, VDISK_SEEK_START, 7, 7},
      {50, VDISK_SEEK_END, -1, 99},
      {50, VDISK_SEEK_CURRENT, 25, 75},
      {50, VDISK_SEEK_START, 1000, 100},
      {50, 0, 10, 50},
      {50, 4, 10, 50},
      {50, VDISK_SEEK_CURRENT, INT32_MAX, 100},
      {50, VDISK_SEEK_END, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    VDisk_File_Seek_PLATFORM_STDC(r.vdisk, f, VDISK_SEEK_START, c.start);
    EXPECT_EQ(VDisk_File_Seek_PLATFORM_STDC(r.vdisk, f, c.origin, c.offset), VDISK_OK);
    EXPECT_EQ(VDisk_File_Tell_PLATFORM_STDC(r.vdisk, f), c.expected)
        << "from " << c.start << " origin " << c.origin << " offset " << c.offset;
  }
}

// Damaged and hostile containers give the reader's codes, at once.
TEST(VDiskHostile, DamagedChainsAndRecords) {
  const std::vector<std::string> names = velmora_test::CollidingNames("h");
  // Records: 0 root, 1 names[0] (chain head, next 2), 2 names[1]. The test
  // looks for a third name of the same entry, so the whole chain is walked.
  struct Layout {
    uint32_t table, entry, first, second;  // offsets of the table and records
  };
  struct Case {
    const char* what;
    void (*damage)(Container&, const Layout&);
    int32_t expected;
  };
  // Slots 0 to 2 exist, so 3 is the first index past the end. In a record +4 is the header length,
  // +8 the data size and +16 the next slot. A header length of 24 leaves no room for a name. The
  // last record ends in a NUL and "bb", so size - 3 is that NUL, and a data size of 3 runs one
  // byte past the file. Offset 78 + 16 is the index entry of slot 2.
  const Case cases[] = {
      {"intact chain", [](Container&, const Layout&) {}, VDISK_ERR_NOTFOUND},
      {"chain loops back", [](Container& c, const Layout& l) { c.PutLE16(l.second + 16, 1); }, VDISK_ERR_BADRECORD},
      {"chain points past the index", [](Container& c, const Layout& l) { c.PutLE16(l.second + 16, 3); },
       VDISK_ERR_BADRECORD},
      {"chain points at itself",
       [](Container& c, const Layout& l) {
         // The table is pointed straight at slot 2, so the loop consists of a single record and
         // the walk never passes slot 1.
         c.SetTableEntry(l.table, l.entry, 2);
         c.PutLE16(l.second + 16, 2);
       },
       VDISK_ERR_BADRECORD},
      {"table points past the index", [](Container& c, const Layout& l) { c.SetTableEntry(l.table, l.entry, 0xFFFF); },
       VDISK_ERR_BADRECORD},
      {"chain reaches an empty slot", [](Container& c, const Layout&) { std::memset(&c.bytes[78 + 16], 0, 4); },
       VDISK_ERR_BADRECORD},
      {"header length 0xFFFFFFFF", [](Container& c, const Layout& l) { c.PutLE32(l.second + 4, 0xFFFFFFFF); },
       VDISK_ERR_BADRECORD},
      {"header length 24", [](Container& c, const Layout& l) { c.PutLE32(l.second + 4, 24); }, VDISK_ERR_BADRECORD},
      {"header length past the name", [](Container& c, const Layout& l) { c.PutLE32(l.first + 4, 200); },
       VDISK_ERR_BADRECORD},
      {"name without NUL", [](Container& c, const Layout&) { c.bytes[c.bytes.size() - 2 - 1] = 'x'; },
       VDISK_ERR_BADRECORD},
      {"data past the end of the file", [](Container& c, const Layout& l) { c.PutLE32(l.second + 8, 3); },
       VDISK_ERR_BADRECORD},
      {"data size 0xFFFFFFFF", [](Container& c, const Layout& l) { c.PutLE32(l.first + 8, 0xFFFFFFFF); },
       VDISK_ERR_BADRECORD},
      {"record offset past the end", [](Container& c, const Layout&) { c.bytes[78 + 16] = 0x7F; }, VDISK_ERR_BADRECORD},
  };
  const uint32_t entry = VDisk_NameHash(names[0].c_str());
  std::string third;
  for (int i = 0; third.empty(); ++i) {
    const std::string n = "x" + std::to_string(i);
    if (VDisk_NameHash(n.c_str()) == entry) third = n;
  }
  for (const Case& k : cases) {
    Container c(3);
    Layout l{};
    l.table = c.PutRoot();
    l.entry = entry;
    l.first = c.Put(1, Record{names[0], "a", 2});
    l.second = c.Put(2, Record{names[1], "bb"});
    // The entry is what makes the chain reachable: it leads to slot 1, whose next field leads to
    // slot 2.
    c.SetTableEntry(l.table, entry, 1);
    k.damage(c, l);
    Reader r;
    // Mounting still succeeds because every damage spares the root; the faults lie in records that
    // are first met when a name is looked up.
    ASSERT_EQ(r.Mount(c), VDISK_OK) << k.what;
    // A looping chain must be recognised, not followed forever. The time limit turns slow walks
    // into failures too.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.OpenCode(third.c_str()), k.expected) << k.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << k.what;
    // A refused open must not leave a half-made member in the list.
    EXPECT_EQ(r.vdisk->files, nullptr) << k.what;
  }
}

TEST(VDiskHostile, BadSpanInTheRootScan) {
  // The root sits behind a record whose slots spanned runs past the index:
  // the mount refuses it, and a scan for "#" reports the bad record.
  Container c(3);
  c.Put(0, Record{"lead", "x", 0, 0, 9});
  c.Put(1, Record{"#", std::string(16384, '\0')});
  Reader r;
  EXPECT_EQ(r.Mount(c), VDISK_ERR_NOROOT);
  // The container stays in the disk list although its mount returned an error: without any
  // container this would be VDISK_ERR_NOTFOUND.
  EXPECT_EQ(r.OpenCode("#"), VDISK_ERR_BADRECORD);
  EXPECT_EQ(r.OpenCode("lead"), VDISK_ERR_NOTFOUND);
}

TEST(VDiskHostile, FailureInANewerContainerStillFindsOlderMembers) {
  Reader r;
  ASSERT_EQ(r.Mount(MakeContainer({{"m", "old"}})), VDISK_OK);
  Container broken = MakeContainer({{"m", "new"}});
  // Counts back from the end of the file: 3 data bytes "new", 2 for "m" and its NUL, 24 of fixed
  // fields reach the start of the record, and + 4 is its header length.
  broken.PutLE32(broken.bytes.size() - 3 - 2 - 24 + 4, 0xFFFFFFFF);
  ASSERT_EQ(r.Mount(broken), VDISK_OK);
  // The search begins with the newest container, where "m" leads to the broken record; that error
  // does not end the search, and the older container supplies the member.
  EXPECT_EQ(r.Contents("m"), "old");
  EXPECT_EQ(r.OpenCode("absent"), VDISK_ERR_NOTFOUND);
}
