// The test programs with the image layer: with VELMORA_TEST_WORKERS=<n> in
// the environment, their worker passes take n workers wherever a test sets no
// count of its own, as on a machine with n processors. (The sanitizer run
// sets it: there a thread start costs more than most bands.)
#include <cstdlib>

#include "image/core/workers.h"

namespace {

const bool kAssumed = [] {
  if (const char* n = std::getenv("VELMORA_TEST_WORKERS")) Velmora_VIB_Workers_AssumeProcessors(std::atoi(n));
  return true;
}();

}  // namespace
