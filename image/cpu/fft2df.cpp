// CPU body of the single-precision 2-D FFT (builds without OpenCL): the
// bit-reversed copy on the caller's thread, then the row pass and the column
// pass on the workers, then the scale.
#include <cstdlib>

#include "image/fft.h"
#include "image/workers.h"

void FFT2Df(intptr_t rows, uintptr_t columns, int inverse, const float* inReal, const float* inImag, float* outReal,
            float* outImag, Velmora_VIB_ProgressFn progress, void* context) {
  if (rows < 1 || rows > (intptr_t(1) << 28) || columns > (uintptr_t(1) << 28)) return;
  const int32_t rb = Velmora_FFT_Log2Exact(uint64_t(rows)), cb = Velmora_FFT_Log2Exact(uint64_t(columns));
  if (rb < 0 || cb < 0) return;
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_FFT2D_Job* jobs = Velmora_VIB_Workers_NewRecords<Velmora_FFT2D_Job>(n);
  Velmora_FFT_ReorderFloat(uint64_t(rows), uint64_t(columns), inReal, inImag, outReal, outImag);
  const int32_t total = int32_t(rows) + int32_t(columns);
  if (Velmora_VIB_ReportProgress(progress, context, total, total)) {
    std::free(jobs);
    return;
  }
  jobs[0] = Velmora_FFT2D_Job{int32_t(rows), int32_t(columns), cb, rb, uint8_t(inverse & 0xff), inReal, inImag,
                              outReal, outImag, progress, context, 0, n};
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Columns_Thread, jobs, n, &Velmora_FFT2D_Job::index);
  Velmora_VIB_Workers_RunIndexed(Velmora_FFT2D_Rows_Thread, jobs, n, &Velmora_FFT2D_Job::index);
  std::free(jobs);
  const float s = 1.0f / float((inverse & 0xff) ? uint64_t(rows) : uint64_t(columns));
  Velmora_FFT_ScaleFloat(outReal, outImag, size_t(rows) * size_t(columns) * 3, s);
}
