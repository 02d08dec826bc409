/*
 * Logs each event a handler receives in one process-wide list that tests read back; nothing here
 * empties it, so entries from earlier tests stay until a test clears them.
 */
#include "test_handlers.h"

std::vector<Delivery>& Deliveries() {
  static std::vector<Delivery> deliveries;
  return deliveries;
}

std::vector<uint32_t> DeliveredIds(int32_t type) {
  std::vector<uint32_t> ids;
  for (const Delivery& d : Deliveries())
    if (d.type == type) ids.push_back(d.id);
  return ids;
}

int RecordingHandler(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  Deliveries().push_back({object, object->id, event->type, event->mode, event->data});
  // Comes after the record, which still reads the object's id.
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  return 1;
}

int RefusingHandler(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  Deliveries().push_back({object, object->id, event->type, event->mode, event->data});
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  return 0;
}
