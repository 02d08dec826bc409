// The main form's title: the file's own name and the image size.
#include <gtest/gtest.h>

#include "app/main_form/main_form.h"

namespace {

TEST(MainFormTitle, FileNameAfterThePlatformsLastSeparator) {
#if defined(_WIN32)
  const char* path = "C:\\data\\m31.fits";
#else
  const char* path = "/data/m31.fits";
#endif
  // A title needs both a path and an image: the last two rows pass the same 4000 by 3000 as the
  // others, yet give "No Image" because one of the two is absent.
  struct Case {
    const char* path;
    bool image;
    const char* title;
  } cases[] = {
      {path, true, "m31.fits (4000x3000)"},
      {"m31.fits", true, "m31.fits (4000x3000)"},
      {path, false, "No Image"},
      {nullptr, true, "No Image"},
  };
  for (const Case& c : cases) {
    char title[64];
    Application_Velmora_TitleText(c.path, 4000, 3000, c.image, title, sizeof title);
    EXPECT_STREQ(title, c.title) << (c.path ? c.path : "(none)");
  }
}

}  // namespace
