// The test program's own allocation seam: every allocation the program's code
// makes inside a give-up scope (Velmora_VIB_GiveUpScope, on any thread: a
// step's handler on the window's thread, its job, their band workers) is
// counted, and one of them can be made to fail as a full memory would: malloc,
// calloc, realloc, posix_memalign and aligned_alloc return null (the test
// links wrap the program's calls of them), operator new and new[] of every
// form throw std::bad_alloc or return null. Allocations outside a give-up
// scope (the kit's drawing, the test's own set-up) are neither counted nor
// failed: there a failure ends the process by design. The program itself is
// not changed by it.
#pragma once

#include <cstdint>

namespace failing_allocation {

// From now on, the n-th allocation made inside a give-up scope (1 for the
// next one) fails, once; 0 fails none but counts them.
void FailAt(long n);
// Ends the run: whether the failure was made, and how many allocations were
// counted since FailAt.
struct Outcome {
  bool failed;
  long counted;
};
Outcome Stop();

}  // namespace failing_allocation
