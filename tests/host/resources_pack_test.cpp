// The packer's containers read back through the reader, member for member.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/resources.h"
#include "host/resources_container.h"
#include "host/resources_format.h"

using velmora_test::ReadFile;
using velmora_test::TempDir;
using velmora_test::WriteFile;

namespace fs = std::filesystem;

namespace {

// Runs the packer with the given arguments; its exit status, -1 when it did
// not run or was killed.
int RunPacker(std::vector<std::string> args) {
  // The program goes in before the pointers are collected, because argv points into these strings
  // and an insertion would move them.
  args.insert(args.begin(), VELMORA_VMPACK);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return HOST_Process_Run(argv.data(), nullptr, nullptr, 0);
}

// name -> data of every member, read through the reader.
struct Mounted {
  VDisk* vdisk = VDisk_Construct();
  int32_t code;
  // The result of mounting is only kept here; a test checks code before it reads members.
  explicit Mounted(const std::string& path) { code = VDisk_Disk_Mount_PLATFORM_STDC(vdisk, path.c_str()); }
  ~Mounted() { VDisk_Destruct(vdisk); }
  bool Has(const std::string& name) {
    if (VDisk_File_Open_PLATFORM_STDC(vdisk, name.c_str(), VDISK_MODE_READ) != VDISK_OK) return false;
    // Each successful open is closed again through the handle opened last, so a lookup leaves no
    // member open.
    VDisk_File_Close_PLATFORM_STDC(vdisk, VDisk_File_GetLastOpenedFileHandle(vdisk));
    return true;
  }
  std::string Read(const std::string& name) {
    // A missing member gives a marker text instead of a failure here, so the caller's comparison
    // fails and shows the name.
    if (VDisk_File_Open_PLATFORM_STDC(vdisk, name.c_str(), VDISK_MODE_READ) != VDISK_OK)
      return "<missing " + name + ">";
    VDisk_File* f = VDisk_File_GetLastOpenedFileHandle(vdisk);
    std::string s(VDisk_File_Size_PLATFORM_STDC(vdisk, f), '\0');
    EXPECT_EQ(VDisk_File_Read_PLATFORM_STDC(vdisk, f, s.data(), static_cast<uint32_t>(s.size())), VDISK_OK);
    VDisk_File_Close_PLATFORM_STDC(vdisk, f);
    return s;
  }
};

// The text of a kernel-program record.
std::string KernelText(const std::string& record) {
  EXPECT_GE(record.size(), 3u);
  // EXPECT_GE does not stop the function, so a short record must be turned away before its length
  // bytes are read.
  if (record.size() < 3) return "";
  const auto* p = reinterpret_cast<const uint8_t*>(record.data());
  const uint32_t length = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  EXPECT_EQ(record.size(), length + 3u);
  std::string text(length, '\0');
  VDisk_KernelProgram_Unscramble(p + 3, length, reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

}  // namespace

TEST(ResourcesPacker, TheBuildsContainerHoldsTheSourceFolder) {
  Mounted m(std::string(VELMORA_DATA_DIR) + "/resources");
  ASSERT_EQ(m.code, VDISK_OK);
  const fs::path source = fs::path(VELMORA_SOURCE_DIR) / "resources";
  int members = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
    if (entry.path().extension() == ".clh") {  // a shared piece of kernel programs, not a member
      EXPECT_FALSE(m.Has(entry.path().filename().string()));
      continue;
    }
    const fs::path relative = entry.path().lexically_relative(source);
    // The generic form has forward slashes, as the member names do.
    std::string name = relative.generic_string();
    // Only the first character of the whole relative path is looked at, so this skips dot files
    // and dot folders at the top, not those further down.
    if (name[0] == '.') continue;
    // The kernel programs kept in kernels/ and the page templates in templates/ go by their bare names.
    const std::string file = relative.filename().string();
    // Another file in kernels/ keeps the folder in its name, as does anything in a deeper folder
    // below it.
    if (relative.parent_path() == "kernels" && VDisk_IsKernelProgramName(file.c_str())) name = file;
    if (relative.parent_path() == "templates") name = file;
    const std::string data = m.Read(name);
    if (!VDisk_IsKernelProgramName(name.c_str())) {
      EXPECT_EQ(data, ReadFile(entry.path()));
    } else {
      // The program's own lines, in order, with its pieces where it includes them.
      const std::string text = KernelText(data), source = ReadFile(entry.path());
      EXPECT_EQ(text.find("#include"), std::string::npos) << name;
      // Each search starts where the last match ended, which enforces the order of the lines. Text
      // between matches is let through, and an empty line matches at once without moving the
      // position.
      size_t at = 0;
      for (size_t begin = 0; begin < source.size();) {
        // A last line without a newline gives npos, which is cut to the size of the text.
        const size_t end = std::min(source.find('\n', begin), source.size());
        std::string line = source.substr(begin, end - begin);
        // The piece's name lies between the 10 characters before it and the closing quote:
        // #include "shared.clh" has 21 characters, so 21 - 11 = 10 are taken from position 10. The
        // piece's whole text then has to be found in one stretch.
        if (line.rfind("#include \"", 0) == 0)
          line = ReadFile(entry.path().parent_path() / line.substr(10, line.size() - 11));
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << name << ": " << line.substr(0, 60);
        // After a miss the position stays, so the following lines are still checked from the last
        // good place.
        if (found != std::string::npos) at = found + line.size();
        begin = end + 1;
      }
    }
    ++members;
  }
  // With an empty source folder the loop would check nothing and the test would pass without this.
  EXPECT_GE(members, 1);
  EXPECT_NE(m.Read("about.txt").find("Velmora"), std::string::npos);
}

TEST(ResourcesPacker, MembersFoldersKernelsAndOverrides) {
  TempDir dir;
  const std::string first = dir.File("first"), second = dir.File("second"), out = dir.File("resources");
  fs::create_directories(first + "/layouts/deep");
  fs::create_directories(first + "/kernels");
  fs::create_directories(second);
  const std::string program = "__kernel void VMOCLFn(__global float* a, int n) { }\n";
  std::string binary(300, '\0');
  // Multiples of 7 modulo 256 run through all byte values within 256 steps, so the 300 bytes
  // include zeros, newlines and values above 127.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  WriteFile(first + "/about.txt", "old");
  WriteFile(first + "/empty", "");
  WriteFile(first + "/layouts/main.xml", "<form/>");
  WriteFile(first + "/layouts/deep/pic.bin", binary);
  WriteFile(first + "/k3.cl", program);
  // The leading zero keeps this from being a kernel program's name, so its text is stored without
  // a length or scrambling.
  WriteFile(first + "/k03.cl", "stored as it is");
  WriteFile(first + "/kernels/k5.cl", program);  // a kernel program of the folder kernels/: its bare name
  WriteFile(first + "/kernels/notes.txt", "kept in its folder");
  WriteFile(first + "/CMakeLists.txt", "left out");
  WriteFile(first + "/.hidden", "left out");
  WriteFile(second + "/about.txt", "new");
  // The last argument is the output. Both folders hold an about.txt, and the one from the later
  // folder wins.
  ASSERT_EQ(RunPacker({first, second, out}), 0);

  Mounted m(out);
  ASSERT_EQ(m.code, VDISK_OK);
  EXPECT_EQ(m.Read("about.txt"), "new");
  EXPECT_EQ(m.Read("empty"), "");
  EXPECT_EQ(m.Read("layouts/main.xml"), "<form/>");
  EXPECT_EQ(m.Read("layouts/deep/pic.bin"), binary);
  EXPECT_EQ(m.Read("k03.cl"), "stored as it is");
  const std::string record = m.Read("k3.cl");
  // The first three bytes are the length, so only what follows is compared with the plain text.
  EXPECT_NE(record.substr(3), program) << "kernel programs are stored scrambled";
  EXPECT_EQ(KernelText(record), program);
  EXPECT_EQ(KernelText(m.Read("k5.cl")), program);
  EXPECT_FALSE(m.Has("kernels/k5.cl"));
  EXPECT_EQ(m.Read("kernels/notes.txt"), "kept in its folder");
  EXPECT_FALSE(m.Has("CMakeLists.txt"));
  EXPECT_FALSE(m.Has(".hidden"));
  // The root can be opened like a member, and its data is the hash table.
  EXPECT_EQ(m.Read("#").size(), 16384u);

  // One slot per member after the root, which is record 0.
  const std::string bytes = ReadFile(out);
  // 86 is the 78-byte header plus one slot; the check comes before bytes are taken by position.
  ASSERT_GT(bytes.size(), 86u);
  EXPECT_EQ(bytes.substr(60, 8), "VDSKVDSK");
  // Eight members and the root make 9: about.txt counts once although both folders have it, and
  // the two files left out take no slot.
  EXPECT_EQ((static_cast<uint8_t>(bytes[76]) << 8) | static_cast<uint8_t>(bytes[77]), 9);
  // No temporary file may remain beside the finished container.
  EXPECT_FALSE(fs::exists(out + ".tmp"));
}

TEST(ResourcesPacker, KernelProgramsTakeTheirSharedPieces) {
  TempDir dir;
  const std::string source = dir.File("src"), out = dir.File("resources");
  fs::create_directories(source + "/kernels");
  // The piece has no newline at its end. The one after the #include line stays, so in k2.cl the
  // next line still starts on its own.
  WriteFile(source + "/kernels/shared.clh", "float Half(float v) { return v * 0.5f; }");
  WriteFile(source + "/kernels/k2.cl", "// two\n#include \"shared.clh\"\n__kernel void VMOCLFn() { }\n");
  // Naming a piece twice puts it in twice; nothing is dropped as already included.
  WriteFile(source + "/kernels/k3.cl", "#include \"shared.clh\"\n#include \"shared.clh\"\n");
  WriteFile(source + "/kernels/k4.cl", "  #include \"shared.clh\"\n");  // not a whole line of its own: kept
  ASSERT_EQ(RunPacker({source, out}), 0);
  Mounted m(out);
  ASSERT_EQ(m.code, VDISK_OK);
  EXPECT_EQ(KernelText(m.Read("k2.cl")),
            "// two\nfloat Half(float v) { return v * 0.5f; }\n__kernel void VMOCLFn() { }\n");
  EXPECT_EQ(KernelText(m.Read("k3.cl")),
            "float Half(float v) { return v * 0.5f; }\nfloat Half(float v) { return v * 0.5f; }\n");
  EXPECT_EQ(KernelText(m.Read("k4.cl")), "  #include \"shared.clh\"\n");
  EXPECT_FALSE(m.Has("shared.clh"));
  EXPECT_FALSE(m.Has("kernels/shared.clh"));

  // A missing piece, a piece that includes another, and a path fail the run.
  for (const std::string& program : {std::string("#include \"absent.clh\"\n"), std::string("#include \"deep.clh\"\n"),
                                     std::string("#include \"../k.clh\"\n")}) {
    WriteFile(source + "/kernels/deep.clh", "#include \"shared.clh\"\n");
    // The same file is overwritten in each round, so the include under test is the only one in
    // k5.cl.
    WriteFile(source + "/kernels/k5.cl", program);
    // The output has a name of its own because the earlier run has already made resources, and the
    // check below needs a file that did not exist before.
    EXPECT_NE(RunPacker({source, dir.File("bad")}), 0) << program;
    EXPECT_FALSE(fs::exists(dir.File("bad")));
  }
}

TEST(ResourcesPacker, ManyMembersShareHashChains) {
  TempDir dir;
  const std::string source = dir.File("src"), out = dir.File("resources");
  fs::create_directories(source);
  constexpr int kCount = 3000;  // with 8192 entries, hundreds of chains hold several names
  // The squares differ from member to member, so a lookup that stops at the wrong name of a chain
  // gives a wrong text. The largest, 2999 * 2999 = 8994001, fits in an int.
  for (int i = 0; i < kCount; ++i) WriteFile(source + "/m" + std::to_string(i), std::to_string(i * i));
  ASSERT_EQ(RunPacker({source, out}), 0);
  Mounted m(out);
  ASSERT_EQ(m.code, VDISK_OK);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(m.Read("m" + std::to_string(i)), std::to_string(i * i)) << i;
  // A name that was never packed must end the search, even where its hash entry leads into a chain
  // of other names.
  EXPECT_FALSE(m.Has("m" + std::to_string(kCount)));
}

TEST(ResourcesPacker, FailuresLeaveNoContainer) {
  TempDir dir;
  EXPECT_NE(RunPacker({dir.File("absent"), dir.File("out")}), 0);
  EXPECT_FALSE(fs::exists(dir.File("out")));
  EXPECT_NE(RunPacker({dir.path}), 0) << "no output named";
  fs::create_directories(dir.File("src"));
  // The length is given because a string built from the literal alone would end at the zero byte
  // and hold just "a".
  WriteFile(dir.File("src/k1.cl"), std::string("a\0b", 3));
  EXPECT_NE(RunPacker({dir.File("src"), dir.File("out")}), 0) << "a kernel program with a zero byte";
  EXPECT_FALSE(fs::exists(dir.File("out")));
  fs::create_directories(dir.File("good"));
  WriteFile(dir.File("good/a"), "a");
  EXPECT_NE(RunPacker({dir.File("good"), dir.File("missing-folder/out")}), 0);
  // The same folder packs without trouble here, so the failure just before came from the output's
  // missing folder and not from the input.
  EXPECT_EQ(RunPacker({dir.File("good"), dir.File("out")}), 0);
}
