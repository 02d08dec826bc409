// The file name the "filedialog" driver keeps for the application.
#include "host/driver.h"
#include "host/kernel.h"

void HOST_FileDialog_StoreName(HOST_Driver* driver, const char* name) {
  HOST_FileDialogData* data = static_cast<HOST_FileDialogData*>(driver->data);
  uint32_t length = HOST_Str_Length(name);
  char* copy = static_cast<char*>(HOST_Mem_Allocate(length + 1));
  if (!copy) HOST_Kernel_Oops("Out of memory\n");
  HOST_Mem_Move(copy, name, length + 1);
  HOST_Mem_Free(data->fileName);
  data->fileName = copy;
}
