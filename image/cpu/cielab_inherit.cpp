// CPU body of the CIELAB lightness and chroma inheritance: one record per
// worker, a band of rows each, the target's geometry, scale = source max - 1.
#include "image/colour/channel_inherit.h"
#include "image/core/workers.h"

namespace {

void RunInheritance(Velmora_VIB* target, const Velmora_VIB* source, Velmora_VIB_WorkerFn worker) {
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_CIELABJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_CIELABJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  Velmora_VIB_CIELABJob& job = jobs[0];
  Velmora_VIB_CIELABJob_Bind(&job, target, source, n);
  job.scale = double(source->maxValue - 1);
  double* table = Velmora_VIB_CIELABJob_LinearTable(source->maxValue, job.scale, &job.linearSize);
  job.linear = table;
  Velmora_VIB_Workers_RunIndexed(worker, jobs, n, &Velmora_VIB_CIELABJob::index);
  std::free(table);
}

}  // namespace

void Velmora_VIB_Channel_InheritLuminanceCIELAB(Velmora_VIB* target, const Velmora_VIB* source) {
  RunInheritance(target, source, Velmora_VIB_Channel_InheritLuminanceCIELABThread);
}

void Velmora_VIB_Channel_InheritChromaCIELAB(Velmora_VIB* target, const Velmora_VIB* source) {
  RunInheritance(target, source, Velmora_VIB_Channel_InheritChromaCIELABThread);
}

bool Velmora_VIB_Channel_CIELABOnWorkers() { return true; }
