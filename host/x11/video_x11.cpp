// The X11 half of the "video" driver: the program's one window, the X image
// that shows the frame buffer, the cursors and the event loop's idle wait.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "host/driver.h"
#include "host/kernel.h"
#include "host/x11/application_icon.h"
#include "host/x11/x11.h"

namespace {

HOST_X11Video* X11Of(HOST_Driver* driver) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  return video ? static_cast<HOST_X11Video*>(video->platform) : nullptr;
}

Display* DisplayOf(HOST_X11Video* x11) { return static_cast<Display*>(x11->display); }

// A frame buffer word is an image pixel only on a true-colour visual of depth
// 24 or 32 with 32 bits per pixel and the colour bytes at 0x00RRGGBB. Returns
// the depth found when the display does not qualify, 0 when it does.
int HOST_X11_UnsuitableDepth(Display* display, int screen) {
  int depth = DefaultDepth(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  if (depth != 24 && depth != 32) return depth;
  int count = 0;
  int bitsPerPixel = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  for (int i = 0; formats && i < count; i++)
    if (formats[i].depth == depth) bitsPerPixel = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  bool trueColour = visual && visual->c_class == TrueColor && visual->red_mask == 0xff0000 &&
                    visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff;
  if (bitsPerPixel != 32 || !trueColour) return depth;
  return 0;
}

void HOST_X11_RefuseDisplay(Display* display, int depth) {
  char text[256];
  snprintf(text, sizeof text,
           "Velmora needs a true-colour display of 24 or 32 bits per pixel; "
           "this display has a depth of %d bits.",
           depth);
  XCloseDisplay(display);
  HOST_Kernel_Message(text);
  char line[260];
  snprintf(line, sizeof line, "%s\n", text);
  HOST_Kernel_Oops(line);
}

// Asks the window manager to add one state to the window.
void HOST_X11_AddWindowState(Display* display, Window root, Window window, const char* state) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
  XSendEvent(display, root, False, SubstructureNotifyMask, &event);
}

// Zero-filled room for width x height pixels; a clean stop when there is none.
void* HOST_X11_AllocatePixels(int32_t width, int32_t height) {
  uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  if (bytes == 0) bytes = 4;
  if (bytes > SIZE_MAX) HOST_Kernel_Oops("Out of memory\n");
  void* block = calloc(static_cast<size_t>(bytes), 1);
  if (!block) HOST_Kernel_Oops("Out of memory\n");
  return block;
}

void HOST_X11_SetCursor(HOST_Driver* driver, unsigned int shape) {
  HOST_X11Video* x11 = X11Of(driver);
  if (!x11 || !x11->display) return;
  Display* display = DisplayOf(x11);
  Cursor cursor = XCreateFontCursor(display, shape);
  XDefineCursor(display, static_cast<Window>(x11->window), cursor);
  XFreeCursor(display, cursor);  // the window keeps its own reference
  XFlush(display);
}

}  // namespace

void HOST_Driver_Implementation_Video_Construct_Platform(HOST_Driver* driver) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  video->pixelsPerRow = video->width;

  Display* display = XOpenDisplay(nullptr);
  if (!display) HOST_Kernel_Oops("Velmora cannot open the X display (is DISPLAY set?).\n");
  int screen = DefaultScreen(display);
  if (int depth = HOST_X11_UnsuitableDepth(display, screen)) HOST_X11_RefuseDisplay(display, depth);

  HOST_X11Video* x11 = static_cast<HOST_X11Video*>(HOST_Mem_Allocate(sizeof(HOST_X11Video)));
  if (!x11) HOST_Kernel_Oops("Out of memory\n");
  HOST_Mem_Set(x11, sizeof(HOST_X11Video), 0);
  video->platform = x11;
  x11->display = display;
  x11->screenNumber = screen;
  x11->screen = ScreenOfDisplay(display, screen);
  video->width = DisplayWidth(display, screen);
  video->height = DisplayHeight(display, screen);

  Window root = RootWindow(display, screen);
  unsigned int width = video->width > 48 ? static_cast<unsigned int>(video->width - 48) : 1u;
  unsigned int height = video->height > 48 ? static_cast<unsigned int>(video->height - 48) : 1u;
  XSetWindowAttributes attributes;
  memset(&attributes, 0, sizeof attributes);
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.border_pixel = BlackPixel(display, screen);
  // Size and exposure events are collected from the start: the window manager
  // may resize the window before the "event" driver selects its events.
  attributes.event_mask = StructureNotifyMask | ExposureMask;
  Window window = XCreateWindow(display, root, 0, 0, width, height, 0, DefaultDepth(display, screen), InputOutput,
                                DefaultVisual(display, screen), CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  x11->window = window;

  XStoreName(display, window, "Velmora");
  XSetIconName(display, window, "Velmora");

  Pixmap icon = XCreateBitmapFromData(display, window, reinterpret_cast<const char*>(application_icon_bits),
                                      APPLICATION_ICON_WIDTH, APPLICATION_ICON_HEIGHT);
  XWMHints* hints = XAllocWMHints();
  if (hints) {
    hints->flags = IconPixmapHint;
    hints->icon_pixmap = icon;
    XSetWMHints(display, window, hints);
    XFree(hints);
  }

  // The state asked for before mapping, too: a window manager that takes the
  // window over before it has read the messages below still maximises it.
  Atom maximised[2] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                       XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(maximised), 2);

  XMapRaised(display, window);
  HOST_X11_AddWindowState(display, root, window, "_NET_WM_STATE_MAXIMIZED_VERT");
  HOST_X11_AddWindowState(display, root, window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  XFlush(display);
}

void HOST_Driver_Implementation_Video_Resize_Platform(HOST_Driver* driver, HOST_VideoResizeRequest*) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  HOST_X11Video* x11 = X11Of(driver);
  if (!x11 || !x11->display) return;
  Display* display = DisplayOf(x11);
  // X windows are at least one pixel and at most 32767 wide or high.
  if (video->width < 1) video->width = 1;
  if (video->height < 1) video->height = 1;
  if (video->width > 32767) video->width = 32767;
  if (video->height > 32767) video->height = 32767;
  video->pixelsPerRow = video->width;

  free(video->frameBuffer);
  video->frameBuffer = static_cast<uint32_t*>(HOST_X11_AllocatePixels(video->width, video->height));

  XImage* image = static_cast<XImage*>(x11->image);
  if (image) {
    image->data = nullptr;  // the pixel memory is ours, not the image's
    XDestroyImage(image);
    x11->image = nullptr;
  }
  free(x11->imageBuffer);
  x11->imageBuffer = HOST_X11_AllocatePixels(video->width, video->height);

  int screen = x11->screenNumber;
  image =
      XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned int>(DefaultDepth(display, screen)),
                   ZPixmap, 0, static_cast<char*>(x11->imageBuffer), static_cast<unsigned int>(video->width),
                   static_cast<unsigned int>(video->height), 32, 0);
  if (image) {
    XInitImage(image);
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = MSBFirst;
    // The blit copies whole rows of 32-bit words: X must agree on the layout.
    if (image->bits_per_pixel != 32 || image->bytes_per_line != video->width * 4) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
    }
  }
  x11->image = image;
  XFlush(display);
  HOST_Driver_Implementation_Video_Blit_Platform(driver, nullptr);
}

void HOST_Driver_Implementation_Video_Blit_Platform(HOST_Driver* driver, HOST_Driver**) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  HOST_X11Video* x11 = X11Of(driver);
  XImage* image = x11 ? static_cast<XImage*>(x11->image) : nullptr;
  if (!image) HOST_Kernel_Oops("XImage is NULL");
  Display* display = DisplayOf(x11);
  Window window = static_cast<Window>(x11->window);
  memcpy(x11->imageBuffer, video->frameBuffer,
         static_cast<size_t>(video->width) * static_cast<size_t>(video->height) * 4u);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned int>(video->width),
            static_cast<unsigned int>(video->height));
  XFreeGC(display, gc);
  XFlush(display);
}

void HOST_Driver_Implementation_Video_SetCursorArrow_Platform(HOST_Driver* driver) {
  HOST_X11_SetCursor(driver, XC_left_ptr);
}

void HOST_Driver_Implementation_Video_SetCursorWait_Platform(HOST_Driver* driver) {
  HOST_X11_SetCursor(driver, XC_watch);
}

void HOST_Driver_Implementation_Video_SetCursorDrag_Platform(HOST_Driver* driver) {
  HOST_X11_SetCursor(driver, XC_fleur);
}

// The loop's idle wait. The 100 ms timer signal is blocked on the loop thread
// except inside this wait: a tick that fired while the loop worked ends the
// wait at once, one that fires during it ends it then. The wait can therefore
// be long without delaying ticks, and an idle program sleeps instead of
// spinning.
void HOST_Driver_Implementation_Video_Sleep_Platform(HOST_Driver* driver) {
  if (ghHOSTGlobals && (ghHOSTGlobals->queued != 0 || ghHOSTGlobals->ticks.load() != 0)) return;
  HOST_X11Video* x11 = X11Of(driver);
  struct timespec timeout = {0, 100 * 1000 * 1000};
  sigset_t during;
  pthread_sigmask(SIG_BLOCK, nullptr, &during);
  sigdelset(&during, SIGALRM);
  if (!x11 || !x11->display) {
    pselect(0, nullptr, nullptr, nullptr, &timeout, &during);
    return;
  }
  Display* display = DisplayOf(x11);
  // Events that Xlib has already read wait in its queue, not in the socket.
  if (XEventsQueued(display, QueuedAfterFlush) > 0) return;
  int fd = ConnectionNumber(display);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  pselect(fd + 1, &readable, nullptr, nullptr, &timeout, &during);
}

void HOST_Driver_Implementation_Video_Destruct_Platform(HOST_Driver* driver) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  if (!video) return;
  free(video->frameBuffer);
  video->frameBuffer = nullptr;
  HOST_X11Video* x11 = X11Of(driver);
  if (!x11) return;
  XImage* image = static_cast<XImage*>(x11->image);
  if (image) {
    image->data = nullptr;
    XDestroyImage(image);
  }
  free(x11->imageBuffer);
  if (x11->display) XCloseDisplay(DisplayOf(x11));
  HOST_Mem_Free(x11);
  video->platform = nullptr;
}
