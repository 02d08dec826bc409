// The colour tool's preview job on the 24-megapixel star field with a full
// mask: a balance with saturation, CIELAB luminance and both luminance masks
// (the usual preview after a setter change), the same with a camera matrix,
// both on the images the tool holds, and the camera-to-sRGB conversion alone.
#include "bench_main.h"
#include "host/kernel.h"
#include "image/colour/desaturate.h"
#include "starfield.h"
#include "tools/color/color.h"

namespace {

struct Inputs {
  Velmora_VIB* image;
  Velmora_VIB* mask;
  Velmora_VIB* lumaRef;
};

const Inputs& Data() {
  static Inputs in = [] {
    Inputs d;
    d.image = starfield::Image();
    d.mask = Velmora_VIB_New(d.image->width, d.image->height);
    const Velmora_VIB_Sample m = d.mask->maxValue;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(d.mask); ++i)
      d.mask->red[i] = d.mask->green[i] = d.mask->blue[i] = m;
    d.lumaRef = Velmora_VIB_Clone(d.image);
    Velmora_VIB_DesaturatePerceivedSRGBLuminance(d.lumaRef);
    return d;
  }();
  return in;
}

Velmora_ColorJob Job(int32_t matrix) {
  const Inputs& d = Data();
  Velmora_ColorJob job{};
  job.base = job.source = job.image = d.image;
  job.mask = d.mask;
  job.lumaRef = d.lumaRef;
  job.multipliers[0] = 1.0;
  job.multipliers[1] = 0.9;
  job.multipliers[2] = 1.1;
  job.highlightPower = 9.9;
  job.shadowPower = 2.0;
  job.feather = 0.5;
  job.saturation = 150;
  job.style = 0;
  job.compositeMode = 0;
  job.matrixIndex = matrix;
  job.tracking = job.bayer = matrix != 0;
  return job;
}

void BM_ColorPreview(benchmark::State& st) {
  HOST_Kernel_Mutex_Init();
  const Velmora_ColorJob job = Job(int32_t(st.range(0)));
  double curves[3][256];
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Color_RunJob(job, curves);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_ColorPreview)->Arg(0)->Arg(279)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on what the tool holds between runs: the base as its frame alone
// and the luminance reference as one plane.
void BM_ColorPreviewHeld(benchmark::State& st) {
  HOST_Kernel_Mutex_Init();
  Velmora_ColorJob job = Job(int32_t(st.range(0)));
  Velmora_VIB* frame = Velmora_VIB_Clone(job.base);
  Application_Velmora_OrbColor_FrameOnly(frame);
  Velmora_VIB* luma = Velmora_VIB_Clone(job.lumaRef);
  Application_Velmora_OrbColor_ShareGreyPlanes(luma);
  job.base = frame;
  job.lumaRef = luma;
  double curves[3][256];
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Color_RunJob(job, curves);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(frame);
  Application_Velmora_OrbColor_FreeGrey(&luma);
}
BENCHMARK(BM_ColorPreviewHeld)->Arg(0)->Arg(279)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorCameraToSrgb(benchmark::State& st) {
  Velmora_VIB* work = Velmora_VIB_Clone(Data().image);
  for (auto _ : st) mtr(work, &OrbColor_CameraXYZMatrices[279]);
  Velmora_VIB_Free(work);
}
BENCHMARK(BM_ColorCameraToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
