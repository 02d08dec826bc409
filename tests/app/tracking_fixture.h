// Shared set-up of the app tests that touch tracking files: a private
// temporary folder as $TMPDIR (so the program's own folder is made inside it
// and removed with it), a stub "xmessage" first on PATH that records every
// host message, the folder as the working directory (where the log goes),
// and helpers to read and write slot files directly.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "image/core/vib.h"

namespace tracking_test {

namespace fs = std::filesystem;

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/velmora_apptest_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "bin");
    const fs::path stub = dir_ / "bin" / "xmessage";
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\nprintf '%s\\n' \"$last\" >> '"
                        << (dir_ / "messages").string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* tmp = std::getenv("TMPDIR");
    oldTmp_ = tmp ? tmp : "";
    hadTmp_ = tmp != nullptr;
    setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);  // the data folder: the log goes here
    Application_Velmora_Track_RemoveFolder();
    ASSERT_NE(Application_Velmora_Track_Folder(), nullptr);
  }
  void TearDown() override {
    Application_Velmora_Track_RemoveFolder();
    fs::current_path(oldCwd_);
    setenv("PATH", oldPath_.c_str(), 1);
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }

  // Every host message so far, one line each (the banner line left out).
  std::vector<std::string> Messages() const {
    std::ifstream in(dir_ / "messages");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line.rfind("HOST MULTIPLATFORM MESSAGE:", 0) != 0) lines.push_back(line);
    return lines;
  }

  static std::string SlotPath(int slot, int generation) {
    char path[4096];
    EXPECT_TRUE(Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path));
    return path;
  }
  static std::vector<unsigned char> SlotBytes(int slot, int generation) {
    std::ifstream in(SlotPath(slot, generation), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteSlot(int slot, int generation, const std::vector<unsigned char>& bytes) {
    std::ofstream out(SlotPath(slot, generation), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Everything the program appended to its log.
  std::string Log() const {
    std::ifstream in(dir_ / "Velmora.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_, oldCwd_;
  std::string oldPath_, oldTmp_;
  bool hadTmp_ = false;
};

// A w x h working-depth image with distinct, in-range samples per plane.
inline Velmora_VIB* Pattern(int32_t w, int32_t h, uint32_t seed = 1) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const Velmora_VIB_Sample base = Velmora_VIB_Sample((s >> 20) % uint64_t(VELMORA_VIB_WORKING_MAX));
    image->red[i] = base;
    image->green[i] = (base / 2 + Velmora_VIB_Sample(i % 977)) % VELMORA_VIB_WORKING_MAX;
    image->blue[i] = (base / 3 + Velmora_VIB_Sample(i % 131)) % VELMORA_VIB_WORKING_MAX;
  }
  return image;
}

inline bool SamePlanes(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height || a->bitsPerChannel != b->bitsPerChannel)
    return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

inline std::vector<unsigned char> Int32s(std::initializer_list<int32_t> words) {
  std::vector<unsigned char> out;
  for (int32_t w : words)
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(uint32_t(w) >> (8 * k)));
  return out;
}

}  // namespace tracking_test
