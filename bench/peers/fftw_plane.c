/* Peer of the FFT side-by-side script: FFTW's single-precision 2-D transform of
 * the same layout as ours (split real and imaginary arrays, three interleaved
 * channels per element, out of place), timed over repetitions.
 * usage: fftw_plane ROWS COLUMNS REPETITIONS estimate|measure THREADS
 * prints: the planning time and the median execution time in ms. */
#include <fftw3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: fftw_plane ROWS COLUMNS REPETITIONS estimate|measure THREADS\n");
    return 2;
  }
  const int rows = atoi(argv[1]), cols = atoi(argv[2]), reps = atoi(argv[3]), threads = atoi(argv[5]);
  const unsigned flags = strcmp(argv[4], "measure") == 0 ? FFTW_MEASURE : FFTW_ESTIMATE;
  if (rows < 1 || cols < 1 || reps < 1 || threads < 1) return 2;
  const size_t n = (size_t)rows * (size_t)cols * 3;
  float* buf[4];
  for (int i = 0; i < 4; ++i) {
    buf[i] = fftwf_alloc_real(n);
    if (!buf[i]) return 1;
    memset(buf[i], 0, n * sizeof(float));
  }
  fftwf_init_threads();
  fftwf_plan_with_nthreads(threads);
  fftwf_iodim dims[2] = {{rows, cols * 3, cols * 3}, {cols, 3, 3}};
  fftwf_iodim channels = {3, 1, 1};
  const double p0 = Now();
  fftwf_plan plan = fftwf_plan_guru_split_dft(2, dims, 1, &channels, buf[0], buf[1], buf[2], buf[3], flags);
  const double planning = Now() - p0;
  if (!plan) return 1;
  uint64_t s = 2026;
  for (size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    buf[0][i] = (float)(s >> 40) / 16777216.0f;
  }
  double* times = malloc(sizeof(double) * (size_t)reps);
  fftwf_execute(plan); /* warm-up */
  for (int r = 0; r < reps; ++r) {
    const double t0 = Now();
    fftwf_execute(plan);
    times[r] = Now() - t0;
  }
  qsort(times, (size_t)reps, sizeof(double), Compare);
  printf("%.3f %.3f\n", planning, times[reps / 2]);
  fftwf_destroy_plan(plan);
  for (int i = 0; i < 4; ++i) fftwf_free(buf[i]);
  free(times);
  fftwf_cleanup_threads();
  return 0;
}
