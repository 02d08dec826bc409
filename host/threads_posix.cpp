// The lock and the thread calls of the job and worker bookkeeping (POSIX).
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__GLIBC__) && defined(__LP64__)
// (64-bit builds only: the stacks kept for reuse would take a share of a
// 32-bit program's address space.)
#define VELMORA_OWN_STACKS 1
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/kernel.h"
#include "host/thread_system.h"

namespace {

pthread_mutex_t gCs = PTHREAD_MUTEX_INITIALIZER;
// Signalled under gCs whenever the worker count drops to 0.
pthread_cond_t gWorkersDone = PTHREAD_COND_INITIALIZER;
// Signalled under gCs when a waiting worker thread is handed a worker.
pthread_cond_t gWork = PTHREAD_COND_INITIALIZER;

struct Start {
  HOST_ThreadFunction entry;
  void* argument;
};

void* ThreadBody(void* argument) {
  const Start start = *static_cast<Start*>(argument);
  std::free(argument);
  start.entry(start.argument);
  return nullptr;
}

#if defined(VELMORA_OWN_STACKS)
// The workers' stacks are the program's own and are used again: the C library
// hands every thread that ends on a stack of its own making back to the
// system page by page, which costs every processor running the program a
// flush of its address cache (worker threads wait for the next worker, but
// the background job's thread ends with its job). A thread is started
// joinable; the next start joins the ones that have ended (without waiting)
// and takes their stacks back.
struct Stack {
  char* block;  // a guard page, then the stack
  size_t size;  // of the stack
};

struct Running {
  pthread_t thread;
  Stack stack;
};

pthread_mutex_t gStacksLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<Stack>& FreeStacks() {
  static auto* stacks = new std::vector<Stack>();  // never destroyed: threads may outlive static destruction
  return *stacks;
}
std::vector<Running>& RunningThreads() {
  static auto* running = new std::vector<Running>();
  return *running;
}

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

// The size the library would give a thread (the process's stack limit).
size_t DefaultStackSize() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  const size_t page = PageSize();
  if (size < (size_t(1) << 20)) size = size_t(1) << 20;
  return (size + page - 1) / page * page;
}

// At the process's end, the threads not yet joined are let go (the thread
// checkers take an ended thread that nobody joined or let go for a leak).
void LetGoOfAll() {
  pthread_mutex_lock(&gStacksLock);
  for (const Running& r : RunningThreads()) pthread_detach(r.thread);
  RunningThreads().clear();
  pthread_mutex_unlock(&gStacksLock);
}

// The starts between their ReserveRoom and their thread's record.
size_t gPendingStarts = 0;

// Under gStacksLock: room in both lists for every stack there may be until
// this start is recorded (those in the lists, those of the starts under way,
// a new one of its own), had before anything changes, so that no start
// gives up half way; false when the room cannot be had. A start that has it
// counts among the pending ones until its thread's record is in place.
bool ReserveRoom() {
  std::vector<Running>& running = RunningThreads();
  std::vector<Stack>& free = FreeStacks();
  const size_t most = running.size() + free.size() + gPendingStarts + 1;
  try {
    running.reserve(most);
    free.reserve(most);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++gPendingStarts;
  return true;
}

// Under gStacksLock, with the room of ReserveRoom: the stacks of the threads
// that have ended back to the free list, then one from it or a new one
// (block null when none can be made).
Stack TakeStack() {
  static const bool letGoAtExit = std::atexit(LetGoOfAll) == 0;
  (void)letGoAtExit;
  std::vector<Running>& running = RunningThreads();
  std::vector<Stack>& free = FreeStacks();
  for (size_t i = 0; i < running.size();) {
    if (pthread_tryjoin_np(running[i].thread, nullptr) == 0) {
      free.push_back(running[i].stack);
      running[i] = running.back();
      running.pop_back();
    } else {
      ++i;
    }
  }
  if (!free.empty()) {
    const Stack stack = free.back();
    free.pop_back();
    return stack;
  }
  static const size_t size = DefaultStackSize();
  const size_t page = PageSize();
  void* block = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return Stack{nullptr, 0};
  if (mprotect(block, page, PROT_NONE) != 0) {
    munmap(block, size + page);
    return Stack{nullptr, 0};
  }
  return Stack{static_cast<char*>(block), size};
}
#endif

// Starts entry(argument) on a new thread with the given attributes (the
// alarm signal blocked in it).
int Create(pthread_attr_t* attributes, Start* start, pthread_t* thread) {
  // The event loop's timer signal is for the loop thread alone: a new thread
  // starts with it blocked, so no read, wait or sleep of its own is cut short.
  sigset_t alarm;
  sigset_t previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  const int error = pthread_create(thread, attributes, ThreadBody, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

// A child of fork (a death test; the program's own launches spawn) has the
// forking thread alone. The fork waits until no thread holds a lock of the
// bookkeeping, so the child finds both free. The child gets fresh conditions,
// since theirs still count the parent's waiting threads (a signal would go to
// them and wake none of the child's), and it forgets those threads.
void BeforeFork() {
  pthread_mutex_lock(&gCs);
#if defined(VELMORA_OWN_STACKS)
  pthread_mutex_lock(&gStacksLock);
#endif
}
void AfterForkInParent() {
#if defined(VELMORA_OWN_STACKS)
  pthread_mutex_unlock(&gStacksLock);
#endif
  pthread_mutex_unlock(&gCs);
}
void AfterForkInChild() {
  pthread_cond_init(&gWorkersDone, nullptr);
  pthread_cond_init(&gWork, nullptr);
  HOST_Threads_ForgetWaitingThreads();
  AfterForkInParent();
}
[[maybe_unused]] const bool gForkHandled = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;

}  // namespace

void HOST_Kernel_Mutex_Lock() { pthread_mutex_lock(&gCs); }

void HOST_Kernel_Mutex_Unlock() { pthread_mutex_unlock(&gCs); }

int HOST_Threads_StartDetached(HOST_ThreadFunction entry, void* argument) {
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return ENOMEM;
  *start = Start{entry, argument};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    std::free(start);
    return error;
  }
  pthread_t thread;
#if defined(VELMORA_OWN_STACKS)
  pthread_mutex_lock(&gStacksLock);
  if (!ReserveRoom()) {
    pthread_mutex_unlock(&gStacksLock);
    pthread_attr_destroy(&attributes);
    std::free(start);
    return ENOMEM;
  }
  const Stack stack = TakeStack();
  pthread_mutex_unlock(&gStacksLock);
  if (stack.block && pthread_attr_setstack(&attributes, stack.block + PageSize(), stack.size) == 0) {
    error = Create(&attributes, start, &thread);
    pthread_attr_destroy(&attributes);
    // Within the room reserved above.
    pthread_mutex_lock(&gStacksLock);
    if (error == 0) RunningThreads().push_back(Running{thread, stack});
    else FreeStacks().push_back(stack);
    --gPendingStarts;
    pthread_mutex_unlock(&gStacksLock);
    if (error != 0) std::free(start);
    return error;
  }
  pthread_mutex_lock(&gStacksLock);
  if (stack.block) FreeStacks().push_back(stack);
  --gPendingStarts;
  pthread_mutex_unlock(&gStacksLock);
#endif
  // A thread on a stack of the library's making.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  error = Create(&attributes, start, &thread);
  pthread_attr_destroy(&attributes);
  if (error != 0) std::free(start);
  return error;
}

void HOST_Threads_ReportCreateFailure(int error) {
  std::printf("pthread_create failed with code %d\n", error);
  std::fflush(stdout);
}

void HOST_Threads_WaitWorkersDone() { pthread_cond_wait(&gWorkersDone, &gCs); }

void HOST_Threads_SignalWorkersDone() { pthread_cond_broadcast(&gWorkersDone); }

void HOST_Threads_WaitForWork() { pthread_cond_wait(&gWork, &gCs); }

void HOST_Threads_SignalWork() { pthread_cond_signal(&gWork); }

void HOST_Threads_ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps the freed chunks of every thread's arena in the process.
  malloc_trim(0);
#endif
}
