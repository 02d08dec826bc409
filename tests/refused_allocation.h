// Test support for allocations that fail: the test programs of the image,
// formats and app layers see every allocation of any thread (malloc, calloc,
// realloc, the aligned ones, new and new[], the planes and blocks of
// Velmora_PlaneCache_Allocate, each counted once) and can refuse one of them,
// count them, and note the blocks a step leaves behind. Where no sanitizer
// keeps the allocator, the system allocator's entry points are replaced (the
// C library's own allocations are seen too); in the AddressSanitizer build,
// the test links pass the program's calls of the C allocators through
// wrappers (-Wl,--wrap) and operator new and delete are replaced, all of
// them on top of the sanitizer's allocator, so that its leak and double-free
// checks still hold. Neither under ThreadSanitizer nor off Linux. The app
// test program spares the kit's own allocators (their failure is fatal by
// design), counting none of the allocations inside them.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "sanitizer_build.h"

namespace velmora_test {

// Whether this build can refuse allocations.
bool AllocationRefusalsAvailable();
// Of the allocations from now on, the one after the next n fails (null,
// std::bad_alloc for new), once; a negative n refuses none. Returns how many
// were still to come before the refusal set earlier (negative: it was made,
// or none was set).
long RefuseAllocationAfter(long n);
// Which allocations are counted, refused and noted: all of them, only those
// of the background job's own thread (not those of the window's thread or of
// the workers), or only those made inside a give-up scope
// (Velmora_VIB_GiveUpScope, on any thread, its band workers' included).
enum class Counted { kAll, kTheJob, kGivingUp };
void CountOnly(Counted which);
inline void CountOnlyTheJob(bool only) { CountOnly(only ? Counted::kTheJob : Counted::kAll); }
// While set, the refusal prints the stack of the call it refused to stderr.
void RefusalTrace(bool print);
// Counts the allocations from now on; StopCounting ends it with their number.
void StartCounting();
long StopCounting();
// From now on every block had is noted until it is freed.
void NoteAllocations();
// Stops noting: the number of noted blocks not freed since NoteAllocations.
long NotedBlocksLeft();
// While one lives on a thread, its allocations are neither counted nor
// refused (they are still noted): the allocators that end the process
// wherever they fail, and the seam's own.
struct SparedAllocations {
  SparedAllocations();
  ~SparedAllocations();
  SparedAllocations(const SparedAllocations&) = delete;
  SparedAllocations& operator=(const SparedAllocations&) = delete;
};

// The descriptors this process has open.
inline int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// Runs `run` with one of the allocations it makes refused: each of the first
// 32 in turn, then every second of the next 32, every third of the 32 after
// them and so on, until a run makes fewer allocations or `most` refusals were
// made. After each run `after` checks what it left and frees what it made
// (the last run, with none refused, included); then every block the run had
// must have been handed back (unless `kept` is false: for a run whose blocks
// a shared library frees, out of the wrappers' sight). Returns the number of
// refusals made.
inline long ForEachRefusedAllocation(const std::function<void()>& run, const std::function<void()>& after, long most,
                                     bool kept = true) {
  long refused = 0;
  for (long k = 0; refused < most; k += 1 + k / 32) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " refused");
    NoteAllocations();
    RefuseAllocationAfter(k);
    run();
    const bool made = RefuseAllocationAfter(-1) < 0;
    after();
    const long left = NotedBlocksLeft();
    if (kept) {
      EXPECT_EQ(left, 0) << "blocks kept by a given-up step";
    }
    if (!made || testing::Test::HasFatalFailure()) return refused;
    ++refused;
  }
  return refused;
}

// Whether this build checks for leaks and double frees (AddressSanitizer):
// its sweeps take fewer refusals, each of them costing several times more.
inline constexpr bool kSanitizerSweep = VELMORA_TEST_ADDRESS_SANITIZER != 0;

// The refusals a sweep of a step of `total` allocations makes: every n up to
// `every`, every one of the last `every` (a step's end: its commit's finish,
// where what was committed must still be whole), and `sampled` drawn with a
// fixed seed from those between. By hand, VELMORA_SWEEP=all refuses every
// allocation of the step in turn, and VELMORA_SWEEP=<n> only the n-th, with
// the stack of the refused call printed (RefusalTrace).
std::vector<long> ChosenRefusals(long total, long every, int sampled, uint32_t seed);
// Under AddressSanitizer: whether the heap now holds blocks nothing points
// at, reported with their stacks (LeakSanitizer's check, run on demand). A
// sweep asks at its end, or after each of its runs where VELMORA_SWEEP is
// set, so that a leak is told with the refusal that caused it; once one was
// found it answers false, as the same blocks would be reported at every
// later check. Elsewhere always false.
bool LeakedSinceTheLastCheck();
// A step swept allocation by allocation: `setup` (nothing counted) and
// `step` run once with nothing refused, counting the allocations the step
// makes, then `clean`; then both again for each chosen n with the n-th of
// them refused, then `after` with whether the refusal was made, for each n
// of ChosenRefusals (a long step's middle repeats the kinds of its start). `clean` and
// `after` end their run's session: the descriptors open then are those open
// before the sweep. Returns the number of refusals made.
inline long SweepAllocations(const std::function<void()>& setup, const std::function<void()>& step,
                             const std::function<void()>& clean, const std::function<void(bool refused)>& after,
                             long every, int sampled, uint32_t seed = 95) {
  const int descriptors = OpenDescriptors();
  setup();
  StartCounting();
  step();
  const long total = StopCounting();
  clean();
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a run with nothing refused left a descriptor open";
  if (testing::Test::HasFatalFailure()) return 0;
  const std::vector<long> chosen = ChosenRefusals(total, every, sampled, seed);
  // The heap check (a tenth of a second under AddressSanitizer) follows the
  // whole sweep, or each run where VELMORA_SWEEP asks for runs by hand.
  const bool eachRun = std::getenv("VELMORA_SWEEP") != nullptr;
  long refusals = 0;
  for (const long n : chosen) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " refused");
    setup();
    RefuseAllocationAfter(n - 1);
    step();
    const bool refused = RefuseAllocationAfter(-1) < 0;
    refusals += refused;
    after(refused);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
    if (eachRun) {
      EXPECT_FALSE(LeakedSinceTheLastCheck()) << "blocks were leaked (reported above with their stacks)";
    }
    if (testing::Test::HasFatalFailure()) break;
  }
  if (!eachRun) {
    EXPECT_FALSE(LeakedSinceTheLastCheck())
        << "blocks were leaked by a refused run (reported above with their stacks); VELMORA_SWEEP=all names the run";
  }
  return refusals;
}

}  // namespace velmora_test
