// Headless harness for kit tests: a fake "video" driver with an in-memory
// frame buffer under a real kernel, a kit root of a given size, and the
// shell's ways of feeding it pen, key, tick and resize events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/trelk.h"

// The fake "video" driver's state (one per process, like the real one).
struct FakeVideo {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0, pixels_per_row = 0;
  int blits = 0;
  int cursor_wait = 0, cursor_arrow = 0, cursor_drag = 0;
};

class KitHarness {
 public:
  // A kernel whose only driver is the fake "video" (row length = width +
  // extra_per_row pixels), and a kit root over it with user data of the
  // given size, holding the build's "resources" container when it exists.
  // The start event and a first resize have been run.
  KitHarness(int32_t width, int32_t height, int32_t extra_per_row = 0, uint32_t user_data_size = 0,
             TRELK_RootFn start = nullptr, TRELK_RootFn terminate = nullptr);
  ~KitHarness();
  KitHarness(const KitHarness&) = delete;
  KitHarness& operator=(const KitHarness&) = delete;

  TRELK_Root* root() const { return root_; }
  TRELK_Object* top() const { return root_->root_object; }
  FakeVideo& video() const;

  // Events as the shell queues them (to the root object, mode 0).
  void PenDown(int16_t x, int16_t y, int16_t z = 1);
  void PenUp(int16_t x, int16_t y, int16_t z = 1);
  void PenMove(int16_t x, int16_t y, int16_t z = 1);
  void Key(uint32_t code);
  void Tick(int32_t count = 1);
  // The window changes size: new frame buffer, TRELK_Resize, then resize and
  // draw events for the root object.
  void Resize(int32_t width, int32_t height);
  // TRELK_Event_HandleQueue.
  void Run();

  uint32_t Pixel(int32_t x, int32_t y) const;     // 0x00RRGGBB
  uint32_t Pixel565(int32_t x, int32_t y) const;  // reduced to RGB565
  void Fill(uint32_t pixel);                      // every pixel, raw
  // Writes the visible frame buffer as an RGB PNG; false on failure.
  bool WritePng(const std::string& path) const;
  // Where tests put pictures for a person to look at.
  static std::string ScreenshotPath(const std::string& name);

 private:
  TRELK_Root* root_ = nullptr;
};

// A plain object with a handler, for dispatch tests.
TRELK_Object* MakeObject(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler = nullptr);

// A plain object over exactly the pixel rectangle (x, y, w, h) of the screen.
TRELK_Object* Cell(TRELK_Root* root, TRELK_Object* parent, int x, int y, int w, int h);
