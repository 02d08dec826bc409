// The application's own progress function and state block, for the operations
// that report to the application rather than to a callback of their caller
// (the Airy-disk generator). The shell installs Application_Velmora_ThreadStatus
// with its state block at start-up; until then nothing is reported.
#pragma once

#include "image/core/vib.h"

void Velmora_VIB_SetApplicationProgress(Velmora_VIB_ProgressFn fn, void* state);
// The installed function (null when none) and its state block.
Velmora_VIB_ProgressFn Velmora_VIB_ApplicationProgress(void** state);
