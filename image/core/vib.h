// The image record of the image library: header, five planes of machine-word
// samples, and its life cycle (create, copy, clear, re-depth, inspect, free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// One sample: a signed integer as wide as the machine word. 64-bit builds keep
// 30 data bits, 32-bit builds 15 (the working depth every loader converts to).
#if UINTPTR_MAX > 0xffffffffu
typedef int64_t Velmora_VIB_Sample;
typedef uint64_t Velmora_VIB_USample;
#define VELMORA_VIB_WORKING_BITS 30
#else
typedef int32_t Velmora_VIB_Sample;
typedef uint32_t Velmora_VIB_USample;
#define VELMORA_VIB_WORKING_BITS 15
#endif
#define VELMORA_VIB_WORKING_MAX ((Velmora_VIB_Sample(1) << VELMORA_VIB_WORKING_BITS) - 1)

// Opaque bytes carried with an image (the TIFF private tag); never interpreted here.
typedef uint8_t Velmora_VIB_Metadata;

// Progress and cancel callback of long operations: called (possibly from several
// workers at once, with counts that need not increase) with the caller's context,
// work done and total. A nonzero lowest byte of the result asks the operation to stop.
typedef int (*Velmora_VIB_ProgressFn)(void* context, int32_t done, int32_t total);

struct Velmora_VIB {
  int32_t width;
  int32_t height;
  int32_t stride;  // samples from one row to the next; used unsigned in index arithmetic
  uint16_t bitsPerChannel;
  Velmora_VIB_Sample maxValue;     // 2^bits - 1: white, and a fully opaque alpha sample
  Velmora_VIB_Metadata* metadata;  // null = none
  uint32_t metadataLength;
  uint8_t singlePlane;  // the file held a single plane; carried, never read here
  Velmora_VIB_Sample* red;
  Velmora_VIB_Sample* green;
  Velmora_VIB_Sample* blue;
  Velmora_VIB_Sample* alpha;  // null = none
  Velmora_VIB_Sample* lum;    // null = none
};

// Index of pixel (x, y) in a plane, in unsigned 32-bit arithmetic.
inline uint32_t Velmora_VIB_Index(const Velmora_VIB* image, int32_t x, int32_t y) {
  return uint32_t(y) * uint32_t(image->stride) + uint32_t(x);
}

// True when the callback asks the operation to stop (null callback: never).
inline bool Velmora_VIB_ReportProgress(Velmora_VIB_ProgressFn fn, void* context, int32_t done, int32_t total) {
  return fn && (fn(context, done, total) & 0xff) != 0;
}

// 2^bits - 1; depths as wide as the word or wider (a file's claim before it is
// converted) give all ones, 0 bits or fewer give 0.
Velmora_VIB_Sample Velmora_VIB_MaxForBits(int bits);

// Every failed image or plane allocation that has no failure result goes
// through here. Inside a give-up scope (below) it throws
// Velmora_VIB_OutOfMemoryError, which ends that step with "Not enough
// memory": every background job runs in one, and so does every handler the
// window's thread runs for the user or for a job: a button's press (a
// tool's launch, Keep and Cancel, its before/after and last views, the main
// form's steps, a popup's answer), a picture view's tap, a key, a control's
// change, a job's completion and its continuation. Outside one it ends the
// process after "Out of memory\n" is shown. That is the program's one last
// resort, left for what the window's thread does outside those handlers:
// the interface kit's own small allocations as it lays out and draws
// (objects, texts, tables, the picture views' screen copies).
[[noreturn]] void Velmora_VIB_OutOfMemory();

// What Velmora_VIB_OutOfMemory throws inside a give-up scope.
struct Velmora_VIB_OutOfMemoryError : std::bad_alloc {
  const char* what() const noexcept override;
};

// While one lives on a thread, a failed allocation there (and on the band
// workers that the thread's passes start) throws Velmora_VIB_OutOfMemoryError
// rather than end the process; a pass whose worker failed so throws it on the
// thread that started the pass once every worker has ended. For a step that
// catches it and gives up: what it allocated on the way is handed back where
// it is held (Velmora_VIB_Held and the holders below) until it is whole.
class Velmora_VIB_GiveUpScope {
 public:
  Velmora_VIB_GiveUpScope();
  ~Velmora_VIB_GiveUpScope();
  Velmora_VIB_GiveUpScope(const Velmora_VIB_GiveUpScope&) = delete;
  Velmora_VIB_GiveUpScope& operator=(const Velmora_VIB_GiveUpScope&) = delete;

 private:
  bool outer_;
};
// Whether the calling thread is inside a give-up scope.
bool Velmora_VIB_GivesUp();
// A failed allocation where the caller has a failure result of its own (a
// reader's or a writer's, a tracking slot's): inside a give-up scope the step
// gives up as Velmora_VIB_OutOfMemory has it ("Not enough memory"); outside
// one this returns, and the caller fails with its result as it always did.
void Velmora_VIB_GiveUpOnMemory();

// Plane blocks: height x stride samples, released with Velmora_VIB_PlaneFree.
// PlaneAlloc returns null when the block cannot be had (or its size does not fit
// the 32-bit index); PlaneNew ends the process instead; PlaneNewZero clears it.
Velmora_VIB_Sample* Velmora_VIB_PlaneAlloc(int32_t stride, int32_t height);
Velmora_VIB_Sample* Velmora_VIB_PlaneNew(const Velmora_VIB* image);
Velmora_VIB_Sample* Velmora_VIB_PlaneNewZero(const Velmora_VIB* image);
Velmora_VIB_Sample* Velmora_VIB_PlaneClone(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);
void Velmora_VIB_PlaneFree(Velmora_VIB_Sample* plane);
size_t Velmora_VIB_PlaneSamples(const Velmora_VIB* image);  // height x stride

// Constructors (working depth, or 16 bits for the RGB and header-only ones).
Velmora_VIB* Velmora_VIB_NewNoClear(int32_t width, int32_t height);
Velmora_VIB* Velmora_VIB_New(int32_t width, int32_t height);
Velmora_VIB* Velmora_VIB_NewRGBNoClear(int32_t width, int32_t height);
Velmora_VIB* Velmora_VIB_NewRGB(int32_t width, int32_t height);
Velmora_VIB* Velmora_VIB_NewNoAllocate(int32_t width, int32_t height);
// As Velmora_VIB_New (cleared, working depth), but null when the record or a
// plane cannot be allocated, for callers that report the failure themselves.
Velmora_VIB* Velmora_VIB_NewOrNull(int32_t width, int32_t height);

// Copies; the source is never changed. Clone copies the alpha and luminance
// planes too.
Velmora_VIB* Velmora_VIB_Clone(const Velmora_VIB* src);
Velmora_VIB* Velmora_VIB_CloneNoCopy(const Velmora_VIB* src);
Velmora_VIB* Velmora_VIB_CloneRGB(const Velmora_VIB* src);
// The header alone, no planes: null when out of memory, except in a give-up
// scope, which gives up (Velmora_VIB_GiveUpOnMemory).
Velmora_VIB* Velmora_VIB_CloneHeaderOnly(const Velmora_VIB* src);

// Replaces the blob with a copy of the bytes (null or 0 bytes: no blob).
// False (and no blob) when the copy cannot be allocated.
bool Velmora_VIB_SetMetadata(Velmora_VIB* image, const void* bytes, uint32_t length);

void Velmora_VIB_Free(Velmora_VIB* image);

// Frees what it holds (with Release) when it goes out of scope, also when a
// job gives up on a failed allocation (Velmora_VIB_GiveUpScope); Take hands
// it on, Reset frees it at once.
template <class T, void (*Release)(T*)>
class Velmora_VIB_Holder {
 public:
  explicit Velmora_VIB_Holder(T* held = nullptr) : held_(held) {}
  ~Velmora_VIB_Holder() { Release(held_); }
  Velmora_VIB_Holder(const Velmora_VIB_Holder&) = delete;
  Velmora_VIB_Holder& operator=(const Velmora_VIB_Holder&) = delete;
  T* get() const { return held_; }
  // The held pointer itself, for calls that free or replace what it holds.
  T*& ref() { return held_; }
  T* Take() {
    T* held = held_;
    held_ = nullptr;
    return held;
  }
  void Reset() { Release(Take()); }

 private:
  T* held_;
};
inline void Velmora_VIB_BlockFree(void* block) { std::free(block); }
// An image, a plane block (Velmora_VIB_PlaneFree) and a block of malloc: what
// an operation holds while its passes may give up.
using Velmora_VIB_Held = Velmora_VIB_Holder<Velmora_VIB, Velmora_VIB_Free>;
using Velmora_VIB_HeldPlane = Velmora_VIB_Holder<Velmora_VIB_Sample, Velmora_VIB_PlaneFree>;
using Velmora_VIB_HeldBlock = Velmora_VIB_Holder<void, Velmora_VIB_BlockFree>;

void Velmora_VIB_Clear(Velmora_VIB* image);
void Velmora_VIB_ClearAlpha(Velmora_VIB* image);
// Attach gives the image the plane (when it has none) filled with maxValue;
// a plane that cannot be had goes through Velmora_VIB_OutOfMemory.
void Velmora_VIB_AttachAlphaChannel(Velmora_VIB* image);
void Velmora_VIB_DetachAndDestroyAlphaChannel(Velmora_VIB* image);
void Velmora_VIB_AttachLumChannel(Velmora_VIB* image);
void Velmora_VIB_DetachAndDestroyLumChannel(Velmora_VIB* image);

void Velmora_VIB_SetBitsPerChannel(Velmora_VIB* image, int bits);

// One sample from a depth of `from` bits to `to` bits as SetBitsPerChannel
// moves it: shifted right, or left with the new low bits set to 1. Shifts as
// wide as the word (from a file's depth claim) keep to the word: widening by
// that much leaves only the filled ones, narrowing only the sign.
inline Velmora_VIB_Sample Velmora_VIB_SampleToBits(Velmora_VIB_Sample v, int from, int to) {
  constexpr int kWord = int(8 * sizeof(Velmora_VIB_Sample));
  const int d = to - from;
  if (d <= 0) return v >> (-d < kWord - 1 ? -d : kWord - 1);
  if (d >= kWord) return Velmora_VIB_Sample(~Velmora_VIB_USample(0));
  return Velmora_VIB_Sample((Velmora_VIB_USample(v) << d) | ((Velmora_VIB_USample(1) << d) - 1));
}
void Velmora_VIB_EnumerateChannels(const Velmora_VIB* image, Velmora_VIB_Sample* planes[5]);
void Velmora_VIB_EnumerateSourceAndDestinationChannels(const Velmora_VIB* src, const Velmora_VIB* dst,
                                                       Velmora_VIB_Sample* srcPlanes[5],
                                                       Velmora_VIB_Sample* dstPlanes[5]);
void Velmora_VIB_Truncate(Velmora_VIB* image, Velmora_VIB_Sample low, Velmora_VIB_Sample high);
bool Velmora_VIB_IsBlackAndWhite(const Velmora_VIB* image);
bool Velmora_VIB_IsBlackAndWhite8Bit(const Velmora_VIB* image);

// A double to a sample, truncated toward zero. Values beyond the sample range
// saturate and a NaN becomes 0, so hostile arithmetic never hits an undefined
// conversion.
inline Velmora_VIB_Sample Velmora_VIB_Trunc(double v) {
  constexpr double kLimit = double(Velmora_VIB_USample(1) << (8 * sizeof(Velmora_VIB_Sample) - 1));
  if (v != v) return 0;
  if (v >= kLimit) return Velmora_VIB_Sample(~Velmora_VIB_USample(0) >> 1);
  if (v <= -kLimit) return Velmora_VIB_Sample(Velmora_VIB_USample(1) << (8 * sizeof(Velmora_VIB_Sample) - 1));
  return Velmora_VIB_Sample(v);
}

// The same into a signed 64-bit integer, whatever the sample width (sums that
// the operations keep wider than a sample).
inline int64_t Velmora_VIB_TruncI64(double v) {
  constexpr double kLimit = 9223372036854775808.0;
  if (v != v) return 0;
  if (v >= kLimit) return INT64_MAX;
  if (v <= -kLimit) return INT64_MIN;
  return int64_t(v);
}

// a x b / c truncated toward zero with the product held exactly: in 128 bits
// where it passes 64 on 64-bit builds (whose 30-bit samples and their
// weighted sums can take it there), in 64 bits on 32-bit builds (whose
// samples keep it there). The quotient saturates to 64 bits; c is not 0.
inline int64_t Velmora_VIB_MulDivExact(int64_t a, int64_t b, int64_t c) {
#if defined(__SIZEOF_INT128__)
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product) && c != -1) return product / c;
  const __int128 q = static_cast<__int128>(a) * b / c;
  return q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : int64_t(q);
#else
  return a * b / c;
#endif
}

// Products and sums of samples in the sample word, wrapping instead of
// overflowing (the unclamped operations may see samples far beyond the maximum).
inline Velmora_VIB_Sample Velmora_VIB_Mul(Velmora_VIB_Sample a, Velmora_VIB_Sample b) {
  return Velmora_VIB_Sample(Velmora_VIB_USample(a) * Velmora_VIB_USample(b));
}
inline Velmora_VIB_Sample Velmora_VIB_Add2(Velmora_VIB_Sample a, Velmora_VIB_Sample b) {
  return Velmora_VIB_Sample(Velmora_VIB_USample(a) + Velmora_VIB_USample(b));
}
inline Velmora_VIB_Sample Velmora_VIB_Sub2(Velmora_VIB_Sample a, Velmora_VIB_Sample b) {
  return Velmora_VIB_Sample(Velmora_VIB_USample(a) - Velmora_VIB_USample(b));
}
