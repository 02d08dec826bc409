// Shared set-up of the shell's tests: a headless kit root whose user data is
// the state block, and a private working folder for the files the shell
// writes into its data folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/state/state.h"
#include "app/tracking/tracking_folder.h"
#include "host/kernel.h"
#include "kit_harness.h"

namespace apptest {

// Runs the test inside a fresh temporary folder (the data folder is the
// working directory) and removes it afterwards.
struct InTempFolder {
  std::string previous, dir;
  InTempFolder() {
    previous = std::filesystem::current_path().string();
    char pattern[] = "/tmp/velmora-app-XXXXXX";
    dir = mkdtemp(pattern);
    std::filesystem::current_path(dir);
  }
  ~InTempFolder() {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
};

// The temporary folder is also $TMPDIR, so the program's tracking folder is
// made inside it and goes with it.
struct InTrackingTempFolder : InTempFolder {
  std::string oldTmp;
  bool hadTmp = false;
  InTrackingTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    hadTmp = tmp != nullptr;
    oldTmp = tmp ? tmp : "";
    setenv("TMPDIR", dir.c_str(), 1);
    Application_Velmora_Track_RemoveFolder();
  }
  ~InTrackingTempFolder() {
    Application_Velmora_Track_RemoveFolder();
    if (hadTmp) setenv("TMPDIR", oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lets the kit, the background job and its completion run their course for
// the given number of timer ticks.
inline void SettleKit(KitHarness& kit, int rounds = 20) {
  for (int round = 0; round < rounds; ++round) {
    kit.Tick();
    kit.Run();
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Application_Velmora_JobCompletion(kit.root());
    kit.Run();
  }
}

// Stops a job still running and frees what the program's terminate step
// frees of the state: the images and masks of both sides of the undo, the
// title, the names and the display tables.
inline void EndState(Velmora_State* s) {
  s->bCancelRequested = 1;
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  HOST_Kernel_IsNonUIThreadFinished();
  for (Velmora_VIB** im : {&s->hImage, &s->hImagePrevious, &s->hMask, &s->hMaskPrevious}) {
    Velmora_VIB_Free(*im);
    *im = nullptr;
  }
  for (void* p : {static_cast<void*>(s->titleText), static_cast<void*>(s->hScreenStretchLUT),
                  static_cast<void*>(s->hScreenStretchLUTPrevious), static_cast<void*>(s->fileName),
                  static_cast<void*>(s->fileNamePrevious)})
    std::free(p);
  s->titleText = s->fileName = s->fileNamePrevious = nullptr;
  s->hScreenStretchLUT = s->hScreenStretchLUTPrevious = nullptr;
}

struct ShellTest : testing::Test {
  KitHarness kit{640, 480, 0, sizeof(Velmora_State)};
  TRELK_Root* root() { return kit.root(); }
  Velmora_State* state() { return static_cast<Velmora_State*>(kit.root()->user_data); }
  // What a Keep handed to the undo.
  void FreeUndo() {
    Velmora_State* s = state();
    Velmora_VIB_Free(s->hImagePrevious);
    Velmora_VIB_Free(s->hMaskPrevious);
    std::free(s->hScreenStretchLUTPrevious);
    std::free(s->fileNamePrevious);
    s->hImagePrevious = nullptr;
    s->hMaskPrevious = nullptr;
    s->hScreenStretchLUTPrevious = nullptr;
    s->fileNamePrevious = nullptr;
  }
  void Settle(int rounds = 20) { SettleKit(kit, rounds); }
  // Opens a tool as from the main form on this image and mask (both handed
  // over), with every tool's state cleared.
  void EnterTool(Velmora_VIB* image, Velmora_Mask* mask, void (*init)(TRELK_Root*), int settleRounds = 20) {
    Velmora_VIB_Free(state()->hImage);
    Velmora_VIB_Free(state()->hMask);
    state()->hImage = image;
    state()->hMask = mask;
    std::memset(&state()->tools, 0, sizeof state()->tools);
    state()->tools.bFreshEntry = 1;
    init(root());
    Settle(settleRounds);
  }
  // What the program's terminate step frees (the harness's root has none).
  ~ShellTest() override {
    Velmora_State* s = state();
    // A job the test left running is stopped before its state goes, and its
    // end is not left behind for the next test's completion to take.
    s->bCancelRequested = 1;
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HOST_Kernel_IsNonUIThreadFinished();
    std::free(s->titleText);
    std::free(s->hScreenStretchLUT);
    Velmora_VIB_Free(s->hImage);
    s->titleText = nullptr;
    s->hScreenStretchLUT = nullptr;
    s->hImage = nullptr;
  }
};

}  // namespace apptest
