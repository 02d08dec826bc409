// Members of the build's "resources" container and other test files, read
// whole for the tests of the kit's font and bitmap readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_test {

// The bytes of a member of the build's container; empty when it is missing.
std::vector<uint8_t> ReadResourceMember(const char* name);
// A file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace velmora_test
