// Writing and reading tracking files: the header, then the pieces of the
// three planes, compressed a batch at a time on all workers, or decoded by
// all workers at once, each taking the next piece of the file.
#include "app/tracking/tracking_file.h"

#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/file_read.h"
#include "host/mem.h"
#include "image/core/workers.h"

static_assert(kVelmora_TrackPieceBound == size_t(LZ4_COMPRESSBOUND(kVelmora_TrackPieceBytes)),
              "the piece bound is LZ4's bound for one piece");

namespace {

// At most this many pieces are in flight at once (each needs a buffer of the
// LZ4 bound), whatever the processor count.
constexpr int32_t kMaxBatch = 16;

// Decoded planes may be at most this many times the file's bytes: one LZ4
// byte never stands for more than 255 raw bytes.
constexpr uint64_t kMaxExpansion = 256;

struct PieceJob {
  int32_t index;
  int32_t rawBytes;     // raw size of the piece
  int32_t packedBytes;  // compressed size (the result when compressing)
  int32_t ok;           // 1 when the piece came out as it must
  char* raw;            // the piece inside its plane
  char* packed;         // this worker's buffer of the LZ4 bound of a piece
};

void CompressPiece(void* record) {
  PieceJob* job = static_cast<PieceJob*>(record);
  job->packedBytes = LZ4_compress_default(job->raw, job->packed, job->rawBytes, LZ4_compressBound(job->rawBytes));
  job->ok = job->packedBytes > 0;
}

// Runs fn over the first n records: on this thread for one, else one worker each.
void RunBatch(Velmora_VIB_WorkerFn fn, PieceJob* jobs, int32_t n) {
  if (n == 1) {
    fn(&jobs[0]);
    return;
  }
  Velmora_VIB_Workers_Run(fn, jobs, sizeof(PieceJob), n);
}

// Pieces in flight at once: one per worker for planes of a piece or more,
// else one (small files are not worth the threads).
int32_t BatchSize(uint64_t pieces, uint64_t planeBytes) {
  if (planeBytes < kVelmora_TrackPieceBytes) return 1;
  int32_t n = Velmora_VIB_Workers_Count();
  if (n > kMaxBatch) n = kMaxBatch;
  if (n < 1) n = 1;
  if (uint64_t(n) > pieces) n = int32_t(pieces);
  return n;
}

uint64_t PiecesPerPlane(uint64_t planeBytes) {
  const uint64_t n = (planeBytes + kVelmora_TrackPieceBytes - 1) / kVelmora_TrackPieceBytes;
  return n ? n : 1;
}

// The piece k (0-based over all three planes) of the image's planes.
void PieceAt(Velmora_VIB_Sample* const planes[3], uint64_t planeBytes, uint64_t perPlane, uint64_t k, char** raw,
             int32_t* rawBytes) {
  const uint64_t offset = (k % perPlane) * kVelmora_TrackPieceBytes;
  const uint64_t left = planeBytes - offset;
  *raw = reinterpret_cast<char*>(planes[k / perPlane]) + offset;
  *rawBytes = int32_t(left < kVelmora_TrackPieceBytes ? left : kVelmora_TrackPieceBytes);
}

bool WriteAll(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
  }
  return true;
}

void PutInt32(unsigned char* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}

int32_t GetInt32(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The LZ4 bound of the largest piece of a plane.
size_t PieceBound(uint64_t planeBytes) {
  return size_t(LZ4_COMPRESSBOUND(planeBytes < kVelmora_TrackPieceBytes ? planeBytes : kVelmora_TrackPieceBytes));
}

// Buffers of one piece's bound, one per record of a batch.
struct Buffers {
  char* block = nullptr;
  size_t each = 0;
  Buffers(int32_t n, size_t bytes) : each(bytes) { block = static_cast<char*>(std::malloc(size_t(n) * bytes)); }
  ~Buffers() { std::free(block); }
  char* operator[](int32_t i) const { return block + size_t(i) * each; }
};

// Where each piece of a file starts (after its length word) and its length.
struct PieceTable {
  uint64_t* at = nullptr;
  int32_t* length = nullptr;
  explicit PieceTable(uint64_t pieces) {
    at = static_cast<uint64_t*>(std::malloc(size_t(pieces) * sizeof(uint64_t)));
    length = static_cast<int32_t*>(std::malloc(size_t(pieces) * sizeof(int32_t)));
    if (!at || !length) {
      std::free(at);
      std::free(length);
      at = nullptr;
      length = nullptr;
    }
  }
  ~PieceTable() {
    std::free(at);
    std::free(length);
  }
  PieceTable(const PieceTable&) = delete;
  PieceTable& operator=(const PieceTable&) = delete;
};

// One read's pieces, taken by the workers one at a time in file order. The
// third of the pieces at one position in the three planes to be decoded runs
// the caller's finish over their samples.
struct DecodeRun {
  int fd = -1;
  Velmora_VIB* image = nullptr;
  Velmora_VIB_Sample* planes[3] = {};
  uint64_t planeBytes = 0;
  uint64_t perPlane = 0;
  uint64_t pieces = 0;
  const PieceTable* table = nullptr;
  Velmora_TrackingFile_FinishFn finish = nullptr;
  void* context = nullptr;
  std::atomic<uint32_t>* done = nullptr;  // per position: planes decoded there
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
};

struct DecodeWorker {
  DecodeRun* run;
  char* buffer;  // this worker's buffer of the LZ4 bound of a piece
};

void DecodePieces(void* record) {
  const DecodeWorker* worker = static_cast<const DecodeWorker*>(record);
  DecodeRun& run = *worker->run;
  for (;;) {
    const uint64_t k = run.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= run.pieces || run.failed.load(std::memory_order_relaxed)) return;
    char* raw = nullptr;
    int32_t rawBytes = 0;
    PieceAt(run.planes, run.planeBytes, run.perPlane, k, &raw, &rawBytes);
    const int32_t packed = run.table->length[k];
    if (!HOST_File_ReadExactlyAt(run.fd, worker->buffer, size_t(packed), run.table->at[k]) ||
        LZ4_decompress_safe(worker->buffer, raw, packed, rawBytes) != rawBytes) {
      run.failed.store(true);
      return;
    }
    const uint64_t position = k % run.perPlane;
    if (run.finish && run.done[position].fetch_add(1, std::memory_order_acq_rel) == 2) {
      const size_t first = size_t(position * kVelmora_TrackPieceBytes / sizeof(Velmora_VIB_Sample));
      run.finish(run.context, run.image, first, size_t(rawBytes) / sizeof(Velmora_VIB_Sample));
    }
  }
}

}  // namespace

int64_t Velmora_TrackingFile_Write(int fd, const Velmora_VIB* image) {
  unsigned char header[kVelmora_TrackHeaderBytes];
  PutInt32(header, 0);
  PutInt32(header + 4, image->stride);
  PutInt32(header + 8, image->height);
  PutInt32(header + 12, int32_t(image->bitsPerChannel));
  if (!WriteAll(fd, header, sizeof header)) return -1;

  Velmora_VIB_Sample* const planes[3] = {image->red, image->green, image->blue};
  const uint64_t planeBytes = uint64_t(Velmora_VIB_PlaneSamples(image)) * sizeof(Velmora_VIB_Sample);
  const uint64_t perPlane = PiecesPerPlane(planeBytes);
  const uint64_t pieces = 3 * perPlane;
  const int32_t batch = BatchSize(pieces, planeBytes);
  Buffers buffers(batch, PieceBound(planeBytes));
  if (!buffers.block) Velmora_VIB_OutOfMemory();
  PieceJob jobs[kMaxBatch] = {};

  int64_t total = int64_t(kVelmora_TrackHeaderBytes);
  for (uint64_t first = 0; first < pieces; first += uint64_t(batch)) {
    const int32_t n = int32_t(pieces - first < uint64_t(batch) ? pieces - first : uint64_t(batch));
    for (int32_t j = 0; j < n; ++j) {
      jobs[j].index = j;
      jobs[j].packed = buffers[j];
      PieceAt(planes, planeBytes, perPlane, first + uint64_t(j), &jobs[j].raw, &jobs[j].rawBytes);
    }
    RunBatch(CompressPiece, jobs, n);
    for (int32_t j = 0; j < n; ++j) {
      if (!jobs[j].ok) return -1;
      unsigned char length[4];
      PutInt32(length, jobs[j].packedBytes);
      if (!WriteAll(fd, length, 4) || !WriteAll(fd, jobs[j].packed, size_t(jobs[j].packedBytes))) return -1;
      total += 4 + int64_t(jobs[j].packedBytes);
    }
  }
  return total;
}

int32_t Velmora_TrackingFile_ReadLinkWord(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return -1;
  if (st.st_size < 4) return 0;
  unsigned char word[4];
  if (!HOST_File_ReadExactlyAt(fd, word, 4, 0)) return -1;
  return GetInt32(word);
}

Velmora_TrackingFile_Kind Velmora_TrackingFile_Read(int fd, Velmora_VIB** image, int32_t* link) {
  return Velmora_TrackingFile_ReadFinished(fd, image, link, nullptr, nullptr);
}

Velmora_TrackingFile_Kind Velmora_TrackingFile_ReadFinished(int fd, Velmora_VIB** image, int32_t* link,
                                                            Velmora_TrackingFile_FinishFn finish, void* context) {
  *image = nullptr;
  *link = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return VELMORA_TRACKFILE_CORRUPT;
  const uint64_t size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  if (size == 0) return VELMORA_TRACKFILE_EMPTY;
  if (size < 4) return VELMORA_TRACKFILE_NODATA;
  unsigned char header[kVelmora_TrackHeaderBytes];
  if (!HOST_File_ReadExactlyAt(fd, header, 4, 0)) return VELMORA_TRACKFILE_CORRUPT;
  const int32_t word = GetInt32(header);
  if (word != 0) {
    *link = word;
    return VELMORA_TRACKFILE_LINK;
  }
  if (size == 4) return VELMORA_TRACKFILE_NODATA;
  if (size < kVelmora_TrackHeaderBytes || !HOST_File_ReadExactlyAt(fd, header + 4, 12, 4))
    return VELMORA_TRACKFILE_CORRUPT;

  const int32_t width = GetInt32(header + 4), height = GetInt32(header + 8), bits = GetInt32(header + 12);
  if (width < 0 || height < 0 || bits < 1 || bits > VELMORA_VIB_WORKING_BITS) return VELMORA_TRACKFILE_CORRUPT;
  const uint64_t samples = uint64_t(width) * uint64_t(height);
  if (samples > UINT32_MAX || samples > SIZE_MAX / sizeof(Velmora_VIB_Sample) / 3) return VELMORA_TRACKFILE_CORRUPT;
  const uint64_t planeBytes = samples * sizeof(Velmora_VIB_Sample);
  const uint64_t perPlane = PiecesPerPlane(planeBytes);
  const uint64_t pieces = 3 * perPlane;
  const uint64_t body = size - kVelmora_TrackHeaderBytes;
  // Every piece takes at least its length word and one byte; no byte decodes
  // to more than kMaxExpansion bytes.
  if (pieces * 5 > body || 3 * planeBytes > kMaxExpansion * body) return VELMORA_TRACKFILE_CORRUPT;

  // The piece table: where each piece's bytes start and how many there are,
  // every length checked before anything is decoded.
  PieceTable table(pieces);
  if (!table.at) return VELMORA_TRACKFILE_NOMEMORY;
  uint64_t offset = kVelmora_TrackHeaderBytes;
  for (uint64_t k = 0; k < pieces; ++k) {
    unsigned char word4[4];
    if (size - offset < 4 || !HOST_File_ReadExactlyAt(fd, word4, 4, offset)) return VELMORA_TRACKFILE_CORRUPT;
    const int32_t packed = GetInt32(word4);
    offset += 4;
    const uint64_t rawOffset = (k % perPlane) * kVelmora_TrackPieceBytes;
    const uint64_t left = planeBytes - rawOffset;
    const int32_t rawBytes = int32_t(left < kVelmora_TrackPieceBytes ? left : kVelmora_TrackPieceBytes);
    // No writer makes a piece longer than LZ4's bound for its raw size.
    if (packed < 1 || packed > LZ4_compressBound(rawBytes) || uint64_t(packed) > size - offset)
      return VELMORA_TRACKFILE_CORRUPT;
    table.at[k] = offset;
    table.length[k] = packed;
    offset += uint64_t(packed);
  }
  if (offset != size) return VELMORA_TRACKFILE_CORRUPT;

  // Held until it is handed over: inside a job that gives up, a plane or a
  // pass below may throw.
  Velmora_VIB_Held held(Velmora_VIB_NewNoAllocate(width, height));
  Velmora_VIB* out = held.get();
  out->red = Velmora_VIB_PlaneAlloc(width, height);
  out->green = Velmora_VIB_PlaneAlloc(width, height);
  out->blue = Velmora_VIB_PlaneAlloc(width, height);
  const int32_t workers = BatchSize(pieces, planeBytes);
  const Velmora_VIB_HeldBlock heldBlock(HOST_Mem_AllocateLarge(size_t(workers) * PieceBound(planeBytes)));
  void* block = heldBlock.get();
  if (!out->red || !out->green || !out->blue || !block) return VELMORA_TRACKFILE_NOMEMORY;
  out->bitsPerChannel = uint16_t(bits);
  out->maxValue = Velmora_VIB_MaxForBits(bits);

  DecodeRun run;
  run.fd = fd;
  run.image = out;
  run.planes[0] = out->red, run.planes[1] = out->green, run.planes[2] = out->blue;
  run.planeBytes = planeBytes;
  run.perPlane = perPlane;
  run.pieces = pieces;
  run.table = &table;
  run.finish = finish;
  run.context = context;
  std::unique_ptr<std::atomic<uint32_t>[]> doneHeld(new (std::nothrow) std::atomic<uint32_t>[perPlane]);
  std::atomic<uint32_t>* done = doneHeld.get();
  if (!done) return VELMORA_TRACKFILE_NOMEMORY;
  for (uint64_t j = 0; j < perPlane; ++j) done[j].store(0, std::memory_order_relaxed);
  run.done = done;
  DecodeWorker* records = Velmora_VIB_Workers_NewRecords<DecodeWorker>(workers);
  const Velmora_VIB_HeldBlock heldRecords(records);
  for (int32_t i = 0; i < workers; ++i) {
    records[i].run = &run;
    records[i].buffer = static_cast<char*>(block) + size_t(i) * PieceBound(planeBytes);
  }
  if (workers == 1) DecodePieces(&records[0]);
  else Velmora_VIB_Workers_Run(DecodePieces, records, sizeof(DecodeWorker), workers);
  if (run.failed.load()) return VELMORA_TRACKFILE_CORRUPT;
  *image = held.Take();
  return VELMORA_TRACKFILE_DATA;
}
