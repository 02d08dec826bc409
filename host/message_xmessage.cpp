// The host message box on X11: xmessage with one OK button, run through the
// one process launcher. The macOS and Windows layers bring their own.
#include <string>

#include "host/kernel.h"
#include "host/process.h"

void HOST_Kernel_Message(const char* text) {
  std::string message = "HOST MULTIPLATFORM MESSAGE: \n\n";
  if (text) message += text;
  const char* const argv[] = {"xmessage", "-g", "300", "-center", "-buttons", "OK", message.c_str(), nullptr};
  HOST_Process_Run(argv, nullptr, nullptr, 0);
}
