// Small fonts written by hand for exact text tests.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora_test {

struct TestGlyph {
  uint8_t width = 0, rows = 0, top = 0;  // a solid rows x width block
};

// A "ZKF" font: glyph g of `glyphs`, pairs (glyph, code point).
std::vector<uint8_t> MakeFont(uint8_t design_size, uint16_t line_height, const std::vector<TestGlyph>& glyphs,
                              const std::vector<std::pair<uint16_t, uint16_t>>& pairs = {});

}  // namespace velmora_test
