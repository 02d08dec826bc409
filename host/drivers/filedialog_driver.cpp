// The portable half of the "filedialog" driver: the stored name and the
// canceled flag. The dialogs themselves are the platform's.
#include "host/driver.h"
#include "host/drivers/drivers.h"
#include "host/kernel.h"

namespace {

HOST_FileDialogData* DialogOf(HOST_Driver* driver) { return static_cast<HOST_FileDialogData*>(driver->data); }

intptr_t HOST_Driver_Implementation_FileDialog_FileOpen(HOST_Driver* driver, HOST_Method*, void*) {
  HOST_Driver_Implementation_FileDialog_FileOpen_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_FileDialog_FileSave(HOST_Driver* driver, HOST_Method*, void*) {
  HOST_Driver_Implementation_FileDialog_FileSave_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_FileDialog_FileGetName(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument) *static_cast<char**>(argument) = DialogOf(driver)->fileName;
  return 0;
}

intptr_t HOST_Driver_Implementation_FileDialog_FileGetDialogCanceled(HOST_Driver* driver, HOST_Method*,
                                                                     void* argument) {
  if (argument) *static_cast<uint8_t*>(argument) = DialogOf(driver)->canceled;
  return 0;
}

// The application's proposal for the next dialog; what the platform keeps of
// it is the platform's rule.
intptr_t HOST_Driver_Implementation_FileDialog_FileSetName(HOST_Driver* driver, HOST_Method*, void* argument) {
  const char* name = static_cast<const char*>(argument);
  if (name) HOST_Driver_Implementation_FileDialog_FileSetName_Platform(driver, name);
  return 0;
}

intptr_t HOST_Driver_Implementation_FileDialog_Destruct(HOST_Driver* driver, HOST_Method*, void*) {
  // The kernel frees the record itself; the name is the record's to release.
  HOST_FileDialogData* data = DialogOf(driver);
  if (data && driver->users == 1) {
    HOST_Mem_Free(data->fileName);
    data->fileName = nullptr;
  }
  return 0;
}

}  // namespace

HOST_Driver* HOST_Driver_Implementation_FileDialog_Construct() {
  HOST_Driver* driver = HOST_Driver_New("filedialog");
  if (!driver) return nullptr;
  HOST_FileDialogData* data = static_cast<HOST_FileDialogData*>(HOST_Mem_Allocate(sizeof(HOST_FileDialogData)));
  if (!data) HOST_Kernel_Oops("Out of memory\n");
  data->fileName = nullptr;
  data->canceled = 0;
  driver->data = data;
  // The Linux builds show the dialogs from the background job.
  HOST_Driver_Method_RegisterForJob(driver, "FileDialog_FileOpen", HOST_Driver_Implementation_FileDialog_FileOpen);
  HOST_Driver_Method_RegisterForJob(driver, "FileDialog_FileSave", HOST_Driver_Implementation_FileDialog_FileSave);
  HOST_Driver_Method_Register(driver, "FileDialog_FileGetName", HOST_Driver_Implementation_FileDialog_FileGetName);
  HOST_Driver_Method_Register(driver, "FileDialog_FileGetDialogCanceled",
                              HOST_Driver_Implementation_FileDialog_FileGetDialogCanceled);
  HOST_Driver_Method_Register(driver, "FileDialog_FileSetName", HOST_Driver_Implementation_FileDialog_FileSetName);
  HOST_Driver_Method_Register(driver, "DESTRUCT", HOST_Driver_Implementation_FileDialog_Destruct);
  return driver;
}
