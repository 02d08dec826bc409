// The data folder: where the program's own files live ("resources", the log,
// the marker and replay files, screenshots, the OpenCL device choice and
// error log). Unset, it is the working directory (Linux, Windows). The macOS
// shell sets the application directory: a bundle started from the Finder
// runs in "/", and its files lie beside the bundle.
#pragma once

#include <string>

// Sets the folder (NULL or "" goes back to the working directory).
void HOST_DataFolder_Set(const char* folder);
// The folder as set, "" when unset.
const char* HOST_DataFolder_Get();
// The path of one of the program's files: folder + "/" + name, or the name
// alone when no folder is set.
std::string HOST_DataFolder_Path(const char* name);
