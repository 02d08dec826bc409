// The splash: shown on the kit's start event while the main screen waits
// its turn behind it.
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "app/applet/applet.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "app/state/version.h"
#include "formats/png.h"
#include "host/resources.h"
#if VELMORA_WITH_OPENCL
#include "image/opencl/opencl.h"
#endif
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/picture_view.h"

// A null start object means a search from the root. Callers that want only a form's own children
// must therefore test the form first, or a missing form would widen the search to everything.
static TRELK_Object* Find(TRELK_Root* root, TRELK_Object* from, uint32_t id) {
  return TRELK_Object_GetHandle(root, from ? from : root->root_object, id);
}

// The view gets the addresses of the state's pointers, not the image and table themselves.
// Replacing either in the state is then seen without binding again, but the state must outlive the
// view.
static void BindView(TRELK_Object* view, Velmora_VIB** image, uint8_t** table) {
  if (!view || view->type != TRELK_TYPE_PICTUREVIEW || !view->type_data) return;
  auto* pv = static_cast<TRELK_VelmoraPictureView*>(view->type_data);
  pv->image = image;
  pv->display_table = table;
}

// Reduces the size to three quarters, so 40 becomes 30. Each call shrinks the label further, so it
// must run once per label.
static void ShrinkLabel(TRELK_Object* label) {
  if (!label || label->type != TRELK_TYPE_LABEL || !label->type_data) return;
  auto* l = static_cast<TRELK_Label*>(label->type_data);
  l->properties.point_size = l->properties.point_size * 75 / 100;
}

static void SetLabel(TRELK_Root* root, TRELK_Object* label, const char* text) {
  if (label && label->type == TRELK_TYPE_LABEL) TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
}

// Brings up the splash form and leaves its applet handler to count ticks and move on to the main
// screen. The wait cursor set here stays until that handler puts the arrow back.
void Application_Velmora_Splash(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Application_Velmora_SetColorscheme(root);
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);

  state->hSplashImage = Velmora_VIB_LoadPNGResource(
      "splash.png", Application_Velmora_File_Open_VDISKWrapper, Application_Velmora_File_Close_VDISKWrapper,
      Application_Velmora_File_Read_VDISKWrapper, Application_Velmora_File_Tell_VDISKWrapper,
      Application_Velmora_File_Seek_VDISKWrapper);
  // A splash picture that failed to load is no error: the form comes up with a null image behind
  // its view.
  if (state->hSplashImage) Velmora_VIB_SetBitsPerChannel(state->hSplashImage, VELMORA_VIB_WORKING_BITS);
  Application_Velmora_ResetScreenStretchLUT(root);

  TRELK_XMLLoader_LoadResource(root, "Velmora_Splash2.xml", nullptr);
  TRELK_Object* form = Find(root, nullptr, TRELK_OBJECT_ID("Spsh"));
  TRELK_Object* view = form ? Find(root, form, TRELK_OBJECT_ID("View")) : nullptr;
  BindView(view, &state->hSplashImage, &state->hScreenStretchLUT);
  if (view && view->type_data) static_cast<TRELK_VelmoraPictureView*>(view->type_data)->frame_lines = 0;
  // From here on the applet's ticks drive the end of the splash.
  if (TRELK_Object* applet = Find(root, nullptr, TRELK_OBJECT_ID("VMSp")))
    TRELK_Applet_SetEventHandler(applet, Application_Velmora_Splash_AppletEventHandler);
  if (form) {
    TRELK_Form_SetActiveForm(root, form);
    if (view) TRELK_Focus_Set(root, view);
  }

  // The program's name large over the picture.
  if (TRELK_Object* name = form ? Find(root, form, TRELK_OBJECT_ID("LbNm")) : nullptr;
      name && name->type == TRELK_TYPE_LABEL)
    TRELK_Label_SetSizeRelativePercentage(root, name, 260);

#if VELMORA_WITH_OPENCL
  // The device is chosen while the splash comes up, and named on it.
  state->hOpenCL = g_hOpenCL ? g_hOpenCL : Velmora_OpenCL_Construct();
  // A device without a name becomes an empty string, since null would make the status text leave
  // out the GPU altogether.
  const char* deviceName = state->hOpenCL->deviceName ? state->hOpenCL->deviceName : "";
  const uint32_t computeUnits = state->hOpenCL->computeUnits;
#else
  const char* deviceName = nullptr;
  const uint32_t computeUnits = 0;
#endif
  char text[320];
  Application_Velmora_SplashStatusText(text, sizeof text, int32_t(sysconf(_SC_NPROCESSORS_ONLN)), deviceName,
                                       computeUnits);
  // Also on standard output, for whoever started the program from a terminal.
  std::printf("%s\n", text);
  std::fflush(stdout);
  if (TRELK_Object* status = form ? Find(root, form, TRELK_OBJECT_ID("LbSt")) : nullptr) {
    ShrinkLabel(status);
    SetLabel(root, status, text);
    // The label was changed after the form was activated, so a draw of the whole root is queued to
    // show the text.
    TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
  }

#if VELMORA_WITH_OPENCL
  // The GPU operations' kernels are built now, so the first tool finds them
  // ready; without a runtime the layer says why and ends the program.
  if (!g_hOpenCL) Velmora_OpenCL_RegisterPrograms(state->hOpenCL, root->resources);
#endif
}

// A null device name selects the text without a GPU, ending for example in "/ 8 logical CPU
// cores". Text longer than the buffer is cut off but still terminated.
void Application_Velmora_SplashStatusText(char* out, size_t size, int32_t cores, const char* deviceName,
                                          uint32_t computeUnits) {
  if (!out || size == 0) return;
  if (deviceName)
    std::snprintf(out, size, "Velmora %s / %d logical CPU cores / %s GPU with %u compute units", VELMORA_VERSION_TEXT,
                  int(cores), deviceName, unsigned(computeUnits));
  else std::snprintf(out, size, "Velmora %s / %d logical CPU cores", VELMORA_VERSION_TEXT, int(cores));
}

// Returns 1 for events it does not use and 0 for ticks. On the tick that ends the splash it makes
// the whole change to the main screen in one go, so the order below matters.
int Application_Velmora_Splash_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (!event || event->type != TRELK_EVENT_TICK) return 1;
  Velmora_State* state = Application_Velmora_GetState(root);
  // Ticks are added up by their value, and also while a blit is still outstanding.
  state->splashTicks += event->data.value;
  // Waits until nothing is left to blit and more than two seconds' worth of ticks has passed: at
  // 30 frames per second and a value of 1 per tick, tick 61 is the first that can end it.
  if (root->blit_needed || state->splashTicks <= 2 * TRELK_FrameRate(root)) return 0;

  // Destroy events for the splash form, children first; it stops being active.
  if (TRELK_Object* form = Find(root, nullptr, TRELK_OBJECT_ID("Spsh"))) TRELK_Form_DestructForm(root, form);
  // Freed only after the form is destructed, because the splash view refers to this image through
  // the state.
  Velmora_VIB_Free(state->hSplashImage);
  state->hSplashImage = nullptr;

  // Loads the main layouts, so it has to precede the lookups of the main applet and main form
  // below.
  Application_Velmora_Init(root);
  // Without this the next tick would run the whole change again.
  if (TRELK_Object* splashApplet = Find(root, nullptr, TRELK_OBJECT_ID("VMSp")))
    TRELK_Applet_SetEventHandler(splashApplet, nullptr);
  if (TRELK_Object* mainApplet = Find(root, nullptr, TRELK_OBJECT_ID("VMAp")))
    TRELK_Applet_SetEventHandler(mainApplet, Application_Velmora_AppletEventHandler);

  Application_Velmora_MainForm_Init(root);
  TRELK_Object* main = Find(root, nullptr, TRELK_OBJECT_ID("MFrm"));
  // The main view shows the state's working image but shares the display table the splash used.
  BindView(main ? Find(root, main, TRELK_OBJECT_ID("View")) : nullptr, &state->hImage, &state->hScreenStretchLUT);
  Application_Velmora_UpdateStatusMessage(root);
  // The main form is active by now, so the version label is looked for there; a form without one
  // is left as it is.
  if (TRELK_Object* version =
          root->active_object ? Find(root, root->active_object, TRELK_OBJECT_ID("LbVr")) : nullptr) {
    ShrinkLabel(version);
    SetLabel(root, version, VELMORA_VERSION_TEXT);
  }
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  return 0;
}
