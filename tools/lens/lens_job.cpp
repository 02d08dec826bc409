// The lens correction's job and the mapping from the controls to the model.
#include "image/geometry/lens.h"
#include "tools/lens/lens.h"

namespace {

// A shift level: 500 is none, each level a hundredth of a pixel. Taken from
// the difference so that the neutral level gives exactly 0.
double Shift(uint32_t level) { return (double(level) - 500.0) * 0.01; }

}  // namespace

Velmora_LensParams Velmora_Lens_ParamsFromLevels(const Velmora_LensLevels& v, int32_t cropChoice) {
  Velmora_LensParams p{};
  p.kR = double(v.red) - 20000.0;
  p.kB = double(v.blue) - 20000.0;
  p.cx = int32_t(v.cx);
  p.cy = int32_t(v.cy);
  p.dxR = Shift(v.rdx);
  p.dyR = Shift(v.rdy);
  p.dxB = Shift(v.bdx);
  p.dyB = Shift(v.bdy);
  p.crop = cropChoice;
  return p;
}

Velmora_VIB* Velmora_Lens_Apply(const Velmora_VIB* image, const Velmora_LensParams& p) {
  if (!image) return nullptr;
  return Velmora_VIB_LensCorrect(image, p.cx, p.cy, p.crop == 0 ? 1 : 0, p.kR * 0.0001, (p.kR + p.kB) * 0.00005,
                                 p.kB * 0.0001, p.dxR, p.dyR, p.dxB, p.dyB);
}

void Application_Velmora_OrbLens_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbLens_State& lens = state->tools.OrbLens;
  Velmora_VIB* out = Velmora_Lens_Apply(state->hImage, lens.lensJob);
  if (state->bCancelRequested) {
    Velmora_VIB_Free(out);
    out = nullptr;
  }
  lens.hLensResult = out;
}
