// The cgroup reader of host/cgroup_memory.h. Every file is read in lines of a
// bounded length and count, and every field is checked before it is used: a
// file that cannot be read or parsed sets no limit, a group path that leaves
// its mount is not followed.
#include "host/cgroup_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kLineMax = 8192;   // longer lines are passed over
constexpr int kLinesMax = 1 << 16;  // lines read of one file at most
constexpr size_t kPathMax = 4096;
// Version 1 says "no limit" with a number near 2^63 (the page counter's
// largest); version 2 with "max".
constexpr uint64_t kNoLimitFrom = uint64_t(1) << 62;

// Calls each(line) for the lines of the file (the newline dropped), at most
// kLinesMax of them; a line longer than kLineMax is passed over. false when
// the file cannot be opened or a read fails (a folder, say).
template <class Each>
bool ForEachLine(const std::string& path, Each&& each) {
  // Closed on every way out, also when a line's text cannot be had.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(std::fopen(path.c_str(), "r"), std::fclose);
  std::FILE* file = held.get();
  if (!file) return false;
  std::string buffer(kLineMax + 2, '\0');
  bool skipping = false;
  for (int lines = 0; lines < kLinesMax && std::fgets(&buffer[0], int(buffer.size()), file);) {
    const size_t n = std::strlen(buffer.c_str());
    const bool ends = n > 0 && buffer[n - 1] == '\n';
    const bool partial = !ends && !std::feof(file);  // more of this line follows
    if (skipping || partial) {
      skipping = partial;
      continue;
    }
    ++lines;
    each(std::string(buffer.c_str(), ends ? n - 1 : n));
  }
  return std::ferror(file) == 0;
}

// The text as a decimal count: digits only, no more than fit in 64 bits.
bool ParseCount(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// A file of one line holding a count or "max" (UINT64_MAX).
bool ReadCount(const std::string& path, uint64_t* value) {
  int lines = 0;
  std::string text;
  if (!ForEachLine(path, [&](const std::string& line) { text = lines++ ? std::string() : line; }) || lines != 1)
    return false;
  if (text == "max") {
    *value = UINT64_MAX;
    return true;
  }
  return ParseCount(text, value);
}

// The count of the line "<key> <count>" of a stat file.
bool ReadStat(const std::string& path, const char* key, uint64_t* value) {
  const std::string prefix = std::string(key) + " ";
  bool found = false;
  ForEachLine(path, [&](const std::string& line) {
    if (!found && line.compare(0, prefix.size(), prefix) == 0) found = ParseCount(line.substr(prefix.size()), value);
  });
  return found;
}

// Whether the comma-separated list holds the word.
bool ListHolds(const std::string& list, const char* word) {
  size_t begin = 0;
  while (begin <= list.size()) {
    const size_t end = std::min(list.find(',', begin), list.size());
    if (list.compare(begin, end - begin, word) == 0) return true;
    begin = end + 1;
  }
  return false;
}

// An absolute path of plain components: no empty one, "." or "..".
bool PlainPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.size() > kPathMax) return false;
  if (path == "/") return true;
  for (size_t begin = 1; begin <= path.size();) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string part = path.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  return true;
}

struct Group {
  bool v2;
  std::string path;  // within its hierarchy
};

// The process's memory groups: the "memory" controller's of version 1 and
// the one of version 2.
std::vector<Group> Groups(const std::string& root) {
  std::vector<Group> groups;
  ForEachLine(root + "/proc/self/cgroup", [&](const std::string& line) {
    // "<hierarchy id>:<controllers>:<path>"; the path may hold ":" itself.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos || first == 0) return;
    uint64_t id = 0;
    if (!ParseCount(line.substr(0, first), &id)) return;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    const bool v2 = id == 0 && controllers.empty();
    if ((v2 || ListHolds(controllers, "memory")) && PlainPath(path)) groups.push_back(Group{v2, path});
  });
  return groups;
}

// A mountinfo path with its octal escapes ("\040" for a blank) undone; false
// for a malformed escape or one that gives a NUL.
bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    int v = 0;
    for (size_t k = 1; k <= 3; ++k) {
      const char c = i + k < text.size() ? text[i + k] : '\0';
      if (c < '0' || c > '7') return false;
      v = v * 8 + (c - '0');
    }
    if (v == 0 || v > 255) return false;
    out->push_back(char(v));
    i += 3;
  }
  return true;
}

struct Mount {
  bool v2;
  std::string root;   // the hierarchy's folder mounted
  std::string point;  // where
};

// The mounts of cgroup hierarchies that hold memory groups: version 1's with
// the "memory" controller, and version 2's.
std::vector<Mount> Mounts(const std::string& root) {
  std::vector<Mount> mounts;
  ForEachLine(root + "/proc/self/mountinfo", [&](const std::string& line) {
    // "<id> <parent> <major:minor> <root> <point> <options> [<optional>...] -
    //  <type> <source> <super options>"
    std::vector<std::string> fields;
    for (size_t begin = 0; begin <= line.size() && fields.size() < 64;) {
      const size_t end = std::min(line.find(' ', begin), line.size());
      fields.push_back(line.substr(begin, end - begin));
      begin = end + 1;
    }
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 3 >= fields.size()) return;
    const std::string& type = fields[separator + 1];
    const bool v2 = type == "cgroup2";
    if (!v2 && !(type == "cgroup" && ListHolds(fields[separator + 3], "memory"))) return;
    Mount mount{v2, {}, {}};
    if (!Unescape(fields[3], &mount.root) || !Unescape(fields[4], &mount.point)) return;
    if (PlainPath(mount.root) && PlainPath(mount.point)) mounts.push_back(mount);
  });
  return mounts;
}

// The room one group's files leave: its limit less what it uses, the
// inactive file cache counted as free. UINT64_MAX without a limit; the limit
// itself when what it uses cannot be read.
uint64_t LevelRoom(const std::string& folder, bool v2) {
  uint64_t limit = 0, usage = 0, inactive = 0;
  if (!ReadCount(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), &limit) || limit >= kNoLimitFrom)
    return UINT64_MAX;
  if (!ReadCount(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), &usage) || usage == UINT64_MAX)
    return limit;
  if (!ReadStat(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file", &inactive)) inactive = 0;
  const uint64_t used = usage - std::min(usage, inactive);
  return limit > used ? limit - used : 0;
}

// The least room of the group's folder and its parents up to the mount's,
// UINT64_MAX when the group does not lie under the mount's root.
uint64_t GroupRoom(const std::string& root, const Group& group, const Mount& mount) {
  std::string within;
  if (mount.root == "/") {
    within = group.path == "/" ? std::string() : group.path;
  } else if (group.path == mount.root) {
    within.clear();
  } else if (group.path.compare(0, mount.root.size(), mount.root) == 0 && group.path[mount.root.size()] == '/') {
    within = group.path.substr(mount.root.size());
  } else {
    return UINT64_MAX;
  }
  const std::string top = root + (mount.point == "/" ? std::string() : mount.point);
  std::string folder = top + within;
  uint64_t room = UINT64_MAX;
  for (;;) {
    room = std::min(room, LevelRoom(folder, group.v2));
    if (folder.size() <= top.size()) break;
    folder.resize(folder.rfind('/'));
  }
  return room;
}

}  // namespace

uint64_t HOST_Kernel_CgroupMemoryRoom(const char* root) {
  const std::string base = root ? root : "";
  uint64_t room = UINT64_MAX;
  const std::vector<Mount> mounts = Mounts(base);
  for (const Group& group : Groups(base))
    for (const Mount& mount : mounts)
      if (mount.v2 == group.v2) room = std::min(room, GroupRoom(base, group, mount));
  return room;
}
