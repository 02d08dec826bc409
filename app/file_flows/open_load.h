// The reading half of opening the main image: the file read by the first
// reader that takes it, brought to the working depth, looked over for the
// questions it calls for, and its full mask made. The open flow runs it as
// the background job, so that the window keeps drawing while a large file is
// read; the UI thread commits the result once the job has ended.
#pragma once

#include "image/core/vib.h"

struct Velmora_OpenLoad {
  char* path;             // owned copy of the name to read
  Velmora_VIB* image;     // owned; null when no reader took the file, it was empty or the load was cancelled
  Velmora_VIB* fullMask;  // owned; the image's geometry with every pixel selected (null unless asked for)
  bool gaps;              // some pixels, not all, are transparent: the alpha plane is kept for the gap question
  bool stacking;          // a border of stacking artefacts was found
  bool fromJpeg;          // the JPEG reader took the file
  bool mono;              // red, green and blue are equal at every pixel
};

// Reads load->path into load->image (at the working depth, the alpha plane
// dropped unless the gap question will be asked) and sets the findings; with
// withMask the full mask is made too. Touches no form, log or cursor, so it
// may run on the background job. Between its stages it reports to progress
// (may be null), and the file's reads ask it too, piece by piece: its nonzero
// answer abandons the load, during the reading as well (a large file is not
// read to its end after a Cancel); image and mask are freed and stay null.
void Velmora_OpenLoad_Read(Velmora_OpenLoad* load, bool withMask, Velmora_VIB_ProgressFn progress, void* context);
// The same for a side file: read, at the working depth, the alpha plane
// always dropped; no findings, no mask.
void Velmora_OpenLoad_ReadSide(Velmora_OpenLoad* load, Velmora_VIB_ProgressFn progress, void* context);
// Frees what the record still owns and empties it.
void Velmora_OpenLoad_Clear(Velmora_OpenLoad* load);
