// The splash's status line, with and without an OpenCL device.
#include <gtest/gtest.h>

#include "app/startup/startup.h"

namespace {

TEST(SplashStatusText, NamesTheCoresAndTheOpenCLDevice) {
  char text[200];
  Application_Velmora_SplashStatusText(text, sizeof text, 8, nullptr, 0);
  EXPECT_STREQ(text, "Velmora 1.7.436alpha / 8 logical CPU cores");
  Application_Velmora_SplashStatusText(text, sizeof text, 8, "pthread-haswell", 16);
  EXPECT_STREQ(text, "Velmora 1.7.436alpha / 8 logical CPU cores / pthread-haswell GPU with 16 compute units");
  // A long device name is cut, never written past the buffer.
  char small[24];
  Application_Velmora_SplashStatusText(small, sizeof small, 8, "a very long device name", 1);
  EXPECT_STREQ(small, "Velmora 1.7.436alpha / ");
}

}  // namespace
