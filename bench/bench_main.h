// The main function of the benchmark programs. Memory is allocated as the
// program allocates it (no allocator settings of our own: a new 24-megapixel
// result pays for its fresh pages here as it does for a user). The worker count
// comes from VELMORA_THREADS when set (the side-by-side scripts run ours and
// the peer at the same thread counts), else one worker per processor.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "image/core/workers.h"

inline void VelmoraBenchmarkThreads() {
  const char* n = std::getenv("VELMORA_THREADS");
  if (n && *n) Velmora_VIB_Workers_OverrideCount(int32_t(std::atoi(n)));
}

#define VELMORA_BENCHMARK_MAIN()                                                         \
  int main(int argc, char** argv) {                                                      \
    VelmoraBenchmarkThreads();                                                           \
    benchmark::Initialize(&argc, argv);                                                  \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                    \
    benchmark::AddCustomContext("workers", std::to_string(Velmora_VIB_Workers_Count())); \
    benchmark::RunSpecifiedBenchmarks();                                                 \
    benchmark::Shutdown();                                                               \
    return 0;                                                                            \
  }
