// The cgroup reader of host/cgroup_memory.h. Every file is read in lines of a
// bounded length and count, from regular files only, and every field is
// checked before it is used: a file that cannot be read or parsed sets no
// limit, a group path that leaves its mount is not followed.
#include "host/cgroup_memory.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/kernel_text.h"

namespace {

constexpr size_t kLineMax = 8192;  // longer lines are passed over
constexpr size_t kPathMax = 4096;
// Version 1 says "no limit" with a number near 2^63 (the page counter's
// largest); version 2 with "max".
constexpr uint64_t kNoLimitFrom = uint64_t(1) << 62;

// The lines of the file (HOST_Kernel_ForEachTextLine); false when it cannot
// be read.
bool ForEachLine(const std::string& path, const std::function<void(const std::string&)>& each) {
  return HOST_Kernel_ForEachTextLine(path, kLineMax, each);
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
  return HOST_Kernel_ParseCount(text, value);
}

// The count of the line "<key> <count>" of a stat file.
bool ReadStat(const std::string& path, const char* key, uint64_t* value) {
  const std::string prefix = std::string(key) + " ";
  bool found = false;
  ForEachLine(path, [&](const std::string& line) {
    if (!found && line.compare(0, prefix.size(), prefix) == 0)
      found = HOST_Kernel_ParseCount(line.substr(prefix.size()), value);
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
    if (!HOST_Kernel_ParseCount(line.substr(0, first), &id)) return;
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

// A limit file's count below kNoLimitFrom; false for none, "max" or a file
// that cannot be read or parsed.
bool ReadLimit(const std::string& path, uint64_t* limit) {
  uint64_t value = 0;
  if (!ReadCount(path, &value) || value >= kNoLimitFrom) return false;
  *limit = value;
  return true;
}

// The room one group's files leave: its limit less what it uses, the
// inactive file cache counted as free. The limit is the least of version 2's
// memory.max and memory.high (above which the group's allocations are
// throttled, not refused: a job that counts on the room beyond would crawl),
// and of version 1's memory.limit_in_bytes and the hierarchical_memory_limit
// of its memory.stat (the least limit of it and the ancestors its use is
// charged to). That one may be an ancestor's beyond the mount (a container's
// host): what that ancestor uses is at least what the group does, so the room
// under it is at most the limit less the group's use, and an ancestor seen
// through the mount gives its own, smaller room. UINT64_MAX without a limit;
// the limit itself when what the group uses cannot be read.
uint64_t LevelRoom(const std::string& folder, bool v2) {
  uint64_t limit = UINT64_MAX, value = 0;
  if (ReadLimit(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), &value)) limit = std::min(limit, value);
  if (v2 ? ReadLimit(folder + "/memory.high", &value)
         : ReadStat(folder + "/memory.stat", "hierarchical_memory_limit", &value) && value < kNoLimitFrom)
    limit = std::min(limit, value);
  if (limit == UINT64_MAX) return UINT64_MAX;
  uint64_t usage = 0, inactive = 0;
  if (!ReadCount(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), &usage) || usage == UINT64_MAX)
    return limit;
  if (!ReadStat(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file", &inactive)) inactive = 0;
  const uint64_t used = usage - std::min(usage, inactive);
  return limit > used ? limit - used : 0;
}

// Whether a version 1 group takes its children's use into its own and so
// binds them with its limit: false only for a memory.use_hierarchy that
// reads 0. The file's absence, or one that cannot be read or parsed, counts
// as 1, the only setting of later kernels.
bool TakesChildrensUse(const std::string& folder) {
  uint64_t value = 1;
  return !ReadCount(folder + "/memory.use_hierarchy", &value) || value != 0;
}

// The least room of the group's folder and its parents up to the mount's,
// UINT64_MAX when the group does not lie under the mount's root. In version
// 1 the walk ends below a parent that takes none of its children's use: its
// limit binds neither them nor, through it, those above it.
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
    if (!group.v2 && !TakesChildrensUse(folder)) break;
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
