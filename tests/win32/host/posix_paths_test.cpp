// The POSIX calls of the tracking folder and the checks of a save by names
// outside the ANSI code page: a temporary folder, hard links, opening,
// removing, the environment's value, a read-only file refused, and the
// temporary files of ended writes removed while a live write's stay (run
// under wine).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/file_callbacks.h"
#include "host/file_system.h"
#include "platform/win32/host/posix_win32.h"
#include "platform/win32/host/wide_path.h"

namespace {

const char kFolder[] = "\xD0\xA1\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBA\xD0\xB8-\xC3\x98rsted";  // Снимки-Ørsted

bool WideExists(const std::string& path) {
  return GetFileAttributesW(HOST_Win32_WidePath(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFile(const std::string& path, const char* text) {
  const int fd = HOST_Win32_OpenPath(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(_write(fd, text, unsigned(std::strlen(text))), int(std::strlen(text)));
  _close(fd);
}

TEST(Win32PosixPaths, TrackingFolderCallsTakeNamesOutsideTheAnsiCodePage) {
  ASSERT_TRUE(CreateDirectoryW(HOST_Win32_WidePath(kFolder).c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  // The folder's own name, as the program finds it in TMPDIR.
  ASSERT_EQ(_wputenv_s(L"TMPDIR", HOST_Win32_WidePath(kFolder).c_str()), 0);
  ASSERT_NE(HOST_Win32_GetEnvPath("TMPDIR"), nullptr);
  EXPECT_STREQ(HOST_Win32_GetEnvPath("TMPDIR"), kFolder);
  EXPECT_EQ(HOST_Win32_GetEnvPath("VELMORA_NOT_SET_ANYWHERE"), nullptr);

  std::string name = std::string(kFolder) + "\\velmora-1-XXXXXX";
  ASSERT_EQ(mkdtemp(&name[0]), name.c_str());
  EXPECT_TRUE(WideExists(name));
  const std::string first = name + "\\VM10.trk", second = name + "\\VM11.trk";
  WriteFile(first, "slot");
  // A second name of the very file: what is written through one is read
  // through the other.
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  EXPECT_EQ(link(first.c_str(), second.c_str()), -1);  // the name is taken
  WriteFile(first, "again");
  const int fd = HOST_Win32_OpenPath(second.c_str(), O_RDONLY | O_BINARY, 0);
  ASSERT_GE(fd, 0);
  char text[16] = {};
  EXPECT_EQ(_read(fd, text, sizeof text - 1), 5);
  _close(fd);
  EXPECT_STREQ(text, "again");

  EXPECT_EQ(HOST_Win32_UnlinkPath(first.c_str()), 0);
  EXPECT_EQ(HOST_Win32_UnlinkPath(second.c_str()), 0);
  EXPECT_FALSE(WideExists(second));
  EXPECT_EQ(HOST_Win32_RemoveFolderPath(name.c_str()), 0);
  EXPECT_FALSE(WideExists(name));
  EXPECT_EQ(HOST_Win32_RemoveFolderPath(kFolder), 0);
}

TEST(Win32PosixPaths, ASaveRefusesAReadOnlyFileAndRemovesEndedWritesParts) {
  const std::string target = std::string(kFolder) + "-out.tif";
  WriteFile(target, "old");
  const std::wstring wide = HOST_Win32_WidePath(target.c_str());
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  Velmora_FileReplace r;
  EXPECT_EQ(Velmora_FileReplace_Begin(&r, target.c_str()), 0);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(Velmora_File_MayReplace(target.c_str()), 1);

  // What an ended write of this target left goes; a live write's file (held
  // open, here by this process), another target's leftover and a name of the
  // same shape that no write made stay.
  const std::string ended = target + ".999999999.0.part";
  const std::string other = std::string(kFolder) + "-other.tif.999999999.0.part";
  const std::string shaped = target + ".2024.part";
  for (const std::string& name : {ended, other, shaped}) WriteFile(name, "half");
  Velmora_FileReplace live;
  ASSERT_EQ(Velmora_FileReplace_Begin(&live, target.c_str()), 1);
  const std::string held = live.tempPath;
  ASSERT_EQ(Velmora_FileReplace_Begin(&r, target.c_str()), 1);
  Velmora_FileReplace_Write(&r, "new", 3);
  ASSERT_EQ(Velmora_FileReplace_Finish(&r), 1);
  EXPECT_FALSE(WideExists(ended));
  EXPECT_TRUE(WideExists(held));
  EXPECT_TRUE(WideExists(other));
  EXPECT_TRUE(WideExists(shaped));
  Velmora_FileReplace_Abort(&live);
  EXPECT_FALSE(WideExists(held));
  EXPECT_EQ(HOST_Win32_UnlinkPath(other.c_str()), 0);
  EXPECT_EQ(HOST_Win32_UnlinkPath(shaped.c_str()), 0);
  EXPECT_EQ(HOST_Win32_UnlinkPath(target.c_str()), 0);
}

}  // namespace
#endif
