// Pictures a tool holds (its views, a previous result) but that its job does
// not read: while the job runs they can leave memory for a temporary file.
// A spilled plane keeps its address and its samples: the whole pages inside
// it are written to an unnamed file in the tracking folder and then mapped
// back over themselves from that file, privately. The window's thread may go
// on reading (showing) the picture at any time; its pages come back from the
// file (the system's cache, mostly) only when read, and writes to it stay
// private to the program as with any memory. The file has no name from the
// start, so nothing is left behind on any exit: its room goes with the last
// plane that maps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "image/core/vib.h"

// Spills the planes of the listed images (null ones and repeats are skipped,
// and so are planes already out of memory) to one file. Planes
// smaller than the minimum stay in memory. Nothing may write to the images
// meanwhile (readers may run). False, with every image left in memory as it
// was, when the file cannot be made or written (a full disk); false too when
// the system cannot map a range (that one and the ones after it stay in
// memory, those before it are spilled); true otherwise, also when there was
// nothing to spill.
bool Application_Velmora_SpillImages(std::initializer_list<Velmora_VIB*> images);

// Brings the planes of the listed images (null ones skipped) back into the
// program's own memory, reading what is still in a spill file: after it the
// samples are read and written without going to the file again. For a job's
// end, for the pictures its return keeps (the window may show them then).
// False when a page could not be read back (that picture still reads from
// its file where it was not read) or the system cannot do it.
bool Application_Velmora_ReadBackImages(std::initializer_list<Velmora_VIB*> images);

// Whether the window may draw the image now without waiting for a file: true
// unless a plane of it is spilled and not yet in the system's cache. Such a
// plane is read into the cache on a thread of its own (once), and the image
// is ready when that read has ended; its pages then come into the program
// from the cache only where they are read. Once a spill has been made, the
// picture views ask this before each drawing (ui/widgets/picture_view.h).
bool Application_Velmora_ReadyToShow(const Velmora_VIB* image);
// While held, those reads wait to begin (tests: to see a view before its
// picture is ready); returns whether they were held before.
bool Application_Velmora_HoldCacheReads(bool held);

// Whether none of the plane's whole pages is held in the program's own
// memory (spilled and not written since, or never touched); false for a
// plane without a whole page.
bool Application_Velmora_IsSpilled(const Velmora_VIB_Sample* plane, size_t samples);

// Whether a job that takes jobBytes more should first spill what its tool
// holds: when the program's resident memory and the job's working set
// together would pass the envelope the program keeps within (3.5 GiB, room
// for the heaviest jobs on a 24-megapixel colour image). Below it a spill
// would only cost the job the file's writing and reading.
bool Application_Velmora_SpillWanted(uint64_t jobBytes);
// Sets that envelope in bytes (tests set 0 to spill always); returns the one
// before.
uint64_t Application_Velmora_SetSpillEnvelope(uint64_t bytes);

// The pages written to spill files since the start (for tests).
size_t Application_Velmora_SpilledPages();

// The smallest plane worth spilling, in bytes (32 MiB: such blocks come from
// the system's own mappings and give their pages back on free). Tests set
// a smaller one to spill small images; returns the one before.
size_t Application_Velmora_SetSpillMinimum(size_t bytes);
