// Screenshot tests compare the frame buffer with a small reference picture
// per screenshot, kept in tests/ui/references/.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit_harness.h"

// Matches when no channel of any pixel of the visible frame buffer differs
// from tests/ui/references/<name> by more than `tolerance` levels, except
// for at most `spare_pixels` pixels. With `shrink` above 1 the comparison
// (and the reference) is of the frame buffer reduced by that factor, each
// block averaged, which keeps the reference of a large noisy picture small. On a mismatch the frame buffer and a
// difference picture (changed pixels red over a dimmed copy) go to
// ui-screenshots as <name>-actual.png and <name>-diff.png. With
// VELMORA_UPDATE_REFERENCES=1 in the environment the reference is written
// from the frame buffer instead (an intended change of look updates it in
// the same commit).
::testing::AssertionResult MatchesReference(const KitHarness& kit, const std::string& name, int tolerance = 0,
                                            size_t spare_pixels = 0, int shrink = 1);
