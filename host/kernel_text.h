// Reads of the kernel's small text files (/proc, the cgroup files): only
// regular files are opened, lines are bounded in length, count and bytes, and
// counts are parsed with their range checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Calls each(line) for the lines of the regular file at path, the newline
// dropped; a last line without one counts too. A line longer than lineMax or
// holding a NUL byte is passed over; reading stops after 65536 lines or 64 MiB.
// false when the file cannot be opened, is not a regular file (a folder, a
// named pipe, a device) or a read fails; the lines before the failure have
// been handed on.
bool HOST_Kernel_ForEachTextLine(const std::string& path, size_t lineMax,
                                 const std::function<void(const std::string&)>& each);
// The text as a decimal count: digits only, at least one and no more than fit
// in 64 bits.
bool HOST_Kernel_ParseCount(const std::string& text, uint64_t* value);
