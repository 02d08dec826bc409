// Summed-area tables, built in two passes on the workers: running sums along
// the rows of each band, then down the columns of each column band.
#include "image/core/summed_area.h"

#include "host/mem.h"
#include "image/core/workers.h"

namespace {

// Turns a plane into a table whose entries sum the samples above and to the left, own place
// included. The worker records share one plane and table; from its index each thread computes its
// band of rows, then of columns. The second pass works in place on the first one's output, so it
// needs every row sum finished.
struct SumsJob {
  const Velmora_VIB_Sample* src;
  uint64_t* sums;
  int32_t width, height, stride, count, index;
};

void RowSumsThread(void* record) {
  const SumsJob& job = *static_cast<const SumsJob*>(record);
  int32_t y0, y1;
  Velmora_VIB_Workers_Band(job.height, job.count, job.index, &y0, &y1);
  for (int32_t y = y0; y < y1; ++y) {
    // Offsets are formed in size_t, so that large planes do not overflow 32 bits; the stride must
    // not be negative.
    const Velmora_VIB_Sample* s = job.src + size_t(y) * size_t(uint32_t(job.stride));
    uint64_t* o = job.sums + size_t(y) * size_t(uint32_t(job.width));
    uint64_t run = 0;
    for (int32_t x = 0; x < job.width; ++x) {
      run += uint64_t(s[x]);  // read before its place may be written (the table may share the plane's block)
      o[x] = run;
    }
  }
}

void ColumnSumsThread(void* record) {
  const SumsJob& job = *static_cast<const SumsJob*>(record);
  int32_t c0, c1;
  Velmora_VIB_Workers_Band(job.width, job.count, job.index, &c0, &c1);
  const size_t w = size_t(uint32_t(job.width));
  // Row 0 is final after the row pass. Samples 1 2 over 3 4 leave 1 3 over 3 7, and adding
  // downwards makes the second row 4 10.
  for (int32_t y = 1; y < job.height; ++y) {
    uint64_t* o = job.sums + size_t(y) * w;
    const uint64_t* p = o - w;
    for (int32_t x = c0; x < c1; ++x) o[x] += p[x];
  }
}

}  // namespace

void Velmora_VIB_SummedArea(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                            uint64_t* sums) {
  if (width <= 0 || height <= 0) return;
  const int32_t n = Velmora_VIB_Workers_Count();
  SumsJob* jobs = Velmora_VIB_Workers_NewRecords<SumsJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = SumsJob{plane, sums, width, height, stride, n, 0};
  Velmora_VIB_Workers_RunIndexed(RowSumsThread, jobs, n, &SumsJob::index);
  Velmora_VIB_Workers_RunIndexed(ColumnSumsThread, jobs, n, &SumsJob::index);
}

uint64_t* Velmora_VIB_SummedAreaNew(int32_t width, int32_t height) {
  // Sizes below 1 count as 1: 0 x 5 still asks for 5 entries.
  const size_t n = size_t(uint32_t(width > 0 ? width : 1)) * size_t(uint32_t(height > 0 ? height : 1));
  // The division keeps the byte count from wrapping to a small one.
  void* block = n <= SIZE_MAX / sizeof(uint64_t) ? HOST_Mem_AllocateLarge(n * sizeof(uint64_t)) : nullptr;
  if (!block) Velmora_VIB_OutOfMemory();
  return static_cast<uint64_t*>(block);
}
