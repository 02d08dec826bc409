// Test support for allocations that fail: the test programs of the image,
// formats and app layers replace the system allocator's entry points
// (malloc, calloc, realloc, the aligned ones and free, so also new and
// delete) with ones that can refuse one allocation of any thread, and count
// the blocks a step leaves behind. Not where a sanitizer keeps the allocator
// (its own leak check then does the counting) or off Linux.
#pragma once

#include <functional>

#include <gtest/gtest.h>

namespace velmora_test {

// Whether this build replaces the allocator.
bool AllocationRefusalsAvailable();
// Of the allocations from now on, the one after the next n fails (null),
// once; a negative n refuses none. Returns how many were still to come
// before the refusal set earlier (negative: it was made, or none was set).
long RefuseAllocationAfter(long n);
// Whether only the allocations of the background job's own thread are
// counted, refused and noted (not those of the window's thread or of the
// workers).
void CountOnlyTheJob(bool only);
// From now on every block had is noted until it is freed.
void NoteAllocations();
// Stops noting: the number of noted blocks not freed since NoteAllocations.
long NotedBlocksLeft();

// Runs `run` with one of the allocations it makes refused: each of the first
// 32 in turn, then every second of the next 32, every third of the 32 after
// them and so on, until a run makes fewer allocations or `most` refusals were
// made. After each run `after` checks what it left and frees what it made
// (the last run, with none refused, included); then every block the run had
// must have been handed back. Returns the number of refusals made.
inline long ForEachRefusedAllocation(const std::function<void()>& run, const std::function<void()>& after, long most) {
  long refused = 0;
  for (long k = 0; refused < most; k += 1 + k / 32) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " refused");
    NoteAllocations();
    RefuseAllocationAfter(k);
    run();
    const bool made = RefuseAllocationAfter(-1) < 0;
    after();
    EXPECT_EQ(NotedBlocksLeft(), 0) << "blocks kept by a given-up step";
    if (!made || testing::Test::HasFatalFailure()) return refused;
    ++refused;
  }
  return refused;
}

}  // namespace velmora_test
