// Small helpers the tool tests share: the top of the working range, a worker
// count held for one scope, object ids spelled as text, and a driver method
// that does nothing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "host/driver.h"
#include "image/core/plane_cache.h"
#include "image/core/vib.h"
#include "image/core/workers.h"
#include "sanitizer_build.h"

// The sanitizer builds check for leaks at the process's end.
#define VELMORA_TEST_LEAK_CHECK VELMORA_TEST_ADDRESS_SANITIZER

inline constexpr Velmora_VIB_Sample M = VELMORA_VIB_WORKING_MAX;

// Runs the scope's operations on `n` workers.
struct Workers {
  explicit Workers(int32_t n) { Velmora_VIB_Workers_OverrideCount(n); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { Velmora_VIB_Workers_OverrideCount(0); }
};

// The id of a layout object from its four-character name.
inline uint32_t ObjectId(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

inline intptr_t DriverNoOp(HOST_Driver*, HOST_Method*, void*) { return 0; }

// FNV-1a over the samples of a plane's width x height pixels (the stride's
// spare samples left out): a fingerprint of results that must not change.
inline uint64_t PlaneHash(const Velmora_VIB* like, const Velmora_VIB_Sample* plane, uint64_t h = 1469598103934665603u) {
  for (int32_t y = 0; y < like->height; ++y)
    for (int32_t x = 0; x < like->width; ++x) {
      const uint64_t v = uint64_t(int64_t(plane[Velmora_VIB_Index(like, x, y)]));
      for (int b = 0; b < 64; b += 8) h = (h ^ ((v >> b) & 0xff)) * 1099511628211u;
    }
  return h;
}

// Both images absent, or of one size and range with the same planes present,
// each alike sample for sample over the image (the stride's spare samples left
// out).
inline bool SamePlanesOverTheImage(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b) return a == b;
  if (a->width != b->width || a->height != b->height || a->maxValue != b->maxValue) return false;
  Velmora_VIB_Sample *pa[5], *pb[5];
  Velmora_VIB_EnumerateChannels(a, pa);
  Velmora_VIB_EnumerateChannels(b, pb);
  for (int c = 0; c < 5; ++c) {
    if (!pa[c] != !pb[c]) return false;
    if (pa[c] && PlaneHash(a, pa[c]) != PlaneHash(b, pb[c])) return false;
  }
  return true;
}

// The fingerprint of an image's red, green and blue planes; 0 for no image.
inline uint64_t ImageHash(const Velmora_VIB* image) {
  if (!image) return 0;
  return PlaneHash(image, image->blue, PlaneHash(image, image->green, PlaneHash(image, image->red)));
}

// Runs `run` with one of the planes it asks for refused (the failure of an
// allocation that the memory check let through), then `after`: each of the
// first 32 planes in turn, then every second of the next 32, every third of
// the 32 after them and so on (a run's later planes repeat its earlier
// steps). Ends once a run asks for fewer planes, or after a fatal failure.
// The sanitizer builds, whose question is what a give-up leaks or frees
// twice and whose runs cost several times more, take the first 8 in turn and
// widen the gaps every 8. Returns the number of refusals made.
inline long ForEachRefusedPlane(const std::function<void()>& run, const std::function<void()>& after) {
#if VELMORA_TEST_LEAK_CHECK
  constexpr long kSpread = 8;
#else
  constexpr long kSpread = 32;
#endif
  long refused = 0;
  for (long k = 0;; k += 1 + k / kSpread) {
    SCOPED_TRACE(testing::Message() << "plane " << k << " refused");
    Velmora_PlaneCache_RefuseAfter(k);
    run();
    if (Velmora_PlaneCache_RefuseAfter(-1) >= 0) return refused;
    ++refused;
    after();
    if (testing::Test::HasFatalFailure()) return refused;
  }
}

// ForEachRefusedPlane, which passes when no check failed and at least
// `atLeast` planes were refused. Every give-up is held to handing back all it
// took: in the sanitizer builds the sweep runs in the test's own process,
// whose leak check at its end then fails on what is left behind (a child's
// check would also count what the parent's other threads held); elsewhere it
// runs in a child process.
inline void ExpectEachRefusedPlaneGivesUp(const std::function<void()>& run, const std::function<void()>& after,
                                          long atLeast) {
#if VELMORA_TEST_LEAK_CHECK
  constexpr bool here = true;
#else
  constexpr bool here = false;
#endif
  // SWEEP_INPROC=1 runs it here too, where the failures' messages show (a
  // death test's child keeps them to itself).
  if (here || std::getenv("SWEEP_INPROC")) {
    EXPECT_GE(ForEachRefusedPlane(run, after), atLeast);
    return;
  }
  EXPECT_EXIT(
      {
        const long refused = ForEachRefusedPlane(run, after);
        EXPECT_GE(refused, atLeast);
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}
