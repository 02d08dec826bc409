// Shared set-up of the shell's tests: a headless kit root whose user data is
// the state block, and a private working folder for the files the shell
// writes into its data folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/state/state.h"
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

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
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
  // What the program's terminate step frees (the harness's root has none).
  ~ShellTest() override {
    Velmora_State* s = state();
    std::free(s->titleText);
    std::free(s->hScreenStretchLUT);
    Velmora_VIB_Free(s->hImage);
    s->titleText = nullptr;
    s->hScreenStretchLUT = nullptr;
    s->hImage = nullptr;
  }
};

}  // namespace apptest
