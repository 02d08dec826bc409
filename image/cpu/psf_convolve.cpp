// CPU body of the PSF convolution (builds without OpenCL): a zeroed
// destination, one record per worker over interleaved columns, wait, free.
#include <cstdlib>

#include "image/core/workers.h"
#include "image/filters/convolve.h"

// Convolves one plane with the PSF's red plane by describing the whole task in one job record and
// running it on every worker. The record points at the source, the kernel and a shared
// destination, and its index member tells the workers apart, which is why it starts at 0. Images
// of fewer than two pixels come back as a copy, with the pixel count taken in 64 bits so it cannot
// overflow.
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                       void* context) {
  if (int64_t(image->width) * int64_t(image->height) < 2) return Velmora_VIB_PlaneClone(image, plane);
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNewZero(image));
  Velmora_VIB_Sample* dst = held.get();
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_PSFJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_PSFJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  // Only this first record is filled in here; RunIndexed gets the array, the count and the index
  // member to set up the rest.
  jobs[0] = Velmora_VIB_PSFJob{image->stride,
                               image->width,
                               image->height,
                               psf->stride,
                               psf->width,
                               psf->height,
                               n,
                               0,
                               progress,
                               context,
                               plane,
                               psf->red,
                               dst,
                               uint8_t(Velmora_VIB_PSFNeedsWideSums(image, plane, psf) ? 1 : 0)};
  Velmora_VIB_Workers_RunIndexed(Velmora_VIB_ConvolveChannelWithPSFThread, jobs, n, &Velmora_VIB_PSFJob::index);
  return held.Take();
}
