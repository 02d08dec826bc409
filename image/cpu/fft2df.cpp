// CPU body of the single-precision 2-D FFT (builds without OpenCL): the row
// pass reads the input in bit-reversed order, the column pass transforms and
// scales in place, both on the workers. Input and output arrays that overlap
// are reordered in place first.
#include <cstdlib>

#include "image/core/workers.h"
#include "image/spectral/fft.h"

namespace {
bool Overlap(const float* a, const float* b, size_t n) {
  const uintptr_t x = uintptr_t(a), y = uintptr_t(b), bytes = n * sizeof(float);
  return x < y + bytes && y < x + bytes;
}
}  // namespace

void FFT2Df(intptr_t rows, uintptr_t columns, int inverse, const float* inReal, const float* inImag, float* outReal,
            float* outImag, Velmora_VIB_ProgressFn progress, void* context) {
  if (rows < 1 || rows > (intptr_t(1) << 28) || columns > (uintptr_t(1) << 28)) return;
  const int32_t rb = Velmora_FFT_Log2Exact(uint64_t(rows)), cb = Velmora_FFT_Log2Exact(uint64_t(columns));
  if (rb < 0 || cb < 0) return;
  const size_t n = size_t(rows) * size_t(columns) * 3;
  const bool inPlace = Overlap(inReal, outReal, n) || Overlap(inReal, outImag, n) || Overlap(inImag, outReal, n) ||
                       Overlap(inImag, outImag, n);
  if (inPlace) Velmora_FFT_ReorderFloat(uint64_t(rows), uint64_t(columns), inReal, inImag, outReal, outImag);
  const int32_t total = int32_t(rows) + int32_t(columns);
  if (Velmora_VIB_ReportProgress(progress, context, total, total)) {
    // Stopped before any butterfly: the output holds the reordered copy.
    if (!inPlace) Velmora_FFT_ReorderFloat(uint64_t(rows), uint64_t(columns), inReal, inImag, outReal, outImag);
    return;
  }
  const int32_t workers = Velmora_VIB_Workers_Count();
  Velmora_FFT2D_Job* jobs = Velmora_VIB_Workers_NewRecords<Velmora_FFT2D_Job>(workers);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = Velmora_FFT2D_Job{int32_t(rows),
                              int32_t(columns),
                              cb,
                              rb,
                              uint8_t(inverse & 0xff),
                              inPlace ? outReal : inReal,
                              inPlace ? outImag : inImag,
                              outReal,
                              outImag,
                              progress,
                              context,
                              0,
                              workers,
                              3};
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Columns_Thread, jobs, workers, &Velmora_FFT2D_Job::index);
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Rows_Thread, jobs, workers, &Velmora_FFT2D_Job::index);
}
