// The Windows layer's portable core: message table, wheel, size, DIB rows,
// dialog buffer and result, data folder. Runs natively and under wine.
#include "platform/win32/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/kernel.h"

namespace {

// Exercises the portable Win32 translation functions through direct calls, with no window or
// message loop. Raw message values go in, with pointer places packed by Position, and the tests
// compare the HOST_SysEvent that comes back. The wheel, size and dialog tests depend on call
// order, because a pending release, the last size or the stored file name carries over from one
// call to the next. The folder test turns UTF-16 program paths into UTF-8 folders.
int64_t Position(int x, int y) {
  // x fills the low 16 bits and y the bits above, so Position(65535, 12) is 0x000CFFFF. The
  // unsigned casts keep sign bits of x out of y's half.
  return static_cast<int64_t>((static_cast<uint32_t>(y) << 16) | static_cast<uint16_t>(x));
}

TEST(Win32Core, PointerMessagesGiveButtonCodesAndUnsignedPositions) {
  struct Case {
    uint32_t message;
    uint64_t keys;
    int32_t button;
  };
  // A press gives the button number and a release its negative. A move reports a held button only
  // when the key mask holds that one flag and nothing else.
  const Case cases[] = {
      {HOST_Win32_WM_LBUTTONDOWN, 0, 1},
      {HOST_Win32_WM_LBUTTONUP, 0, -1},
      {HOST_Win32_WM_MBUTTONDOWN, 0, 2},
      {HOST_Win32_WM_MBUTTONUP, 0, -2},
      {HOST_Win32_WM_RBUTTONDOWN, 0, 3},
      {HOST_Win32_WM_RBUTTONUP, 0, -3},
      {HOST_Win32_WM_MOUSEMOVE, 0, 0},
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_LBUTTON, 1},
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_MBUTTON, 2},
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_RBUTTON, 3},
      // Two buttons, or a button with Shift (4) or Ctrl (8): motion only.
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_LBUTTON | HOST_Win32_MK_RBUTTON, 0},
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_LBUTTON | 0x4, 0},
      {HOST_Win32_WM_MOUSEMOVE, HOST_Win32_MK_LBUTTON | 0x8, 0},
  };
  for (const Case& c : cases) {
    // A fresh event for each case, so a value left by the previous row cannot satisfy the checks.
    HOST_SysEvent event{};
    ASSERT_TRUE(HOST_Win32_TranslateMessage(c.message, c.keys, Position(65535, 12), &event)) << c.message;
    EXPECT_EQ(event.kind, HOST_SysEvent_Input);
    EXPECT_EQ(event.input.device, HOST_Input_Pointer);
    EXPECT_EQ(event.input.pointer.x, 65535);  // unsigned 16 bits, never -1
    EXPECT_EQ(event.input.pointer.y, 12);
    EXPECT_EQ(event.input.pointer.button, c.button) << c.message << " keys " << c.keys;
  }
}

TEST(Win32Core, CharacterCloseAndOtherMessages) {
  HOST_SysEvent event{};
  ASSERT_TRUE(HOST_Win32_TranslateMessage(HOST_Win32_WM_CHAR, 13, 0, &event));
  EXPECT_EQ(event.kind, HOST_SysEvent_Input);
  EXPECT_EQ(event.input.device, HOST_Input_Keyboard);
  EXPECT_EQ(event.input.keyboard.keyCode, 13);
  EXPECT_EQ(event.input.keyboard.keyState, HOST_Key_Pressed);
  ASSERT_TRUE(HOST_Win32_TranslateMessage(HOST_Win32_WM_CLOSE, 0, 0, &event));
  EXPECT_EQ(event.kind, HOST_SysEvent_Close);
  // Key down/up (arrows, function keys), double clicks, paint: no event.
  for (uint32_t message : {0x0100u, 0x0101u, 0x0203u, 0x0206u, 0x0209u, 0x000Fu}) {
    HOST_SysEvent untouched{};
    // The marker 99 shows that a refused message leaves the caller's event unwritten, not merely
    // that the call returns false.
    untouched.kind = 99;
    EXPECT_FALSE(HOST_Win32_TranslateMessage(message, 0, 0, &untouched)) << message;
    EXPECT_EQ(untouched.kind, 99);
  }
}

TEST(Win32Core, WheelPressNowReleaseAtTheNextTick) {
  // Nothing is set here, so the type's own defaults must mean that no release is pending; the
  // first tick checks that.
  HOST_Win32_Wheel wheel;
  HOST_SysEvent event{};
  EXPECT_FALSE(HOST_Win32_WheelTick(&wheel, &event));
  // 120 is one wheel notch in Win32. A positive delta presses button 4, a negative one button 5.
  event = HOST_Win32_WheelStep(&wheel, 120, 30, 40);
  EXPECT_EQ(event.input.pointer.button, 4);
  EXPECT_EQ(event.input.pointer.x, 30);
  ASSERT_TRUE(HOST_Win32_WheelTick(&wheel, &event));
  EXPECT_EQ(event.input.pointer.button, -4);
  // The tick receives no coordinates, so the release must repeat the place remembered from the
  // step.
  EXPECT_EQ(event.input.pointer.x, 30);
  EXPECT_EQ(event.input.pointer.y, 40);
  EXPECT_FALSE(HOST_Win32_WheelTick(&wheel, &event));  // one release per notch

  event = HOST_Win32_WheelStep(&wheel, -120, 5, 6);
  EXPECT_EQ(event.input.pointer.button, 5);
  ASSERT_TRUE(HOST_Win32_WheelTick(&wheel, &event));
  EXPECT_EQ(event.input.pointer.button, -5);

  HOST_Win32_WheelStep(&wheel, 120, 1, 1);
  event = HOST_Win32_WheelStep(&wheel, 0, 2, 2);  // a zero delta cancels the pending release
  EXPECT_EQ(event.input.pointer.button, 0);
  EXPECT_FALSE(HOST_Win32_WheelTick(&wheel, &event));
}

TEST(Win32Core, ClientSizeSkipsMinimisedAndUnchanged) {
  // The last known size, read and updated by each call. 0 x 0 is what a minimised window reports,
  // and it must not replace 800 x 480.
  int32_t w = 800, h = 480;
  HOST_Driver video{};
  HOST_SysEvent event{};
  EXPECT_FALSE(HOST_Win32_ClientSize(0, 0, &w, &h, &video, &event));
  EXPECT_FALSE(HOST_Win32_ClientSize(800, 480, &w, &h, &video, &event));
  ASSERT_TRUE(HOST_Win32_ClientSize(801, 479, &w, &h, &video, &event));
  EXPECT_EQ(event.kind, HOST_SysEvent_Resize);
  EXPECT_EQ(event.resize.width, 801);
  EXPECT_EQ(event.resize.height, 479);
  EXPECT_EQ(event.resize.target, &video);
  EXPECT_EQ(w, 801);
  EXPECT_EQ(h, 479);
  // The same size again gives no event, which holds only because the call before stored 801 x 479
  // in w and h.
  EXPECT_FALSE(HOST_Win32_ClientSize(801, 479, &w, &h, &video, &event));
}

TEST(Win32Core, FrameBufferRowsRoundUpToFour) {
  // Multiples of four stay as they are and others go up to the next: 801 becomes 804, 1921 becomes
  // 1924.
  const int32_t in[] = {1, 4, 5, 479, 480, 801, 804, 1921};
  const int32_t out[] = {4, 4, 8, 480, 480, 804, 804, 1924};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(HOST_Win32_RoundUp4(in[i]), out[i]) << in[i];
}

TEST(Win32Core, DialogPrefillKeepsAtMost4095Bytes) {
  // With the 'z' fill, a zero found below is a byte that a prefill wrote. A length of 4095 puts
  // the first zero at index 4095, and index 4096 must be zero too.
  std::vector<char> buffer(HOST_Win32_DialogBufferSize + 1, 'z');
  HOST_Win32_DialogPrefill(nullptr, buffer.data());
  EXPECT_EQ(buffer[0], 0);
  const std::string longName(5000, 'a');
  HOST_Win32_DialogPrefill(longName.c_str(), buffer.data());
  EXPECT_EQ(std::strlen(buffer.data()), 4095u);
  EXPECT_EQ(buffer[4096], 0);
  // A short name after a long one must bring its own terminator, or the old run of 'a' would
  // follow it.
  HOST_Win32_DialogPrefill("C:\\x.png", buffer.data());
  EXPECT_STREQ(buffer.data(), "C:\\x.png");
}

TEST(Win32Core, DialogCancelKeepsTheNameAChoiceReplacesIt) {
  HOST_FileDialogData data{};
  HOST_Driver driver{};
  // The dialog functions reach the stored name through driver.data, so this link comes before the
  // first call.
  driver.data = &data;
  HOST_FileDialog_StoreName(&driver, "C:\\before.png");
  HOST_Win32_DialogResult(&driver, 0, "ignored");
  EXPECT_EQ(data.canceled, 1);
  EXPECT_STREQ(data.fileName, "C:\\before.png");
  HOST_Win32_DialogResult(&driver, 1, "C:\\data\\after.fit");
  // The flag left at 1 by the cancelled dialog has to be cleared by the next choice.
  EXPECT_EQ(data.canceled, 0);
  EXPECT_STREQ(data.fileName, "C:\\data\\after.fit");
  // The name outlives the calls on the kernel's heap, so the test releases it itself.
  HOST_Mem_Free(data.fileName);
}

TEST(Win32Core, DataFolderIsTheWholeUtf8FolderNeverCut) {
  std::string folder;
  const std::u16string plain = u"C:\\Program Files\\Velmora\\velmora.exe";
  ASSERT_TRUE(HOST_Win32_DataFolder(plain.data(), plain.size(), &folder));
  EXPECT_EQ(folder, "C:\\Program Files\\Velmora\\");

  // Longer than 260 bytes once converted (each character is 3 bytes in UTF-8).
  std::u16string deep = u"C:\\";
  // 120 characters of two UTF-8 bytes and 100 of three make the folder 3 + 240 + 1 + 300 + 1 = 545
  // bytes, though the whole path is only 230 UTF-16 units.
  for (int i = 0; i < 120; ++i) deep += u'\u00e9';
  deep += u"\\";
  for (int i = 0; i < 100; ++i) deep += u'\u6f22';
  deep += u"\\v.exe";
  ASSERT_TRUE(HOST_Win32_DataFolder(deep.data(), deep.size(), &folder));
  EXPECT_EQ(folder.size(), 3u + 240u + 1u + 300u + 1u);
  EXPECT_EQ(folder.back(), '\\');

  // U+1F52D is a surrogate pair in UTF-16 and must become one four-byte sequence, not two
  // three-byte ones.
  const std::u16string astral = u"D:\\\U0001F52D\\a.exe";
  ASSERT_TRUE(HOST_Win32_DataFolder(astral.data(), astral.size(), &folder));
  EXPECT_EQ(folder, "D:\\\xF0\x9F\x94\xAD\\");

  // Without a separator there is no folder. The string still holds the previous result here, so
  // the failing call has to empty it.
  const std::u16string bare = u"velmora.exe";
  EXPECT_FALSE(HOST_Win32_DataFolder(bare.data(), bare.size(), &folder));
  EXPECT_TRUE(folder.empty());
  // 0xD800 is half of a surrogate pair with no partner, so the path has no valid UTF-8 form and is
  // refused. The array has no terminator, hence the explicit length of 6.
  const char16_t broken[] = {u'C', u':', u'\\', 0xD800, u'\\', u'a'};
  EXPECT_FALSE(HOST_Win32_DataFolder(broken, 6, &folder));
}

}  // namespace
