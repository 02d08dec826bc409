// The tick-driven task list of the root.
#include "ui/kit/task.h"

#include "host/mem.h"
#include "ui/kit/trelk.h"

// Runs the root's tasks, whose callbacks are called from TRELK_Task_ExecuteTick. New attaches a
// task that is not yet running and calls its callback once; after Start, a tick either counts down
// the task's sleep or calls the callback. A task is freed when that call returns TRELK_TASK_DONE
// or leaves kill set, when Kill is called on it, or at Destruct.
static void FreeTask(TRELK_Root* root, TRELK_ListNode* node) {
  auto* task = static_cast<TRELK_Task*>(node->payload);
  __TRELK_LinkedList_DeleteNode(root, &root->tasks, node);
  HOST_Mem_Free(task->data);
  HOST_Mem_Free(task);
}

void TRELK_Task_Construct(TRELK_Root* root) { root->tasks = nullptr; }

TRELK_Task* TRELK_Task_New(TRELK_Root* root, TRELK_TaskFn callback, uint32_t data_size, uint8_t run_to_completion) {
  auto* task = static_cast<TRELK_Task*>(TRELK_Mem_AllocateZero(sizeof(TRELK_Task)));
  if (!task) return nullptr;
  if (data_size) {
    task->data = TRELK_Mem_AllocateZero(data_size);
    if (!task->data) {
      HOST_Mem_Free(task);
      return nullptr;
    }
  }
  task->callback = callback;
  task->run_to_completion = run_to_completion;
  __TRELK_LinkedList_Node_Attach(root, &root->tasks, nullptr, task);
  // Called while running is still 0, so the callback can set up its data; the result is stored but
  // not acted on, even TRELK_TASK_DONE.
  if (callback) task->last_result = callback(root, task);
  return task;
}

void TRELK_Task_Start(TRELK_Root*, TRELK_Task* task) {
  if (task) task->running = 1;
}
void TRELK_Task_Pause(TRELK_Root*, TRELK_Task* task) {
  if (task) task->running = 0;
}
void TRELK_Task_Sleep(TRELK_Root*, TRELK_Task* task, uint32_t ticks) {
  if (task) task->sleep_ticks = ticks;
}

void TRELK_Task_Kill(TRELK_Root* root, TRELK_Task* task) {
  TRELK_ListNode* node = TRELK_LinkedList_FindPayload(root->tasks, task);
  if (!node) return;
  if (task->callback) {
    // Stored before the call so that the callback can read it and tell its closing call from an
    // ordinary one.
    task->last_result = TRELK_TASK_ENDING;
    task->last_result = task->callback(root, task);
  }
  // The callback may have changed the list: look the node up again.
  node = TRELK_LinkedList_FindPayload(root->tasks, task);
  if (node) FreeTask(root, node);
}

void TRELK_Task_ExecuteTick(TRELK_Root* root) {
  TRELK_ListNode* node = root->tasks;
  while (node) {
    TRELK_ListNode* next = node->next;
    auto* task = static_cast<TRELK_Task*>(node->payload);
    // With a sleep of 3, three ticks count down and the fourth calls the callback. A paused task
    // keeps its count.
    if (task->running && task->sleep_ticks > 0) {
      task->sleep_ticks--;
    } else if (task->running && task->callback) {
      for (;;) {
        task->last_result = task->callback(root, task);
        if (task->last_result == TRELK_TASK_DONE || task->kill) {
          // Read again because the callback may have changed what follows this node.
          next = node->next;
          FreeTask(root, node);
          break;
        }
        if (!task->run_to_completion) break;
      }
    }
    node = next;
  }
}

void TRELK_Task_Destruct(TRELK_Root* root) {
  for (TRELK_ListNode* n = root->tasks; n; n = n->next) {
    auto* task = static_cast<TRELK_Task*>(n->payload);
    if (task->running && task->callback) {
      task->last_result = TRELK_TASK_ENDING;
      task->last_result = task->callback(root, task);
    }
  }
  // Freed in a second pass, so that every closing callback above ran before this loop released any
  // task.
  for (TRELK_ListNode* n = root->tasks; n; n = n->next) {
    auto* task = static_cast<TRELK_Task*>(n->payload);
    HOST_Mem_Free(task->data);
    HOST_Mem_Free(task);
  }
  __TRELK_LinkedList_Destruct(root, &root->tasks);
}
