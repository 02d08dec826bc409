// Star repair: every star inside a star mask is healed away and rebuilt as a
// circular star. The grown mask is filled by patch resynthesis (the
// background), the stars are found in the image as it was (star_detect.h),
// each is cut into a box with its neighbours replaced by background, reshaped
// (star_reshape.h) and laid back over the background with the larger sample
// winning.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/vib.h"
#include "image/stars/star_detect.h"

struct Velmora_StarRepairParams {
  int32_t growth;      // dilation passes of the detection mask, 0 .. 10
  int32_t directions;  // radial warp directions, 16 .. 64
  int32_t scale;       // upscaling of the reshapers, 2, 4, 8, ...
  int32_t mode;        // Velmora_StarDetectMode
};

// The label image's blue marks of blobs the multi-core test has visited:
// one core, several cores. Neither equals a star id or the maximum.
constexpr Velmora_VIB_Sample kVelmora_StarsVisitedMark = Velmora_VIB_Sample(Velmora_VIB_USample(0xffffffffu));
constexpr Velmora_VIB_Sample kVelmora_StarsMultiCoreMark = kVelmora_StarsVisitedMark - 1;

// Status texts of a run ("Initializing", "Healing", "Modifying stars",
// "Finalizing"); may be null.
typedef void (*Velmora_StarRepair_StatusFn)(void* context, const char* text);

// A new mask: the R plane grown by `passes` 4-neighbour dilations (a pixel
// joins when a neighbour is set; the outermost rows and columns never do).
Velmora_VIB* Velmora_Stars_GrowMask(const Velmora_VIB* mask, int32_t passes);

// Id of the 4-connected blob of nonzero R samples per pixel (width x height,
// row by row; 0 outside the mask), ids 1, 2, ... in raster order.
std::vector<int32_t> Velmora_Stars_AssignIDToMask(const Velmora_VIB* mask);

// Whether the mask blob at (x, y) holds the cores (green label ids) of two or
// more stars. Marks the blob in the label image's blue plane, so a blob is
// flooded once.
int Velmora_Stars_BlobHasMultiCore(const Velmora_VIB* mask, Velmora_VIB* labels, int32_t x, int32_t y);

// The healed image `healed` with every star of the list (newest first, i.e.
// from the back of the vector) rebuilt from `image` and pasted by the
// maximum. The callback gets (stars done + 1, count) before each star; a stop
// ends the loop after that star.
Velmora_VIB* Velmora_Stars_ModifyStars(const Velmora_VIB* image, const std::vector<Velmora_Star>& stars,
                                       const Velmora_VIB* healed, Velmora_VIB* labels, const Velmora_VIB* detection,
                                       const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress,
                                       void* context);

// The whole run on the image (read only) and its star mask (same size). Null
// when no star was found (or the mask does not fit the image); otherwise the
// repaired image, clamped to 0 .. maximum - 1. After a stop through the
// callback the result is of no use. *stars (may be null) receives the count.
Velmora_VIB* Velmora_Stars_Repair(const Velmora_VIB* image, const Velmora_VIB* mask,
                                  const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress,
                                  void* context, Velmora_StarRepair_StatusFn status, int32_t* stars);
