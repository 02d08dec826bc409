// The resource handle and the stream callbacks over members of "resources",
// and the start-up check that refuses to run without the container.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/resources.h"
#include "host/resources_container.h"

using velmora_test::MakeContainer;
using velmora_test::ReadFile;
using velmora_test::TempDir;
using velmora_test::WriteFile;

namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

const std::string kPicture = Bytes(1000);

// A working directory holding a "resources" container, restored afterwards.
class ResourcesInWorkingDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char* old = getcwd(nullptr, 0);
    old_dir_ = old;
    std::free(old);
    MakeContainer({{"splash.png", kPicture}, {"about.txt", "Velmora"}, {"empty", ""}}).Write(dir_.File("resources"));
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir_.c_str()), 0); }

  TempDir dir_;
  std::string old_dir_;
};

}  // namespace

TEST_F(ResourcesInWorkingDir, HandleOpensAndReadsMembers) {
  HOST_Resources* r = HOST_File_Construct();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(HOST_File_Open(r, "missing"), nullptr);
  EXPECT_EQ(r->vdisk->files, nullptr) << "a failed open leaves no member open";
  EXPECT_EQ(HOST_File_Open(nullptr, "about.txt"), nullptr);

  HOST_File* f = HOST_File_Open(r, "splash.png");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(HOST_File_GetSize(f), kPicture.size());
  EXPECT_EQ(HOST_File_GetSize(nullptr), 0u);
  const uint8_t* whole = HOST_File_ReadIntoBuffer(r, f);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), kPicture.size()), kPicture);
  HOST_File_Close(r, f);

  // After 10 bytes have been read, the buffer starts with the rest.
  f = HOST_File_Open(r, "splash.png");
  char head[10];
  HOST_File_ReadBytes(r, f, head, 10);
  EXPECT_EQ(std::string(head, 10), kPicture.substr(0, 10));
  const uint8_t* rest = HOST_File_ReadIntoBuffer(r, f);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest), kPicture.size() - 10), kPicture.substr(10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest) + kPicture.size() - 10, 10), std::string(10, '\0'));
  // Reads at the end deliver nothing and leave the buffer as it was.
  char tail[4] = {'x', 'x', 'x', 'x'};
  HOST_File_ReadBytes(r, f, tail, 4);
  EXPECT_EQ(std::string(tail, 4), "xxxx");
  HOST_File_Close(r, f);

  HOST_File* empty = HOST_File_Open(r, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(HOST_File_ReadIntoBuffer(r, empty), nullptr);
  EXPECT_EQ(HOST_File_ReadIntoBuffer(nullptr, empty), nullptr);
  EXPECT_EQ(HOST_File_ReadIntoBuffer(r, nullptr), nullptr);
  HOST_File_ReadBytes(r, nullptr, tail, 4);
  HOST_File_Close(r, nullptr);
  HOST_File_Close(nullptr, empty);  // does nothing: the member stays open
  EXPECT_EQ(r->vdisk->files, empty->member);
  HOST_File_Close(r, empty);

  HOST_File_Destruct(r);
  HOST_File_Destruct(nullptr);
}

TEST_F(ResourcesInWorkingDir, HandleInAFolder) {
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(HOST_File_ConstructIn(""), nullptr);
  HOST_Resources* r = HOST_File_ConstructIn((dir_.path + "/").c_str());
  ASSERT_NE(r, nullptr);
  HOST_File* f = HOST_File_Open(r, "about.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(HOST_File_ReadIntoBuffer(r, f)), 7), "Velmora");
  HOST_File_Close(r, f);
  HOST_File_Destruct(r);
  EXPECT_EQ(HOST_File_ConstructIn(std::string(3000, 'd').c_str()), nullptr) << "path longer than its buffer";
  EXPECT_EQ(HOST_File_ConstructIn(nullptr), nullptr);
}

TEST_F(ResourcesInWorkingDir, StreamsOverMembers) {
  const Velmora_FileCallbacks& cb = Velmora_Resource_Callbacks;
  EXPECT_EQ(cb.open("missing", "rb"), nullptr);
  void* a = cb.open("splash.png", "rb");
  void* b = cb.open("splash.png", "whatever: the mode is not looked at");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  EXPECT_EQ(cb.seek(a, 0, 2), 0);
  EXPECT_EQ(cb.tell(a), static_cast<intptr_t>(kPicture.size()));
  cb.seek(a, -5, 0);
  EXPECT_EQ(cb.tell(a), 0);

  // Two streams on one member keep their own positions.
  char x[8], y[8];
  EXPECT_EQ(cb.read(a, x, 8), 8u);
  cb.seek(b, 100, 0);
  EXPECT_EQ(cb.read(b, y, 8), 8u);
  EXPECT_EQ(std::string(x, 8), kPicture.substr(0, 8));
  EXPECT_EQ(std::string(y, 8), kPicture.substr(100, 8));
  EXPECT_EQ(cb.tell(a), 8);
  EXPECT_EQ(cb.tell(b), 108);

  // Relative seeks, the end, and a NULL buffer that still moves.
  cb.seek(a, 10, 1);
  EXPECT_EQ(cb.tell(a), 18);
  cb.seek(a, -3, 2);
  EXPECT_EQ(cb.read(a, x, 8), 3u);
  EXPECT_EQ(std::string(x, 3), kPicture.substr(kPicture.size() - 3));
  EXPECT_EQ(cb.read(a, x, 8), 0u);
  cb.seek(a, 0, 0);
  EXPECT_EQ(cb.read(a, nullptr, 5), 0u);
  EXPECT_EQ(cb.tell(a), 5);
  if (sizeof(intptr_t) > 4) {  // an offset beyond 32 bits still clamps to the member
    cb.seek(a, static_cast<intptr_t>(static_cast<int64_t>(INT32_MAX) + 5), 1);
    EXPECT_EQ(cb.tell(a), static_cast<intptr_t>(kPicture.size()));
  }

  cb.close(a);
  cb.close(b);
  cb.close(nullptr);
}

TEST_F(ResourcesInWorkingDir, StreamsNeedTheContainer) {
  ASSERT_EQ(std::remove(dir_.File("resources").c_str()), 0);
  EXPECT_EQ(Application_Velmora_File_Open_VDISKWrapper("about.txt", "rb"), nullptr);
  WriteFile(dir_.File("resources"), "not a container");
  EXPECT_EQ(Application_Velmora_File_Open_VDISKWrapper("about.txt", "rb"), nullptr);
}

// The build's own container is what the program mounts at start-up.
TEST(ResourcesStartUp, MountsTheBuildsContainer) {
  HOST_Resources* r = HOST_File_ConstructIn(VELMORA_DATA_DIR "/");
  ASSERT_NE(r, nullptr);
  HOST_File* f = HOST_File_Open(r, "about.txt");
  ASSERT_NE(f, nullptr);
  const std::string source = ReadFile(VELMORA_SOURCE_DIR "/resources/about.txt");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(HOST_File_GetSize(f), source.size());
  const uint8_t* text = HOST_File_ReadIntoBuffer(r, f);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), HOST_File_GetSize(f)), source);
  HOST_File_Close(r, f);
  HOST_File_Destruct(r);
}

// Without a readable "resources" the program shows the message and ends with
// a failure status.
TEST(ResourcesStartUpDeathTest, RefusesToStartWithoutTheContainer) {
  // Forked in place: the child uses this test's folders and stub.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* what;
    void (*prepare)(const std::string& dir);
  };
  const Case cases[] = {
      {"no file", [](const std::string&) {}},
      {"not a container", [](const std::string& dir) { WriteFile(dir + "/resources", std::string(200, 'x')); }},
      {"a folder", [](const std::string& dir) { std::filesystem::create_directory(dir + "/resources"); }},
      {"unreadable",
       [](const std::string& dir) {
         MakeContainer({}).Write(dir + "/resources");
         chmod((dir + "/resources").c_str(), 0);
       }},
  };
  // The stub shows the message on standard error, where the death test reads
  // it: the message, once, and then the end with status 1, nothing else.
  std::string pattern = "^";
  const std::string shown = "[-g][300][-center][-buttons][OK][HOST MULTIPLATFORM MESSAGE: \n\n" +
                            std::string(HOST_RESOURCES_MISSING_MESSAGE) + "]";
  for (char ch : shown) {
    if (std::strchr(".[]()*+?{}|^$\\", ch)) pattern += '\\';
    pattern += ch;
  }
  pattern += '$';
  for (const Case& c : cases) {
    if (std::string(c.what) == "unreadable" && geteuid() == 0) continue;  // root reads anything
    TempDir work, stubs;
    c.prepare(work.path);
    WriteFile(stubs.File("xmessage"), "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >&2\n");
    chmod(stubs.File("xmessage").c_str(), 0755);
    const std::string path = stubs.path + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    EXPECT_EXIT(
        {
          dup2(2, 1);
          setenv("PATH", path.c_str(), 1);
          if (chdir(work.path.c_str()) != 0) std::exit(99);
          HOST_File_Construct();
          std::exit(0);  // not reached
        },
        ::testing::ExitedWithCode(1), pattern)
        << c.what;
  }
}
