// TRELK: the program's own UI kit. Records shared with the application shell
// and the tools and the kit's constants; this header also brings in the
// operations of the kit core (root, object tree, event queue, drawing,
// canvases, cache, tasks, transitions and the wait cursor), each declared in
// the header of its own file.
//
// Everything runs on the UI thread; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;
struct TRELK_Font;          // the bitmap font (font module)
struct TRELK_XML;           // the layout parser state (XML module)
struct TRELK_Cache;         // the glyph and bitmap cache (cache.h)
struct TRELK_TransitionFX;  // a running form transition (transition.h)
struct HOST_Resources;

// ---------------------------------------------------------------------------
// Constants

// Coordinates of objects are in 1/32768 of the screen width or height.
constexpr int32_t TRELK_COORD_FULL = 32768;

constexpr uint32_t TRELK_MAX_OBJECTS = 65536;
constexpr uint32_t TRELK_EVENT_QUEUE_SIZE = 16384;
constexpr uint32_t TRELK_EVENT_QUEUE_MASK = 0x3fff;
constexpr uint32_t TRELK_SCRATCH_SIZE = 65536;
// Bytes of drawn bitmaps kept for redraws (a form's icons and more).
constexpr uint32_t TRELK_CACHE_BUDGET = 8u << 20;
constexpr int TRELK_COLOUR_SCHEMES = 3;
constexpr int TRELK_COLOUR_SLOTS = 47;

// Object type tags.
enum : int32_t {
  TRELK_TYPE_OBJECT = 0,
  TRELK_TYPE_LAYOUT = 1,
  TRELK_TYPE_PANEL = 2,
  TRELK_TYPE_LABEL = 3,
  TRELK_TYPE_FRAME = 4,
  TRELK_TYPE_MULTILABEL = 5,
  TRELK_TYPE_BUTTON = 6,
  TRELK_TYPE_SELECTOR = 7,
  TRELK_TYPE_CANVAS = 8,
  TRELK_TYPE_LIST = 9,
  TRELK_TYPE_FIELD = 10,
  TRELK_TYPE_MULTIFIELD = 11,
  TRELK_TYPE_KEYBOARD = 12,
  TRELK_TYPE_KINETICSCROLL = 13,
  TRELK_TYPE_GESTURE = 14,
  TRELK_TYPE_SCROLLBAR = 15,
  TRELK_TYPE_HSCROLLBAR = 16,
  TRELK_TYPE_BITMAP = 17,
  TRELK_TYPE_FORM = 18,
  TRELK_TYPE_APPLET = 19,
  TRELK_TYPE_GAME = 21,
  TRELK_TYPE_PICTUREVIEW = 22,
  TRELK_TYPE_HISTOGRAM = 23,
  TRELK_TYPE_LEVELBAR = 24,
  TRELK_TYPE_LEVELSETTER = 25,
  TRELK_TYPE_WAITCURSOR = 26,
};

// Event types: one bit each.
enum : int32_t {
  TRELK_EVENT_VOID = 0x1,
  TRELK_EVENT_TICK = 0x2,
  TRELK_EVENT_DESTROY = 0x4,
  TRELK_EVENT_DRAW = 0x8,
  TRELK_EVENT_RESIZE = 0x10,
  TRELK_EVENT_LAYOUT = 0x20,
  TRELK_EVENT_PENDOWN = 0x40,
  TRELK_EVENT_PENUP = 0x80,
  TRELK_EVENT_PENMOVE = 0x100,
  TRELK_EVENT_FORMACTIVATE = 0x200,
  TRELK_EVENT_FORMDEACTIVATE = 0x400,
  TRELK_EVENT_KEY = 0x800,
  TRELK_EVENT_ACTIVATE = 0x1000,
  TRELK_EVENT_KINETICSCROLL = 0x2000,
  TRELK_EVENT_FIELDCHANGED = 0x4000,
  TRELK_EVENT_BUTTONPRESS = 0x8000,
  TRELK_EVENT_LISTSELECT = 0x10000,
  TRELK_EVENT_SCROLLBAR = 0x20000,
  TRELK_EVENT_FIELDSET = 0x40000,
  TRELK_EVENT_SELECTORSET = 0x80000,
  TRELK_EVENT_LEVELCHANGED = 0x100000,
  TRELK_EVENT_SCRATCH = 0x200000,
  TRELK_EVENT_START = 0x400000,
  TRELK_EVENT_TERMINATE = 0x800000,
  TRELK_EVENT_FOCUSCHANGED = 0x1000000,
  TRELK_EVENT_GESTURE = 0x2000000,
};

constexpr uint32_t TRELK_EVENTMASK_ROOT = 0x73ffffe;
constexpr uint32_t TRELK_EVENTMASK_INPUT = 0x20379c0;
// Event types whose data is an object pointer (cleared when it is destroyed).
constexpr uint32_t TRELK_EVENTMASK_OBJECTDATA =
    0x1000 | 0x2000 | 0x4000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x1000000;

// Propagation modes of an event.
enum : int32_t {
  TRELK_MODE_DOWN = 0,    // the object, then its children
  TRELK_MODE_UP = 1,      // the children, then the object
  TRELK_MODE_OBJECT = 2,  // the object only
};

// Key codes the kit acts on (low byte of a key event's data).
enum : uint32_t {
  TRELK_KEY_UP = 19,
  TRELK_KEY_DOWN = 20,
  TRELK_KEY_LEFT = 21,
  TRELK_KEY_RIGHT = 22,
  TRELK_KEY_SELECT = 23,
  TRELK_KEY_FOCUSUP = 35,
};

// Fill types and corner bits of TRELK_Gfx_DrawFilledRectangle.
enum : int {
  TRELK_FILL_SOLID = 0,
  TRELK_FILL_BLEND = 1,
  TRELK_FILL_GRADIENT = 2,
  TRELK_FILL_BEVEL = 3,
  TRELK_FILL_GLOSS = 4,
  TRELK_FILL_XOR = 5,
};
enum : int {
  TRELK_CORNER_TOPRIGHT = 1,
  TRELK_CORNER_TOPLEFT = 2,
  TRELK_CORNER_BOTTOMRIGHT = 4,
  TRELK_CORNER_BOTTOMLEFT = 8,
};

// Four characters packed into an id, the first character highest: "MFrm".
constexpr uint32_t TRELK_OBJECT_ID(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// ---------------------------------------------------------------------------
// Records

// Kit linked list: a head pointer to nodes (null = empty list).
struct TRELK_ListNode {
  uint8_t flags;  // bit 0: the node owns its payload
  void* payload;
  TRELK_ListNode* next;
};
constexpr uint8_t TRELK_LIST_OWNS = 1;

using TRELK_HandlerFn = int (*)(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
using TRELK_RootFn = void (*)(TRELK_Root* root);

struct TRELK_Object {
  uint32_t id;
  int32_t type;
  int32_t x, y, w, h;  // absolute, 1/32768 of the screen
  uint8_t focus_scope;
  uint8_t focusable;
  uint8_t badge;
  uint8_t focus_ring;
  uint8_t actionable_slot;  // 0 or 1..9
  uint32_t nav_up, nav_down, nav_left, nav_right;
  int32_t depth;
  uint8_t usable;
  uint32_t event_mask;
  TRELK_HandlerFn handler;
  TRELK_ListNode* children;  // non-owning nodes, creation order
  TRELK_Object* parent;
  void* type_data;  // owned, freed with the object
};

// Event data: pen x, y, z; a key code; an object or function pointer; or a
// small integer. Always fully zeroed before use (merging compares 8 bytes).
union TRELK_EventData {
  uint8_t bytes[8];
  int16_t pen[4];  // x, y, z (pixels; z = button state)
  int32_t value;
  uint32_t key;
  void* object;
  uint64_t raw;
};

struct TRELK_Event {
  TRELK_Object* target;
  int32_t mode;
  int32_t type;
  TRELK_EventData data;
  uint8_t scope_skip;
};

struct TRELK_EventQueue {
  TRELK_Event events[TRELK_EVENT_QUEUE_SIZE];
  uint32_t write_index;
  uint32_t pending;
};

// The font's text state (colour, size, spacing, style, target, contrast).
struct TRELK_TextProperties {
  uint32_t* colour;  // RGB565 slot; null draws black
  int32_t point_size;
  int32_t letter_spacing;
  int32_t vertical_scale;
  int32_t style;
  TRELK_Object* target;  // canvas, or null to measure only
  int32_t contrast;
};

// Quick-key entry of the root's quick-key list (owned copies).
struct TRELK_QuickKey {
  uint8_t key;
  TRELK_Object* object;
};

struct TRELK_Root {
  TRELK_EventQueue* queue;
  TRELK_Object* root_object;
  TRELK_Object* capture_object;
  TRELK_Object* focus_scope;
  TRELK_Object* focus_object;
  TRELK_Object* active_object;
  TRELK_Object* actionables[10];
  uint8_t badge_redraw[10];
  int32_t actionable_count;
  uint32_t* framebuffer;
  int32_t screen_width, screen_height, pixels_per_row;
  int32_t frame_rate;
  uint8_t left_handed;
  int32_t min_object_x, min_object_y;
  uint8_t focus_ring_suppressed;
  uint8_t quick_keys_enabled;
  TRELK_Font* system_font;
  uint32_t object_count;
  uint8_t blit_needed;
  uint8_t focus_ring_redraw;
  char pending_text[6];
  uint32_t colours[TRELK_COLOUR_SCHEMES][TRELK_COLOUR_SLOTS];  // RGB565
  TRELK_TransitionFX* transition;
  int32_t badges_shown;
  TRELK_Cache* cache;
  TRELK_ListNode* tasks;
  TRELK_ListNode* quick_keys;
  TRELK_XML* xml;
  TRELK_ListNode* entities;
  uint8_t* scratch;
  TRELK_TextProperties saved_text_properties;
  void* user_data;
  TRELK_RootFn start_callback;
  TRELK_RootFn terminate_callback;
  HOST_Resources* resources;
  int32_t id_counter;
  uint32_t tick_count;
};

// The frame rate that timing follows: the root's, or the shell's 30 while a
// root has none set.
inline int32_t TRELK_FrameRate(const TRELK_Root* root) { return root && root->frame_rate > 0 ? root->frame_rate : 30; }

// The one root of the process (null before creation and after destruction);
// the application shell publishes it.
extern TRELK_Root* g_hTRELK;

// Seams for the kit modules that sit above the core (focus and quick keys,
// font, layout parser). Each module fills its entries; a null entry means
// the module's work is skipped.
struct TRELK_Hooks {
  void (*focus_set)(TRELK_Root* root, TRELK_Object* object);
  void (*focus_move_left_right)(TRELK_Root* root, uint32_t* key, int retried);
  void (*actionables_get)(TRELK_Root* root);
  void (*actionable_draw)(TRELK_Root* root, TRELK_Object* object);
  void (*font_destruct)(TRELK_Root* root, TRELK_Font* font);
  // Replaces the system font's glyph cache by an empty one; false when the
  // font has none or is busy drawing.
  bool (*font_drop_cache)(TRELK_Root* root);
  void (*xml_destruct)(TRELK_Root* root);
  // Opens the popup list of a selector's items (the popup module); a tap in
  // the middle of a selector calls it.
  void (*selector_popup_list)(TRELK_Root* root, TRELK_Object* selector);
  // Runs an application handler that a button's press or a picture view's
  // tap calls (the application's seam: it gives up, on the window's thread, a
  // handler whose allocation fails). Null: the handler runs as it is.
  void (*run_handler)(TRELK_Root* root, void (*handler)(void* context), void* context);
};
extern TRELK_Hooks g_TRELK_Hooks;

// Calls `handler()` through the run_handler hook (directly when none is set).
template <class Handler>
void TRELK_RunHandler(TRELK_Root* root, Handler&& handler) {
  using Called = std::remove_reference_t<Handler>;
  if (!g_TRELK_Hooks.run_handler) {
    handler();
    return;
  }
  g_TRELK_Hooks.run_handler(
      root, [](void* context) { (*static_cast<Called*>(context))(); }, static_cast<void*>(&handler));
}

// ---------------------------------------------------------------------------
// The operations, each declared in the header of its own file.

#include "ui/draw/canvas.h"
#include "ui/draw/gfx.h"
#include "ui/draw/gfx_rectangle.h"
#include "ui/kit/cache.h"
#include "ui/kit/entity.h"
#include "ui/kit/event_dispatch.h"
#include "ui/kit/event_queue.h"
#include "ui/kit/kit_globals.h"
#include "ui/kit/kit_list.h"
#include "ui/kit/object.h"
#include "ui/kit/root.h"
#include "ui/kit/task.h"
#include "ui/kit/transition.h"
#include "ui/kit/wait_cursor.h"
