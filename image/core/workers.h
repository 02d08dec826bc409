// The worker frame of the threaded image operations: one worker per online
// processor, one job record per worker, start, wait for all, free.
//
// A threaded operation fills record 0 of its own record type, lets the frame
// copy it into records 1 .. n-1 with their own worker index (or row band), runs
// one worker per record and waits until every worker of the process has ended.
// Workers take no lock: each writes only its own rows or columns of the shared
// destination. Progress and cancel travel through the record's callback; a
// stopped worker simply returns and the operation still returns its result.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "image/core/vib.h"

typedef void (*Velmora_VIB_WorkerFn)(void* record);

// Number of workers a threaded operation starts: the processors online, asked at
// every call (no cache, no upper bound), at least 1.
int32_t Velmora_VIB_Workers_Count();

// Tests run the workers with a chosen count (0: the processors online again).
void Velmora_VIB_Workers_OverrideCount(int32_t n);
// Tests: the count where none is overridden, as on a machine with n
// processors (0: the processors online).
void Velmora_VIB_Workers_AssumeProcessors(int32_t n);

// Whether the window's thread may start a worker pass without waiting for a
// job's workers: no job runs and no worker is alive (a pass waits for every
// worker of the process, and only the window's thread starts jobs).
bool Velmora_VIB_Workers_Idle();
// Whether a worker pass started on this thread runs at once: on the
// background job's thread, on a worker (the bands then run there), or where
// nothing else holds workers. Elsewhere (the window's thread while a job
// runs) Velmora_VIB_Workers_Run runs the records on the calling thread.
bool Velmora_VIB_Workers_StartWithoutWaiting();

// Starts fn(record i) for i = 0 .. n-1 in index order, each on its own worker
// thread (HOST_Kernel_Thread_Do), and returns once every worker of the process
// has ended (HOST_Kernel_Thread_WaitForAllThreadsToFinish). The records lie one
// after the other, recordSize bytes apart. A worker that cannot be started
// runs on the calling thread instead (the kernel does so). Called on one of
// the frame's workers, or on the window's thread while a job's workers may
// run, the records run on the calling thread one after the other.
void Velmora_VIB_Workers_Run(Velmora_VIB_WorkerFn fn, void* records, size_t recordSize, int32_t n);

// Rows [first, end) of band i of n: q = height / n rows per band, the last band
// ends at height (so with fewer rows than bands only the last band has rows).
void Velmora_VIB_Workers_Band(int32_t height, int32_t n, int32_t i, int32_t* first, int32_t* end);

// n zero-filled records of a job type (system allocator; free with std::free).
template <typename Job>
Job* Velmora_VIB_Workers_NewRecords(int32_t n) {
  Job* jobs = static_cast<Job*>(std::calloc(size_t(n > 0 ? n : 1), sizeof(Job)));
  if (!jobs) Velmora_VIB_OutOfMemory();
  return jobs;
}

// Frees a pass's records when the pass ends, also when it gives up.
struct Velmora_VIB_Workers_RecordsFree {
  void* records;
  ~Velmora_VIB_Workers_RecordsFree() { std::free(records); }
};

// Copies record 0 into records 1 .. n-1, setting each copy's index field to its
// position, then runs fn over all n records and waits.
template <typename Job>
void Velmora_VIB_Workers_RunIndexed(Velmora_VIB_WorkerFn fn, Job* jobs, int32_t n, int32_t Job::*index) {
  jobs[0].*index = 0;
  for (int32_t k = 1; k < n; ++k) {
    jobs[k] = jobs[0];
    jobs[k].*index = k;
  }
  Velmora_VIB_Workers_Run(fn, jobs, sizeof(Job), n);
}

// Copies record 0 into records 1 .. n-1 and gives record i the rows of band i
// of n over the height (first row and end row fields), then runs and waits.
template <typename Job>
void Velmora_VIB_Workers_RunBands(Velmora_VIB_WorkerFn fn, Job* jobs, int32_t n, int32_t height, int32_t Job::*firstRow,
                                  int32_t Job::*endRow) {
  for (int32_t k = 0; k < n; ++k) {
    if (k > 0) jobs[k] = jobs[0];
    Velmora_VIB_Workers_Band(height, n, k, &(jobs[k].*firstRow), &(jobs[k].*endRow));
  }
  Velmora_VIB_Workers_Run(fn, jobs, sizeof(Job), n);
}

// Runs body(firstRow, endRow) over the row bands of the height, one band per
// worker, and waits. For per-pixel operations whose rows are independent.
// Where the pass's own few records cannot be had, the rows run on the calling
// thread as one band, as where a worker cannot be started: the pass never
// gives up for its frame (its body may).
template <typename Body>
void Velmora_VIB_Workers_ForBands(int32_t height, const Body& body) {
  struct Job {
    const Body* body;
    int32_t first, end;
  };
  const int32_t n = Velmora_VIB_Workers_Count();
  Job* jobs = static_cast<Job*>(std::calloc(size_t(n), sizeof(Job)));
  if (!jobs) {
    // Without room for the records the rows run here as one band: the pass
    // does not give up over the little it needs for itself.
    if (height > 0) body(0, height);
    return;
  }
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0].body = &body;
  Velmora_VIB_Workers_RunBands(
      [](void* record) {
        const Job* job = static_cast<const Job*>(record);
        if (job->first < job->end) (*job->body)(job->first, job->end);
      },
      jobs, n, height, &Job::first, &Job::end);
}

// Runs body(worker, item) for the items 0 .. count - 1 on the workers, each
// taking the next item from a shared count until none is left, and waits.
// worker is 0 .. n - 1 (for a state of its own), n at most
// Velmora_VIB_Workers_Count() and at most `workers` where that is above 0.
// For items whose costs differ, or that other work on the machine may hold
// up: no worker waits for another's share. A body returning false stops its
// worker.
template <typename Body>
void Velmora_VIB_Workers_ForItems(int32_t count, const Body& body, int32_t workers = 0) {
  struct Job {
    const Body* body;
    std::atomic<int32_t>* next;
    int32_t count, index;
  };
  if (count <= 0) return;
  std::atomic<int32_t> next{0};
  const int32_t n = std::min({Velmora_VIB_Workers_Count(), count, workers > 0 ? workers : count});
  Job* jobs = static_cast<Job*>(std::calloc(size_t(n), sizeof(Job)));
  if (!jobs) {
    // As in Velmora_VIB_Workers_ForBands: the items run here, as worker 0's.
    for (int32_t item = 0; item < count && body(0, item); ++item) {
    }
    return;
  }
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = Job{&body, &next, count, 0};
  Velmora_VIB_Workers_RunIndexed(
      [](void* record) {
        const Job* job = static_cast<const Job*>(record);
        for (;;) {
          const int32_t item = job->next->fetch_add(1, std::memory_order_relaxed);
          if (item >= job->count || !(*job->body)(job->index, item)) return;
        }
      },
      jobs, n, &Job::index);
}

// Runs body(firstRow, endRow, list) over the row bands of the height, one band
// per worker, each appending what it finds in its rows to a list of its own,
// and returns the lists joined in row order: the list of one scan over all
// the rows in order.
template <typename T, typename Body>
std::vector<T> Velmora_VIB_Workers_ListBands(int32_t height, const Body& body) {
  std::vector<std::pair<int32_t, std::vector<T>>> parts;
  std::mutex lock;
  Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
    std::vector<T> part;
    body(first, end, part);
    std::lock_guard<std::mutex> guard(lock);
    parts.emplace_back(first, std::move(part));
  });
  std::sort(parts.begin(), parts.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
  size_t size = 0;
  for (const auto& part : parts) size += part.second.size();
  std::vector<T> list;
  list.reserve(size);
  for (const auto& part : parts) list.insert(list.end(), part.second.begin(), part.second.end());
  return list;
}

// Per-worker record of the rank filters (row bands).
struct Velmora_VIB_RankFilterJob {
  Velmora_VIB_Sample* dst;     // result plane: rows first .. end-1 are this worker's
  Velmora_VIB_Sample* dstMin;  // window minimum of the mode-with-min/max filters, else null
  Velmora_VIB_Sample* dstMax;  // window maximum of those filters, else null
  const Velmora_VIB_Sample* src;
  int32_t width;
  int32_t height;
  int32_t stride;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t windowSize;           // the filter's size (window width of the custom window)
  int32_t windowHeight;         // vertical size of the custom-window filter only
  int32_t firstRow;             // the worker's index in the distance-weighted filter
  int32_t endRow;               // the row step (worker count) in the distance-weighted filter
  Velmora_VIB_Sample maxValue;  // read by CLAHE only
};

// Per-worker record of the separable blur workers (fractional Gaussian blur and
// its second-order companion).
struct Velmora_VIB_BlurJob {
  int32_t taps;    // odd tap count 2e + 1
  int32_t stride;  // samples per row
  int32_t width;
  int32_t height;
  int32_t count;  // number of workers n
  int32_t index;  // this worker, 0 .. n-1: it owns the rows of band `index` of n
  Velmora_VIB_ProgressFn progress;
  void* context;
  const Velmora_VIB_Sample* src;
  Velmora_VIB_Sample* dst;
  const Velmora_VIB_Sample* weights;  // taps entries, offsets -e .. e
};

// Per-worker record of the SNR equalisation bodies and the filters that share
// their workers (row bands: worker index takes band index of count, unless
// the workers take their rows from a shared count, below).
struct Velmora_VIB_ChannelJob {
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t index;
  Velmora_VIB_ProgressFn progress;
  void* context;
  const Velmora_VIB_Sample* src;
  const Velmora_VIB_Sample* aux1;  // first contrast map
  const Velmora_VIB_Sample* aux2;  // second contrast map
  Velmora_VIB_Sample* dst;
  const Velmora_VIB_Sample* modulation;  // gain-modulation equalisation only, else null
  float modulationExponent;
  const float* gainMap;  // one float per sample, or null
  Velmora_VIB_Sample maxMinusOne;
  float f;
  double d;
  // The rows the workers share, firstRow .. endRow - 1 (endRow 0: every row).
  int32_t firstRow = 0, endRow = 0;
  // Where set, the workers take those rows a few at a time from this count
  // of the rows handed out (from 0), instead of one band each.
  std::atomic<int32_t>* rowsTaken = nullptr;
};
