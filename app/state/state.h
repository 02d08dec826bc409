// The application state block: the one record of a run's data that the shell
// and every tool share. It is allocated zero-filled with the kit root and
// hangs in the root's user-data slot; a background job gets its address as
// its argument and the progress callback gets it as its context.
//
// Threads: the cancel and progress fields are read and written under the one
// host mutex on both sides. The two cancel flags are atomic besides: jobs poll
// them without the mutex, between their steps.
// Images and tool fields a job uses belong to the job from its start until
// its return handler has run on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/state/tool_area.h"
#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;
struct Velmora_FileDialogAction;
struct Velmora_OpenCL;

using Velmora_RootHandler = void (*)(TRELK_Root* root);

constexpr uint32_t VELMORA_TITLE_TEXT_SIZE = 4096;
constexpr uint32_t VELMORA_SCREEN_STRETCH_LUT_SIZE = 65536;

struct Velmora_State {
  // Image, mask and dataset; each pair is (current, the copy the one-level undo keeps).
  Velmora_VIB* hImage;
  Velmora_VIB* hImagePrevious;
  Velmora_Mask* hMask;  // null = no mask
  Velmora_Mask* hMaskPrevious;
  uint8_t bStretched, bStretchedPrevious;
  uint8_t bDeconvolved, bDeconvolvedPrevious;
  uint8_t bMono, bMonoPrevious;
  uint8_t bBayerUnbalanced;  // no undo copy
  uint8_t bSeparateColor, bSeparateColorPrevious;
  uint8_t bTracking, bTrackingPrevious;
  float sharedFilterLevel, sharedFilterLevelPrevious;
  int32_t trackingGeneration;  // 0 or 1: the current generation of the tracking files
  char* titleText;             // owned, VELMORA_TITLE_TEXT_SIZE bytes
  char* fileName;              // owned, null when unset
  char* fileNamePrevious;

  Velmora_ToolArea tools;

  // The background job (see app/job/job.h).
  int32_t jobReturnCode;   // Velmora_JobReturnCode
  uint64_t jobWorkingSet;  // bytes the running tool job was checked to need beyond what the tool holds
  uint8_t bProgressPosted;
  std::atomic<uint8_t> bCancelRequested;
  std::atomic<uint8_t> bCancelSeen;
  std::atomic<uint8_t> bJobOutOfMemory;  // the job gave up on a failed allocation (its completion says so)
  const char* progressText;              // not owned
  int32_t progressPercent;               // 0 to 100
  uint8_t bReadyForNextUIThread;
  Velmora_RootHandler continuation;
  uint8_t bRedo;  // the main undo button reads "Redo"
  int32_t maskBlinkCount;
  int32_t maskBlinkDelay;
  uint8_t bZoomLabelRefresh;
  Velmora_RootHandler nonUIThreadReturnHandler;
  Velmora_RootHandler controlChangeHandler;

  // Display tables: entry v gives the screen byte of the 16-bit sample v.
  uint8_t* hScreenStretchLUT;  // owned, VELMORA_SCREEN_STRETCH_LUT_SIZE entries
  uint8_t* hScreenStretchLUTPrevious;
  uint8_t bScreenStretch, bScreenStretchPrevious;

  // Start-up and markers.
  Velmora_VIB* hSplashImage;  // only while the splash is shown
  int32_t splashTicks;
  uint8_t bNoBlink;                             // marker file "noblink"
  uint8_t bReplay;                              // marker file "vmreplay"
  Velmora_OpenCL* hOpenCL;                      // the OpenCL builds' device and kernels (null without OpenCL)
  Velmora_FileDialogAction* hFileDialogAction;  // the running open or save flow, or null
  Velmora_VIB* hGapFixResult;                   // written only by the gap-fix job; swapped in on the UI thread

  // The Do-button highlight of two-stage tools.
  int32_t doHighlightSize;
  uint8_t* doHighlightBlock;     // into the tool's sub-record
  uint8_t* doHighlightSnapshot;  // owned copy
  TRELK_Object* doHighlightForm;

  // Fields that survive a tool launch.
  // The mask editor's reference image: a tool may hand over an image (the
  // editor then owns it) that the editor shows and its fills compare against
  // in place of the current image. Cancel and the next tool launch free it.
  Velmora_VIB* hMaskEditorReference;
  int32_t cropPersistent[6];     // the crop tool's remembered box and ratio
  int32_t autodevPersistent[6];  // the automatic stretch's remembered region of interest
};

// The state block of a kit root (its user-data slot); null without one.
Velmora_State* Application_Velmora_GetState(TRELK_Root* root);
