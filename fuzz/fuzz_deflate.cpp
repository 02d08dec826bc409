// Differential fuzzing of the deflate decoder against zlib. The first byte
// picks the mode: odd values decode the rest as a raw deflate stream with both
// decoders; even values compress the rest with zlib (level and strategy from
// that byte) and decode it with ours.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/inflate.h"

namespace {

constexpr uint32_t kCapacity = 1u << 20;

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* in = data + 1;
  const uint32_t n = (uint32_t)(size - 1);
  std::vector<uint8_t> ours(kCapacity);
  if (mode & 1) {
    const int32_t r = Inflate_Decompress(ours.data(), kCapacity, in, n);
    Check(r >= -2 && r <= (int32_t)kCapacity);
    std::vector<uint8_t> ref(kCapacity);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = n;
    z.next_out = ref.data();
    z.avail_out = kCapacity;
    const int zr = inflate(&z, Z_FINISH);
    if (zr == Z_STREAM_END) {
      // Whatever zlib accepts, we accept with the same bytes.
      Check(r == (int32_t)z.total_out);
      Check(std::memcmp(ours.data(), ref.data(), z.total_out) == 0);
    } else if (r >= 0 && zr == Z_DATA_ERROR) {
      // We may accept more than zlib (unchecked NLEN, incomplete codes), but
      // what both produced before zlib stopped must agree.
      const size_t common = z.total_out < (uLong)r ? z.total_out : (size_t)r;
      Check(std::memcmp(ours.data(), ref.data(), common) == 0);
    }
    inflateEnd(&z);
  } else {
    const int level = (mode >> 1) % 10;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int strategy = strategies[(mode >> 5) % 5];
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 1 + (mode >> 6), strategy);
    std::vector<uint8_t> packed(deflateBound(&z, n) + 64);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = n;
    z.next_out = packed.data();
    z.avail_out = (uInt)packed.size();
    Check(deflate(&z, Z_FINISH) == Z_STREAM_END);
    const int32_t r = Inflate_Decompress(ours.data(), kCapacity, packed.data(), (uint32_t)z.total_out);
    deflateEnd(&z);
    Check(r == (int32_t)n);
    Check(n == 0 || std::memcmp(ours.data(), in, n) == 0);
  }
  return 0;
}
