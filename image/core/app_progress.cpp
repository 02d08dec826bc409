// The installed application progress function.
#include "image/core/app_progress.h"

#include <mutex>

namespace {
// Keeps a function and its state block as one pair behind a mutex, so a reader cannot get the
// function of one installation with the state of another.
std::mutex g_lock;
Velmora_VIB_ProgressFn g_fn = nullptr;
void* g_state = nullptr;
}  // namespace

void Velmora_VIB_SetApplicationProgress(Velmora_VIB_ProgressFn fn, void* state) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_fn = fn;
  g_state = state;
}

Velmora_VIB_ProgressFn Velmora_VIB_ApplicationProgress(void** state) {
  std::lock_guard<std::mutex> hold(g_lock);
  *state = g_state;
  // The lock ends with this return, so the caller runs the function without holding it.
  return g_fn;
}
