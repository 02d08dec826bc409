/*
 * Finds the shared state block by an unchecked cast of user_data.
 */
#include "app/state/state.h"

#include "ui/kit/trelk.h"

Velmora_State* Application_Velmora_GetState(TRELK_Root* root) {
  return root ? static_cast<Velmora_State*>(root->user_data) : nullptr;
}
