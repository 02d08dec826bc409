// Spilling held pictures to an unnamed file mapped back in place (see
// picture_spill.h).
#include "app/tool/picture_spill.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/tracking/tracking_folder.h"
#include "host/file_read.h"
#include "image/core/plane_cache.h"
#include "ui/widgets/picture_view.h"
#endif

namespace {

std::atomic<size_t> g_spillMinimum{size_t(32) << 20};
std::atomic<size_t> g_spilledPages{0};
std::atomic<uint64_t> g_spillEnvelope{uint64_t(7) << 29};  // 3.5 GiB

// The program's resident memory in bytes (0 where the system does not tell).
uint64_t ResidentBytes() {
#if defined(__linux__)
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? uint64_t(resident) * uint64_t(page) : 0;
#else
  return 0;
#endif
}

}  // namespace

bool Application_Velmora_SpillWanted(uint64_t jobBytes) {
  const uint64_t envelope = g_spillEnvelope.load();
  const uint64_t resident = ResidentBytes();
  return resident >= envelope || jobBytes >= envelope - resident;
}
uint64_t Application_Velmora_SetSpillEnvelope(uint64_t bytes) { return g_spillEnvelope.exchange(bytes); }

size_t Application_Velmora_SetSpillMinimum(size_t bytes) { return g_spillMinimum.exchange(bytes); }
size_t Application_Velmora_SpilledPages() { return g_spilledPages.load(); }

#if defined(__linux__)

namespace {

// The whole pages inside a plane: [begin, end), empty when there is none.
struct PageRange {
  uintptr_t begin = 0, end = 0;
  bool operator==(const PageRange&) const = default;
};

PageRange WholePages(const Velmora_VIB_Sample* plane, size_t samples) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(plane);
  PageRange r{(start + page - 1) & ~(page - 1), (start + samples * sizeof(Velmora_VIB_Sample)) & ~(page - 1)};
  return r.begin < r.end ? r : PageRange{};
}

// The ranges mapped from spill files and not read back since, each with its
// file (closed with the last of its ranges) and its place there. A block
// given back to the plane store gets plain memory over them (its next plane
// would otherwise read each page from the file before writing it).
// Files whose last range went, closed on a thread of their own (or, when
// none can start, by the next spill or read-back on the job's thread): the
// system frees a file's room as its last user lets go of it, which for a
// large file takes long enough to hold up the window's thread, where most
// pictures are freed.
struct Graveyard {
  std::mutex lock;
  int fd[64];
  int count = 0;
};

Graveyard& Graves() {
  static Graveyard* graves = new Graveyard;  // never destroyed: planes may be freed during exit
  return *graves;
}

void CloseBuried() {
  int fds[64];
  int count = 0;
  {
    Graveyard& g = Graves();
    std::lock_guard<std::mutex> hold(g.lock);
    for (count = 0; count < g.count; ++count) fds[count] = g.fd[count];
    g.count = 0;
  }
  for (int i = 0; i < count; ++i) close(fds[i]);
}

void Bury(int fd) {
  Graveyard& g = Graves();
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.count < int(std::size(g.fd))) {
      first = g.count == 0;
      g.fd[g.count++] = fd;
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
  if (!first) return;
  try {
    std::thread(CloseBuried).detach();
  } catch (...) {
  }
}

// How far a spilled range is on its way into the system's cache.
enum class Cache : uint8_t { kFile, kReading, kIn };

struct Spilled {
  PageRange range;
  off_t at = 0;
  std::shared_ptr<const int> file;
  Cache cache = Cache::kFile;
};

struct SpillRecord {
  std::mutex lock;
  std::vector<Spilled> ranges;
};

SpillRecord& Record() {
  static SpillRecord* record = new SpillRecord;  // never destroyed: planes may be freed during exit
  return *record;
}

void Forget(PageRange r) {
  SpillRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  std::erase_if(record.ranges, [r](const Spilled& s) { return s.range == r; });
}

bool Find(PageRange r, Spilled* found) {
  SpillRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  for (const Spilled& s : record.ranges)
    if (s.range == r) {
      *found = s;
      return true;
    }
  return false;
}

void ReleaseHook(void* block) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block), end = start + malloc_usable_size(block);
  std::vector<PageRange> inside;
  {
    SpillRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    std::erase_if(record.ranges, [&](const Spilled& s) {
      if (s.range.end <= start || s.range.begin >= end) return false;
      inside.push_back(s.range);
      return true;
    });
  }
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  for (const PageRange& r : inside) {
    const uintptr_t b = std::max(r.begin, (start + page - 1) & ~(page - 1)), e = std::min(r.end, end & ~(page - 1));
    if (b < e)
      mmap(reinterpret_cast<void*>(b), e - b, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  }
}

// Reads a spilled range back: into fresh memory of the program's own, a
// piece at a time (each read checked), which then takes the range's place in
// one step (a reader on another thread sees the same samples throughout).
// The range then holds nothing of the file any more.
bool ReadBack(const Spilled& s) {
  constexpr size_t kPiece = size_t(8) << 20;
  const size_t bytes = s.range.end - s.range.begin;
  void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return false;
  const int fd = *s.file;
  for (size_t at = 0; at < bytes; at += kPiece) {
    const size_t n = std::min(kPiece, bytes - at);
    char* to = static_cast<char*>(fresh) + at;
    bool read = HOST_File_ReadExactlyAt(fd, to, n, uint64_t(s.at) + at);
    // A file system that takes no direct reads of whole pages reads them
    // through the cache.
    if (!read && errno == EINVAL && (fcntl(fd, F_GETFL) & O_DIRECT) != 0 &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT) == 0)
      read = HOST_File_ReadExactlyAt(fd, to, n, uint64_t(s.at) + at);
    if (!read) {
      munmap(fresh, bytes);
      return false;
    }
  }
  if (mremap(fresh, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(s.range.begin)) ==
      MAP_FAILED) {
    munmap(fresh, bytes);
    return false;
  }
  return true;
}

// Whether every page of the range is out of the program's own memory: none
// is present as a private copy, none is in the swap (what /proc/self/pagemap
// tells of each page). A spilled plane stays so while nothing writes to it;
// a plane made afresh, or a block freed after a spill and used again, holds
// its samples in its own pages. False when the pages cannot be inspected.
bool OutOfMemory(PageRange r) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  constexpr uint64_t kPresent = uint64_t(1) << 63, kSwapped = uint64_t(1) << 62, kFile = uint64_t(1) << 61;
  uint64_t entry[4096];
  bool out = true;
  for (uintptr_t p = r.begin; out && p < r.end;) {
    const size_t count = std::min<size_t>(std::size(entry), (r.end - p) / page);
    const ssize_t n = pread(fd, entry, count * sizeof entry[0], off_t(p / page * sizeof entry[0]));
    if (n != ssize_t(count * sizeof entry[0])) {
      out = false;
      break;
    }
    for (size_t i = 0; i < count && out; ++i)
      out = !(entry[i] & kSwapped) && (entry[i] & (kPresent | kFile)) != kPresent;
    p += count * page;
  }
  close(fd);
  return out;
}

// An unnamed file in the tracking folder (one named only for the moment
// between its making and its removal where the file system has no unnamed
// files); -1 when none can be made.
int OpenSpillFile() {
  const char* folder = Application_Velmora_Track_Folder();
  if (!folder) return -1;
#ifdef O_TMPFILE
  // Written past the system's cache: a spill's gigabytes would otherwise wait
  // there as pages to write, and the program's other writes (the log) would
  // be held back behind them.
  for (int direct : {O_DIRECT, 0}) {
    const int unnamed = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC | direct, 0600);
    if (unnamed >= 0) return unnamed;
  }
#endif
  std::string path = std::string(folder) + "/spill-XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC | O_DIRECT);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// Written in pieces of 8 MiB: a direct write holds the disk's queue for as
// long as it lasts, and the program's small writes (the log) wait behind it.
bool WriteAll(int fd, const char* from, size_t bytes, off_t at) {
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, from, std::min<size_t>(bytes, size_t(8) << 20), at);
    if (n < 0 && errno == EINTR) continue;
    // A file system that takes no direct writes of whole pages gets them
    // through the cache.
    if (n < 0 && errno == EINVAL && (fcntl(fd, F_GETFL) & O_DIRECT) != 0 &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT) == 0)
      continue;
    if (n <= 0) return false;
    from += n;
    bytes -= size_t(n);
    at += off_t(n);
  }
  return true;
}

// Holds the reads into the cache back while a test wants them to wait.
struct CacheGate {
  std::mutex lock;
  std::condition_variable opened;
  bool held = false;
};

CacheGate& Gate() {
  static CacheGate* gate = new CacheGate;  // never destroyed: a read may still wait during exit
  return *gate;
}

// Reads the ranges' parts of their files into the system's cache (through a
// second, cached opening of each file: the spill's own bypasses the cache),
// then marks them in: a read that fails leaves the rest to the first reads of
// the pages, as without this.
void ReadIntoCache(std::vector<Spilled> ranges) {
  {
    CacheGate& gate = Gate();
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.opened.wait(hold, [&gate] { return !gate.held; });
  }
  constexpr size_t kPiece = size_t(1) << 20;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kPiece]);
  for (const Spilled& s : ranges) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", *s.file);
    const int fd = scratch ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) continue;
    const size_t bytes = s.range.end - s.range.begin;
    posix_fadvise(fd, s.at, off_t(bytes), POSIX_FADV_WILLNEED);
    for (size_t at = 0; at < bytes; at += kPiece)
      if (!HOST_File_ReadExactlyAt(fd, scratch.get(), std::min(kPiece, bytes - at), uint64_t(s.at) + at)) break;
    close(fd);
  }
  SpillRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  for (Spilled& r : record.ranges)
    for (const Spilled& s : ranges)
      if (r.range == s.range && r.file == s.file && r.at == s.at) r.cache = Cache::kIn;
}

bool ReadyHook(const Velmora_VIB* image) { return Application_Velmora_ReadyToShow(image); }

}  // namespace

bool Application_Velmora_HoldCacheReads(bool held) {
  CacheGate& gate = Gate();
  bool before = false;
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    before = gate.held;
    gate.held = held;
  }
  gate.opened.notify_all();
  return before;
}

bool Application_Velmora_ReadyToShow(const Velmora_VIB* image) {
  if (!image) return true;
  const size_t samples = Velmora_VIB_PlaneSamples(image);
  bool ready = true;
  std::vector<Spilled> start;
  {
    SpillRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    if (record.ranges.empty()) return true;
    for (const Velmora_VIB_Sample* plane : {image->red, image->green, image->blue, image->alpha, image->lum}) {
      if (!plane) continue;
      const PageRange r = WholePages(plane, samples);
      for (Spilled& s : record.ranges) {
        if (s.range != r || s.cache == Cache::kIn) continue;
        ready = false;
        if (s.cache == Cache::kFile) {
          s.cache = Cache::kReading;
          start.push_back(s);
        }
      }
    }
  }
  if (start.empty()) return ready;
  try {
    std::thread(ReadIntoCache, start).detach();
  } catch (...) {
    // Without a thread of its own the pages come from the file where they are
    // read, as they would without the cache.
    SpillRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    for (Spilled& r : record.ranges)
      for (const Spilled& s : start)
        if (r.range == s.range && r.file == s.file) r.cache = Cache::kIn;
    return true;
  }
  return false;
}

bool Application_Velmora_IsSpilled(const Velmora_VIB_Sample* plane, size_t samples) {
  const PageRange r = WholePages(plane, samples);
  return r.begin < r.end && OutOfMemory(r);
}

namespace {

bool SpillInto(std::initializer_list<Velmora_VIB*> images) {
  const size_t minimum = g_spillMinimum.load();
  std::vector<PageRange> ranges;
  for (const Velmora_VIB* image : images) {
    if (!image) continue;
    const size_t samples = Velmora_VIB_PlaneSamples(image);
    if (samples * sizeof(Velmora_VIB_Sample) < minimum) continue;
    for (const Velmora_VIB_Sample* plane : {image->red, image->green, image->blue, image->alpha, image->lum}) {
      if (!plane) continue;
      const PageRange r = WholePages(plane, samples);
      if (r.begin < r.end && std::find(ranges.begin(), ranges.end(), r) == ranges.end() && !OutOfMemory(r))
        ranges.push_back(r);
    }
  }
  if (ranges.empty()) return true;
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    Velmora_PlaneCache_SetReleaseHook(ReleaseHook);
    TRELK_VelmoraPictureView_SetReadyCheck(ReadyHook);
  });
  const int fd = OpenSpillFile();
  if (fd < 0) return false;
  const std::shared_ptr<const int> file(new (std::nothrow) int(fd), [](const int* f) {
    Bury(*f);
    delete f;
  });
  if (!file) {
    close(fd);
    return false;
  }
  // The room is taken first where the file system can, so that a full disk
  // shows here rather than as a later write of the system's cache.
  off_t total = 0;
  for (const PageRange& r : ranges) total += off_t(r.end - r.begin);
  if (fallocate(fd, 0, 0, total) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  off_t at = 0;
  for (const PageRange& r : ranges) {
    if (!WriteAll(fd, reinterpret_cast<const char*>(r.begin), r.end - r.begin, at)) return false;
    at += off_t(r.end - r.begin);
  }
  // Each range is replaced by the same bytes from the file in one step: a
  // reader on another thread sees the samples throughout. A mapping that
  // fails leaves its range as it was (and the later ones in memory).
  bool mapped = true;
  at = 0;
  for (const PageRange& r : ranges) {
    void* m = mmap(reinterpret_cast<void*>(r.begin), r.end - r.begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                   fd, at);
    if (m == MAP_FAILED) {
      mapped = false;
      break;
    }
    g_spilledPages += (r.end - r.begin) / uintptr_t(sysconf(_SC_PAGESIZE));
    SpillRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    record.ranges.push_back({r, at, file});
    at += off_t(r.end - r.begin);
  }
  return mapped;
}

}  // namespace

bool Application_Velmora_SpillImages(std::initializer_list<Velmora_VIB*> images) {
  CloseBuried();
  const bool spilled = SpillInto(images);
  CloseBuried();
  return spilled;
}

bool Application_Velmora_ReadBackImages(std::initializer_list<Velmora_VIB*> images) {
  bool back = true;
  for (const Velmora_VIB* image : images) {
    if (!image) continue;
    const size_t samples = Velmora_VIB_PlaneSamples(image);
    for (const Velmora_VIB_Sample* plane : {image->red, image->green, image->blue, image->alpha, image->lum}) {
      Spilled s;
      if (!plane || !Find(WholePages(plane, samples), &s)) continue;
      // A range that cannot be read back stays in the record: it still reads
      // from its file.
      if (ReadBack(s)) Forget(s.range);
      else back = false;
    }
  }
  CloseBuried();
  return back;
}

#else

bool Application_Velmora_ReadBackImages(std::initializer_list<Velmora_VIB*>) { return false; }
bool Application_Velmora_ReadyToShow(const Velmora_VIB*) { return true; }
bool Application_Velmora_HoldCacheReads(bool) { return false; }
bool Application_Velmora_IsSpilled(const Velmora_VIB_Sample*, size_t) { return false; }
bool Application_Velmora_SpillImages(std::initializer_list<Velmora_VIB*>) { return false; }

#endif
