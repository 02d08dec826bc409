// Writes the benchmark star field as raw interleaved float32 RGB (6000 x 4000 x 3)
// for the peer scripts: starfield_raw PATH
#include <cstdio>

#include "starfield.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  if (!starfield::WriteRaw(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%d %d\n", starfield::kWidth, starfield::kHeight);
  return 0;
}
