// The main function of the benchmark programs. Memory is allocated as the
// program allocates it (no allocator settings of our own: a new 24-megapixel
// result pays for its fresh pages here as it does for a user). The worker count
// comes from VELMORA_THREADS when set (the side-by-side scripts run ours and
// the peer at the same thread counts), else one worker per processor.
//
// Inputs that cases share (the star field, a mask made from it) are made
// before the first case starts, so that every case's first timed iteration
// times its operation alone: a case run alone with one iteration reports what
// its second repetition reports. A program registers such an input with
// velmora_bench::MakeBeforeTiming (app_bench::Field does so by itself in every
// program that reads it). The context names the worker count and the
// instruction-set level (`simd`: VELMORA_SIMD, else the processor's widest).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/core/simd_level.h"
#include "image/core/workers.h"

namespace velmora_bench {

inline std::vector<void (*)()>& InputMakers() {
  static std::vector<void (*)()> makers;
  return makers;
}

// Registers a maker of a shared input (it keeps what it makes, as a static);
// returns true, so that it can initialise a static flag.
inline bool MakeBeforeTiming(void (*make)()) {
  InputMakers().push_back(make);
  return true;
}

// True when the command line asks only for the list of cases (nothing to make).
inline bool ListsOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0 && std::strstr(argv[i], "=false") == nullptr &&
        std::strstr(argv[i], "=0") == nullptr)
      return true;
  return false;
}

inline void MakeInputs() {
  for (void (*make)() : InputMakers()) make();
}

}  // namespace velmora_bench

inline void VelmoraBenchmarkThreads() {
  const char* n = std::getenv("VELMORA_THREADS");
  if (n && *n) Velmora_VIB_Workers_OverrideCount(int32_t(std::atoi(n)));
}

#define VELMORA_BENCHMARK_MAIN()                                                         \
  int main(int argc, char** argv) {                                                      \
    VelmoraBenchmarkThreads();                                                           \
    const bool listsOnly = velmora_bench::ListsOnly(argc, argv);                         \
    benchmark::Initialize(&argc, argv);                                                  \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                    \
    if (!listsOnly) velmora_bench::MakeInputs();                                         \
    benchmark::AddCustomContext("workers", std::to_string(Velmora_VIB_Workers_Count())); \
    benchmark::AddCustomContext("simd", Velmora_Simd_LevelName(Velmora_Simd_Level()));   \
    benchmark::RunSpecifiedBenchmarks();                                                 \
    benchmark::Shutdown();                                                               \
    return 0;                                                                            \
  }
