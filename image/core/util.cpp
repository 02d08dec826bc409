// Shared small routines of the image library.
#include "image/core/util.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

// Helpers for strings, console progress, curve fitting, processor queries and integer roots,
// mostly independent of each other. The two position searches share one bounded length scan, so
// they read neither past n bytes nor past the terminator. Only the progress line keeps state
// between calls: the length of its last text, which the next call overwrites with spaces.
uint32_t Velmora_Util_StringLength(const char* text) { return text ? uint32_t(std::strlen(text)) : 0; }

int Velmora_Util_StringCompare(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  while (*p && *p == *q) ++p, ++q;
  // Bytes compare as unsigned, so those from 0x80 up sort after ASCII.
  return int(*p) - int(*q);
}

int Velmora_Util_StringNCompare(const char* a, const char* b, uint32_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++p, ++q) {
    // Two equal terminators also end here, with 0, before anything behind them is read.
    if (*p != *q || !*p) return int(*p) - int(*q);
  }
  return 0;
}

namespace {

uint32_t SearchLength(const char* text, uint32_t n) {
  uint32_t length = 0;
  while (length < n && text[length]) ++length;
  return length;
}

}  // namespace

// The terminator is outside the searched length, so looking for a zero byte gives -1.
int32_t Velmora_Util_FindCharPos(const char* text, char c, uint32_t n) {
  if (!text) return -1;
  const uint32_t length = SearchLength(text, n);
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] == c) return int32_t(i);
  return -1;
}

int32_t Velmora_Util_FindLastCharPos(const char* text, char c, uint32_t n) {
  if (!text) return -1;
  // i stays one above the index, so the unsigned count can stop at 0.
  for (uint32_t i = SearchLength(text, n); i > 0; --i)
    if (text[i - 1] == c) return int32_t(i - 1);
  return -1;
}

namespace {
uint32_t lastLineLength = 0;
}

void Velmora_Util_ProgressIndicator(const char* label, int32_t done, uint32_t total) {
  std::fputc('\r', stdout);
  for (uint32_t i = 0; i < lastLineLength; ++i) std::fputc(' ', stdout);
  std::fputc('\r', stdout);
  lastLineLength = 0;
  // Widened first, as done * 100 can exceed 32 bits.
  const int percent = total ? int((int64_t(done) * 100) / int64_t(total)) : 0;
  if (label && total) {
    std::printf("%s [%3d%%]\r", label, percent);
    // The 7 is the space, two brackets, percent sign and three digits.
    lastLineLength = Velmora_Util_StringLength(label) + 7;
  } else if (label) {
    std::printf("%s\r", label);
    lastLineLength = Velmora_Util_StringLength(label);
  } else if (total) {
    std::printf("[%3d%%]\r", percent);
    lastLineLength = 5;
  }
  // The text ends without a newline, so a line-buffered stdout would hold it back.
  std::fflush(stdout);
}

bool Velmora_Util_FitGaussian(uint32_t n, const double* y, double* width, double* height, double* centre) {
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
  bool ok = n > 0;
  for (uint32_t i = 0; ok && i < n; ++i) {
    // The logarithm needs a positive sample: anything else is no fit.
    if (!(y[i] > 0) || !std::isfinite(y[i])) ok = false;
    const double x = double(i) + 1.0, ly = ok ? std::log(y[i]) : 0.0;
    s1 += x;
    s2 += x * x;
    s3 += x * x * x;
    s4 += x * x * x * x;
    t0 += ly;
    t1 += x * ly;
    t2 += x * x * ly;
  }
  double p = 0, q = 0, r = 0;
  if (ok) {
    const double dn = double(n);
    // The determinant of the normal equations. One or two samples give 0 and fail; three give 6 *
    // 98 - 2744 + 2160 = 4.
    const double d = (s2 * dn - s1 * s1) * s4 - s2 * s2 * s2 + (2 * s3 * s1 * s2 - s3 * s3 * dn);
    if (!(d > 0)) ok = false;
    if (ok) {
      p = (s2 * dn * t2 + t1 * s1 * s2 + t0 * s1 * s3 - s1 * s1 * t2 - t0 * s2 * s2 - t1 * s3 * dn) / d;
      // Only a parabola that opens downwards has a peak, and the root of -p below needs this too.
      if (!(p < 0)) ok = false;
      q = (s1 * s2 * t2 + t0 * s3 * s2 + t1 * s4 * dn - t1 * s2 * s2 - t0 * s1 * s4 - s3 * dn * t2) / d;
      r = (s4 * s2 * t0 + s3 * s2 * t1 + t2 * s1 * s3 - t0 * s3 * s3 - s2 * s2 * t2 - s1 * s4 * t1) / d;
    }
  }
  double w = 0, h = 0, c = 0;
  if (ok) {
    // Completing the square puts the vertex at x = -m; the centre is one less because x starts at
    // 1.
    const double m = q / (2 * p);
    h = std::exp(r - m * m * p);
    w = 1.666671896460128 / std::sqrt(-p);
    c = -m - 1;
  }
  if (width) *width = w;
  if (height) *height = h;
  if (centre) *centre = c;
  return ok;
}

uint32_t Velmora_Util_GetCPUID(uint32_t leaf, uint32_t out[4]) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
#if defined(__i386__) || defined(__x86_64__)
  __cpuid_count(leaf, 0, a, b, c, d);
#endif
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
  return a;
}

int32_t Velmora_Util_GetNumCores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which becomes 1 here.
  return n >= 1 ? int32_t(n) : 1;
}

Velmora_VIB_Sample Velmora_Squareroot(Velmora_VIB_Sample a) {
  if (a < 0) return 0;
  uint64_t v = uint64_t(a), r = 0;
  // The start must be a power of four no smaller than the highest one within v; 2^14 is enough
  // below 2^16.
  uint64_t b = v < 65536 ? uint64_t(1) << 14 : uint64_t(1) << 30;
  while (b != 0) {
    // Settles one bit of the root per step. For 10, b = 4 leaves v = 6, r = 4, then b = 1 leaves v
    // = 1, r = 3.
    if (v >= r + b) {
      v -= r + b;
      r = r / 2 + b;
    } else {
      r /= 2;
    }
    b /= 4;
  }
  return Velmora_VIB_Sample(r);
}
