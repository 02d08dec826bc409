// Names outside the ANSI code page: the file dialogs' wide names are kept as
// UTF-8, and every open, create and replace of the program reaches the file
// of that name (run under wine).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/file_callbacks.h"
#include "host/file_system.h"
#include "platform/win32/host/wide_path.h"

namespace {

std::string ReadWide(const std::wstring& name) {
  std::string text;
  if (FILE* f = _wfopen(name.c_str(), L"rb")) {
    char buffer[64];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  return text;
}

TEST(Win32WidePaths, ANameOutsideTheAnsiCodePageOpensAndSaves) {
  const char* name =
      "\xC3\x98rsted-\xD0\x9C"
      "31.tif";  // Ørsted-М31.tif
  const std::wstring wide = HOST_Win32_WidePath(name);
  EXPECT_EQ(wide, L"\u00D8rsted-\u041C31.tif");
  EXPECT_EQ(HOST_Win32_Utf8Path(wide.c_str()), name);
  EXPECT_EQ(HOST_Win32_WidePath("plain.tif"), L"plain.tif");
  EXPECT_EQ(HOST_Win32_WidePath(nullptr), L"");

  // Written by the program's open, found on disk by its wide name.
  void* out = Velmora_File_Open(name, "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(Velmora_File_Write(out, "first", 5), 5u);
  Velmora_File_Close(out);
  EXPECT_EQ(ReadWide(wide), "first");
  void* in = Velmora_File_Open(name, "rb");
  ASSERT_NE(in, nullptr);
  Velmora_File_Close(in);

  // A save's write-then-replace onto the same name.
  const std::string part = std::string(name) + ".part";
  FILE* fresh = Velmora_File_CreateNew(part.c_str());
  ASSERT_NE(fresh, nullptr);
  std::fputs("second", fresh);
  std::fclose(fresh);
  EXPECT_EQ(Velmora_File_CreateNew(part.c_str()), nullptr);  // exists already
  EXPECT_EQ(Velmora_File_ReplaceWith(part.c_str(), name), 1);
  EXPECT_EQ(ReadWide(wide), "second");
  EXPECT_EQ(std::rename(name, part.c_str()), 0);
  EXPECT_EQ(ReadWide(HOST_Win32_WidePath(part.c_str())), "second");
  EXPECT_EQ(_wremove(HOST_Win32_WidePath(part.c_str()).c_str()), 0);
}

}  // namespace
#endif
