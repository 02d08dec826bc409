// What the app_* benchmarks share: the star field, made once before the first
// case starts, and the one application state their tools run on (zeroed, with
// the kernel mutex set up before it, then given the program's own launch values
// once).
#pragma once

#include <cstdlib>

#include "app/state/state.h"
#include "bench_main.h"
#include "host/kernel.h"
#include "starfield.h"

namespace app_bench {

// The field and its registration as an input made before the timing. Field is
// a template so that only a program that calls it instantiates the
// registration: the programs that never read it do not make it.
template <int kUnused = 0>
struct SharedField {
  static Velmora_VIB* Get() {
    static Velmora_VIB* field = starfield::Image();
    return field;
  }
  static void Make() { Get(); }
  static inline const bool registered = velmora_bench::MakeBeforeTiming(Make);
};

template <int kUnused = 0>
Velmora_VIB* Field() {
  (void)SharedField<kUnused>::registered;
  return SharedField<kUnused>::Get();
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
