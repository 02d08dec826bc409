// The main function of the benchmark programs. Large planes come from the heap
// and stay with the process between iterations, so that the figures measure
// the operations rather than the kernel's first touch of fresh pages (the peer
// scripts hand their peers preallocated outputs for the same reason).
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#define VELMORA_BENCHMARK_MAIN()                                          \
  int main(int argc, char** argv) {                                       \
    mallopt(M_MMAP_MAX, 0);                                               \
    mallopt(M_TRIM_THRESHOLD, 1 << 30);                                   \
    benchmark::Initialize(&argc, argv);                                   \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
    benchmark::RunSpecifiedBenchmarks();                                  \
    benchmark::Shutdown();                                                \
    return 0;                                                             \
  }
