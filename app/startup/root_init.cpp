// Building the kit root and the state block (application event 6).
#include <cmath>

#include "app/files/data_file.h"
#include "app/job/job.h"
#include "app/replay/replay.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "host/resources.h"
#include "image/core/app_progress.h"
#include "ui/kit/trelk.h"
#include "ui/text/font.h"

// The file's presence is the whole setting; its contents are not read. The same goes for "noblink"
// below.
int Application_Velmora_HighDPI() { return Application_Velmora_DataFile_Exists("highdpi") ? 1 : 0; }
int Application_Velmora_Ulbrin() { return Application_Velmora_DataFile_Exists("noblink") ? 1 : 0; }

// Sizes come from the shorter side, so turning the screen changes nothing. For 1920 x 1080 that is
// 1080 / 20 = 54 with highDPI and 1080 / 19 = 56 without.
void Application_Velmora_MinimumObjectSize(TRELK_Root* root, bool highDPI) {
  int32_t shorter = root->screen_width < root->screen_height ? root->screen_width : root->screen_height;
  if (highDPI) TRELK_SetMinimumObjectSizePixels(root, shorter / 20, shorter / 20, 96, 96);
  else TRELK_SetMinimumObjectSizePixels(root, shorter / 19, shorter / 19, 48, 48);
}

void Application_TRELK_Init() {
  // Mounting "resources" ends the process with a message when it is missing.
  HOST_Resources* resources = HOST_File_Construct();
  TRELK_Root* root = TRELK_ConstructWithResources(Application_Velmora_Splash, Application_Velmora_Terminate,
                                                  sizeof(Velmora_State), resources);
  // The user data is the Velmora_State block, which the code below uses without further checks.
  if (!root->user_data) TRELK_Fatal("Out of memory\n");
  g_hTRELK = root;
  root->focus_ring_suppressed = 1;
  root->frame_rate = 30;

  // If the font cannot be loaded, the root keeps the system font it already has.
  if (TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt")) root->system_font = font;
  // Must come before the font is sized, because the point size follows min_object_y: a value of 54
  // gives floor(20.52) = 20.
  if (Application_Velmora_HighDPI()) Application_Velmora_MinimumObjectSize(root, true);
  if (TRELK_Font* font = root->system_font) {
    TRELK_Font_SetPointSize(font, uint32_t(std::floor(0.38 * double(root->min_object_y))));
    TRELK_Font_SetContrast(font, 256);
    TRELK_SetSystemFont(root);
  }

  Velmora_State* state = Application_Velmora_GetState(root);
  // The marker files are looked up once here, so adding or removing one later does not change
  // these flags.
  state->bNoBlink = uint8_t(Application_Velmora_Ulbrin());
  state->bReplay = Application_Velmora_VMReplay() ? 1 : 0;
  // Operations that report to the application rather than to a callback of theirs.
  Velmora_VIB_SetApplicationProgress(Application_Velmora_ThreadStatus, state);
}
