// Small helpers the tool tests share: the top of the working range, a worker
// count held for one scope, object ids spelled as text, and a driver method
// that does nothing.
#pragma once

#include <cstdint>

#include "host/driver.h"
#include "image/core/vib.h"
#include "image/core/workers.h"

inline constexpr Velmora_VIB_Sample M = VELMORA_VIB_WORKING_MAX;

// Runs the scope's operations on `n` workers.
struct Workers {
  explicit Workers(int32_t n) { Velmora_VIB_Workers_OverrideCount(n); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { Velmora_VIB_Workers_OverrideCount(0); }
};

// The id of a layout object from its four-character name.
inline uint32_t ObjectId(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

inline intptr_t DriverNoOp(HOST_Driver*, HOST_Method*, void*) { return 0; }
