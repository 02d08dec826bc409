/*
 * Thin start-up wrappers that forward to the tracking module's slot files.
 */
#include "app/startup/startup.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"

void Application_Velmora_TrackingFileName(int32_t slot, int32_t generation, char* out, uint32_t size) {
  // With size 0 there is no room even for the terminator.
  if (!Application_Velmora_Track_SlotPath(slot, generation, out, size) && size > 0) out[0] = 0;
}

void Application_Velmora_TrackingFiles_Empty() { Application_Velmora_Track_InvalidateAll(nullptr); }
