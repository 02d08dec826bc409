// The X11 half of the "event" driver: the window's events become sys events,
// and a 100 ms timer raises the kernel's tick counter.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "host/driver.h"
#include "host/kernel.h"
#include "host/x11/x11.h"

namespace {

// The timer that ticks the loop thread, and whether it is one of our own
// (sent to the loop thread alone) or the process's interval timer.
timer_t gTickTimer;
// The signal handler reads this, hence the volatile sig_atomic_t; gTickTimer holds a usable timer
// only while the value is 1.
volatile sig_atomic_t gTickTimerKind;  // 0 none, 1 per-thread timer, 2 interval timer
bool gAlarmWasBlocked;                 // the loop thread's mask before the timer started

constexpr long HOST_TickMicroseconds = 100000;

// Installs the handler, blocks the signal and only then arms a timer: SIGALRM's default action
// would end the process. Must run on the loop thread, because both the mask and the timer's target
// are those of the caller.
void HOST_X11_StartTimer(HOST_X11Event* data) {
  data->intervalSeconds = 0;
  data->intervalMicroseconds = HOST_TickMicroseconds;
  data->firstSeconds = 0;
  data->firstMicroseconds = HOST_TickMicroseconds;

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = HOST_Driver_Implementation_Event_NilEventHandler_Linux;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume where the system allows it. pselect is not restarted on Linux,
  // so a tick still ends the idle wait.
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);

  // The loop thread takes the signal only inside its idle wait; every thread it
  // starts from now on inherits the block, so their reads, waits and sleeps are
  // never cut short.
  sigset_t alarm;
  sigset_t previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  // Remembered so that stopping the timer lifts the block only if it was set here.
  gAlarmWasBlocked = sigismember(&previous, SIGALRM) == 1;

  struct sigevent target;
  memset(&target, 0, sizeof target);
  target.sigev_notify = SIGEV_THREAD_ID;
  target.sigev_signo = SIGALRM;
  // The kernel's thread id, not a pthread_t, is what SIGEV_THREAD_ID expects.
  target._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &target, &gTickTimer) == 0) {
    struct itimerspec setting;
    setting.it_interval.tv_sec = data->intervalSeconds;
    // 100000 microseconds become 100000000 nanoseconds, within the field's limit of 999999999.
    setting.it_interval.tv_nsec = data->intervalMicroseconds * 1000;
    setting.it_value.tv_sec = data->firstSeconds;
    setting.it_value.tv_nsec = data->firstMicroseconds * 1000;
    // Set before the timer is armed, so that the handler counts overruns from the first expiry on.
    gTickTimerKind = 1;
    timer_settime(gTickTimer, 0, &setting, nullptr);
    return;
  }
  // Without per-thread timers the process's interval timer serves; the signal
  // still reaches only threads that do not block it.
  struct itimerval setting;
  setting.it_interval.tv_sec = data->intervalSeconds;
  setting.it_interval.tv_usec = data->intervalMicroseconds;
  setting.it_value.tv_sec = data->firstSeconds;
  setting.it_value.tv_usec = data->firstMicroseconds;
  gTickTimerKind = 2;
  setitimer(ITIMER_REAL, &setting, nullptr);
}

// Disarms whichever timer is running and then restores the signal mask. Like the start, it belongs
// on the loop thread, since it changes the caller's mask.
void HOST_X11_StopTimer(HOST_X11Event* data) {
  data->firstSeconds = 0;
  data->firstMicroseconds = 0;
  if (gTickTimerKind == 1) {
    struct itimerspec off;
    memset(&off, 0, sizeof off);
    timer_settime(gTickTimer, 0, &off, nullptr);
    // Cleared before the deletion, so that a handler running afterwards does not query a timer
    // that is gone.
    gTickTimerKind = 0;
    timer_delete(gTickTimer);
  } else if (gTickTimerKind == 2) {
    struct itimerval off;
    memset(&off, 0, sizeof off);
    setitimer(ITIMER_REAL, &off, nullptr);
    gTickTimerKind = 0;
  } else {
    // Nothing was started, or it was already stopped: the signal mask stays untouched.
    return;
  }
  // A signal still pending is delivered on unblocking. The handler stays installed, so that adds a
  // last tick instead of ending the process.
  if (!gAlarmWasBlocked) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  }
}

// Null when the driver has no data or no platform record; the callers test for it.
HOST_X11Event* X11Of(HOST_Driver* driver) {
  HOST_EventData* event = static_cast<HOST_EventData*>(driver->data);
  return event ? static_cast<HOST_X11Event*>(event->platform) : nullptr;
}

// The first driver this one depends on: "video".
HOST_Driver* HOST_X11_EventVideoDriver(HOST_Driver* driver) {
  // A null cursor starts the walk at the first dependency.
  HOST_Mem_LinkedList* cursor = nullptr;
  return HOST_Driver_Dependency_GetNext(driver, &cursor);
}

int32_t HOST_X11_AskVideo(HOST_Driver* video, const char* method) {
  // Stays the answer if the method writes nothing.
  int32_t value = 0;
  HOST_Driver_Method_Invoke(video, HOST_Driver_Method_GetHandle(video, method), &value);
  return value;
}

// Reduces the button mask to one number, the highest winning: with buttons 1 and 3 held the result
// is 3, with none 0.
int32_t HOST_X11_HighestHeldButton(unsigned int state) {
  if (state & Button5Mask) return 5;
  if (state & Button4Mask) return 4;
  if (state & Button3Mask) return 3;
  if (state & Button2Mask) return 2;
  if (state & Button1Mask) return 1;
  return 0;
}

// Buttons 1 to 5 keep their number; others, such as 8, become 0.
int32_t HOST_X11_ButtonCode(unsigned int button) {
  return button >= 1 && button <= 5 ? static_cast<int32_t>(button) : 0;
}

}  // namespace

extern "C" void HOST_Driver_Implementation_Event_NilEventHandler_Linux(int) {
  // The handler can interrupt code between a failed call and its look at errno, so the value is
  // put back at the end.
  int saved = errno;
  int32_t ticks = 1;
  if (gTickTimerKind == 1) {
    // Expiries that pass while the signal is pending merge into one delivery. If four passed
    // during long work, the overrun is 3 and four ticks are added, so no time is lost.
    int overrun = timer_getoverrun(gTickTimer);
    if (overrun > 0) ticks += overrun;
  }
  for (int32_t i = 0; i < ticks; i++) HOST_Kernel_AddTick();
  errno = saved;
}

void HOST_Driver_Implementation_Event_Construct_Platform(HOST_Driver* driver) {
  HOST_EventData* event = static_cast<HOST_EventData*>(driver->data);
  HOST_X11Event* x11 = static_cast<HOST_X11Event*>(HOST_Mem_Allocate(sizeof(HOST_X11Event)));
  if (!x11) HOST_Kernel_Oops("Out of memory\n");
  // The zeroed display marks the record as not yet resumed; until then the event queries report
  // nothing.
  HOST_Mem_Set(x11, sizeof(HOST_X11Event), 0);
  event->platform = x11;
}

void HOST_Driver_Implementation_Event_Resume_Platform(HOST_Driver* driver) {
  HOST_X11Event* data = X11Of(driver);
  HOST_Driver* videoDriver = HOST_X11_EventVideoDriver(driver);
  // Leaves before the timer starts, so without a usable "video" there are no ticks either.
  if (!data || !videoDriver || !videoDriver->data) return;
  HOST_X11Video* video = static_cast<HOST_X11Video*>(static_cast<HOST_VideoData*>(videoDriver->data)->platform);
  if (!video || !video->display) return;
  data->display = video->display;
  data->window = video->window;
  data->screenNumber = video->screenNumber;

  Display* display = static_cast<Display*>(data->display);
  Window window = static_cast<Window>(data->window);
  // This replaces the mask chosen when the window was created, so the structure and exposure
  // events must be named again.
  XSelectInput(display, window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                   PointerMotionMask | ExposureMask | StructureNotifyMask | FocusChangeMask);
  // With this protocol registered, the window manager sends a message on a close request, which
  // becomes a Close event, instead of cutting the connection.
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);
  data->deleteWindowAtom = deleteWindow;
  data->protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
  XFlush(display);
  HOST_X11_StartTimer(data);
}

// XPending also flushes the output buffer and reads what has arrived, without blocking.
void HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(HOST_Driver* driver, int32_t* count) {
  HOST_X11Event* data = X11Of(driver);
  *count = data && data->display ? XPending(static_cast<Display*>(data->display)) : 0;
}

// Takes one X event off the queue and translates it. Events without a counterpart are consumed too
// and come back as None, so a caller must accept that kind.
void HOST_Driver_Implementation_Event_SysEventGetNext_Platform(HOST_Driver* driver, HOST_SysEvent* out) {
  HOST_X11Event* data = X11Of(driver);
  memset(out, 0, sizeof *out);
  out->kind = HOST_SysEvent_None;
  if (!data || !data->display) return;
  Display* display = static_cast<Display*>(data->display);
  XEvent event;
  // Blocks while the queue is empty; asking for the pending count first avoids that.
  XNextEvent(display, &event);
  HOST_Driver* video = HOST_X11_EventVideoDriver(driver);

  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      out->kind = HOST_SysEvent_Input;
      out->input.device = HOST_Input_Keyboard;
      // Index 0 picks the unshifted symbol: Shift with A still gives the code of "a", and press
      // and release of a key agree whatever the modifiers do in between.
      out->input.keyboard.keyCode = static_cast<int32_t>(XLookupKeysym(&event.xkey, 0));
      out->input.keyboard.keyState = event.type == KeyPress ? HOST_Key_Pressed : HOST_Key_Released;
      break;
    case ButtonPress:
    case ButtonRelease: {
      int32_t code = HOST_X11_ButtonCode(event.xbutton.button);
      out->kind = HOST_SysEvent_Input;
      out->input.device = HOST_Input_Pointer;
      out->input.pointer.x = event.xbutton.x;
      out->input.pointer.y = event.xbutton.y;
      // The sign tells press from release: button 3 gives 3, then -3. A button mapped to 0 gives 0
      // both times.
      out->input.pointer.button = event.type == ButtonPress ? code : -code;
      break;
    }
    case MotionNotify:
      out->kind = HOST_SysEvent_Input;
      out->input.device = HOST_Input_Pointer;
      out->input.pointer.x = event.xmotion.x;
      out->input.pointer.y = event.xmotion.y;
      // During motion the button is the one held, so a drag reports a positive number and a plain
      // move 0.
      out->input.pointer.button = HOST_X11_HighestHeldButton(event.xmotion.state);
      break;
    case Expose:
      out->kind = HOST_SysEvent_Redraw;
      out->redraw = video;
      break;
    case ConfigureNotify:
      // Moving the window also brings this event. Only a size that differs from the driver's needs
      // a resize; an equal one just redraws.
      if (event.xconfigure.width == HOST_X11_AskVideo(video, "Video_GetWidth") &&
          event.xconfigure.height == HOST_X11_AskVideo(video, "Video_GetHeight")) {
        out->kind = HOST_SysEvent_Redraw;
        out->redraw = video;
      } else {
        out->kind = HOST_SysEvent_Resize;
        out->resize.width = event.xconfigure.width;
        out->resize.height = event.xconfigure.height;
        out->resize.target = video;
      }
      break;
    case MapNotify: {
      // Without a window manager no configure notification follows the map:
      // the window keeps the size it was created with, which need not be the
      // frame buffer's. The server tells the size it really has.
      XWindowAttributes attributes;
      // When the sizes already agree the event stays None.
      if (event.xmap.window == static_cast<Window>(data->window) &&
          XGetWindowAttributes(display, event.xmap.window, &attributes) &&
          (attributes.width != HOST_X11_AskVideo(video, "Video_GetWidth") ||
           attributes.height != HOST_X11_AskVideo(video, "Video_GetHeight"))) {
        out->kind = HOST_SysEvent_Resize;
        out->resize.width = attributes.width;
        out->resize.height = attributes.height;
        out->resize.target = video;
      }
      break;
    }
    case ClientMessage:
      // The atom in the first long names the protocol; other messages are ignored.
      if (event.xclient.message_type == static_cast<Atom>(data->protocolsAtom) && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == static_cast<Atom>(data->deleteWindowAtom))
        out->kind = HOST_SysEvent_Close;
      break;
    default:
      break;
  }
}

void HOST_Driver_Implementation_Event_Destruct_Platform(HOST_Driver* driver) {
  HOST_X11Event* data = X11Of(driver);
  if (!data) return;
  // The timer is stopped while the record still exists, since stopping writes to it. The display
  // is only borrowed from "video" and is not closed here.
  HOST_X11_StopTimer(data);
  HOST_Mem_Free(data);
  // From here on X11Of returns null, so a later query or a second destruction finds nothing to do.
  static_cast<HOST_EventData*>(driver->data)->platform = nullptr;
}
