// Banding and sensor-defect correctors of the gradient removal tool: they
// refine a full-size banding model O against the working image W (O changes
// in place, W never does).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Pass limit of the defect correctors.
constexpr int32_t kVelmora_WipeDefectPasses = 100;

// One offset per row of O, found by voting: per pass, each row y in 4 ..
// height - 5 compares W - O with its six vertical neighbours and moves by the
// step (hi - lo) / 99 of O's range up or down when most of its pixels fit
// better that way. Rows are updated top to bottom (a row sees the rows above
// already moved in the same pass); the passes run overlapped on the band
// workers, each trailing the one before by four rows, so the result is that
// of the plain sequential loop for any worker count. clearFirst clears O
// (Velmora_VIB_Clear) after its range is taken. Returns the number of passes
// run (the last one found every row stable, or the limit was reached).
int32_t Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(Velmora_VIB* o, const Velmora_VIB* w,
                                                                   bool clearFirst);
// The same with columns for rows.
int32_t Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorColumn(Velmora_VIB* o, const Velmora_VIB* w,
                                                                      bool clearFirst);

// Column by column: when subtracting O makes W stand out from its row
// neighbours (5-wide horizontal medians) in a strict majority of the column's
// pixels, that column of O is replaced by its horizontal median. O is left as
// it was when the callback asks to stop.
void Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w,
                                                                   Velmora_VIB_ProgressFn progress, void* context);
// The same with rows for columns (vertical medians), through 90-degree turns.
void Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w,
                                                                     Velmora_VIB_ProgressFn progress, void* context);
