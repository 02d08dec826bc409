// Channel inheritance in place on the target, one pixel per work item:
// CIELAB lightness from the source, a and b kept.
// Arguments: target (R, G, B a pixel, read and written), source, width, height.
#pragma OPENCL FP_CONTRACT OFF
// x^e for x >= 0 through exp2 and log2 (the devices' pow is much slower).
float Power(float x, float e) { return x > 0.0f ? exp2(e * log2(x)) : (e == 0.0f ? 1.0f : 0.0f); }
float Linearise(float x) { return x > 0.04045f ? Power((x + 0.055f) * 0.9478672985781991f, 2.4f) : x * 0.07739938080495357f; }
float Compand(float x) { return x > 0.0031308f ? 1.055f * Power(x, 0.4166666666666667f) - 0.055f : 12.92f * x; }
float LabF(float t) { return t > 0.008856f ? cbrt(t) : 7.787f * t + 0.13793103448275862f; }
float LabInverse(float t) {
  const float cube = t * t * t;
  return cube > 0.008856f ? cube : (t - 0.13793103448275862f) * 0.1284191601386927f;
}
// sRGB-companded 0 .. 1 to D65 CIELAB.
float3 ToLab(float r, float g, float b) {
  const float lr = Linearise(r) * 100.0f, lg = Linearise(g) * 100.0f, lb = Linearise(b) * 100.0f;
  const float X = 0.4124f * lr + 0.3576f * lg + 0.1805f * lb;
  const float Y = 0.2126f * lr + 0.7152f * lg + 0.0722f * lb;
  const float Z = 0.0193f * lr + 0.1192f * lg + 0.9505f * lb;
  const float fx = LabF(X * 0.010521110608435826f), fy = LabF(Y * 0.01f), fz = LabF(Z * 0.009184170164304804f);
  return (float3)(116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz));
}
// Back to companded sRGB, not clamped.
float3 ToRGB(float3 lab) {
  const float fy = (lab.x + 16.0f) * 0.008620689655172414f;
  const float fx = fy + lab.y * 0.002f, fz = fy - lab.z * 0.005f;
  const float X = LabInverse(fx) * 0.95047f, Y = LabInverse(fy), Z = LabInverse(fz) * 1.08883f;
  return (float3)(Compand(3.2406f * X - 1.5372f * Y - 0.4986f * Z), Compand(-0.9689f * X + 1.8758f * Y + 0.0415f * Z),
                  Compand(0.0557f * X - 0.2040f * Y + 1.0570f * Z));
}

__kernel void VMOCLFn(__global float* target, __global const float* source, int w, int h) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  float3 lab = ToLab(target[3 * i], target[3 * i + 1], target[3 * i + 2]);
  const float3 src = ToLab(source[3 * i], source[3 * i + 1], source[3 * i + 2]);
  lab.x = src.x;
  const float3 rgb = ToRGB(lab);
  target[3 * i] = rgb.x;
  target[3 * i + 1] = rgb.y;
  target[3 * i + 2] = rgb.z;
}
