// The test programs with the image layer: with VELMORA_TEST_WORKERS=<n> in
// the environment, their worker passes take n workers wherever a test sets no
// count of its own, as on a machine with n processors. (The sanitizer run
// sets it: there a thread start costs more than most bands.) Their first line
// names the instruction-set level they run at (VELMORA_SIMD, else the
// processor's widest).
#include <cstdio>
#include <cstdlib>

#include "image/core/simd_level.h"
#include "image/core/workers.h"

namespace {

const bool kAssumed = [] {
  if (const char* n = std::getenv("VELMORA_TEST_WORKERS")) Velmora_VIB_Workers_AssumeProcessors(std::atoi(n));
  std::printf("SIMD level: %s (the processor's widest: %s)\n", Velmora_Simd_LevelName(Velmora_Simd_Level()),
              Velmora_Simd_LevelName(Velmora_Simd_ProcessorLevel()));
  std::fflush(stdout);
  return true;
}();

}  // namespace
