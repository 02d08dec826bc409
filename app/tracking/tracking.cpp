// Saving, loading, linking and emptying tracking slots, with the texts the
// user sees when the disk lets them down.
#include "app/tracking/tracking.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "app/tracking/tracking_file.h"
#include "app/tracking/tracking_folder.h"
#include "host/kernel.h"
#include "image/colour/colour.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

const char kVelmora_TrackTextCannotCreate[] =
    "Could not create Tracking data. Please make sure Velmora has read/write permission in /tmp/ on MacOSX and Linux.";
const char kVelmora_TrackTextSwapError[] =
    "Error while swapping tracking information to disk. Tracking information has likely been corrupted. Use the "
    "Undo button to recover previous tracking information. Free disk space for your /tmp folder and try again.";
const char kVelmora_TrackTextCannotModify[] =
    "Could not modify Tracking data. Please make sure Velmora has read/write permission for /tmp/ on MacOSX and "
    "Linux.";
const char kVelmora_TrackTextDamaged[] =
    "Tracking information could not be read back from disk; it is damaged and has been left out. Use the Undo "
    "button to recover previous tracking information.";

namespace {

void CannotOpen() {
  std::fputs("Can't open tracking file!\n", stdout);
  std::fflush(stdout);
}

bool ValidSlot(int slot, int generation) {
  return slot >= 1 && slot <= kVelmora_TrackSlots && generation >= 0 && generation <= 1;
}

// One band of rows of an image as an image of its own (same planes, offset).
Velmora_VIB BandView(const Velmora_VIB* image, int32_t first, int32_t end) {
  Velmora_VIB band = *image;
  const size_t offset = size_t(first) * size_t(uint32_t(image->stride));
  band.height = end - first;
  Velmora_VIB_Sample** planes[5] = {&band.red, &band.green, &band.blue, &band.alpha, &band.lum};
  for (Velmora_VIB_Sample** p : planes)
    if (*p) *p += offset;
  return band;
}

struct ConvertJob {
  Velmora_VIB* image;
  int32_t firstRow;
  int32_t endRow;
};

void ToStoredBand(void* record) {
  const ConvertJob* job = static_cast<const ConvertJob*>(record);
  Velmora_VIB* image = job->image;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
      const double lum = 0.587 * g + 0.299 * r + 0.114 * b;
      image->red[i] = Velmora_VIB_Trunc(lum);
      image->green[i] = Velmora_VIB_Trunc(b - lum);
      image->blue[i] = Velmora_VIB_Trunc(r - lum);
    }
  }
}

void FromStoredBand(void* record) {
  const ConvertJob* job = static_cast<const ConvertJob*>(record);
  Velmora_VIB band = BandView(job->image, job->firstRow, job->endRow);
  Velmora_VIB_Channel_YCbYCr2RGB(&band, 0.299, 0.114);
  Velmora_VIB_Cap(&band, band.maxValue);
}

void RunConvert(Velmora_VIB_WorkerFn fn, Velmora_VIB* image) {
  int32_t n = Velmora_VIB_Workers_Count();
  // Small images are not worth the threads.
  if (uint64_t(image->width) * uint64_t(image->height) < 65536u || n < 1) n = 1;
  if (n == 1) {
    ConvertJob job = {image, 0, image->height};
    fn(&job);
    return;
  }
  ConvertJob* jobs = Velmora_VIB_Workers_NewRecords<ConvertJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0].image = image;
  Velmora_VIB_Workers_RunBands(fn, jobs, n, image->height, &ConvertJob::firstRow, &ConvertJob::endRow);
}

// The conversion back from the stored form of samples first .. first + count
// - 1 of a loaded image (row length = width), as one row of an image of its own:
// the per-sample arithmetic of FromStoredBand.
void FromStoredSpan(void*, Velmora_VIB* image, size_t first, size_t count) {
  Velmora_VIB span = *image;
  span.width = span.stride = int32_t(count);
  span.height = 1;
  span.red += first;
  span.green += first;
  span.blue += first;
  Velmora_VIB_Channel_YCbYCr2RGB(&span, 0.299, 0.114);
  Velmora_VIB_Cap(&span, span.maxValue);
}

// Closes the descriptor on every way out, a give-up's too.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { close(fd); }
};

// Reads one slot file without following its link: the kind, and the image or
// the link word; with convert a data image comes back from the stored form.
Velmora_TrackingFile_Kind ReadOne(int slot, int generation, Velmora_VIB** image, int32_t* link, bool* opened,
                                  bool convert) {
  *opened = false;
  const int fd = Application_Velmora_Track_OpenForRead(slot, generation);
  if (fd < 0) return VELMORA_TRACKFILE_EMPTY;
  *opened = true;
  const ClosedAtEnd closed{fd};
  return Velmora_TrackingFile_ReadFinished(fd, image, link, convert ? FromStoredSpan : nullptr, nullptr);
}

// Copies the open file into the slot's file of the generation.
// The buffer is had before the new file is opened: a give-up leaves no
// descriptor of its own open.
void CopyFile(int in, int slot, int to) {
  static constexpr size_t kChunk = 1 << 20;
  const std::unique_ptr<char[]> held(new (std::nothrow) char[kChunk]);
  char* buffer = held.get();
  if (!buffer) Velmora_VIB_OutOfMemory();
  const int out = Application_Velmora_Track_OpenForWrite(slot, to);
  if (out < 0) {
    HOST_Kernel_Message(kVelmora_TrackTextCannotCreate);
    return;
  }
  off_t copied = 0;
  const off_t size = lseek(in, 0, SEEK_END);
  bool ok = size >= 0;
  while (ok && copied < size) {
    const ssize_t n = pread(in, buffer, kChunk, copied);
    if (n <= 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w <= 0) ok = false;
      else done += w;
    }
    copied += n;
  }
  ok = ok && lseek(out, 0, SEEK_END) == size;
  if (!Application_Velmora_Track_FinishWrite(out, slot, to) || !ok) HOST_Kernel_Message(kVelmora_TrackTextSwapError);
}

}  // namespace

void Application_Velmora_Track_ToStoredForm(Velmora_VIB* image) { RunConvert(ToStoredBand, image); }

void Application_Velmora_Track_FromStoredForm(Velmora_VIB* image) { RunConvert(FromStoredBand, image); }

void Application_Velmora_Track_Save_Internal(TRELK_Root*, int slot, int generation, Velmora_VIB* image,
                                             uint8_t convert) {
  if (!image || !ValidSlot(slot, generation)) return;
  const int fd = Application_Velmora_Track_OpenForWrite(slot, generation);
  if (fd < 0) {
    HOST_Kernel_Message(kVelmora_TrackTextCannotCreate);
    return;
  }
  // A write that gives up (its buffers, the copy) leaves the slot's file and
  // the image as they were, and its descriptor closed.
  struct Pending {
    int fd, slot, generation;
    ~Pending() {
      if (fd >= 0) Application_Velmora_Track_AbandonWrite(fd, slot, generation);
    }
  } pending{fd, slot, generation};
  // The stored form is made in a copy: the image changes only once the file
  // is written, to the values the stored form gives back.
  Velmora_VIB_Held copy(convert ? Velmora_VIB_CloneRGB(image) : nullptr);
  if (copy.get()) Application_Velmora_Track_ToStoredForm(copy.get());
  const int64_t expected = Velmora_TrackingFile_Write(fd, copy.get() ? copy.get() : image);
  if (copy.get()) Application_Velmora_Track_FromStoredForm(copy.get());
  const off_t size = lseek(fd, 0, SEEK_END);
  pending.fd = -1;
  // What was written takes the slot's place even when it came up short: a
  // later load then reports it, instead of finding the older content.
  const bool placed = Application_Velmora_Track_FinishWrite(fd, slot, generation);
  if (Velmora_VIB* back = copy.get()) {
    std::swap(image->red, back->red);
    std::swap(image->green, back->green);
    std::swap(image->blue, back->blue);
  }
  if (expected < 0 || size != off_t(expected) || !placed) HOST_Kernel_Message(kVelmora_TrackTextSwapError);
}

void Application_Velmora_Track_Save(TRELK_Root* root, int slot, int generation, Velmora_VIB* image) {
  Application_Velmora_Track_Save_Internal(root, slot, generation, image, 0);
}

void Application_Velmora_Track_SaveRGB(TRELK_Root* root, int slot, int generation, Velmora_VIB* image) {
  Application_Velmora_Track_Save_Internal(root, slot, generation, image, 1);
}

Velmora_VIB* Application_Velmora_Track_Load_Internal(TRELK_Root*, int slot, int generation, uint8_t convert) {
  if (!ValidSlot(slot, generation)) return nullptr;
  int current = slot;
  for (int hops = 0;; ++hops) {
    Velmora_VIB* image = nullptr;
    int32_t link = 0;
    bool opened = false;
    const Velmora_TrackingFile_Kind kind = ReadOne(current, generation, &image, &link, &opened, convert != 0);
    if (!opened) {
      CannotOpen();
      return nullptr;
    }
    switch (kind) {
      case VELMORA_TRACKFILE_EMPTY:
      case VELMORA_TRACKFILE_NODATA:
        return nullptr;
      case VELMORA_TRACKFILE_DATA:
        return image;
      case VELMORA_TRACKFILE_LINK:
        if (link >= 1 && link <= kVelmora_TrackSlots && link != current && hops < kVelmora_TrackMaxHops) {
          current = link;
          continue;
        }
        break;
      case VELMORA_TRACKFILE_NOMEMORY:
        // A job that gives up on a failed allocation says "Not enough
        // memory" rather than go on without the tracked data.
        Velmora_VIB_GiveUpOnMemory();
        break;
      case VELMORA_TRACKFILE_CORRUPT:
        break;
    }
    std::fputs("Error\n", stdout);
    std::fflush(stdout);
    HOST_Kernel_Message(kVelmora_TrackTextDamaged);
    return nullptr;
  }
}

Velmora_VIB* Application_Velmora_Track_Load(TRELK_Root* root, int slot, int generation) {
  return Application_Velmora_Track_Load_Internal(root, slot, generation, 0);
}

Velmora_VIB* Application_Velmora_Track_LoadRGB(TRELK_Root* root, int slot, int generation) {
  return Application_Velmora_Track_Load_Internal(root, slot, generation, 1);
}

void Application_Velmora_TrackIDLink_Set(TRELK_Root*, int target, int generation, int slot) {
  const int fd = Application_Velmora_Track_OpenForWrite(slot, generation);
  if (fd < 0) {
    CannotOpen();
    return;
  }
  const unsigned char word[4] = {uint8_t(uint32_t(target)), uint8_t(uint32_t(target) >> 8),
                                 uint8_t(uint32_t(target) >> 16), uint8_t(uint32_t(target) >> 24)};
  const bool written = write(fd, word, 4) == 4;
  if (!Application_Velmora_Track_FinishWrite(fd, slot, generation) || !written)
    HOST_Kernel_Message(kVelmora_TrackTextSwapError);
}

int32_t Application_Velmora_TrackIDLink_Get(TRELK_Root*, int slot, int generation) {
  const int fd = Application_Velmora_Track_OpenForRead(slot, generation);
  if (fd < 0) {
    CannotOpen();
    return -1;
  }
  const int32_t word = Velmora_TrackingFile_ReadLinkWord(fd);
  close(fd);
  return word;
}

void Application_Velmora_Track_Invalidate(TRELK_Root*, int slot, int generation) {
  const int fd = Application_Velmora_Track_OpenForWrite(slot, generation);
  if (fd < 0 || !Application_Velmora_Track_FinishWrite(fd, slot, generation))
    HOST_Kernel_Message(kVelmora_TrackTextCannotModify);
}

void Application_Velmora_Track_InvalidateAll(TRELK_Root* root) {
  static const int kOrder[kVelmora_TrackSlots] = {2, 3, 4, 1, 5, 6};
  for (int slot : kOrder)
    for (int generation = 0; generation <= 1; ++generation)
      Application_Velmora_Track_Invalidate(root, slot, generation);
}

void Application_Velmora_Track_CarryForward(TRELK_Root* root, int slot, int from, int to) {
  if (!ValidSlot(slot, from) || !ValidSlot(slot, to) || from == to) return;
  const int in = Application_Velmora_Track_OpenForRead(slot, from);
  if (in < 0) {
    CannotOpen();
    Application_Velmora_Track_Invalidate(root, slot, to);
    return;
  }
  const int32_t word = Velmora_TrackingFile_ReadLinkWord(in);
  if (word >= 1 && word <= kVelmora_TrackSlots && word != slot) {
    close(in);
    Application_Velmora_TrackIDLink_Set(root, word, to, slot);
    return;
  }
  // The content is the same: the new generation takes the very file (nothing
  // decoded and re-encoded, so nothing moves by the conversion's rounding),
  // or a byte-for-byte copy where the file system has no second names. The
  // file is closed first: Windows renames no name of a file that is open.
  close(in);
  if (Application_Velmora_Track_ShareFile(slot, from, to)) return;
  const int again = Application_Velmora_Track_OpenForRead(slot, from);
  if (again < 0) {
    CannotOpen();
    Application_Velmora_Track_Invalidate(root, slot, to);
    return;
  }
  const ClosedAtEnd closed{again};
  CopyFile(again, slot, to);
}

void Application_Velmora_Track_TransformAll(TRELK_Root* root, Velmora_VIB* (*transform)(const Velmora_VIB*)) {
  for (int generation = 0; generation <= 1; ++generation)
    for (int slot = 1; slot <= kVelmora_TrackSlots; ++slot) {
      const int32_t link = Application_Velmora_TrackIDLink_Get(root, slot, generation);
      if (link != -1 && link != 0) {
        Application_Velmora_TrackIDLink_Set(root, link, generation, slot);
        continue;
      }
      Velmora_VIB* stored = Application_Velmora_Track_Load(root, slot, generation);
      if (!stored) continue;
      Velmora_VIB* changed = transform(stored);
      Velmora_VIB_Free(stored);
      Application_Velmora_Track_Save(root, slot, generation, changed);
      Velmora_VIB_Free(changed);
    }
}
