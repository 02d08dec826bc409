// The channel operation of the rank filters: one worker per processor.
#include "image/rank/rank_frame.h"

#include <cstdlib>

// Turns a filter's record into one job per worker and runs the pass over a plane. The record is
// filled first, then given its destination plane, then copied into the job array with the image's
// dimensions. The entry and the split mode must agree on the row fields: in bands firstRow and
// endRow bound a range, while interleaved they hold a start and a step.
void Velmora_VIB_RankFilterRun(const Velmora_VIB* image, const Velmora_VIB_RankFilterJob& record,
                               Velmora_VIB_WorkerFn entry, bool interleaved) {
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_RankFilterJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_RankFilterJob>(n);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = record;
  jobs[0].width = image->width;
  jobs[0].height = image->height;
  jobs[0].stride = image->stride;
  if (interleaved) {
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) jobs[i] = jobs[0];
      // With n = 4 and height 10, worker 1 gets firstRow 1 and endRow 4, so stepping by endRow it
      // covers rows 1, 5 and 9.
      jobs[i].firstRow = i;
      jobs[i].endRow = n;
    }
    Velmora_VIB_Workers_Run(entry, jobs, sizeof(Velmora_VIB_RankFilterJob), n);
  } else {
    Velmora_VIB_Workers_RunBands(entry, jobs, n, image->height, &Velmora_VIB_RankFilterJob::firstRow,
                                 &Velmora_VIB_RankFilterJob::endRow);
  }
}

Velmora_VIB_Sample* Velmora_VIB_RankFilterPlane(const Velmora_VIB* image, Velmora_VIB_RankFilterJob record,
                                                Velmora_VIB_WorkerFn entry) {
  // Held while the pass may give up.
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNew(image));
  record.dst = dst.get();
  Velmora_VIB_RankFilterRun(image, record, entry, false);
  return dst.Take();
}

Velmora_VIB_RankFilterJob Velmora_VIB_RankFilterRecord(const Velmora_VIB_Sample* plane, int32_t size,
                                                       Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_RankFilterJob record{};
  record.src = plane;
  record.windowSize = size;
  record.progress = progress;
  record.context = context;
  return record;
}
