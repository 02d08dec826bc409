// Test support for thread starts that fail: the test programs replace the C
// library's pthread_create (the sanitizer builds' too) with one that passes
// calls on unless told to fail them.
#pragma once

namespace velmora_test {

// While set, every thread start fails (EAGAIN), as when no room is left for
// a thread's stack.
void FailThreadCreation(bool fail);
// The number of thread starts asked for so far, failed ones included.
int ThreadCreations();
// Whether this thread is inside pthread_create.
bool StartingThread();

}  // namespace velmora_test
