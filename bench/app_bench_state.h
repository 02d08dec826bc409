// What the app_* benchmarks share: the star field, made once, and the one
// application state their tools run on (zeroed, with the kernel mutex set up
// before it, then given the program's own launch values once).
#pragma once

#include <cstdlib>

#include "app/state/state.h"
#include "host/kernel.h"
#include "starfield.h"

namespace app_bench {

inline Velmora_VIB* Field() {
  static Velmora_VIB* field = starfield::Image();
  return field;
}

// The program's state, made on the first call and handed to prepare (when
// given) before anything uses it; every call of a program passes the same.
inline Velmora_State* State(void (*prepare)(Velmora_State* state) = nullptr) {
  static Velmora_State* state = [prepare] {
    HOST_Kernel_Mutex_Init();
    auto* s = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
    if (prepare) prepare(s);
    return s;
  }();
  return state;
}

}  // namespace app_bench
