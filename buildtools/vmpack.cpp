// vmpack: packs folders into the "resources" container.
//
//   vmpack <source-dir>... <out-file>
//
// Every regular file below the source folders becomes one member, named by
// its path relative to its folder ('/' between folders). Files named
// CMakeLists.txt and anything whose name starts with '.' are left out. When
// two folders hold the same name, the later folder's file wins, so generated
// members can override checked-in ones.
//
// Layout written: the 78-byte file header, one index slot per record, the
// root record "#" at record 0 (record number 0 also ends a hash chain, so no
// member may sit there) holding the 8192-entry name hash table, then one
// record per member in name order, chained by name hash. Members named
// "k%d.cl" are stored as kernel-program records: a 3-byte big-endian length
// and the scrambled text; those in the folder kernels/ are stored under their
// bare names, the names the program opens them by, and so are the web page
// templates and their pictures in templates/. Pieces that several kernel
// programs share sit beside them as "*.clh" files, which are not members: a
// program line that reads exactly `#include "name.clh"` is replaced by that
// file of the program's own folder (one level: a piece includes nothing). The
// output is written to a temporary file and renamed into place, so a failed
// run never leaves a half-written container.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "../host/resources_format.h"

namespace fs = std::filesystem;

namespace {

struct Member {
  std::string name;
  std::vector<uint8_t> data;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vmpack: %s\n", what.c_str());
  std::exit(1);
}

void PutLE16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBE32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot open " + path.string());
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) Fail("cannot read " + path.string());
  return data;
}

bool LeftOut(const fs::path& relative) {
  for (const fs::path& part : relative)
    if (part.string().empty() || part.string()[0] == '.') return true;
  return relative.filename() == "CMakeLists.txt" || relative.extension() == ".clh";
}

// A kernel program's text with each `#include "name.clh"` line replaced by
// that piece of the program's folder.
std::vector<uint8_t> ExpandPieces(const fs::path& program, const std::vector<uint8_t>& text) {
  static const std::string kOpen = "#include \"", kClose = ".clh\"";
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    const std::string line(text.begin() + long(at), text.begin() + long(end));
    const size_t next = end < text.size() ? end + 1 : end;
    if (line.rfind(kOpen, 0) == 0 && line.size() > kOpen.size() + kClose.size() &&
        line.compare(line.size() - kClose.size(), kClose.size(), kClose) == 0) {
      const std::string name = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
      if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        Fail(program.string() + ": a piece is named without folders: " + name);
      const std::vector<uint8_t> piece = ReadWholeFile(program.parent_path() / name);
      const std::string pieceText(piece.begin(), piece.end());
      if (pieceText.find(kOpen) != std::string::npos) Fail(name + ": a piece includes nothing");
      out.insert(out.end(), piece.begin(), piece.end());
      if (!piece.empty() && piece.back() != '\n') out.push_back('\n');
    } else {
      out.insert(out.end(), text.begin() + long(at), text.begin() + long(next));
    }
    at = next;
  }
  return out;
}

// The member name of a file: its path relative to its folder, except for the
// kernel programs kept in kernels/ and the files in templates/, which go by
// their bare names.
std::string MemberName(const fs::path& relative) {
  const std::string file = relative.filename().string();
  if (relative.parent_path() == "kernels" && VDisk_IsKernelProgramName(file.c_str())) return file;
  if (relative.parent_path() == "templates") return file;
  return relative.generic_string();
}

// name -> source file, later folders overriding earlier ones.
std::map<std::string, fs::path> CollectSources(int count, char** dirs) {
  std::map<std::string, fs::path> sources;
  for (int i = 0; i < count; ++i) {
    const fs::path dir = dirs[i];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) Fail("not a folder: " + dir.string());
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) Fail("cannot list " + dir.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) Fail("cannot list " + dir.string() + ": " + ec.message());
      if (!it->is_regular_file()) continue;
      const fs::path relative = it->path().lexically_relative(dir);
      if (LeftOut(relative)) continue;
      sources[MemberName(relative)] = it->path();
    }
  }
  return sources;
}

std::vector<uint8_t> KernelProgramRecord(const std::string& name, const std::vector<uint8_t>& text) {
  if (text.size() > VDISK_KERNEL_PROGRAM_MAX_LENGTH) Fail(name + ": kernel program too long");
  if (std::memchr(text.data(), 0, text.size())) Fail(name + ": kernel program holds a zero byte");
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> record(VDISK_KERNEL_PROGRAM_LENGTH_SIZE + length);
  record[0] = static_cast<uint8_t>(length >> 16);
  record[1] = static_cast<uint8_t>(length >> 8);
  record[2] = static_cast<uint8_t>(length);
  VDisk_KernelProgram_Scramble(text.data(), length, record.data() + VDISK_KERNEL_PROGRAM_LENGTH_SIZE);
  return record;
}

// Lays out the whole container in memory. Record 0 is the root; member i
// (in name order) is record i + 1, each spanning one slot.
std::vector<uint8_t> Pack(const std::vector<Member>& members) {
  const size_t record_count = members.size() + 1;
  if (record_count > 0xFFFF) Fail("too many members");
  std::vector<uint8_t> root(VDISK_ROOT_SIZE, 0);
  std::vector<uint16_t> next(record_count, 0), chain_end(VDISK_HASH_ENTRIES, 0);
  for (size_t i = 0; i < members.size(); ++i) {
    const uint16_t number = static_cast<uint16_t>(i + 1);
    const uint32_t h = VDisk_NameHash(members[i].name.c_str());
    if (chain_end[h] == 0) PutLE16(root, 2 * h, number);
    else next[chain_end[h]] = number;
    chain_end[h] = number;
  }

  const size_t index_end = VDISK_FILE_HEADER_SIZE + VDISK_SLOT_SIZE * record_count;
  std::vector<uint8_t> out(index_end, 0);
  static const char kBanner[] = "Velmora resources container\n";
  std::memcpy(out.data(), kBanner, sizeof kBanner - 1);
  std::memcpy(out.data() + VDISK_MAGIC_OFFSET_1, VDISK_MAGIC, 4);
  std::memcpy(out.data() + VDISK_MAGIC_OFFSET_2, VDISK_MAGIC, 4);
  out[VDISK_SLOT_COUNT_OFFSET] = static_cast<uint8_t>(record_count >> 8);
  out[VDISK_SLOT_COUNT_OFFSET + 1] = static_cast<uint8_t>(record_count);

  for (size_t number = 0; number < record_count; ++number) {
    const std::string& name = number == 0 ? std::string(VDISK_ROOT_NAME) : members[number - 1].name;
    const std::vector<uint8_t>& data = number == 0 ? root : members[number - 1].data;
    const size_t offset = out.size();
    const size_t header_length = VDISK_RECORD_FIXED_SIZE + name.size() + 1;
    if (offset + header_length + data.size() > UINT32_MAX) Fail("container larger than 4 GiB");
    PutBE32(out, VDISK_FILE_HEADER_SIZE + VDISK_SLOT_SIZE * number, static_cast<uint32_t>(offset));
    out.resize(offset + header_length, 0);
    PutLE32(out, offset + VDISK_RECORD_HEADER_LENGTH, static_cast<uint32_t>(header_length));
    PutLE32(out, offset + VDISK_RECORD_DATA_SIZE, static_cast<uint32_t>(data.size()));
    PutLE16(out, offset + VDISK_RECORD_SLOTS_SPANNED, 1);
    PutLE16(out, offset + VDISK_RECORD_NEXT, next[number]);
    PutLE32(out, offset + VDISK_RECORD_FLAGS, 0);
    std::memcpy(out.data() + offset + VDISK_RECORD_FIXED_SIZE, name.c_str(), name.size() + 1);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

void WriteAtomically(const fs::path& target, const std::vector<uint8_t>& bytes) {
  const fs::path temporary = target.string() + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) Fail("cannot create " + temporary.string());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temporary, ec);
    Fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    Fail("cannot replace " + target.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vmpack <source-dir>... <out-file>\n");
    return 2;
  }
  std::vector<Member> members;
  for (const auto& [name, path] : CollectSources(argc - 2, argv + 1)) {
    if (name == VDISK_ROOT_NAME) Fail("a member may not be named \"#\"");
    std::vector<uint8_t> data = ReadWholeFile(path);
    if (VDisk_IsKernelProgramName(name.c_str())) data = KernelProgramRecord(name, ExpandPieces(path, data));
    members.push_back({name, std::move(data)});
  }
  WriteAtomically(argv[argc - 1], Pack(members));
  return 0;
}
