// The tracking life cycle: the dataset question whose answers start tracking
// and fill the six slots, the reversal of an sRGB stretch, the restore points
// offered while tracking is on, and the noise-grain choice that ends it.
// The handlers are popup handlers on the UI thread (kit root, the index of
// the pressed button, 0 for the first); the answers that write the tracked
// data or commit do so as the background job behind the progress popup
// (app/tool/keep_job.h), or at once when no job can start.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct Velmora_State;

// The dataset question "Type of dataset?", mono or colour variant by bMono.
void Application_Velmora_DoLinearQuestionPopup(TRELK_Root* root);
void Application_Velmora_TrackingActivateOnLoadPopupHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(TRELK_Root* root, int32_t index);
// Two-choice colour variants ("Linear", "Non-linear sRGB source"): index 1 is
// passed on as 2.
void Application_Velmora_TrackingActivateOnLoadPopupHandlerNoOSCDSLROption(TRELK_Root* root, int32_t index);
// "Reverse sRGB stretch?": index 0 reverses the stretch and starts tracking.
void Application_Velmora_UndoStretchPopupHandler(TRELK_Root* root, int32_t index);

// The "Restore" popup and its handler (indices 0..3 restore slots 1..4),
// which runs the restore as the background job behind the progress popup.
void Application_Velmora_RestorePopup(TRELK_Root* root);
void Application_Velmora_RestorePopupHandler(TRELK_Root* root, int32_t index);
// The restore's work on the State alone (no kit; the job's body): the commit
// of the current image, then of the restore point's data with the later
// stages reset to it.
void Application_Velmora_Restore_Commit(Velmora_State* state, int32_t index);
// The "Noise grain reduction" popup and its handler.
void Application_Velmora_StopTrackingPopup(TRELK_Root* root);
void Application_Velmora_StopTrackingHandler(TRELK_Root* root, int32_t index);

// In place on red, green and blue: the mono form of Bayer data not white
// balanced, m = trunc(((B + R) + sqrt(2) G) / (2 + sqrt(2))).
void Velmora_Dataset_BayerMono(Velmora_VIB* image);
// In place on red, green and blue: the sRGB decoding of s / M scaled back to M
// and truncated (v <= 0.04045 takes the linear branch).
void Velmora_Dataset_ReverseSRGB(Velmora_VIB* image);
