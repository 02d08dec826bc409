// PSF convolution of one plane: the PSF-weighted mean of the neighbourhood
// centred on the pixel (psf width / 2, psf height / 2), over the taps that
// fall inside the plane; 0 where their weights sum to 0.
// Arguments: in, psf, width, height, centre (unused: the PSF size gives it), out, psf width, psf height.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, __global const float* psf, int w, int h, int centre,
                      __global float* out, int pw, int ph) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  const int hx = pw / 2, hy = ph / 2;
  float acc = 0.0f, sum = 0.0f;
  for (int ky = 0; ky < ph; ++ky) {
    const int sy = y - hy + ky;
    if (sy < 0 || sy >= h) continue;
    __global const float* row = in + (size_t)sy * (size_t)w;
    __global const float* weights = psf + (size_t)ky * (size_t)pw;
    for (int kx = 0; kx < pw; ++kx) {
      const int sx = x - hx + kx;
      if (sx < 0 || sx >= w) continue;
      acc += weights[kx] * row[sx];
      sum += weights[kx];
    }
  }
  out[i] = sum != 0.0f ? acc / sum : 0.0f;
}
