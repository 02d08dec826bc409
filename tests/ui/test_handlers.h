// Recording handlers shared by the kit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/kit/trelk.h"

// One delivery of an event to a handler.
struct Delivery {
  TRELK_Object* object;  // may be freed since: compare, never read
  uint32_t id;
  int32_t type;
  int32_t mode;
  TRELK_EventData data;
};

// Every delivery to RecordingHandler, in order.
std::vector<Delivery>& Deliveries();
// The ids of the objects that received events of one type, in order.
std::vector<uint32_t> DeliveredIds(int32_t type);

// Records the delivery; destroys its object on a destroy event; returns true.
int RecordingHandler(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
// Records the delivery and returns false.
int RefusingHandler(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
