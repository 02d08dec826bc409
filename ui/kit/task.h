// The tick-driven task list of the root.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Declares tasks that are created stopped, started by TRELK_Task_Start and then driven by one
// TRELK_Task_ExecuteTick call per tick.
struct TRELK_Task;

using TRELK_TaskFn = int32_t (*)(TRELK_Root* root, TRELK_Task* task);

// Placed in last_result before the closing call, for the callback to read.
constexpr int32_t TRELK_TASK_ENDING = -5;

constexpr int32_t TRELK_TASK_DONE = -4;

struct TRELK_Task {
  uint8_t run_to_completion;
  uint8_t running;
  // Looked at only after a callback returns, so setting it on a paused task frees nothing yet.
  uint8_t kill;
  uint32_t sleep_ticks;
  int32_t last_result;
  TRELK_TaskFn callback;
  void* data;  // owned, zero-filled
};

void TRELK_Task_Construct(TRELK_Root* root);
TRELK_Task* TRELK_Task_New(TRELK_Root* root, TRELK_TaskFn callback, uint32_t data_size, uint8_t run_to_completion);
void TRELK_Task_Start(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_Pause(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_Sleep(TRELK_Root* root, TRELK_Task* task, uint32_t ticks);
void TRELK_Task_Kill(TRELK_Root* root, TRELK_Task* task);
void TRELK_Task_ExecuteTick(TRELK_Root* root);
void TRELK_Task_Destruct(TRELK_Root* root);
