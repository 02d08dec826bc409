// Layout of the "resources" container and of its kernel-program records.
// Shared by the reader (host/resources_vdisk.cpp) and the packer
// (buildtools/vmpack.cpp), so it is header-only and needs nothing beyond the
// standard library.
#pragma once

#include <cstddef>
#include <cstdint>

// File header: 60 free bytes, "VDSK" twice, 8 free bytes, then the index slot
// count N (big-endian u16). The index of N 8-byte slots follows at 78.
constexpr uint32_t VDISK_MAGIC_OFFSET_1 = 60;
constexpr uint32_t VDISK_MAGIC_OFFSET_2 = 64;
constexpr uint32_t VDISK_SLOT_COUNT_OFFSET = 76;
constexpr uint32_t VDISK_FILE_HEADER_SIZE = 78;
constexpr uint32_t VDISK_SLOT_SIZE = 8;
constexpr char VDISK_MAGIC[4] = {'V', 'D', 'S', 'K'};

// Record header (little-endian), followed by the NUL-terminated name; the
// header length counts the name, so the data starts that many bytes after the
// record's offset.
constexpr uint32_t VDISK_RECORD_FIXED_SIZE = 24;
constexpr uint32_t VDISK_RECORD_HEADER_LENGTH = 4;
constexpr uint32_t VDISK_RECORD_DATA_SIZE = 8;
constexpr uint32_t VDISK_RECORD_SLOTS_SPANNED = 12;
constexpr uint32_t VDISK_RECORD_NEXT = 16;
constexpr uint32_t VDISK_RECORD_FLAGS = 20;
constexpr uint32_t VDISK_FLAG_NO_OPEN = 4;

// The root record "#" holds the name hash table: 8192 u16 (little-endian)
// record numbers, the first record of each chain, 0 for an empty chain.
constexpr const char* VDISK_ROOT_NAME = "#";
constexpr uint32_t VDISK_HASH_ENTRIES = 8192;
constexpr uint32_t VDISK_ROOT_SIZE = VDISK_HASH_ENTRIES * 2;

// One-at-a-time hash without its final "h += h << 15" step, reduced to a
// table entry (0 .. 8191).
inline uint32_t VDisk_NameHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h += *p;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  return h % VDISK_HASH_ENTRIES;
}

// Kernel programs "k%d.cl" are stored as a record of a 3-byte big-endian text
// length L followed by the L scrambled bytes s. Unscrambling walks from the
// last stored byte: t[0] = s[L-1] ^ key, t[i] = s[L-i] ^ s[L-1-i].
constexpr uint8_t VDISK_KERNEL_PROGRAM_KEY = 0xA7;
constexpr uint32_t VDISK_KERNEL_PROGRAM_LENGTH_SIZE = 3;
constexpr uint32_t VDISK_KERNEL_PROGRAM_MAX_LENGTH = 0xFFFFFF;

// text (L bytes) -> scrambled (L bytes); the inverse of the walk above.
inline void VDisk_KernelProgram_Scramble(const uint8_t* text, uint32_t length, uint8_t* scrambled) {
  if (length == 0) return;
  scrambled[length - 1] = static_cast<uint8_t>(text[0] ^ VDISK_KERNEL_PROGRAM_KEY);
  for (uint32_t i = 1; i < length; ++i)
    scrambled[length - 1 - i] = static_cast<uint8_t>(scrambled[length - i] ^ text[i]);
}

// scrambled (L bytes) -> text (L bytes); the caller adds the terminator.
inline void VDisk_KernelProgram_Unscramble(const uint8_t* scrambled, uint32_t length, uint8_t* text) {
  if (length == 0) return;
  text[0] = static_cast<uint8_t>(scrambled[length - 1] ^ VDISK_KERNEL_PROGRAM_KEY);
  for (uint32_t i = 1; i < length; ++i)
    text[i] = static_cast<uint8_t>(scrambled[length - i] ^ scrambled[length - 1 - i]);
}

// True for the member names "k%d.cl" makes (a decimal number without sign or
// leading zeros), the ones stored as kernel-program records.
inline bool VDisk_IsKernelProgramName(const char* name) {
  if (name[0] != 'k') return false;
  const char* p = name + 1;
  if (*p < '0' || *p > '9') return false;
  if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return p[0] == '.' && p[1] == 'c' && p[2] == 'l' && p[3] == 0;
}
