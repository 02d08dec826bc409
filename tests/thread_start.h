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
// While set, the start of the background job's thread returns only once the
// job has ended: the job runs whole at the point it was started, before the
// window's thread goes on, whatever the machine's pace. A step then makes
// the same allocations in the same order in every run (a tool's restart
// cancels a job that has already ended, never one part-way through).
void RunJobsAtTheirStart(bool atTheStart);
struct JobsAtTheirStart {
  JobsAtTheirStart() { RunJobsAtTheirStart(true); }
  ~JobsAtTheirStart() { RunJobsAtTheirStart(false); }
  JobsAtTheirStart(const JobsAtTheirStart&) = delete;
  JobsAtTheirStart& operator=(const JobsAtTheirStart&) = delete;
};

}  // namespace velmora_test
