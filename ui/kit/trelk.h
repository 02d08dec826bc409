// TRELK: the program's own UI kit. Records shared with the application shell
// and the tools, the kit's constants and the operations of the kit core (root,
// object tree, event queue, drawing, canvases, cache, tasks, transitions and
// the wait cursor).
//
// Everything runs on the UI thread; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;
struct TRELK_Font;   // the bitmap font (font module)
struct TRELK_XML;    // the layout parser state (XML module)
struct HOST_Resources;

// ---------------------------------------------------------------------------
// Constants

// Coordinates of objects are in 1/32768 of the screen width or height.
constexpr int32_t TRELK_COORD_FULL = 32768;

constexpr uint32_t TRELK_MAX_OBJECTS = 65536;
constexpr uint32_t TRELK_EVENT_QUEUE_SIZE = 16384;
constexpr uint32_t TRELK_EVENT_QUEUE_MASK = 0x3fff;
constexpr uint32_t TRELK_SCRATCH_SIZE = 65536;
constexpr uint32_t TRELK_CACHE_BUDGET = 64000;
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
  TRELK_MODE_DOWN = 0,      // the object, then its children
  TRELK_MODE_UP = 1,        // the children, then the object
  TRELK_MODE_OBJECT = 2,    // the object only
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
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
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

// Type data of a canvas object.
struct TRELK_CanvasData {
  uint32_t** framebuffer;  // the root's frame-buffer pointer, read at each use
  int32_t first_pixel;
  int32_t pixels_per_row;
  int32_t width;
  int32_t height;
};

// Keyed cache of decoded glyphs and bitmaps under a cost budget.
struct TRELK_Cache {
  uint32_t budget;
  uint32_t used;
  uint32_t highest_stamp;
  TRELK_ListNode** buckets;  // 256 list heads
  uint32_t* stamps;          // 256 stamps
};
struct TRELK_CacheEntry {
  void* data;  // owned
  int32_t cost;
  uint16_t key_length;
  // key bytes follow the record
};

struct TRELK_Task;
using TRELK_TaskFn = int32_t (*)(TRELK_Root* root, TRELK_Task* task);
constexpr int32_t TRELK_TASK_ENDING = -5;
constexpr int32_t TRELK_TASK_DONE = -4;
struct TRELK_Task {
  uint8_t run_to_completion;
  uint8_t running;
  uint8_t kill;
  uint32_t sleep_ticks;
  int32_t last_result;
  TRELK_TaskFn callback;
  void* data;  // owned, zero-filled
};

struct TRELK_TransitionFX {
  uint32_t type;  // 1..7
  uint32_t remaining;
  uint32_t* duration;  // holds the starting value of remaining ticks
  uint32_t* new_frame;
  uint32_t* old_frame;
  uint32_t* screen;
  TRELK_Object* object;
  int32_t x, y, w, h;
  uint8_t busy;
};

struct TRELK_WaitCursor {
  TRELK_Object* canvas;
  int32_t phase;
};

// Entity reference: "&name;" and its value, both owned.
struct TRELK_XMLEntityReference {
  char* name;
  char* value;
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
inline int32_t TRELK_FrameRate(const TRELK_Root* root) {
  return root && root->frame_rate > 0 ? root->frame_rate : 30;
}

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
};
extern TRELK_Hooks g_TRELK_Hooks;

// ---------------------------------------------------------------------------
// Fatal conditions and memory

// Ends the process with the message and exit status 1.
[[noreturn]] void TRELK_Fatal(const char* message);
// Zero-filled block, or null.
void* TRELK_Mem_AllocateZero(uint32_t size);
// Zero-filled block; a failed allocation is fatal.
void* TRELK_Mem_AllocateZeroOrDie(uint32_t size);
// Copy of a NUL-terminated text, or null.
char* TRELK_Str_Duplicate(const char* text);

void TRELK_HOST_Mem_Set(void* buffer, uint32_t count, uint32_t value);
void TRELK_HOST_Mem_Move(void* destination, const void* source, uint32_t count);
void* TRELK_HOST_Mem_Resize(void* old, uint32_t size);

// ---------------------------------------------------------------------------
// Kit linked list

void __TRELK_LinkedList_Node_Attach(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* before,
                                    void* payload);
void* __TRELK_LinkedList_Node_AttachCopy(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* before,
                                         const void* source, uint32_t size);
void* __TRELK_LinkedList_Node_AttachCopyAppend(TRELK_Root* root, TRELK_ListNode** head, const void* source,
                                               uint32_t size);
void __TRELK_LinkedList_DeleteNode(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* node);
void __TRELK_LinkedList_Destruct(TRELK_Root* root, TRELK_ListNode** head);
void* __TRELK_LinkedList_Node_Iterate_Next(TRELK_ListNode* head, TRELK_ListNode** cursor);
// Node holding the payload, or null.
TRELK_ListNode* TRELK_LinkedList_FindPayload(TRELK_ListNode* head, const void* payload);
uint32_t TRELK_LinkedList_Count(const TRELK_ListNode* head);

// ---------------------------------------------------------------------------
// Root

TRELK_Root* TRELK_Construct(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size);
// The construction steps after mounting the container: the shell and the
// test harness build roots with a container they mounted (or none).
TRELK_Root* TRELK_ConstructWithResources(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size,
                                         HOST_Resources* resources);
void TRELK_Destruct(TRELK_Root* root);
void TRELK_Resize(TRELK_Root* root);
void TRELK_SetMinimumObjectSizePixels(TRELK_Root* root, int32_t x, int32_t y, int32_t max_x, int32_t max_y);
void TRELK_UserData_SetPtr(TRELK_Root* root, void* data);
void* TRELK_UserData_GetPtr(TRELK_Root* root);
void TRELK_SetCursorWait(TRELK_Root* root);
void TRELK_SetCursorArrow(TRELK_Root* root);
void TRELK_SetCursorDrag(TRELK_Root* root);
void TRELK_Debug_Info();

// ---------------------------------------------------------------------------
// Objects

TRELK_Object* TRELK_Object_Construct(TRELK_Root* root, TRELK_Object* parent);
void TRELK_Object_AttachToParent(TRELK_Root* root, TRELK_Object* object, TRELK_Object* parent);
void TRELK_Object_Destruct(TRELK_Root* root, TRELK_Object* object);
TRELK_Object* TRELK_Object_FindParentByType(TRELK_Root* root, TRELK_Object* object, int32_t type);
bool TRELK_Object_Exist(TRELK_Root* root, TRELK_Object* subtree, TRELK_Object* object);
uint32_t TRELK_Object_GetID(TRELK_Root* root, TRELK_Object* object);
TRELK_Object* TRELK_Object_GetHandle(TRELK_Root* root, TRELK_Object* subtree, uint32_t id);
// Copies the parent's rectangle into the object (the whole screen without a
// parent), as constructors and resize handlers do.
void TRELK_Object_CopyParentRectangle(TRELK_Object* object);
// The sibling after the object in its parent's children, or null.
TRELK_Object* TRELK_Object_GetNextSibling(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_GetDimensionsAndXYPixels(TRELK_Root* root, TRELK_Object* object, int32_t* x, int32_t* y,
                                           int32_t* w, int32_t* h);
int32_t TRELK_Object_GetWidthPixels(TRELK_Root* root, TRELK_Object* object);
int32_t TRELK_Object_GetHeightPixels(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Draw(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Show(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Hide(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Usable(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Unusable(TRELK_Root* root, TRELK_Object* object);
void TRELK_Navigation_SetObjectID_Up(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Down(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Left(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Right(TRELK_Root* root, TRELK_Object* object, uint32_t id);
bool TRELK_Coord_IsInObject(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h, int32_t px,
                            int32_t py);
// Pixel of a coordinate in 1/32768 of a screen extent.
inline int32_t TRELK_Coord_ToPixels(int32_t v, int32_t extent) {
  return int32_t(uint32_t(v) * uint32_t(extent)) >> 15;
}
// Removes and frees the first quick-key entry that names the object.
void TRELK_QuickKey_Remove(TRELK_Root* root, TRELK_Object* object);

// ---------------------------------------------------------------------------
// Events

// A zeroed event for a target, mode and type.
TRELK_Event TRELK_Event_Make(TRELK_Object* target, int32_t mode, int32_t type);
void TRELK_Event_Enqueue(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_EnqueueIfUnique(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_EnqueueMakeUnique(TRELK_Root* root, const TRELK_Event* event);
int TRELK_Event_Merge(TRELK_Root* root, const TRELK_Event* event);
int TRELK_Event_MergeAndAllowEventDataMismatch(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_FindObjectInQueue(TRELK_Root* root, TRELK_Object* top, TRELK_Object* wanted, uint8_t skip_scopes,
                                   bool* found, bool* scope_seen);
int TRELK_Event_Handle(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
void TRELK_Event_HandleQueue(TRELK_Root* root);
// The pending event k (0 = oldest).
TRELK_Event* TRELK_Event_Pending(TRELK_Root* root, uint32_t k);
// Queues the activation of a control (the event a press or an activate key
// gives): target and data the object, mode 0. Nothing for a null object.
void TRELK_Event_EnqueueActivate(TRELK_Root* root, TRELK_Object* object);

// ---------------------------------------------------------------------------
// Entity references

void TRELK_XML_SetEntityReference(TRELK_Root* root, TRELK_ListNode** list, const char* name, const char* value);
const char* TRELK_XML_GetEntityDecodedStringByReference(TRELK_Root* root, TRELK_ListNode* list,
                                                        const char* name);
void TRELK_XML_EntityReferenceListDestruct(TRELK_Root* root, TRELK_ListNode** list);

// ---------------------------------------------------------------------------
// Colours and drawing

inline uint32_t TRELK_Gfx_Expand(uint32_t v) {
  return ((v << 8) & 0xF80000) | ((v << 5) & 0xFC00) | ((v & 0x1F) << 3);
}
inline uint32_t TRELK_Gfx_Reduce(uint32_t p) {
  return ((p >> 19) << 11) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x1F);
}
inline uint32_t TRELK_Gfx_Blend(uint32_t a, uint32_t b) {
  return (((a ^ b) & 0xF7DE) >> 1) + (a & b);
}
uint32_t TRELK_Gfx_RGB2Pixel(uint32_t r, uint32_t g, uint32_t b);

void TRELK_Gfx_DrawLine(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawLineBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawRectangle(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawRectangleBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                  uint32_t colour);
void TRELK_Gfx_DrawRectangleFilledBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                        uint32_t colour);
void TRELK_Gfx_DrawFilledRectangle(TRELK_Root* root, int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t radius, uint32_t colour1, uint32_t colour2, int type, int corners);
void TRELK_Gfx_FillFrameBuffer(TRELK_Root* root, uint32_t pixel);

TRELK_Object* TRELK_Canvas_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_Canvas_HandleEvent(TRELK_Root* root, TRELK_Object* canvas, TRELK_Event* event);
// Recomputes the canvas's pixel description from its rectangle and the screen.
void TRELK_Canvas_UpdateGeometry(TRELK_Root* root, TRELK_Object* canvas);
void TRELK_Canvas_Clear(TRELK_Root* root, TRELK_Object* canvas, uint32_t colour);
void TRELK_Canvas_SetPixel(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour);
void TRELK_Canvas_SetPixelOR(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour);
uint32_t TRELK_Canvas_GetPixel(const uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row);
// The canvas's top-left pixel in the frame buffer, or null.
uint32_t* TRELK_Canvas_GetPixels(TRELK_Object* canvas);
void TRELK_Canvas_DrawLine(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           uint32_t colour);
void TRELK_Canvas_DrawLineOR(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1, uint32_t colour);
void TRELK_Canvas_DrawRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1,
                                int32_t y1, uint32_t colour);
void TRELK_Canvas_DrawFilledRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1,
                                      int32_t y1, uint32_t colour);

// ---------------------------------------------------------------------------
// Cache and the fallback allocator

TRELK_Cache* TRELK_Cache_Construct(TRELK_Root* root, uint32_t budget);
void TRELK_Cache_Destruct(TRELK_Root* root, TRELK_Cache* cache);
int TRELK_Cache_EntryNew(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key,
                         uint32_t hash, void* data, int32_t cost);
void* TRELK_Cache_EntryFind(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key,
                            uint32_t hash);
void TRELK_Cache_EntryDelete(TRELK_Root* root, TRELK_Cache* cache, uint16_t key_length, const void* key,
                             uint32_t hash);
void TRELK_Cache_EntryDelete8(TRELK_Root* root, TRELK_Cache* cache, const void* key, uint32_t hash);
void* TRELK_Mem_SmartAllocate(TRELK_Root* root, uint32_t size);

// ---------------------------------------------------------------------------
// Tasks

void TRELK_Task_Construct(TRELK_Root* root);
TRELK_Task* TRELK_Task_New(TRELK_Root* root, TRELK_TaskFn callback, uint32_t data_size, uint8_t run_to_completion);
void TRELK_Task_Start(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_Pause(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_Sleep(TRELK_Root* root, TRELK_Task* task, uint32_t ticks);
void TRELK_Task_Kill(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_ExecuteTick(TRELK_Root* root);
void TRELK_Task_Destruct(TRELK_Root* root);

// ---------------------------------------------------------------------------
// Form transitions

void TRELK_TransitionFX_Construct(TRELK_Root* root);
void TRELK_TransitionFX_Destruct(TRELK_Root* root);
void TRELK_TransitionFX_Start(TRELK_Root* root, uint32_t type, uint32_t duration, TRELK_Object* object,
                              bool limit_to_object);
void TRELK_TransitionFX_Stop(TRELK_Root* root, bool copy_final_frame);
void TRELK_TransitionFX_Do(TRELK_Root* root, int32_t ticks);

// ---------------------------------------------------------------------------
// Wait cursor

TRELK_Object* TRELK_WaitCursor_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_WaitCursor_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
void TRELK_WaitCursor_Draw(TRELK_Root* root, TRELK_Object* object);
