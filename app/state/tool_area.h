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

// Gradient removal (tools/wipe/): the controls as the job reads them.
struct Velmora_WipeSettings {
  int32_t mapSize;         // 2^(LvS1 + 7)
  int32_t window;          // extraction window (map pixels), at least 1
  int32_t edgeBand;        // LvS4, percent
  double radius;           // LvS2, anomaly filter radius in pixels; 0 off
  int32_t fallOff;         // LvS3, percent
  int32_t bandingMode;     // SlS1 index; -1 without the selector
  int32_t vignettingMode;  // SlS3 index
  int32_t edgeMode;        // SlS2 index
  float edgeShrink, edgeGrowth;
};
struct Velmora_OrbWipe_State {
  Velmora_VIB* hWipeResult;        // wiped linear image of the last finished job (Keep commits it)
  Velmora_VIB* hWipeColourResult;  // compose mode: the wiped colour planes
  // The views. One that shows the image as it is points at the image itself
  // and owns nothing (the image does not change while the form is open).
  Velmora_VIB* hWipeAfter;  // stretched preview of the last job
  Velmora_VIB* hWipeAfterColour;
  Velmora_VIB* hWipeLast;  // the previews of the job before it
  Velmora_VIB* hWipeLastColour;
  Velmora_VIB* hWipeBefore;  // stretched slot-2 data (first the image)
  Velmora_VIB* hWipeBeforeColour;
  Velmora_VIB* hWipeJobStretched;  // the job's outputs until the return handler moves them
  Velmora_VIB* hWipeJobStretchedColour;
  Velmora_VIB* hWipeJobResult;
  Velmora_VIB* hWipeJobColourResult;
  Velmora_VIB* hWipeJobBefore;  // the job's before views until the return handler moves them
  Velmora_VIB* hWipeJobBeforeColour;
  Velmora_Mask* hWipeJobMask;        // the running job's copy of the mask's red plane (or null)
  const Velmora_VIB* hWipeJobShown;  // what the view showed as the running job started (spilled last)
  uint8_t bWipeNearGrey;
  uint8_t bWipeColourSeen;
  uint8_t bWipeBeforeMade;
  uint8_t bWipeRedo;
  Velmora_WipeSettings wipe;     // the controls, rewritten by every change
  Velmora_WipeSettings wipeJob;  // the running job's copy
  uint8_t bWipeJobCompose;
  uint8_t bWipeJobNearGrey;
  uint8_t bWipePrepared;  // the first job has made the near-grey test
};
// The mask editor (tools/extract/): touch-up form, tap tools and generator.
struct Velmora_OrbExtract_State {
  int32_t maskReturnCode;                 // Velmora_MaskReturnCode: where the mask editor returns to
  Velmora_Mask* hMaskEditorMask;          // the working mask of the touch-up form
  Velmora_Mask* hMaskEditorMaskPrevious;  // the editor's one-step undo
  uint8_t bMaskEditorMaskFull;            // 1 while every pixel of the working mask is set
  uint8_t maskEditorAutoMaskStage;        // 1 between the two entries of an automatic mask run
  uint8_t bMaskEditorLeave;               // an automatic run was cancelled: the next entry cancels
  int32_t* lassoLeft;                     // per row: leftmost and rightmost x of the lasso outline
  int32_t* lassoRight;
  int32_t lassoRows;
  // Tap tools.
  int32_t tapMode;
  int32_t tapPreviousX, tapPreviousY;
  int32_t tapStartX, tapStartY;
  Velmora_VIB_Sample tapStartValue;  // 0: the stroke sets pixels, else it clears them
  // Generator parameters, copied from the controls by Do and read by the job.
  int32_t genSize;
  int32_t genOffset;
  int32_t genChannel;
  int32_t genOperator;
  int32_t genCombine;
  int32_t genSource;
  Velmora_VIB_Sample genThreshold;
  Velmora_VIB* hGenTracked;  // tracking slot 2 while the generator form is open, or null
};
// Colour-picked boost (tools/boost/).
struct Velmora_OrbBoost_State {
  Velmora_VIB* hBoostPreview;  // the input of every boost and what the view shows; Done commits it
  Velmora_VIB* hBoostLast;     // the preview before the last boost or reset (Undo)
  Velmora_VIB* hBoostResult;   // the job's output until the completion of its code takes it
  // Job copies, written only while no job runs.
  int32_t boostTapX, boostTapY;
  int32_t boostTolerance;  // level of the tolerance setter
  int32_t boostMode;       // 0 .. 6, -1 without the selector
  int32_t boostPick;       // 1: the tapped pixel alone, else the mean of up to seven
  double boostFeather;
};
// Local contrast (tools/contrast/).
struct Velmora_OrbContrast_Expensive {  // what the map depends on: compared byte for byte by the Do highlight
  int32_t contrastRadius;               // base disc radius in map pixels, at least 1
  double contrastDarkFilter;            // dark anomaly filter level
  int32_t contrastMapSize;              // longer side of the reduced map
  int32_t contrastLocalMax;             // 0: stretch to full scale, else to the upper envelope
  double contrastMode;                  // mode of the image (fraction), written by the expensive stage
};
struct Velmora_OrbContrast_State {
  Velmora_VIB* hContrastPreview;    // shown and kept
  Velmora_VIB* hContrastJobResult;  // the composite's output until the return handler takes it
  Velmora_VIB* hContrastMap;        // red = lower envelope, green = upper envelope
  uint8_t bContrastGrey;
  double contrastNegativeScale;
  uint8_t bContrastReprocess;
  uint8_t bContrastDoPending;
  int32_t contrastDarkenMode;
  Velmora_OrbContrast_Expensive block;
  // Job copies, written only while no job runs.
  int32_t jobMapSize, jobRadius;
  double jobDarkFilter;
  int32_t jobLocalMax, jobDarkenMode;
  double jobNegativeScale;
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
  // What the job keeps of its source between runs (no setter but the blur
  // radius changes it): the source's range over R, G, B and the extremes of
  // its blurred planes at curveKeptRadius. Forgotten when the source changes.
  const Velmora_VIB* hCurveKeptSource;
  Velmora_VIB_Sample curveKeptRange[2];
  Velmora_VIB_Sample curveKeptExtremes[6];
  double curveKeptRadius;
  uint8_t bCurveKeptExtremes;
  uint8_t bCurvePrepared;  // the first job has loaded the tracking slots and the grey flag
  uint8_t bCurveAsIs;      // "Stretch the image as-is": the job's linear source is the image
};
// AutoDev (automatic global stretch, tools/autodev/).
struct Velmora_OrbAutodev_State {
  Velmora_VIB* hAutodevResult;         // the last finished preview: what Keep commits
  Velmora_VIB* hAutodevLinear;         // linear source from tracking, or null
  Velmora_VIB* hAutodevView;           // the preview with the region overlay, shown by the view
  Velmora_VIB* hAutodevJobResult;      // the job's preview until the return handler takes it
  Velmora_VIB* hAutodevPrevStretch;    // tracking slot 4 at launch (on a stretched image)
  Velmora_VIB* hAutodevNewStretch;     // the new stretch before detail inheritance (redo only)
  Velmora_VIB* hAutodevJobNewStretch;  // the job's copy of the former
  Velmora_VIB* hAutodevJobView;        // the first job's copy of the image, to become hAutodevView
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
  uint8_t bAutodevPrepared;  // the first job has loaded the tracking slots and the grey flag
  uint8_t bAutodevAsIs;      // "Stretch the image as-is": the job's linear source is the image
};
// Super Structure (tools/life/).
struct Velmora_OrbLife_State {
  Velmora_VIB* hLifeResult;     // the last finished preview: shown, and what Keep commits
  Velmora_VIB* hLifeLast;       // the preview before it
  Velmora_VIB* hLifeJobResult;  // the job's preview until its return handler takes it
  uint8_t bLifePrepared;        // the first job of the launch has found the mode
  Velmora_VIB* hLifeStructure;  // cached structure layer
  double lifeOriginalMode;      // mode of the current image, a fraction of full scale
  int32_t lifeStrength;         // LvS6 percent
  int32_t lifeCompositeMode;    // SlS1 index (-1 without the selector)
  double lifeMaskFeather;       // LvS4 x 0.05 + 0.5
  int32_t lifeColourMode;       // SlS3 index
  int32_t lifePasteMode;        // SlS2 index
  int32_t lifeDetailMode;       // SlS4 index
  uint8_t bLifeReprocess;
  int32_t lifeSaturation;     // LvS5 percent
  double lifeGamma;           // LvS3 / 100
  double lifeStructureScale;  // 21 - LvS2 / 5: 1 .. 21
  double lifeCachedStructureScale;
  int32_t lifeBrightnessThreshold;  // percent of full scale a pixel's mean must exceed (0)
  int32_t lifeCachedBrightnessThreshold;
  int32_t lifeKernelPower;  // the kernel field is 2^power pixels square (9)
  int32_t lifeCachedKernelPower;
  double lifeLvS1Value;
  double lifeCachedLvS1Value;
  float* hLifeKernelSpectrumIm;  // N x N elements, one channel (the kernel is grey)
  float* hLifeKernelSpectrumRe;
  double lifeCachedKernelScale;    // the disk scale the kernel spectrum was made with
  int32_t lifeKernelSpectrumSize;  // its N
  int32_t lifeTransformCount;      // N x N transforms run (the cache's witness)
  uint8_t bLifeTooLarge;           // the job could not get the transform's memory
};
// Star shrink (tools/shrink/): the controls as the job reads them.
struct Velmora_ShrinkParams {
  int32_t extraPasses;  // LvS1: passes - 1, each with the mask grown by one more pixel
  int32_t iterations;   // LvS2: erosion iterations per pass
  float keep;           // LvS3 x 0.01: share of the previous state kept per iteration
  int32_t medianSize;   // LvS4: colour median size, 0 = no colour step
  double haloSigma;     // LvS5: the halo blur's sigma in pixels, 0 = no halo step
  int32_t mode;         // SlS1 index: 0 soft erosion, 1 hard erosion below near-white, -1 without the selector
};
struct Velmora_OrbShrink_State {
  Velmora_VIB* hShrinkPreview;    // the result on show, what Keep commits
  Velmora_VIB* hShrinkLast;       // the preview before it (Last)
  Velmora_VIB* hShrinkJobResult;  // the job's result until the return handler takes it
  Velmora_VIB* hShrinkMedian;     // median of the current image, kept between runs
  int32_t shrinkMedianSize;       // the size hShrinkMedian was made with
  Velmora_ShrinkParams shrink;    // the job's copy, written only while no job runs
  uint8_t bShrinkReprocess;       // a control changed while the job was running
};
// The lens correction's parameters as the job uses them (tools/lens/).
struct Velmora_LensParams {
  double kR, kB;  // level - 20000 of the red and blue distortion setters
  int32_t cx, cy;
  double dxR, dyR, dxB, dyB;  // pixels
  int32_t crop;               // the crop selector's index (0: crop to the valid area), -1 without one
};
// Lens correction (tools/lens/).
struct Velmora_OrbLens_State {
  Velmora_VIB* hLensWorking;  // the accepted preview, shown and kept
  Velmora_VIB* hLensResult;   // the job's output until the completion takes it
  Velmora_LensParams lensJob;
  Velmora_LensParams lensKept;  // of the accepted preview
  uint8_t bLensAccepted;
  uint8_t bLensReprocess;
  uint8_t bLensZoomToFit;
};
// Crop (tools/crop/).
struct Velmora_OrbCrop_State {
  Velmora_VIB* hCropPreview;  // shown by the view
  Velmora_VIB* hCropChroma;   // stretched colour data of slot 5, made on first use
  Velmora_VIB* hCropResult;   // the job's output until the completion takes it
  int32_t cropJobBox[4];      // x start, y start, x end, y end when the job started
  uint8_t bCropChromaSource;  // the job previews the chroma data
  int32_t cropLineWidth;      // of the cross bars, image pixels
  uint8_t bCropReprocess;
  uint8_t bCropZoomToFit;
  uint8_t bCropProcessOnChange;  // 0 while dragging: level changes only redraw
  uint8_t bCropFirstPreview;
  uint8_t bCropShowsChroma;  // the toggle shows the colour data
};
struct Velmora_OrbLRGB_State {
  Velmora_VIB* hLRGBLuminance;  // the four frame slots, null while not loaded
  Velmora_VIB* hLRGBRed;
  Velmora_VIB* hLRGBGreen;
  Velmora_VIB* hLRGBBlue;
  Velmora_VIB* hLRGBComposite;        // the job's colour composite
  Velmora_VIB* hLRGBLuminanceResult;  // the job's luminance of the composite mode
  Velmora_VIB* hLRGBPreview;          // shown in the view
  Velmora_VIB* hLRGBPendingPreview;   // the job's preview until the return handler takes it
  int32_t lrgbSynthesis;              // 0 fills missing colour channels
  int32_t lrgbMode;                   // composite mode
  double lrgbExposure[4];             // minutes: luminance, red, green, blue
  uint8_t bLRGBRedo;
};
struct Velmora_OrbLayer_State {
  Velmora_VIB* hLayerBackground;  // the tool's copy of the current image
  Velmora_VIB* hLayerForeground;  // replaced by a loaded layer file
  Velmora_VIB* hLayerComposite;   // shown in the third view, kept by Keep
  Velmora_VIB* hLayerPending;     // the job's result until completion takes it
  Velmora_VIB* hLayerCopy;        // the copy buffer
  int32_t layerPasteMode;         // selector indices, -1 when a selector is missing
  int32_t layerRangeMode;
  int32_t layerLumaMaskMode;
  int32_t layerFilter;
  double layerLumaPower;
  double layerStrength;  // percent
  double layerFeather;   // pixels
  double layerAmount;    // filter amount
  double layerOffsetX;   // pixels
  double layerOffsetY;
  uint8_t bLayerRedo;
  int32_t layerStatusCountdown;  // ticks until the views' status texts clear
};
// Bin (tools/bin/).
struct Velmora_OrbBin_State {
  Velmora_VIB* hBinWorking;  // the accepted preview, shown and kept
  Velmora_VIB* hBinResult;   // the job's output until the return handler takes it
  double binRequestedScale;
  double binKeptScale;
  uint8_t bBinReprocess;
  uint8_t bBinClosing;
  uint8_t bBinZoomToFit;
};
// Rotate (tools/rotate/).
struct Velmora_OrbRotate_State {
  Velmora_VIB* hRotateWorking;  // the accepted preview, shown and kept
  Velmora_VIB* hRotateResult;   // the job's output until the return handler takes it
  int32_t rotateJobLevel;       // tenths of a degree
  int32_t rotateKeptLevel;      // of the accepted preview
  uint8_t bRotateReprocess;
  uint8_t bRotateZoomToFit;
};
// Colour calibration (tools/color/): working images, the controls' mirror and
// the job's parameters and histogram curves.
struct Velmora_OrbColor_State {
  // The after views; till the first result both point at the image itself
  // and own nothing (Application_Velmora_OrbColor_DropView lets go of them).
  Velmora_VIB* hColorDisplayed;       // after view, committed by Keep
  Velmora_VIB* hColorAfterMaxRGB;     // max-RGB view of the after view
  Velmora_VIB* hColorJobAfterMaxRGB;  // the job's max-RGB view of its result until the return handler takes it
  Velmora_VIB* hColorBeforeMaxRGB;
  Velmora_VIB* hColorJobResult;  // the job's output until the return handler takes it
  Velmora_VIB* hColorBase;       // gives the output's frame
  Velmora_VIB* hColorSource;     // the colours the balance works on
  Velmora_VIB* hColorLumaRef;    // perceived luminance of the current image
  double* colorRatioMap;         // tracked luminance ratios (stride x height), or null
  // The launch's loads, made by a job before the first run; the completion
  // moves them to the fields above.
  Velmora_VIB* hColorPrepBeforeMaxRGB;
  Velmora_VIB* hColorPrepSource;
  double colorAnalysedSaturation, colorAnalysedRatio;  // the data analysis of a fresh launch
  uint8_t bColorPrepared;                              // the launch's job has completed: runs may start
  uint8_t bColorSetupPending;  // a fresh launch: the analysis sets up the saturation and bias setters
  uint8_t bColorLoadBase;      // the next run loads hColorBase (and fills the ratio map) first
  uint8_t bColorSamplePending;
  uint8_t bColorRedo;
  int32_t colorBiasMode, colorPreviousBiasMode;
  int32_t colorStyle, colorPreviousStyle, colorCompositeMode, colorMatrixIndex;
  int32_t colorRepairRadius;
  // Job parameters, written before each job.
  double colorHighlightPower, colorShadowPower, colorFeather;
  double colorMultipliers[3];  // red, green, blue
  int32_t colorSaturation, colorGreenRemoval;
  double colorCurves[3][256];  // masked histogram, red, green, blue
};
// Fractal flux (tools/frac/): the set-up stage extracts the flux image once,
// the main stage previews its use on every control change.
struct Velmora_OrbFrac_State {
  Velmora_VIB* hFracPreview;    // shown by the view and committed by Keep
  Velmora_VIB* hFracJobResult;  // the preview job's result until the completion takes it
  Velmora_VIB* hFracFlux;       // the extracted flux image (R = G = B), or null
  int32_t fracScaleIndex;       // size entry of the extraction; -1 without the selector
  double fracPositiveGain;      // job copies of the controls from here on
  double fracNegativeGain;
  double fracSmoothRadius;
  double fracFilterSize;
  double fracMaskFeather;
  double fracDifferenceSigma;
  int32_t fracLumaMode;
  double fracLumaExponent;
  int32_t fracMode;
  int32_t fracStrength;
  uint8_t bFracReprocess;    // a change arrived while a job was pending
  uint8_t bFracOutOfMemory;  // the last extraction was refused for its size
};
// Heal (tools/heal/).
struct Velmora_OrbHeal_Params {
  int32_t growRadius;  // of the mask, in pixels
  int32_t patchIndex;  // selector index: patch radius index + 2, propagation index / 2 + 1
  int32_t randomTries;
  uint8_t sourceFlag;      // the resynthesis flag: 1 copies only from sources darker than the pixel
  double brightnessLimit;  // fraction of the maximum (1: off)
  int32_t searchRadius;    // random search radius in pixels
};
struct Velmora_OrbHeal_State {
  Velmora_VIB* hHealWorking;       // shown and kept: the image at entry, then each heal result
  Velmora_VIB* hHealResult;        // the job's output until the completion of its code takes it
  Velmora_VIB* hHealJobWorking;    // the first job's copy of the image, to become hHealWorking
  uint8_t bHealRedo;               // a change arrived while the job was busy
  uint8_t bHealPrepared;           // the first job of the launch has made its copy of the image
  Velmora_OrbHeal_Params healJob;  // the job's copy of the controls
};
// Deconvolution (tools/decon/).
struct Velmora_OrbDecon_State {
  Velmora_VIB* hDeconResult;          // full-size result of the last finished job: what Keep commits
  Velmora_VIB* hDeconTrackingResult;  // deconvolved linear whole image (Y / colour differences) for tracking
  Velmora_VIB* hDeconView;            // the view's image: the result (or image) itself, or a marked copy
  Velmora_VIB* hDeconViewLast;        // the view image as it was before the last repaint (may share the view's)
  Velmora_VIB* hDeconJobResult;       // the job's output until the return handler takes it
  Velmora_VIB* hDeconJobTracking;     // the job's tracking image (whole-image box only)
  Velmora_VIB* hDeconBoxCache;        // last deconvolved preview box
  Velmora_VIB* hDeconDeringMask;      // whole-image de-ringing mask
  uint8_t bDeconDeringUnspread;       // the mask is kept before its spread: red, and green the equalised peaks
  Velmora_VIB* hDeconLinear;          // linear reference (tracking slot 2)
  Velmora_VIB* hDeconLinearChroma;    // the chroma of the tracking image when given apart (null: hDeconLinear's)
  float* deconRatioMap;               // stretched over linear per box pixel (box width per row)
  int64_t deconLinearMinimum;
  int64_t deconStretchedMinimum;
  uint8_t bDeconGrey;
  uint8_t bDeconBoxDragging;
  uint8_t bDeconBoxChanged;
  int32_t deconBox[4];  // x0, y0, x1, y1 in drag order
  int32_t deconBoxBackup[4];
  int32_t deconStarX, deconStarY;  // (0, 0): none
  int32_t deconStarHalf;
  int32_t deconJobStarX, deconJobStarY, deconJobStarHalf;
  int32_t deconJobBox[4];
  uint8_t bDeconJobBoxChanged;
  int32_t deconIterations, deconLastIterations;
  double deconSnrWeight;
  int32_t deconPsfSource, deconLastPsfSource;
  int32_t deconPsfModel, deconLastPsfModel;
  int32_t deconRangeMode, deconLastRangeMode;
  double deconPsfRadius;
  double deconLastSnrWeight, deconLastPsfRadius;
  double deconDeringFuzz, deconLastDeringFuzz;
  int32_t deconDeringAmount, deconLastDeringAmount;
  uint8_t bDeconRedo;
  int32_t deconSnrSteps;  // SNR equalisations the last computation ran
  // The box after its iterations and range step (red only, green and blue
  // are copies), the range step's scale, and the settings and box it was
  // made with: another de-ringing amount starts from it.
  Velmora_VIB* hDeconIterated;
  double deconIteratedFactor;
  double deconIteratedSnrWeight, deconIteratedPsfRadius, deconIteratedDeringFuzz;
  int32_t deconIteratedPsfSource, deconIteratedPsfModel, deconIteratedIterations, deconIteratedRangeMode;
  int32_t deconIteratedBox[4], deconIteratedStar[2];
};
// Star synthesis (tools/synth/). The expensive block is compared byte for
// byte by the Do highlight: no padding inside it.
struct Velmora_SynthExpensive {
  int32_t maskGrowth;   // one-pixel growth steps of the star mask
  int32_t fieldOfView;  // arc minutes along the image diagonal
  int32_t psfRotation;  // degrees
  int32_t detectBoost;  // per cent
  double colourFloor;   // fraction of the maximum
};
struct Velmora_SynthComposite {
  int32_t mode;      // selector index, -1 without the selector
  double blurSigma;  // applied above 0.5
  double gamma;
  double brightness;  // factor on the star image
  double blend;       // share of the current image
};
struct Velmora_OrbSynth_State {
  Velmora_SynthExpensive expensive;  // as the controls stand (UI thread)
  Velmora_SynthExpensive job;        // the main stage's copy
  Velmora_SynthComposite composite;  // the composite stage's copy
  uint8_t bSynthRedo, bSynthDoPending, bSynthFirstEntry;
  Velmora_VIB* hSynthWorking;    // shown, kept on Keep
  Velmora_VIB* hSynthComposite;  // composite stage output until its return handler
  Velmora_VIB* hSynthJobStars;   // main stage outputs until its return handler
  Velmora_VIB* hSynthJobHealed;
  Velmora_VIB* hSynthStars;  // the composite's inputs
  Velmora_VIB* hSynthHealed;
  Velmora_VIB* hSynthPsf;  // handed over by the PSF generator
};
// Star repair (tools/round/).
struct Velmora_OrbRound_State {
  Velmora_VIB* hRoundWorking;    // the preview: a clone of the image at entry, then the last run's result
  Velmora_VIB* hRoundRunResult;  // the job's result until the return handler takes it
  // The Do-highlight block (16 bytes, in this order).
  int32_t roundGrowth;      // LvS1: mask growth in pixels, 0 .. 10
  int32_t roundDirections;  // 2^(SlS1 index + 4): 16, 32, 64
  int32_t roundScale;       // 2^(SlS2 index + 1)
  int32_t roundMode;        // SlS3 index: 0 core fit, 1 weighted centroid, 2 brightest pixel, 3 debloom
  // The job's own copy of the four, filled by the starter.
  int32_t roundJobGrowth, roundJobDirections, roundJobScale, roundJobMode;
};
// PSF generator (tools/gen/): the parameters the job reads.
struct Velmora_PsfGenParams {
  int32_t tube;              // selector index: 0 none, 1 1.25", 2 2", other 3"
  int32_t aperture;          // mm
  int32_t focal;             // mm
  int32_t sampleSize;        // 512 .. 4096
  int32_t vanes;             // spider vane count
  int32_t vaneThickness;     // 0.1 mm
  int32_t vaneBlock;         // vane end block size, 0.1 mm
  int32_t obstruction;       // central obstruction, per cent of the diameter
  int32_t obstructionLevel;  // per cent
  int32_t tubeIntrusion;     // mm
  int32_t tubeAngle;         // degrees
  int32_t colourSpread;      // per cent
  int32_t rimBlocks;
  int32_t clips;
  int32_t clipSize;  // mm
};
struct Velmora_OrbGen_State {
  Velmora_PsfGenParams params;
  uint8_t bGenRedo, bGenFinal, bGenOutOfMemory;
  Velmora_VIB* hGenAperture;  // job results until the completion moves them
  Velmora_VIB* hGenPsf;
  Velmora_VIB* hGenApertureView;  // shown by Vw01 and Vw02
  Velmora_VIB* hGenPsfView;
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
  Velmora_VIB* hWaveletLayer[6];      // signed Y detail (red plane), finest first
  Velmora_VIB* hWaveletView;          // main stage display copy
  Velmora_VIB* hWaveletViewPrevious;  // the display copy before its last refresh
  Velmora_VIB* hWaveletBase;          // the image with the chroma of its SNR-equalised version
  int64_t waveletPercentile[6][100][3];
  Velmora_VIB_Sample* hWaveletGainMap;                      // noise gain per pixel, or null
  struct Velmora_WaveletPreviewCache* waveletPreviewCache;  // what the last preview left for the next, or null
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
  uint8_t bWaveletOutOfMemory;  // a stage or a preview could not have its planes
  char waveletStatus[64];       // progress text of the expensive stage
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
  Velmora_VIB* hStereoResult;          // the last finished rendering: shown by the view and what Keep commits
                                       // (before the first run, the first job's copy of the image)
  Velmora_VIB* hStereoJobOutput;       // the job's rendering until the return handler takes it
  const Velmora_VIB* hStereoJobShown;  // what the view showed as the running job started (spilled last)
  Velmora_VIB* hStereoLastPreview;     // the result before the latest one
  Velmora_VIB* hStereoDepthMap;        // depth of the last run (grey: its red plane alone); the eye views
                                       // are made from it and lastRun where needed
  Velmora_VIB* hStereoStructureCache;  // wavelet structure map
  Velmora_VIB* hStereoSubtractCache;   // the W/64 blur of the image's mean (depends on the image only)
  Velmora_VIB* hStereoVolumeBase;      // the volume term before its balance (depends on the image only)
  Velmora_StereoParams params;         // job copies of the controls
  Velmora_StereoParams lastRun;
  double structureBuiltBase;
  uint8_t bStereoPrepared;  // the launch's first job has made its copy of the image
};
// HDR (tools/bright/).
struct Velmora_OrbBright_State {
  Velmora_VIB* hBrightResult;      // shown and kept
  Velmora_VIB* hBrightLast;        // the result before it (Last)
  Velmora_VIB* hBrightJobOutput;   // the job's output until the return handler takes it
  Velmora_VIB* hBrightEqualised;   // cache: equalised, blurred binned copy at full size
  Velmora_VIB* hBrightBinned;      // cache: binned copy at full size
  Velmora_VIB_Sample* pBrightLHO;  // cache: local histogram optimisation of the luminance
  uint8_t bBrightMono;
  int32_t cachedContextSize;
  int32_t brightMode;
  int32_t inheritMode;
  int32_t contextSize;
  uint8_t bRestartPending;
  double fadeExponent;
  double ratioBound;
  int32_t binIndex;
  int32_t cachedBinIndex;
  int32_t cachedLHORadius;
  // Job copies, written only while no job runs.
  int32_t jobMode, jobInherit, jobContextSize, jobBinIndex;
  double jobFade, jobRatio;
};
// Entropy boost (tools/boost2/).
struct Velmora_Boost2_Params {
  int32_t strength;      // LvS1, percent of the boosted image against the current one
  int32_t balance;       // LvS4: below 50 darken, above 50 brighten
  int32_t maskFeather;   // trunc(LvS2 x 0.05 + 0.5)
  int32_t maskStrength;  // LvS3 percent; 0 skips the self-made mask
  int32_t channelMode;   // SlS2 index: which channels drive the boost
  uint8_t grey;          // the image was grey at launch: the preview is made grey
  uint8_t tracking;      // tracking on: no SNR equalisation of the preview
};
struct Velmora_OrbBoost2_State {
  Velmora_VIB* hBoost2Result;      // the last finished preview: shown, and what Keep commits
  Velmora_VIB* hBoost2Last;        // the preview before it
  Velmora_VIB* hBoost2JobResult;   // the realtime job's preview until its return handler takes it
  Velmora_VIB* hBoost2EntropyMap;  // the channel entropy map of the last Do
  uint8_t bBoost2Grey;
  int32_t boost2Balance;
  int32_t boost2ChannelMode;
  int32_t boost2Strength;
  int32_t boost2MaskFeather;
  int32_t boost2MaskStrength;
  uint8_t bBoost2Reprocess;
  uint8_t bBoost2DoPending;
  int32_t boost2EntropyScaleMode;   // SlS1 index: the Do-highlight block (4 bytes)
  Velmora_VIB* hBoost2Source;       // tracking slot 6 for the map job (taken by it), or null
  int32_t boost2JobScaleMode;       // the map job's copy of the scale mode
  Velmora_Boost2_Params boost2Job;  // the realtime job's copy of the controls
  // The composite's stages that the last moved control left as they were,
  // kept from one preview to the next for the image and map they came from
  // (the tool's own; dropped with a new map and on leaving the tool).
  const Velmora_VIB* boost2KeptImage;
  const Velmora_VIB* boost2KeptMap;
  int32_t boost2KeptWidth, boost2KeptHeight;
  Velmora_VIB* hBoost2KeptLight;  // the boosted grey in the image's colour, for boost2KeptChannel
  int32_t boost2KeptChannel;
  Velmora_VIB_Sample* hBoost2KeptFeather[2];  // the self-made mask feathered (luminance, colour) for boost2KeptMask
  Velmora_Boost2_Params boost2KeptMask;       // the controls the feathered mask was made with
  // The visual contrast maps of the image's planes (red, green, blue, alpha,
  // lum) that the SNR step compares against; null where not made.
  Velmora_VIB_Sample* hBoost2KeptSNRMap[5];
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
