// Test support: containers written byte by byte from the format's tables
// (without the packer), temporary folders, and running the build's tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_test {

// One record as the test writes it. Fields left at their defaults give a
// well-formed record; tests set the others to damage it.
struct Record {
  std::string name;
  std::string data;
  uint16_t next = 0;
  uint32_t flags = 0;
  uint16_t slots_spanned = 1;
};

// A container image in memory. The constructor writes the file header and an
// index of `slot_count` empty slots.
struct Container {
  std::vector<uint8_t> bytes;
  uint16_t slot_count = 0;

  explicit Container(uint16_t slots);
  // Appends the record and points index slot `number` at it; returns the
  // record's file offset.
  uint32_t Put(uint16_t number, const Record& record);
  // A root "#" at record 0 with an empty hash table; returns the offset of
  // the table.
  uint32_t PutRoot();
  void SetTableEntry(uint32_t root_table, uint32_t entry, uint16_t number);
  void PutLE16(uint32_t at, uint16_t v);
  void PutLE32(uint32_t at, uint32_t v);
  void Write(const std::string& path) const;
};

// A well-formed container of the root and the given members at records
// 1, 2, ..., chained by name hash in that order.
Container MakeContainer(const std::vector<Record>& members);

// Two distinct names of the form prefix + number that share a hash entry.
std::vector<std::string> CollidingNames(const std::string& prefix);

// A fresh empty folder, removed with its content by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace velmora_test
