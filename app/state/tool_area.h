// The tool area of the state block: one sub-record per tool, in the fixed
// order the shell zeroes as a whole when a tool is launched from the main
// form. Each tool owns its sub-record and grows it with the fields it needs;
// the fields named here are the ones the shell itself touches.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// A mask is an image of the current image's size whose red, green and blue
// planes are equal: 0 not selected, the maximum fully selected.
typedef Velmora_VIB Velmora_Mask;

struct Velmora_OrbWipe_State {
  uint8_t reserved;
};
struct Velmora_OrbExtract_State {
  int32_t maskReturnCode;                 // Velmora_MaskReturnCode: where the mask editor returns to
  Velmora_Mask* hMaskEditorMask;          // the working mask of the touch-up form
  Velmora_Mask* hMaskEditorMaskPrevious;  // the editor's one-step undo
  uint8_t bMaskEditorMaskFull;            // 1 while every pixel of the working mask is set
  uint8_t maskEditorAutoMaskStage;        // read when the editor opens
};
struct Velmora_OrbBoost_State {
  uint8_t reserved;
};
struct Velmora_OrbContrast_State {
  uint8_t reserved;
};
// Develop (manual global stretch, tools/curve/).
struct Velmora_OrbCurve_State {
  Velmora_VIB* hCurveResult;           // shown and kept
  Velmora_VIB* hCurveJobResult;        // the job's output until the return handler takes it
  Velmora_VIB* hCurveLinear;           // source of the stretch, or null: the job clones hImage
  Velmora_VIB* hCurvePreviousStretch;  // tracking slot 4 at launch
  Velmora_VIB* hCurveTrackingResult;   // the new stretch before detail inheritance (redo only)
  Velmora_VIB* hCurveJobTracking;      // the job's copy of the former
  uint8_t bCurveRedoGlobal;
  uint8_t bCurveGrey;
  int32_t curveGammaLevel;  // job copies of the controls from here on
  double curveDdpLevel;
  double curvePedestal;
  int32_t curveWeightRed, curveWeightGreen, curveWeightBlue;
  double curveRangeRadius;
  double curveShadowFactor;
  uint8_t bCurveRedo;
  int32_t curveRangeMode;
  double curveHistogram[256];
};
// AutoDev (automatic global stretch, tools/autodev/).
struct Velmora_OrbAutodev_State {
  Velmora_VIB* hAutodevResult;         // the last finished preview: what Keep commits
  Velmora_VIB* hAutodevLinear;         // linear source from tracking, or null
  Velmora_VIB* hAutodevView;           // the preview with the region overlay, shown by the view
  Velmora_VIB* hAutodevJobResult;      // the job's preview until the return handler takes it
  Velmora_VIB* hAutodevPrevStretch;    // tracking slot 4 at launch
  Velmora_VIB* hAutodevNewStretch;     // the new stretch before detail inheritance (redo only)
  Velmora_VIB* hAutodevJobNewStretch;  // the job's copy of the former
  uint8_t bAutodevRedoStretch;
  uint8_t bAutodevGrey;
  uint8_t bAutodevDragging;
  int32_t autodevRoI[4];     // x0, y0, x1, y1 as dragged (UI thread)
  int32_t autodevJobRoI[4];  // the job's copy
  double autodevDetailSigma;
  double autodevFinalPassAmount;
  double autodevGamma;
  double autodevOutsideRoIWeight;
  uint8_t bAutodevReprocess;
};
struct Velmora_OrbLife_State {
  uint8_t reserved;
};
struct Velmora_OrbShrink_State {
  uint8_t reserved;
};
struct Velmora_OrbLens_State {
  uint8_t reserved;
};
struct Velmora_OrbCrop_State {
  uint8_t reserved;
};
struct Velmora_OrbLRGB_State {
  Velmora_VIB* hLRGBLuminance;  // the four frame slots, null while not loaded
  Velmora_VIB* hLRGBRed;
  Velmora_VIB* hLRGBGreen;
  Velmora_VIB* hLRGBBlue;
};
struct Velmora_OrbLayer_State {
  Velmora_VIB* hLayerBackground;  // the tool's copy of the current image
  Velmora_VIB* hLayerForeground;  // replaced by a loaded layer file
};
struct Velmora_OrbBin_State {
  uint8_t reserved;
};
struct Velmora_OrbRotate_State {
  uint8_t reserved;
};
struct Velmora_OrbColor_State {
  uint8_t reserved;
};
struct Velmora_OrbFrac_State {
  uint8_t reserved;
};
struct Velmora_OrbHeal_State {
  uint8_t reserved;
};
struct Velmora_OrbDecon_State {
  uint8_t reserved;
};
struct Velmora_OrbSynth_State {
  uint8_t reserved;
};
struct Velmora_OrbRound_State {
  uint8_t reserved;
};
struct Velmora_OrbGen_State {
  uint8_t reserved;
};
struct Velmora_OrbSharp_State {
  uint8_t reserved;
};
struct Velmora_OrbWavelet_State {
  uint8_t reserved;
};
// The second denoiser's job parameters as one block: the copy a run starts
// with and the copy of the last finished run (the caches compare against it).
struct Velmora_Denoise2Params {
  int32_t jobBox[4];  // start x, start y, end x, end y as given
  uint8_t bJobBoxChanged;
  double blendAmount;        // (100 - LvS1)^2 x 0.01
  double supportGamma;       // LvS4 x 0.1
  double supportGrowPasses;  // LvS6
  double supportScaleBase;   // LvS2 x 0.1 + 1
  double lumaSmoothing;      // LvS3 x 0.05 + 0.5
  double chromaSmoothing;    // LvS5 x 0.05 + 0.5
  uint8_t bRestartPending;
  uint8_t bClosing;
  int32_t denoiseMode;  // 1: with the support map
};
// The second denoiser (tools/denoise2/).
struct Velmora_OrbDenoise2_State {
  Velmora_VIB* hDenoiseResult;       // full-size result: what Keep commits
  Velmora_VIB* hDenoiseJobOutput;    // the job's output until the return handler takes it
  Velmora_VIB* hDenoiseLinearRef;    // linear reference with the chroma of the colour slot
  Velmora_VIB* hDenoisePreview;      // the result with the outside of the box darkened
  Velmora_VIB* hDenoiseSupportView;  // the image with the support map pasted at the box
  Velmora_VIB* hDenoiseLastPreview;
  Velmora_VIB* hDenoiseChromaRef;   // colour reference of the box
  Velmora_VIB* hDenoiseSupportMap;  // support map of the box after its gamma
  float* pDenoiseGainMap;           // whole image, built once per entry
  float* pDenoiseModulation;        // box width x box height
  uint8_t bBoxDragging;
  uint8_t bBoxChanged;
  int32_t boxStartX, boxStartY, boxEndX, boxEndY;
  Velmora_Denoise2Params params;
  Velmora_Denoise2Params lastRun;
};
// The stereo and depth tool's controls as one block: what the last finished
// run used (the caches compare against it).
struct Velmora_StereoParams {
  int32_t blurredLumaSubtract;  // percent
  double depthGamma;
  double structureAmount;     // percent
  double structureScaleBase;  // b of the structure blurs b^1 .. b^7
  int32_t stereoMaxShift;     // pixels
  int32_t stereoConvergence;  // percent
  int32_t distanceWeight;     // percent
  int32_t lumaToVolume;       // 0 .. 100, 50 balanced
  int32_t brightnessWeight;   // percent
  uint8_t bRestartPending;
  uint8_t bClosing;
  int32_t stereoMode;  // rendering, -1 for none
};
// Stereo and depth (tools/stereo/).
struct Velmora_OrbStereo_State {
  Velmora_VIB* hStereoResult;          // the last finished rendering: what Keep commits
  Velmora_VIB* hStereoJobOutput;       // the job's rendering until the return handler takes it
  Velmora_VIB* hStereoDistanceCache;   // |brightness - mean|
  Velmora_VIB* hStereoPreview;         // shown by the view
  Velmora_VIB* hStereoLastPreview;     // the preview before the latest refresh
  Velmora_VIB* hStereoDepthMap;        // depth of the last run (three equal planes)
  Velmora_VIB* hStereoVolumeCache;     // large-scale volume term
  Velmora_VIB* hStereoStructureCache;  // wavelet structure map
  Velmora_VIB* hStereoLeftView;
  Velmora_VIB* hStereoRightView;
  Velmora_VIB* hStereoSubtractCache;  // the W/64 blur of the image's mean (depends on the image only)
  Velmora_VIB* hStereoVolumeBase;     // the volume term before its balance (depends on the image only)
  Velmora_StereoParams params;        // job copies of the controls
  Velmora_StereoParams lastRun;
  double structureBuiltBase;
  int32_t distanceBuiltWeight;
  int32_t volumeBuiltLuma;
};
struct Velmora_OrbBright_State {
  uint8_t reserved;
};
struct Velmora_OrbBoost2_State {
  uint8_t reserved;
};

struct Velmora_ToolArea {
  Velmora_OrbWipe_State OrbWipe;
  Velmora_OrbExtract_State OrbExtract;
  Velmora_OrbBoost_State OrbBoost;
  Velmora_OrbContrast_State OrbContrast;
  Velmora_OrbCurve_State OrbCurve;
  Velmora_OrbAutodev_State OrbAutodev;
  Velmora_OrbLife_State OrbLife;
  Velmora_OrbShrink_State OrbShrink;
  Velmora_OrbLens_State OrbLens;
  Velmora_OrbCrop_State OrbCrop;
  Velmora_OrbLRGB_State OrbLRGB;
  Velmora_OrbLayer_State OrbLayer;
  Velmora_OrbBin_State OrbBin;
  Velmora_OrbRotate_State OrbRotate;
  Velmora_OrbColor_State OrbColor;
  Velmora_OrbFrac_State OrbFrac;
  Velmora_OrbHeal_State OrbHeal;
  Velmora_OrbDecon_State OrbDecon;
  Velmora_OrbSynth_State OrbSynth;
  Velmora_OrbRound_State OrbRound;
  Velmora_OrbGen_State OrbGen;
  Velmora_OrbSharp_State OrbSharp;
  Velmora_OrbWavelet_State OrbWavelet;
  Velmora_OrbDenoise2_State OrbDenoise2;
  Velmora_OrbStereo_State OrbStereo;
  Velmora_OrbBright_State OrbBright;
  Velmora_OrbBoost2_State OrbBoost2;
  uint8_t bFreshEntry;  // 1: entered from the main form, apply defaults; 0: back from the mask editor
};
