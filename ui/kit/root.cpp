// The kit root: construction, destruction, screen bookkeeping, minimum object
// size and its system entities, user data and cursors.
#include "ui/kit/root.h"

#include <cstdio>

#include "host/driver.h"
#include "host/mem.h"
#include "host/resources.h"
#include "ui/kit/focus.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"

// Sets up and tears down the root, the structure that ties together the object tree, event queue,
// screen data, cache and system entities. Construction allocates the queue before anything is
// posted, sets these colours before the first resize fills the screen with one of them, and reads
// the screen size before deriving the minimum object size. The start callback's event is merely
// queued at the end. Destruction runs the queue while the tree still exists and then releases what
// the root holds. Entities that depend on the screen or on the minimum size are rewritten by the
// functions that change those values.
static void SetColourDefaults(TRELK_Root* root) {
  static const uint8_t grey[] = {2, 6, 9, 10, 14, 20, 23, 24, 34, 41, 44};
  static const uint8_t white[] = {4, 11, 13, 16, 17, 19, 25, 26, 29, 30, 35, 36, 39, 46};
  static const uint8_t red[] = {5, 21, 31};
  uint32_t* scheme = root->colours[0];
  for (uint8_t s : grey) scheme[s] = 0x7BEF;
  for (uint8_t s : white) scheme[s] = 0xFFFF;
  for (uint8_t s : red) scheme[s] = 0xF800;
  scheme[38] = 0x07E0;
}

static void SetEntity(TRELK_Root* root, const char* name, const char* value) {
  TRELK_XML_SetEntityReference(root, &root->entities, name, value);
}

static void SetEntityNumber(TRELK_Root* root, const char* name, int32_t value) {
  // 16 bytes hold the longest 32-bit value, -2147483648, which takes 12 with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetEntity(root, name, text);
}

// The root takes the resources over and destructs them in TRELK_Destruct.
TRELK_Root* TRELK_ConstructWithResources(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size,
                                         HOST_Resources* resources) {
  auto* root = static_cast<TRELK_Root*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Root)));
  root->resources = resources;
  root->scratch = static_cast<uint8_t*>(TRELK_Mem_AllocateZeroOrDie(TRELK_SCRATCH_SIZE));
  root->queue = static_cast<TRELK_EventQueue*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_EventQueue)));

  root->root_object = TRELK_Canvas_New(root, nullptr);
  root->root_object->focus_scope = 0;
  root->root_object->usable = 1;

  root->start_callback = start;
  root->terminate_callback = terminate;
  // Unlike the blocks above, a failed allocation here is not fatal: user_data stays null, as it
  // does for size 0.
  if (user_data_size) root->user_data = TRELK_Mem_AllocateZero(user_data_size);

  SetColourDefaults(root);
  TRELK_Resize(root);

  // A nineteenth of the shorter screen side, with 48 as the upper limit: 800 by 480 gives 480 / 19
  // = 25.
  int32_t m = (root->screen_width < root->screen_height ? root->screen_width : root->screen_height) / 19;
  TRELK_SetMinimumObjectSizePixels(root, m, m, 48, 48);
  root->focus_scope = root->root_object;
  TRELK_Focus_InstallHooks();
  TRELK_Form_InstallHooks();

  SetEntity(root, "&ouml;", "&#xc3;&#xb6;");
  SetEntity(root, "&lf;", "\n");
  SetEntity(root, "&system-language;", "english");
  SetEntity(root, "&system-onscreenkeyboard;", "false");
  SetEntity(root, "&system-quickkey;", "false");
  SetEntity(root, "&system-userhandedness;", "right");
  SetEntity(root, "&system-osname;", "unknown");

  root->focus_ring_suppressed = 0;
  root->quick_keys_enabled = 0;

  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_UP, TRELK_EVENT_START);
  TRELK_Event_Enqueue(root, &e);

  TRELK_Task_Construct(root);
  // The next object gets id 2147483648, so objects made from here on have the top bit set, unlike
  // those created during construction.
  root->id_counter = 2147483647;
  return root;
}

TRELK_Root* TRELK_Construct(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size) {
  // Ends the process with the host's message when "resources" is missing.
  HOST_Resources* resources = HOST_File_Construct();
  return TRELK_ConstructWithResources(start, terminate, user_data_size, resources);
}

void TRELK_Destruct(TRELK_Root* root) {
  if (!root) return;
  // Events already waiting are handled first. Termination is then queued ahead of destruction, so
  // it can still find the object tree and the user data.
  TRELK_Event_HandleQueue(root);
  TRELK_Event terminate = TRELK_Event_Make(root->root_object, TRELK_MODE_UP, TRELK_EVENT_TERMINATE);
  TRELK_Event_Enqueue(root, &terminate);
  TRELK_Event destroy = TRELK_Event_Make(root->root_object, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  TRELK_Event_HandleQueue(root);

  // Frees whatever pointer is stored at this point, including one set through
  // TRELK_UserData_SetPtr, so such a block must come from the host allocator.
  HOST_Mem_Free(root->user_data);
  root->user_data = nullptr;
  TRELK_Task_Destruct(root);
  TRELK_TransitionFX_Destruct(root);
  TRELK_XML_EntityReferenceListDestruct(root, &root->entities);
  if (root->xml && g_TRELK_Hooks.xml_destruct) g_TRELK_Hooks.xml_destruct(root);
  __TRELK_LinkedList_Destruct(root, &root->quick_keys);
  HOST_Mem_Free(root->scratch);
  // The queue must outlast the object tree, since object destruction scans it for pending events.
  HOST_Mem_Free(root->queue);
  root->scratch = nullptr;
  root->queue = nullptr;
  if (root->system_font && g_TRELK_Hooks.font_destruct) g_TRELK_Hooks.font_destruct(root, root->system_font);
  TRELK_Cache_Destruct(root, root->cache);
  HOST_File_Destruct(root->resources);
  // The global pointer is cleared only if it names this root; another published root stays in
  // place.
  if (g_hTRELK == root) g_hTRELK = nullptr;
  HOST_Mem_Free(root);
}

void TRELK_Resize(TRELK_Root* root) {
  if (!root) return;
  TRELK_TransitionFX_Stop(root, false);
  TRELK_Cache_Destruct(root, root->cache);
  // The cache is rebuilt empty, so nothing prepared for the earlier screen is carried over.
  root->cache = TRELK_Cache_Construct(root, TRELK_CACHE_BUDGET);

  int32_t width = 0, height = 0, per_row = 0;
  uint32_t* framebuffer = nullptr;
  HOST_Driver_Do("video", "Video_GetWidth", &width);
  HOST_Driver_Do("video", "Video_GetHeight", &height);
  HOST_Driver_Do("video", "Video_GetPixelsPerRow", &per_row);
  HOST_Driver_Do("video", "Video_GetFramebuffer", &framebuffer);
  root->framebuffer = framebuffer;
  root->screen_width = width;
  root->screen_height = height;
  root->pixels_per_row = per_row;

  // A square screen counts as portrait.
  SetEntity(root, "&system-orientation;", width > height ? "landscape" : "portrait");

  // Size fields and the orientation entity are already up to date here, so a missing framebuffer
  // skips just the fill.
  if (!framebuffer) return;
  uint32_t fill = root->colours[0][0];
  for (int32_t y = 0; y < height; ++y) {
    // Rows are per_row pixels apart, which can be more than the visible width; the pixels beyond
    // the width are not written.
    uint32_t* row = framebuffer + size_t(y) * size_t(per_row);
    for (int32_t x = 0; x < width; ++x) row[x] = fill;
  }
}

void TRELK_SetMinimumObjectSizePixels(TRELK_Root* root, int32_t x, int32_t y, int32_t max_x, int32_t max_y) {
  if (!root) return;
  // One value over its limit replaces both: 60 by 20 with limits of 48 becomes 48 by 48.
  if (x > max_x || y > max_y) {
    x = max_x;
    y = max_y;
  }
  // Taken before 0 is raised to 1, though the result is 0 either way.
  int32_t half = x / 2;
  if (x == 0) x = 1;
  if (y == 0) y = 1;
  root->min_object_x = x;
  root->min_object_y = y;

  SetEntityNumber(root, "&system-minimalobjectsizepixelsHalf;", half);
  // The sizes derive from x alone and are cut to whole pixels: x = 25 gives 18 here, 37 for X2, 56
  // for X3 and 8 for the inset. X2 is thus not exactly twice the button size.
  SetEntityNumber(root, "&system-sliderHeightPixels;", int32_t(double(x) * 0.75));
  SetEntityNumber(root, "&system-buttonSizePixels;", int32_t(double(x) * 0.75));
  SetEntityNumber(root, "&system-buttonSizePixelsX2;", int32_t(double(x) * 1.5));
  SetEntityNumber(root, "&system-buttonSizePixelsX3;", int32_t(double(x) * 2.25));
  SetEntityNumber(root, "&system-labelInsetPixels;", int32_t(double(x) * 0.33));
  SetEntityNumber(root, "&system-minimalobjectsizepixels;", x);
  // Publishes whole multiples up to 16, so x = 25 yields entries from 50 to 400.
  for (int32_t k = 2; k <= 16; ++k) {
    char name[48];
    std::snprintf(name, sizeof name, "&system-minimalobjectsizepixelsX%d;", k);
    SetEntityNumber(root, name, x * k);
  }
}

// Replaces the pointer without freeing the previous block, which remains the caller's concern.
void TRELK_UserData_SetPtr(TRELK_Root* root, void* data) {
  if (root) root->user_data = data;
}

void* TRELK_UserData_GetPtr(TRELK_Root* root) { return root ? root->user_data : nullptr; }

void TRELK_SetCursorWait(TRELK_Root* root) {
  if (root) HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
}
void TRELK_SetCursorArrow(TRELK_Root* root) {
  if (root) HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}
void TRELK_SetCursorDrag(TRELK_Root* root) {
  if (root) HOST_Driver_Do("video", "Video_SetCursorDrag", nullptr);
}
