// Checked reads of an exact number of bytes at a place in an open file,
// without moving the descriptor's position (the tracking files' pieces, the
// spill files' read-back).
#pragma once

#include <cstddef>
#include <cstdint>

// Reads count bytes at offset into to, going on after interrupted and short
// reads: false on an error (errno tells it), an end of file before the
// last byte, or a place beyond what this build's file offsets reach.
bool HOST_File_ReadExactlyAt(int fd, void* to, size_t count, uint64_t offset);
