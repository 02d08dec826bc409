// The VDisk reader of the "resources" container. Every number it takes from
// the file is bounded by the file's size before it is used, every read is
// checked, and walks over the index and the hash chains are bounded by the
// slot count, so a damaged or hostile container gives a result code, never a
// crash, a hang or bytes that were not read.
#define _FILE_OFFSET_BITS 64

#include "host/resources.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include "host/resources_format.h"

namespace {

uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Reads n bytes at offset; false when they lie (partly) outside the file or
// the stream delivers fewer. Repositions only when the stream stands
// elsewhere.
bool ReadAt(VDisk_Mount* disk, uint64_t offset, void* buffer, uint32_t n, uint32_t* delivered = nullptr) {
  if (delivered) *delivered = 0;
  if (offset > disk->file_size || n > disk->file_size - offset) return false;
  if (n == 0) return true;
  if (disk->file_pos != static_cast<int64_t>(offset)) {
    if (fseeko(disk->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      disk->file_pos = -1;
      return false;
    }
    disk->file_pos = static_cast<int64_t>(offset);
  }
  const size_t got = std::fread(buffer, 1, n, disk->file);
  if (delivered) *delivered = static_cast<uint32_t>(got);
  if (got != n) {
    std::clearerr(disk->file);
    disk->file_pos = -1;
    return false;
  }
  disk->file_pos += n;
  return true;
}

enum HeaderResult { HEADER_OK, HEADER_EMPTY, HEADER_BAD };

struct RecordHeader {
  uint32_t offset;
  uint32_t header_length;
  uint32_t data_size;
  uint16_t slots_spanned;
  uint16_t next;
  uint32_t flags;
  char* name;  // owned, freed by FreeHeader
};

void FreeHeader(RecordHeader* h) {
  std::free(h->name);
  h->name = nullptr;
}

// Reads the header of record `number` through its index slot. An empty slot
// is HEADER_EMPTY; a slot or header outside the file, a header length below
// 25, a name without NUL, or data that runs past the end of the file is
// HEADER_BAD.
HeaderResult ReadHeader(VDisk_Mount* disk, uint32_t number, RecordHeader* h) {
  std::memset(h, 0, sizeof *h);
  uint8_t slot[4];
  if (!ReadAt(disk, VDISK_FILE_HEADER_SIZE + uint64_t{VDISK_SLOT_SIZE} * number, slot, 4)) return HEADER_BAD;
  h->offset = GetBE32(slot);
  if (h->offset == 0) return HEADER_EMPTY;
  uint8_t fixed[VDISK_RECORD_FIXED_SIZE];
  if (!ReadAt(disk, h->offset, fixed, sizeof fixed)) return HEADER_BAD;
  h->header_length = GetLE32(fixed + VDISK_RECORD_HEADER_LENGTH);
  h->data_size = GetLE32(fixed + VDISK_RECORD_DATA_SIZE);
  h->slots_spanned = GetLE16(fixed + VDISK_RECORD_SLOTS_SPANNED);
  h->next = GetLE16(fixed + VDISK_RECORD_NEXT);
  h->flags = GetLE32(fixed + VDISK_RECORD_FLAGS);
  if (h->header_length <= VDISK_RECORD_FIXED_SIZE) return HEADER_BAD;
  const uint64_t data_offset = uint64_t{h->offset} + h->header_length;
  // The member's offset is kept in 32 bits and its position in a signed
  // 32-bit value: anything larger cannot be a valid member.
  if (data_offset > disk->file_size || data_offset > UINT32_MAX) return HEADER_BAD;
  if (h->data_size > disk->file_size - data_offset || h->data_size > INT32_MAX) return HEADER_BAD;
  const uint32_t name_bytes = h->header_length - VDISK_RECORD_FIXED_SIZE;
  h->name = static_cast<char*>(std::malloc(name_bytes));
  if (!h->name) return HEADER_BAD;
  if (!ReadAt(disk, uint64_t{h->offset} + VDISK_RECORD_FIXED_SIZE, h->name, name_bytes) ||
      !std::memchr(h->name, 0, name_bytes)) {
    FreeHeader(h);
    return HEADER_BAD;
  }
  return HEADER_OK;
}

enum ScanResult { SCAN_FOUND, SCAN_EMPTY_SLOT, SCAN_END, SCAN_UNREADABLE, SCAN_BAD_SPAN };

// Looks for the root record "#" by stepping through the index from record 0
// by each record's slots spanned. With skip_flagged, a root that must not be
// opened is stepped over.
ScanResult ScanForRoot(VDisk_Mount* disk, bool skip_flagged, RecordHeader* root) {
  uint32_t number = 0;
  while (number < disk->slot_count) {
    RecordHeader h;
    const HeaderResult r = ReadHeader(disk, number, &h);
    if (r == HEADER_EMPTY) return SCAN_EMPTY_SLOT;
    if (r == HEADER_BAD) return SCAN_UNREADABLE;
    if (std::strcmp(h.name, VDISK_ROOT_NAME) == 0 && !(skip_flagged && (h.flags & VDISK_FLAG_NO_OPEN))) {
      *root = h;
      return SCAN_FOUND;
    }
    const uint16_t spanned = h.slots_spanned;
    FreeHeader(&h);
    if (spanned == 0 || spanned > disk->slot_count) return SCAN_BAD_SPAN;
    number += spanned;
  }
  return SCAN_END;
}

enum FindResult { FIND_FOUND, FIND_ABSENT, FIND_FAILED, FIND_STOP };

// Finds a member other than "#" in one container: its root, the table entry
// for the name's hash, then the chain. FIND_FAILED is a chain or record that
// could not be read (the search goes on with older containers); FIND_STOP a
// malformed index that ends the whole search.
FindResult FindByHash(VDisk_Mount* disk, const char* name, RecordHeader* found) {
  RecordHeader root;
  switch (ScanForRoot(disk, false, &root)) {
    case SCAN_FOUND:
      break;
    case SCAN_EMPTY_SLOT:
    case SCAN_END:
      return FIND_ABSENT;
    case SCAN_UNREADABLE:
      return FIND_FAILED;
    case SCAN_BAD_SPAN:
      return FIND_STOP;
  }
  const uint32_t table = root.offset + root.header_length;
  const bool short_root = root.data_size < VDISK_ROOT_SIZE;
  FreeHeader(&root);
  if (short_root) return FIND_FAILED;
  uint8_t entry[2];
  if (!ReadAt(disk, uint64_t{table} + 2u * VDisk_NameHash(name), entry, 2)) return FIND_FAILED;
  uint32_t number = GetLE16(entry);
  if (number == 0) return FIND_ABSENT;
  // A chain longer than the index has a loop.
  for (uint32_t steps = 0; steps <= disk->slot_count; ++steps) {
    if (number >= disk->slot_count) return FIND_FAILED;
    RecordHeader h;
    if (ReadHeader(disk, number, &h) != HEADER_OK) return FIND_FAILED;
    // A record that must not be opened is passed over as if its name differed.
    if (std::strcmp(h.name, name) == 0 && !(h.flags & VDISK_FLAG_NO_OPEN)) {
      *found = h;
      return FIND_FOUND;
    }
    number = h.next;
    FreeHeader(&h);
    if (number == 0) return FIND_ABSENT;
  }
  return FIND_FAILED;
}

void Unlink(VDisk* vdisk, VDisk_File* file) {
  if (file->prev) file->prev->next = file->next;
  else vdisk->files = file->next;
  if (file->next) file->next->prev = file->prev;
}

bool IsWriteMode(int32_t mode) { return (mode & (VDISK_MODE_WRITE | VDISK_MODE_OTHER)) != 0; }

}  // namespace

VDisk* VDisk_Construct() { return static_cast<VDisk*>(std::calloc(1, sizeof(VDisk))); }

void VDisk_Destruct(VDisk* vdisk) {
  if (!vdisk) return;
  while (vdisk->files) VDisk_File_Close_PLATFORM_STDC(vdisk, vdisk->files);
  while (vdisk->disks) VDisk_Disk_Unmount_PLATFORM_STDC(vdisk, vdisk->disks);
  std::free(vdisk);
}

int32_t VDisk_Disk_Mount_PLATFORM_STDC(VDisk* vdisk, const char* path) {
  if (!vdisk || !path) return VDISK_ERR_PARAM;
  FILE* f = std::fopen(path, "rb");
  if (!f) return VDISK_ERR_CANTOPEN;
  VDisk_Mount probe{};
  probe.file = f;
  probe.file_pos = -1;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    if (end > 0) probe.file_size = static_cast<uint64_t>(end);
  }
  uint8_t header[VDISK_FILE_HEADER_SIZE];
  if (!ReadAt(&probe, 0, header, sizeof header) || std::memcmp(header + VDISK_MAGIC_OFFSET_1, VDISK_MAGIC, 4) != 0 ||
      std::memcmp(header + VDISK_MAGIC_OFFSET_2, VDISK_MAGIC, 4) != 0) {
    std::fclose(f);
    return VDISK_ERR_BADRECORD;
  }
  VDisk_Mount* disk = static_cast<VDisk_Mount*>(std::calloc(1, sizeof(VDisk_Mount)));
  char* path_copy = CopyText(path);
  if (!disk || !path_copy) {
    std::free(disk);
    std::free(path_copy);
    std::fclose(f);
    return VDISK_ERR_CANTOPEN;
  }
  *disk = probe;
  disk->path = path_copy;
  disk->slot_count =
      static_cast<uint16_t>((header[VDISK_SLOT_COUNT_OFFSET] << 8) | header[VDISK_SLOT_COUNT_OFFSET + 1]);
  disk->next = vdisk->disks;
  if (vdisk->disks) vdisk->disks->prev = disk;
  vdisk->disks = disk;

  // The container stays linked even without a root: callers discard the
  // whole VDisk then. A root too short for the hash table counts as none.
  RecordHeader root;
  if (ScanForRoot(disk, false, &root) != SCAN_FOUND) return VDISK_ERR_NOROOT;
  const bool short_root = root.data_size < VDISK_ROOT_SIZE;
  FreeHeader(&root);
  return short_root ? VDISK_ERR_NOROOT : VDISK_OK;
}

int32_t VDisk_Disk_Unmount_PLATFORM_STDC(VDisk* vdisk, VDisk_Mount* disk) {
  if (!vdisk || !disk) return VDISK_ERR_PARAM;
  VDisk_Mount* d = vdisk->disks;
  while (d && d != disk) d = d->next;
  if (!d) return VDISK_ERR_PARAM;
  for (VDisk_File* f = vdisk->files; f;) {
    VDisk_File* next = f->next;
    if (f->disk == disk) VDisk_File_Close_PLATFORM_STDC(vdisk, f);
    f = next;
  }
  std::fclose(disk->file);
  if (disk->prev) disk->prev->next = disk->next;
  else vdisk->disks = disk->next;
  if (disk->next) disk->next->prev = disk->prev;
  std::free(disk->path);
  std::free(disk);
  return VDISK_OK;
}

int32_t VDisk_Disk_Create_PLATFORM_STDC(VDisk*, const char*) { return VDISK_OK; }

int32_t VDisk_File_Open_PLATFORM_STDC(VDisk* vdisk, const char* name, int32_t mode) {
  if (!vdisk || !name) return VDISK_ERR_PARAM;
  if (IsWriteMode(mode) && vdisk->disks && vdisk->disks->writers > 0) return VDISK_ERR_BUSY;
  const bool want_root = std::strcmp(name, VDISK_ROOT_NAME) == 0;
  bool failure_met = false;
  RecordHeader found;
  VDisk_Mount* disk = vdisk->disks;
  for (; disk; disk = disk->next) {
    if (want_root) {
      const ScanResult r = ScanForRoot(disk, true, &found);
      if (r == SCAN_FOUND) break;
      if (r == SCAN_BAD_SPAN) return VDISK_ERR_BADRECORD;
      if (r == SCAN_EMPTY_SLOT || r == SCAN_UNREADABLE) failure_met = true;
    } else {
      const FindResult r = FindByHash(disk, name, &found);
      if (r == FIND_FOUND) break;
      if (r == FIND_FAILED) failure_met = true;
      if (r == FIND_STOP) return failure_met ? VDISK_ERR_BADRECORD : VDISK_ERR_NOTFOUND;
    }
  }
  if (!disk) return failure_met ? VDISK_ERR_BADRECORD : VDISK_ERR_NOTFOUND;

  VDisk_File* file = static_cast<VDisk_File*>(std::calloc(1, sizeof(VDisk_File)));
  if (!file) {
    FreeHeader(&found);
    return VDISK_ERR_NOTFOUND;
  }
  file->disk = disk;
  file->name = found.name;  // the header's copy becomes the member's
  file->mode = mode;
  file->data_offset = found.offset + found.header_length;
  file->size = found.data_size;
  file->position = 0;
  file->header_length = found.header_length;
  file->slots_spanned = found.slots_spanned;
  file->next = vdisk->files;
  if (vdisk->files) vdisk->files->prev = file;
  vdisk->files = file;
  if (IsWriteMode(mode)) ++disk->writers;
  return VDISK_OK;
}

int32_t VDisk_File_Read_PLATFORM_STDC(VDisk*, VDisk_File* file, void* buffer, uint32_t count) {
  const uint32_t size = file->size;
  const uint32_t position = static_cast<uint32_t>(file->position);
  int32_t result = VDISK_OK;
  uint32_t n = count;
  if (uint64_t{position} + count > size) {
    n = size - position;
    result = VDISK_ERR_END;
  }
  file->position = static_cast<int32_t>(position + n);
  if (!buffer) return VDISK_ERR_PARAM;
  uint32_t delivered = 0;
  if (!ReadAt(file->disk, uint64_t{file->data_offset} + position, buffer, n, &delivered)) {
    // The container changed under us (it was checked at open): hand out
    // zeros for what it did not deliver rather than stale memory.
    std::memset(static_cast<uint8_t*>(buffer) + delivered, 0, n - delivered);
    result = VDISK_ERR_END;
  }
  return result;
}

int32_t VDisk_File_Write_PLATFORM_STDC(VDisk*, VDisk_File*, const void*, uint32_t) { return VDISK_OK; }

int32_t VDisk_File_Seek_PLATFORM_STDC(VDisk*, VDisk_File* file, int32_t origin, int32_t offset) {
  int64_t target;
  switch (origin) {
    case VDISK_SEEK_START:
      target = offset;
      break;
    case VDISK_SEEK_END:
      target = int64_t{file->size} + offset;
      break;
    case VDISK_SEEK_CURRENT:
      target = int64_t{file->position} + offset;
      break;
    default:
      return VDISK_OK;
  }
  if (target < 0) target = 0;
  if (target > int64_t{file->size}) target = file->size;
  file->position = static_cast<int32_t>(target);
  return VDISK_OK;
}

int32_t VDisk_File_Tell_PLATFORM_STDC(VDisk*, VDisk_File* file) { return file->position; }

uint32_t VDisk_File_Size_PLATFORM_STDC(VDisk*, VDisk_File* file) { return file->size; }

int32_t VDisk_File_Close_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file) {
  Unlink(vdisk, file);
  if (IsWriteMode(file->mode) && file->disk->writers > 0) --file->disk->writers;
  std::free(file->name);
  std::free(file);
  return VDISK_OK;
}

int32_t VDisk_File_Delete_PLATFORM_STDC(VDisk*, const char*) { return VDISK_ERR_NOTFOUND; }

VDisk_File* VDisk_File_GetLastOpenedFileHandle(VDisk* vdisk) { return vdisk ? vdisk->files : nullptr; }

uint32_t VDisk_CRC32(const void* bytes, uint32_t count) {
  if (count == 0) return 0;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}
