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
// The job's copy of the sharpening controls (tools/sharp/): the job reads
// only this record, which the starter fills while no job runs.
struct Velmora_SharpParams {
  double scaleGain[5];     // LvS1..LvS5 x 2.56
  int32_t amount;          // LvS7
  double brightThreshold;  // LvS8 x 0.01
  double darkThreshold;    // LvS9 x 0.01
  int64_t maskGrow;        // LvS6
  int32_t balance;         // LvS:
  uint8_t grey;            // make the result grey
};
// Wavelet sharpening (tools/sharp/).
struct Velmora_OrbSharp_State {
  Velmora_VIB* hSharpResult;           // last finished result: shown, kept
  Velmora_VIB* hSharpPrevious;         // the one before (Last/Current)
  Velmora_VIB* hSharpJobResult;        // the job's result until the return handler takes it
  Velmora_VIB_Sample* hSharpLayer[5];  // signed detail planes of the grey base, finest first
  Velmora_VIB_Sample* hSharpGuide;     // the guide plane, or null
  Velmora_VIB* hSharpTracked;          // tracked linear data handed to the extraction (it frees it)
  int32_t sharpScaleStep;              // set-up selector index (-1 without the selector)
  uint8_t bSharpGrey;
  Velmora_SharpParams sharp;     // as the controls stand (UI thread)
  Velmora_SharpParams sharpJob;  // the running job's copy
  uint8_t bSharpRedo;
  char sharpStatus[64];  // progress text of the scale extraction
};
// The wavelet denoiser's main-stage controls as a preview job reads them.
struct Velmora_WaveletParams {
  double scaleStrength[6];  // LvS1..LvS5 x 2.56; the sixth is 0
  double originalShare;     // LvS6 x 0.01
  double scaleSpread;       // LvS7 x 0.06
  double colourStrength;    // LvS8^2 x 0.01
  double noiseLevel;        // LvS9^2 x 0.01
  double grainSize;         // LvS: x 0.05 + 0.5
  uint8_t grey;
};
// Wavelet denoise, set-up and main stage (tools/wavelet/).
struct Velmora_OrbWavelet_State {
  Velmora_VIB* hWaveletResult;        // set-up: shown preview; main: last finished result (kept)
  Velmora_VIB* hWaveletJobResult;     // a preview job's image until the return handler takes it
  Velmora_VIB* hWaveletLayer[6];      // signed Y, B-Y, R-Y detail, finest first
  Velmora_VIB* hWaveletView;          // main stage display copy
  Velmora_VIB* hWaveletViewPrevious;  // the display copy before its last refresh
  Velmora_VIB* hWaveletBase;          // the image with the chroma of its SNR-equalised version
  int64_t waveletPercentile[6][100][3];
  Velmora_VIB_Sample* hWaveletGainMap;  // noise gain per pixel, or null
  uint8_t bWaveletGrey;
  double waveletGrainRadius;  // set-up LvS1 x 0.05 + 0.5
  double waveletWalkRadius;   // set-up LvS2 x 0.05 + 0.5 (0.5: none)
  double waveletWalkAngle;    // degrees
  uint8_t bWaveletDragging;
  int32_t waveletBox[4];             // preview box x0, y0, x1, y1 (UI thread)
  int32_t waveletDragLine[4];        // angle drag: start x, y, end x, y
  int32_t waveletJobBox[4];          // the running job's copy of the box
  Velmora_WaveletParams wavelet;     // as the controls stand (UI thread)
  Velmora_WaveletParams waveletJob;  // the running job's copy
  double waveletJobGrain[3];         // set-up preview job: grain, walk radius, angle
  uint8_t bWaveletRedo;
  uint8_t bWaveletClosing;
  Velmora_VIB* hWaveletTracked;  // tracked linear data handed to the expensive stage (it frees it)
  uint8_t bWaveletOutOfMemory;   // the expensive stage could not have its planes
  char waveletStatus[64];        // progress text of the expensive stage
};
struct Velmora_OrbDenoise2_State {
  uint8_t reserved;
};
struct Velmora_OrbStereo_State {
  uint8_t reserved;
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
