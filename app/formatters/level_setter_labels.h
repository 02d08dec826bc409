// Slider label formatters: each turns a level setter's level into the text
// beside its bar, in the unit the tool works in. The tools install them with
// TRELK_LevelSetter_SetLabelHandler; the parameter log copies what they write.
#pragma once

#include <cstdint>

#include "ui/widgets/level_setter.h"

#define VELMORA_LEVEL_SETTER_LABEL_HANDLERS(X) \
  X(Default)                                   \
  X(DeconIterations)                           \
  X(ValueIsPercentage)                         \
  X(ValueIsPercentage0IsOff)                   \
  X(ValueIsPercentageMaxIsOff)                 \
  X(ValueIsFractionalPercentage0IsOff)         \
  X(ValueIsFractionalPercentageMinus100)       \
  X(ValueIsBalancePercentage)                  \
  X(ValueIsPixels)                             \
  X(ValueIsPixelsPlus1)                        \
  X(ValueIsPixels0IsOff)                       \
  X(ValueIsPixelOffsetX)                       \
  X(ValueIsPixelOffsetY)                       \
  X(ValueIsPixelsPlus1AndNegX)                 \
  X(ValueIsPixelsPlus1AndNegY)                 \
  X(ValueIsFractionalPixels1Minimum)           \
  X(ValueIsFractionalPixels1Minimum0IsOff)     \
  X(ValueIsFractionalPixelOffsetXMax10)        \
  X(ValueIsFractionalPixelOffsetYMax10)        \
  X(ValueIsPixelsSquaredMapSize)               \
  X(ValueIsPixelsSquaredSampleSize)            \
  X(ValueIsDiv100)                             \
  X(ValueIsDiv100100Minimum)                   \
  X(ValueIsDiv100MaxIsFull)                    \
  X(ValueIsFractional)                         \
  X(ValueIsFractional1Minimum)                 \
  X(ValueIsFractional1MinimumMaxIsFull)        \
  X(ValueIsInchMM)                             \
  X(ValueIsInchMM50Minimum)                    \
  X(ValueIsInchMMFractional)                   \
  X(ValueIsTime)                               \
  X(ValueIsArcMinutes1Minimum)                 \
  X(ValueIsLumaToVolume)                       \
  X(ValueIsPercentageDiv100OrbBin)

#define VELMORA_DECLARE_LABEL_HANDLER(name) \
  void Application_Velmora_LevelSetterLabelHandler_##name(TRELK_Root* root, TRELK_Object* setter, uint32_t level);
VELMORA_LEVEL_SETTER_LABEL_HANDLERS(VELMORA_DECLARE_LABEL_HANDLER)
#undef VELMORA_DECLARE_LABEL_HANDLER

inline constexpr uint32_t VELMORA_LABEL_TEXT_SIZE = 128;

// The text a member writes for level v of a setter with maximum M while the
// current image is W x H (0 x 0 without one). False for a function that is
// not one of the members.
bool Application_Velmora_LevelSetterLabel_Format(TRELK_LevelSetterLabelFn member, uint32_t v, uint32_t M, int32_t W,
                                                 int32_t H, char out[VELMORA_LABEL_TEXT_SIZE]);
