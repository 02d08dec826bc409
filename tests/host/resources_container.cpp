/*
 * Builds container images in memory as plain bytes, so that tests can lay out well-formed or
 * damaged files without the packer. An image starts with a 78-byte header and an index of 8-byte
 * slots; records are then appended, and each slot used receives the offset of its record. The root
 * comes first because its data is the hash table through which members are found. MakeContainer
 * links members that share a hash entry and only then writes them. The remaining helpers supply
 * colliding names, temporary folders and whole-file reads and writes.
 */
#include "host/resources_container.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "host/resources_format.h"

namespace velmora_test {

Container::Container(uint16_t slots) : bytes(78 + 8u * slots, 0), slot_count(slots) {
  const char magic[] = "VDSK";
  std::copy(magic, magic + 4, bytes.begin() + 60);
  std::copy(magic, magic + 4, bytes.begin() + 64);
  // The slot count and the offsets in the index are big-endian, while the record fields are
  // little-endian.
  bytes[76] = static_cast<uint8_t>(slots >> 8);
  bytes[77] = static_cast<uint8_t>(slots);
}

void Container::PutLE16(uint32_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Container::PutLE32(uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The number must be below slot_count, or the offset would be written outside the index.
uint32_t Container::Put(uint16_t number, const Record& record) {
  const uint32_t offset = static_cast<uint32_t>(bytes.size());
  const uint32_t slot = 78 + 8u * number;
  for (int i = 0; i < 4; ++i) bytes[slot + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
  const uint32_t header_length = 24 + static_cast<uint32_t>(record.name.size()) + 1;
  // The zero fill supplies the NUL after the name and the header fields that are not set below.
  bytes.resize(offset + header_length, 0);
  PutLE32(offset + 4, header_length);
  PutLE32(offset + 8, static_cast<uint32_t>(record.data.size()));
  PutLE16(offset + 12, record.slots_spanned);
  PutLE16(offset + 16, record.next);
  PutLE32(offset + 20, record.flags);
  std::copy(record.name.begin(), record.name.end(), bytes.begin() + offset + 24);
  bytes.insert(bytes.end(), record.data.begin(), record.data.end());
  return offset;
}

uint32_t Container::PutRoot() {
  // The table has 8192 entries of two bytes, 16384 in all; zero marks an empty chain, as record 0
  // is the root itself.
  const uint32_t offset = Put(0, Record{"#", std::string(16384, '\0')});
  // The table follows the 24-byte header, the "#" and its NUL.
  return offset + 24 + 2;
}

void Container::SetTableEntry(uint32_t root_table, uint32_t entry, uint16_t number) {
  PutLE16(root_table + 2 * entry, number);
}

void Container::Write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Container MakeContainer(const std::vector<Record>& members) {
  Container c(static_cast<uint16_t>(members.size() + 1));
  const uint32_t table = c.PutRoot();
  std::vector<Record> chained = members;
  std::map<uint32_t, uint16_t> last;  // hash entry -> last record of its chain
  for (size_t i = 0; i < chained.size(); ++i) {
    const uint16_t number = static_cast<uint16_t>(i + 1);
    const uint32_t h = VDisk_NameHash(chained[i].name.c_str());
    auto it = last.find(h);
    // The first name of a chain goes into the table and later ones hang on the one before: if
    // members 1 and 3 share an entry, the table holds 1 and record 1 gets next = 3.
    if (it == last.end()) c.SetTableEntry(table, h, number);
    else chained[it->second - 1].next = number;
    last[h] = number;
  }
  // Records are written in a second pass because a record's next is known only after the later
  // names are hashed.
  for (size_t i = 0; i < chained.size(); ++i) c.Put(static_cast<uint16_t>(i + 1), chained[i]);
  return c;
}

std::vector<std::string> CollidingNames(const std::string& prefix) {
  std::map<uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    const std::string name = prefix + std::to_string(i);
    const uint32_t h = VDisk_NameHash(name.c_str());
    auto it = seen.find(h);
    if (it != seen.end()) return {it->second, name};
    seen[h] = name;
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when the removal fails.
  std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmora_test
