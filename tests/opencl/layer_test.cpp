// The OpenCL layer on PoCL: the device it takes, the twenty programs from the
// packed container, the device-choice rule, the global size of a run, and
// failures that print their message and end the process with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "host/resources.h"
#include "image/opencl/device_choice.h"
#include "image/opencl/gpu_buffers.h"
#include "image/opencl/opencl.h"

namespace {

std::string ProgramSource(const Velmora_OpenCL_Function* f) {
  size_t size = 0;
  clGetProgramInfo(f->program, CL_PROGRAM_SOURCE, 0, nullptr, &size);
  std::string text(size, '\0');
  clGetProgramInfo(f->program, CL_PROGRAM_SOURCE, size, text.data(), nullptr);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A checked-in program with its shared pieces in place of its include lines
// (the packer puts them there).
std::string WithPieces(const std::string& folder, const std::string& text) {
  std::string out;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    const std::string line = text.substr(begin, end - begin);
    if (line.rfind("#include \"", 0) == 0 && line.size() > 11 && line.back() == '"') {
      std::string piece = ReadText(folder + "/" + line.substr(10, line.size() - 11));
      if (!piece.empty() && piece.back() != '\n') piece += '\n';
      out += piece;
    } else {
      out += line;
      if (end < text.size()) out += '\n';
    }
    begin = end + 1;
  }
  return out;
}

TEST(OpenCLLayer, TakesThePoclCpuDeviceAndRegistersAllTwentyPrograms) {
  Velmora_OpenCL* cl = Velmora_OpenCL_Current();
  char platform[256] = {};
  clGetPlatformInfo(cl->platform, CL_PLATFORM_NAME, sizeof platform - 1, platform, nullptr);
  EXPECT_NE(std::string(platform).find("Portable Computing Language"), std::string::npos) << platform;
  cl_device_type type = 0;
  clGetDeviceInfo(cl->devices[cl->chosen], CL_DEVICE_TYPE, sizeof type, &type, nullptr);
  EXPECT_TRUE(type & CL_DEVICE_TYPE_CPU);
  EXPECT_EQ(cl->chosen, 0u);
  EXPECT_GT(cl->computeUnits, 0u);
  ASSERT_NE(cl->deviceName, nullptr);
  EXPECT_GT(std::strlen(cl->deviceName), 0u);
  ASSERT_EQ(cl->kernelCount, kVelmora_OpenCL_Kernels);
  // Entry k holds program k, unscrambled to the text checked in (with its pieces).
  for (uint32_t k = 0; k < kVelmora_OpenCL_Kernels; ++k) {
    ASSERT_NE(cl->kernels[k]->kernel, nullptr);
    EXPECT_GE(cl->kernels[k]->multiple, 1u);
    EXPECT_EQ(cl->kernels[k]->local % cl->kernels[k]->multiple, 0u);
    const std::string folder = std::string(VELMORA_SOURCE_DIR) + "/resources/kernels";
    const std::string checkedIn = WithPieces(folder, ReadText(folder + "/k" + std::to_string(k) + ".cl"));
    ASSERT_FALSE(checkedIn.empty());
    EXPECT_EQ(ProgramSource(cl->kernels[k]), checkedIn) << "k" << k;
  }
}

TEST(OpenCLLayer, DeviceChoiceTable) {
  struct Case {
    bool gpu;
    uint32_t count;
    const char* file;  // null: no file
    uint32_t chosen;
  } cases[] = {
      {true, 3, nullptr, 0},
      {true, 3, "1", 1},
      {true, 3, "7", 2},
      {true, 3, " 1", 0},
      {true, 3, "x", 0},
      {true, 3, "2\n", 2},
      {true, 3, "+1", 0},
      {true, 6, nullptr, 0},
      {true, 6, "5", 3},
      {true, 6, "3", 3},
      {true, 1, "0", 0},
      {false, 1, "2", 0},
      {true, 3, "99999999999999999999", 2},
  };
  const std::string path = ::testing::TempDir() + "opencldeviceindex.cfg";
  for (const Case& c : cases) {
    std::remove(path.c_str());
    if (c.file) {
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fputs(c.file, f);
      std::fclose(f);
    }
    const int32_t preferred = Velmora_OpenCL_ReadDeviceIndex(path.c_str());
    EXPECT_EQ(Velmora_OpenCL_ChooseDevice(c.gpu, c.count, kVelmora_OpenCL_MaxDevices, preferred), c.chosen)
        << (c.file ? c.file : "(no file)") << " of " << c.count;
  }
  std::remove(path.c_str());
}

TEST(OpenCLLayer, DeviceIndexReadsAtMost32BytesAndSaturates) {
  EXPECT_EQ(Velmora_OpenCL_ParseDeviceIndex("2147483647", 10), INT32_MAX);
  EXPECT_EQ(Velmora_OpenCL_ParseDeviceIndex("2147483648", 10), INT32_MAX);
  EXPECT_EQ(Velmora_OpenCL_ParseDeviceIndex("0000000000000000000000000000000012", 34), 12);
  EXPECT_EQ(Velmora_OpenCL_ParseDeviceIndex("", 0), 0);
  EXPECT_EQ(Velmora_OpenCL_ParseDeviceIndex("12", 1), 1);  // only the bytes given
  const std::string path = ::testing::TempDir() + "index-long.cfg";
  FILE* f = std::fopen(path.c_str(), "wb");
  // 32 zeros, then digits that a whole-file read would take in.
  std::fputs("0000000000000000000000000000000012", f);
  std::fclose(f);
  EXPECT_EQ(Velmora_OpenCL_ReadDeviceIndex(path.c_str()), 0);
  std::remove(path.c_str());
  EXPECT_EQ(Velmora_OpenCL_ReadDeviceIndex((::testing::TempDir() + "no-such.cfg").c_str()), 0);
}

TEST(OpenCLLayer, GlobalSizeIsRoundedUpToWholeGroupsPastN) {
  const struct {
    size_t n, multiple, global;
  } cases[] = {{1000, 64, 1024}, {1024, 64, 1088}, {0, 64, 64}, {1, 1, 2}, {63, 64, 64}, {7, 0, 8}};
  for (const auto& c : cases) EXPECT_EQ(Velmora_OpenCL_GlobalSize(c.n, c.multiple), c.global) << c.n;
  // Groups of whole multiples up to 256 items, within the kernel's limit.
  const struct {
    size_t multiple, maxGroup, local;
  } locals[] = {{8, 4096, 256}, {64, 1024, 256},  {32, 96, 96}, {48, 4096, 240},
                {64, 32, 64},   {300, 4096, 300}, {0, 0, 1}};
  for (const auto& c : locals) EXPECT_EQ(Velmora_OpenCL_LocalSize(c.multiple, c.maxGroup), c.local) << c.multiple;
}

TEST(OpenCLLayer, RunsWithoutReadBackWaitAndZeroArgumentsSetNothing) {
  Velmora_OpenCL_Session cl;
  Velmora_OpenCL_Function_SetParameters(cl.get(), 9, 0, nullptr, nullptr);
  float values[5] = {0.25f, 0.5f, 1.0f, 0.0f, 0.81f};
  cl_mem buffer = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, sizeof values, kVelmora_OpenCL_NoInputBuffer);
  Velmora_OpenCL_Write(cl.get(), buffer, values, sizeof values, kVelmora_OpenCL_SendImageFailed);
  // k9 with gamma 2 over 4 items: the fifth value is past n and stays.
  Velmora_OpenCL_SetArgs(cl.get(), 9, buffer, int32_t(4), int32_t(1), 2.0f);
  float untouched[5] = {9, 9, 9, 9, 9};
  Velmora_OpenCL_Function_Run(cl.get(), 9, 4, untouched, nullptr, 5);  // no buffer: nothing read back
  Velmora_OpenCL_Function_Run(cl.get(), 9, 4, nullptr, buffer, 5);
  Velmora_OpenCL_Function_Run(cl.get(), 9, 4, untouched, buffer, 0);
  for (float v : untouched) EXPECT_EQ(v, 9.0f);
  Velmora_OpenCL_Read(cl.get(), buffer, values, sizeof values);  // three square roots on the way
  EXPECT_NEAR(values[0], std::pow(0.25f, 0.125f), 1e-6);
  EXPECT_EQ(values[3], 0.0f);
  EXPECT_EQ(values[4], 0.81f);
  Velmora_OpenCL_Release(buffer);
}

// A state with the one program k9 (as kernel 0): quicker to set up than all twenty.
Velmora_OpenCL* WithGamma() {
  setenv("POCL_CACHE_DIR", VELMORA_BINARY_DIR "/pocl-cache", 0);
  Velmora_OpenCL* cl = Velmora_OpenCL_Construct();
  HOST_Resources* resources = HOST_File_ConstructIn(VELMORA_DATA_DIR "/");
  Velmora_OpenCL_Function_Register(cl, resources, "k9.cl");
  HOST_File_Destruct(resources);
  return cl;
}

// Failures: each prints its message on standard output and exits with 1.
// The children start afresh (threadsafe style): the runtime's threads do not
// survive a fork.
class OpenCLFailure : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OpenCLFailure, InjectedFailuresPrintTheirMessageAndExitNonZero) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // the restarted child's own start-up lines stay on stdout
        dup2(2, 1);
        Velmora_OpenCL* cl = WithGamma();
        const int32_t small = 1;
        const void* values[] = {&small};
        const uint32_t sizes[] = {2};  // no argument of k9 is 2 bytes wide
        Velmora_OpenCL_Function_SetParameters(cl, 0, 1, values, sizes);
      },
      ::testing::ExitedWithCode(1), "^Could not set the kernel parameter 0, error -51\n$");
  // The message goes to standard output; check it through a pipe of our own.
  const struct {
    const char* what;
    const char* expected;
  } cases[] = {
      {"parameter", "Could not set the kernel parameter 3, error -51\n"},
      {"buffer", "Unable to create input buffer object\n"},
      {"write", "Error during sending the image data to the OpenCL buffer -30\n"},
      {"member", "Cannot open the kernel program k99.cl\n"},
      {"build", "Cannot build the kernel program k0.cl\n"},
      {"no-runtime", "OpenCL: no OpenCL platform found (error -1001)."},
  };
  for (const auto& c : cases) {
    // The child runs this one test whole: a sharded run's shard settings stay out.
    char folder[] = "/tmp/velmora-opencl-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // It runs in a data folder of its own, where the OpenCL error log goes.
    const std::string command = std::string("cd ") + folder +
                                " && env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX OCL_ICD_VENDORS=" +
                                (std::string(c.what) == "no-runtime" ? "/nonexistent-vendors" : "/etc/OpenCL/vendors") +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=OpenCLFailureChild.DISABLED_Run --gtest_also_run_disabled_tests"
                                " 2>/dev/null";
    setenv("VELMORA_OPENCL_FAILURE", c.what, 1);
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, got);
    const int status = pclose(p);
    unsetenv("VELMORA_OPENCL_FAILURE");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": status " << status;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << ": " << out;
    if (std::string(c.what) == "no-runtime") {
      EXPECT_NE(out.find("pocl-opencl-icd"), std::string::npos) << out;
    }
    // What a user without a terminal reads: the failed build with the
    // compiler's words and the error code, in the data folder's log.
    std::ifstream logFile(std::string(folder) + "/OpenCLError.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    if (std::string(c.what) == "build") {
      EXPECT_EQ(log.rfind("Cannot build the kernel program k0.cl\n", 0), 0u) << log;
      EXPECT_NE(log.find("error"), std::string::npos) << log;
      EXPECT_EQ(log.substr(log.size() - std::min<size_t>(log.size(), 8)), "\n :: -11") << log;
    }
    std::filesystem::remove_all(folder);
  }
}

// Run by the test above in a process of its own: one failure, chosen by
// VELMORA_OPENCL_FAILURE; reaching the end is itself a failure.
TEST(OpenCLFailureChild, DISABLED_Run) {
  const char* what = std::getenv("VELMORA_OPENCL_FAILURE");
  if (!what) return;
  const std::string w = what;
  if (w == "no-runtime") {
    Velmora_OpenCL_Construct();
  } else if (w == "build") {
    Velmora_OpenCL* cl = Velmora_OpenCL_Construct();
    Velmora_OpenCL_Function_RegisterSource(cl, "k0.cl", "__kernel void VMOCLFn(__global float* a) { a[0] = b; }");
  } else if (w == "member") {
    Velmora_OpenCL* cl = WithGamma();
    HOST_Resources* resources = HOST_File_ConstructIn(VELMORA_DATA_DIR "/");
    Velmora_OpenCL_Function_Register(cl, resources, "k99.cl");
  } else {
    Velmora_OpenCL* cl = WithGamma();
    if (w == "parameter") {
      cl_mem buffer = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, 16, kVelmora_OpenCL_NoInputBuffer);
      const double gamma = 2;  // a double where k9 takes a float
      const void* values[] = {&buffer, &gamma, &gamma, &gamma};
      const uint32_t sizes[] = {sizeof buffer, 4, 4, sizeof gamma};
      Velmora_OpenCL_Function_SetParameters(cl, 0, 4, values, sizes);
    } else if (w == "buffer") {
      Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_ONLY, 0, kVelmora_OpenCL_NoInputBuffer);
    } else if (w == "write") {
      cl_mem buffer = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, 16, kVelmora_OpenCL_NoInputBuffer);
      float values[8] = {};
      Velmora_OpenCL_Write(cl, buffer, values, sizeof values, kVelmora_OpenCL_SendImageFailed);
    }
  }
  std::printf("no failure\n");
  std::exit(0);
}

}  // namespace
