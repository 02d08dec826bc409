// Tests that assert what only the CPU bodies give: their exact integer
// results, their progress reports and their cancellation. In the OpenCL build
// the same operations run as single-precision kernels that neither report
// progress nor stop (tests/opencl compares every GPU body with its CPU body
// within a stated tolerance), so there these tests are skipped, with the reason.
#pragma once

#include <gtest/gtest.h>

#ifdef VELMORA_WITH_OPENCL
#define VELMORA_CPU_BODY_ONLY(why) GTEST_SKIP() << "CPU body only: " << why
#else
#define VELMORA_CPU_BODY_ONLY(why) static_cast<void>(0)
#endif
