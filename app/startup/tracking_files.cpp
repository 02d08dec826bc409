#include <cstdio>

#include "app/files/data_file.h"
#include "app/startup/startup.h"
#include "host/kernel.h"

void Application_Velmora_TrackingFileName(int32_t slot, int32_t generation, char* out, uint32_t size) {
  std::snprintf(out, size, "/tmp/VM%d%d.trk", slot, generation);
}

void Application_Velmora_TrackingFiles_Empty() {
  static const int32_t kOrder[12][2] = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1},
                                        {1, 0}, {1, 1}, {5, 0}, {5, 1}, {6, 0}, {6, 1}};
  for (const auto& slot : kOrder) {
    char name[32];
    Application_Velmora_TrackingFileName(slot[0], slot[1], name, sizeof name);
    // /tmp is shared: never follow a link another user left under our name.
    FILE* file = Application_Velmora_DataFile_OpenWrite(name);
    if (file && std::fclose(file) == 0) continue;
    HOST_Kernel_Message(
        "Could not modify Tracking data. Please make sure Velmora has read/write permission for /tmp/ on MacOSX "
        "and Linux.");
  }
}
