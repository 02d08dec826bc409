// A sum that adds the same term many times in a row, as fast as the binades
// allow and bit for bit what the plain loop of additions gives.
#pragma once

#include <cstdint>
#include <cstring>

// h after "for k times: h += t". While h stays in one binade [2^e, 2^(e+1)),
// every sum h + t rounds to h + d with the same d (h is a multiple of the
// binade's ulp, so only t's part below the ulp is rounded, the same way each
// time), so the steps up to the binade's end are taken at once on the bit
// pattern, which rises by the same amount per step. Steps that leave the binade
// or round a tie (where the result's last bit decides) are added one by one.
inline double Velmora_RepeatedAdd(double h, int32_t k, double t) {
  if (!(h >= 0) || !(t > 0)) {
    for (; k > 0; --k) h += t;
    return h;
  }
  const auto bitsOf = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const auto valueOf = [](uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  while (k > 0) {
    const double n = h + t;
    if (--k == 0) return n;
    h = n;
    const uint64_t nb = bitsOf(n), e = nb >> 52;
    if (e <= 53 || e >= 2046) continue;
    const double m = n + t;
    const uint64_t mb = bitsOf(m), top = (e + 1) << 52;
    if (mb >= top) continue;  // the next step leaves the binade
    // The step's rounding error (exact, as n >= t); a tie rounds to even.
    const double err = t - (m - n), half = valueOf((e - 53) << 52);
    if (err == half || err == -half) continue;
    const uint64_t d = mb - nb;
    if (d == 0) return n;  // t is below half an ulp: no step in this binade moves h
    uint64_t steps = (top - 1 - nb) / d;
    if (steps > uint64_t(k)) steps = uint64_t(k);
    h = valueOf(nb + steps * d);
    k -= int32_t(steps);
  }
  return h;
}
