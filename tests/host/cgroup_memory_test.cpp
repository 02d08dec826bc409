// The cgroup reader on small fake trees: version 1 and 2, limits on parents,
// version 2's throttling limit, version 1's hierarchical limit and its groups
// that take none of their children's use, the inactive file cache, no limit,
// mounts of part of a hierarchy, and files that cannot be read or parsed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/cgroup_memory.h"

namespace fs = std::filesystem;

namespace {

// A file's text, or kFolder for a folder of that name (a file that opens but
// cannot be read), or kFifo for a named pipe (one whose open or read would
// wait for a writer).
constexpr char kFolder[] = "<folder>";
// Both markers are compared with a row's text by value, so no row may use either as plain file
// content: the test would make a folder or a pipe and write nothing.
constexpr char kFifo[] = "<fifo>";

// One fake system tree and the answer the reader must give for it. A row lists just the files that
// matter to it, and what it leaves out is part of the case: a group folder with no memory.stat,
// for instance, expects no cache to be counted as free.
struct CgroupCase {
  // Shown in failure messages and used for nothing else. Two rows could share a name without their
  // trees colliding, because the folders on disk are numbered.
  std::string name;
  // Paths are written as the real system has them, with a leading slash that the test strips.
  // Folders need no entry of their own, since the parents of each file are created on the way. The
  // text is a std::string, not a C string, so that it can hold a NUL byte.
  std::vector<std::pair<std::string, std::string>> files;  // path under the root, text
  // In bytes. 0 means a limit binds and is used up, while kNone means no limit binds at all, so
  // the two must not be confused when a row is added.
  uint64_t room;
};

// A version 1 layout, with one mount for each controller and a version 2 hierarchy beside them.
// The fourth field is the part of the hierarchy that is mounted, the fifth is the mount point, and
// the filesystem type follows the lone dash. The memory mount is told from the cpu one by the
// option at the end of its line, so the reader has to choose by that and not by the first cgroup
// line it meets.
constexpr char kV1Mounts[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:41 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The sysfs line comes first and has to be skipped by its type. Both lines carry an optional
// shared field before the dash, which kV1Mounts has not, so the type cannot be found by counting
// fields from the left.
constexpr char kV2Mounts[] =
    "25 30 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "26 25 0:23 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:8 - cgroup2 cgroup2 rw,nsdelegate\n";
// Each line is a hierarchy number, its controllers and the group's path. The memory line leads to
// /api/job below the memory mount. The last line names the root of the version 2 hierarchy, for
// which the rows using this text provide no limit file, so it adds no bound to them.
constexpr char kV1Groups[] = "9:name=systemd:/\n4:memory:/api/job\n1:cpu:/\n0::/\n";
// The group lies two levels deep, which leaves a parent below the mount's root whose limits can be
// tested apart from the group's own.
constexpr char kV2Groups[] = "0::/user.slice/app.scope\n";
// The memory mount point of kV1Mounts joined to the memory path of kV1Groups. A change to either
// of those has to be made here too, or the rows would put their files where the reader does not
// look. The closing slash lets a file name be appended directly.
constexpr char kV1Group[] = "/sys/fs/cgroup/memory/api/job/";
// The mount point of kV2Mounts joined to the path in kV2Groups, and bound to both in the same way.
constexpr char kV2Group[] = "/sys/fs/cgroup/user.slice/app.scope/";
// The folder one level above kV2Group. Rows with limits here check that the reader climbs from the
// group and sets each level's use against that level's own limit.
constexpr char kV2Parent[] = "/sys/fs/cgroup/user.slice/";
// The largest 64-bit count stands for no limit, so a caller taking the least of several rooms
// needs no special case for it.
constexpr uint64_t kNone = UINT64_MAX;

// Builds the fixed rows first, then adds rows for malformed values in loops. A group's expected
// room is its limit less its use, with the inactive file cache taken off the use: the first row
// gives 1000000 - (600000 - 200000) = 600000. It stops at 0 when the use exceeds the limit, and at
// the whole limit when the cache exceeds the use, as with 7000, 3000 and 9000, which give 7000.
// With several groups the least room counts.
std::vector<CgroupCase> Cases() {
  // Copied into strings because a character array and a literal cannot be joined with +, which the
  // rows do for each path.
  const std::string v1 = kV1Group, v2 = kV2Group, v2p = kV2Parent;
  // The parent and the root of the version 1 memory mount. The root serves two purposes: it is the
  // level above the parent in the use_hierarchy rows, and the group's own folder where a container
  // mounts its own group there.
  const std::string v1p = "/sys/fs/cgroup/memory/api/", v1r = "/sys/fs/cgroup/memory/";
  // Many rows hold a wrong answer that a careless reader would give. With nested limits the group
  // has 5000000 - 1000000 = 4000000 free, but its parent has 2000000 - (1900000 - 100000) =
  // 200000, which is expected. The version 1 value 9223372036854771712 is 2^63 - 4096, the
  // kernel's way of writing no limit. Strings with a NUL byte pass their length, 18 and 3, because
  // they would otherwise end at the NUL; a reader stopping there would take the group for
  // /user.slice and answer 6000 instead of kNone.
  std::vector<CgroupCase> cases = {
      {"v2: the limit less the use, the inactive file cache free",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "1000000\n"},
        {v2 + "memory.current", "600000\n"},
        {v2 + "memory.stat",
         "anon 1\ninactive_anon 7\ninactive_file_x 9\ntotal_inactive_file 999\ninactive_file 200000\n"}},
       600000},
      {"v1: the memory controller's group, its hierarchical inactive cache free",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "2000000\n"},
        {v1 + "memory.usage_in_bytes", "1500000\n"},
        {v1 + "memory.stat", "cache 1\ninactive_file 400000\ntotal_inactive_file 500000\n"}},
       1000000},
      {"v1: no limit of its own, its parent's",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "memory.usage_in_bytes", "100\n"},
        {v1p + "memory.limit_in_bytes", "3000000\n"},
        {v1p + "memory.usage_in_bytes", "2500000\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "2600000\n"}},
       500000},
      {"v2: nested limits, the parent's room the least",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "5000000\n"},
        {v2 + "memory.current", "1000000\n"},
        {v2p + "memory.max", "2000000\n"},
        {v2p + "memory.current", "1900000\n"},
        {v2p + "memory.stat", "inactive_file 100000\n"}},
       200000},
      {"v2: nested limits, the child's room the least",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "300000\n"},
        {v2 + "memory.current", "100000\n"},
        {v2p + "memory.max", "2000000\n"},
        {v2p + "memory.current", "1000000\n"}},
       200000},
      {"v1 and v2 both: the least",
       {{"/proc/self/cgroup", "4:memory:/api/job\n0::/x\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "900000\n"},
        {v1 + "memory.usage_in_bytes", "200000\n"},
        {"/sys/fs/cgroup/unified/x/memory.max", "500000\n"},
        {"/sys/fs/cgroup/unified/x/memory.current", "0\n"}},
       500000},
      {"v1 beside a v2 hierarchy without the memory controller",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "900000\n"},
        {v1 + "memory.usage_in_bytes", "200000\n"},
        {"/sys/fs/cgroup/unified/cgroup.procs", "1\n"}},
       700000},
      {"v1: the controller among others in one hierarchy",
       {{"/proc/self/cgroup", "5:cpu,memory:/g\n"},
        {"/proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n"},
        {"/sys/fs/cgroup/cpu,memory/g/memory.limit_in_bytes", "4096\n"},
        {"/sys/fs/cgroup/cpu,memory/g/memory.usage_in_bytes", "1024\n"}},
       3072},
      {"no limit anywhere",
       {{"/proc/self/cgroup", "4:memory:/api/job\n0::/user.slice/app.scope\n"},
        {"/proc/self/mountinfo", std::string(kV1Mounts) + kV2Mounts},
        {v1 + "memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "memory.usage_in_bytes", "100\n"},
        {v2 + "memory.max", "max\n"},
        {v2 + "memory.current", "100\n"},
        {v2p + "memory.max", "max\n"}},
       kNone},
      {"more used than the limit: no room",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "1000\n"},
        {v2 + "memory.current", "5000\n"}},
       0},
      {"a container's mount of its own group: its folder is the mount's",
       {{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"/proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "800000\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "100000\n"}},
       700000},
      {"a container's mount, the group below it",
       {{"/proc/self/cgroup", "4:memory:/docker/abc/job\n"},
        {"/proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "900000\n"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "100000\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "600000\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "200000\n"}},
       400000},
      {"a cgroup namespace: the group at the mount's root",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/memory.max", "400000\n"},
        {"/sys/fs/cgroup/memory.current", "100000\n"}},
       300000},
      {"a group outside the mount's root is not followed",
       {{"/proc/self/cgroup", "4:memory:/other\n"},
        {"/proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "800000\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "100000\n"},
        {"/sys/fs/cgroup/memory/other/memory.limit_in_bytes", "800000\n"}},
       kNone},
      {"a group named like the mount's root and more is not under it",
       {{"/proc/self/cgroup", "4:memory:/docker/abcd\n"},
        {"/proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "800000\n"},
        {"/sys/fs/cgroup/memory/d/memory.limit_in_bytes", "800000\n"}},
       kNone},
      {"a group path leaving its hierarchy is not followed",
       {{"/proc/self/cgroup", "0::/../x\n0::/a//b\n0::/./y\nrelative\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/x/memory.max", "1000\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "1000\n"},
        {"/sys/fs/cgroup/y/memory.max", "1000\n"}},
       kNone},
      {"a mount point with an escaped blank",
       {{"/proc/self/cgroup", "4:memory:/g\n"},
        {"/proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/my\\040memory rw - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/my memory/g/memory.limit_in_bytes", "5000\n"},
        {"/sys/fs/cgroup/my memory/g/memory.usage_in_bytes", "1000\n"}},
       4000},
      {"malformed mount lines are passed over",
       {{"/proc/self/cgroup", "4:memory:/g\n"},
        {"/proc/self/mountinfo",
         "40 36 0:36 / /sys/fs/cgroup/a\\000b rw - cgroup cgroup rw,memory\n"
         "40 36 0:36 / /sys/fs/cgroup/a\\9 rw - cgroup cgroup rw,memory\n"
         "40 36 0:36 / /sys/fs/cgroup/c rw cgroup cgroup rw,memory\n"
         "40 36 0:36 / /sys/fs/cgroup/d rw - cgroup\n"
         "40 36 0:36 / sys/fs/cgroup/e rw - cgroup cgroup rw,memory\n"
         "40 36 0:36 / /sys/fs/cgroup/f rw - cgroup cgroup rw,memoryx\n"
         "40 36 0:36 / /sys/fs/cgroup/m rw - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/c/g/memory.limit_in_bytes", "1\n"},
        {"/sys/fs/cgroup/d/g/memory.limit_in_bytes", "1\n"},
        {"/sys/fs/cgroup/f/g/memory.limit_in_bytes", "1\n"},
        {"/sys/fs/cgroup/m/g/memory.limit_in_bytes", "9000\n"},
        {"/sys/fs/cgroup/m/g/memory.usage_in_bytes", "1000\n"}},
       8000},
      {"an overlong line is passed over, the next one read",
       {{"/proc/self/cgroup", "4:memory:/" + std::string(20000, 'a') + "\n4:memory:/g\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/memory/g/memory.limit_in_bytes", "9000\n"},
        {"/sys/fs/cgroup/memory/g/memory.usage_in_bytes", "1000\n"},
        {"/sys/fs/cgroup/memory/g/memory.stat", std::string(9000, 'x') + "\ntotal_inactive_file 500\n"}},
       8500},
      {"no groups file", {{"/proc/self/mountinfo", kV2Mounts}, {"/sys/fs/cgroup/memory.max", "1000\n"}}, kNone},
      {"no mounts file", {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/memory.max", "1000\n"}}, kNone},
      {"an unreadable groups file",
       {{"/proc/self/cgroup", kFolder}, {"/proc/self/mountinfo", kV2Mounts}, {"/sys/fs/cgroup/memory.max", "1\n"}},
       kNone},
      {"an unreadable limit sets none; the parent's counts",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", kFolder},
        {v2 + "memory.current", "100\n"},
        {v2p + "memory.max", "7000\n"},
        {v2p + "memory.current", "1000\n"}},
       6000},
      {"an unreadable use: the limit bounds the room",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "7000\n"},
        {v2 + "memory.current", kFolder}},
       7000},
      {"an unreadable stat: no cache counted free",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "7000\n"},
        {v2 + "memory.current", "3000\n"},
        {v2 + "memory.stat", kFolder}},
       4000},
      {"more inactive cache than use: the whole limit",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "7000\n"},
        {v2 + "memory.current", "3000\n"},
        {v2 + "memory.stat", "inactive_file 9000\n"}},
       7000},
      {"v2: memory.high below memory.max binds (above it the group is throttled)",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "1000000\n"},
        {v2 + "memory.high", "600000\n"},
        {v2 + "memory.current", "250000\n"},
        {v2 + "memory.stat", "inactive_file 50000\n"}},
       400000},
      {"v2: memory.high of max sets none, memory.max binds",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "1000000\n"},
        {v2 + "memory.high", "max\n"},
        {v2 + "memory.current", "200000\n"}},
       800000},
      {"v2: memory.high alone",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "max\n"},
        {v2 + "memory.high", "5000\n"},
        {v2 + "memory.current", "1000\n"}},
       4000},
      {"v2: memory.high in a parent, the parent's use against it",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "max\n"},
        {v2 + "memory.high", "max\n"},
        {v2 + "memory.current", "100000\n"},
        {v2p + "memory.max", "max\n"},
        {v2p + "memory.high", "500000\n"},
        {v2p + "memory.current", "300000\n"}},
       200000},
      {"v2: memory.high above memory.max: memory.max binds",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "3000\n"},
        {v2 + "memory.high", "9000\n"},
        {v2 + "memory.current", "1000\n"}},
       2000},
      {"v2: an unreadable memory.high sets none",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "7000\n"},
        {v2 + "memory.high", kFolder},
        {v2 + "memory.current", "1000\n"}},
       6000},
      {"v2: hierarchical_memory_limit is version 1's, not read here",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "7000\n"},
        {v2 + "memory.current", "1000\n"},
        {v2 + "memory.stat", "hierarchical_memory_limit 10\n"}},
       6000},
      {"v1: hierarchical_memory_limit below the group's own limit (an ancestor's beyond the mount)",
       {{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"/proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {v1r + "memory.limit_in_bytes", "2000000\n"},
        {v1r + "memory.usage_in_bytes", "500000\n"},
        {v1r + "memory.stat",
         "cache 1\nhierarchical_memory_limit 1000000\nhierarchical_memsw_limit 10\ntotal_inactive_file 100000\n"}},
       600000},
      {"v1: hierarchical_memory_limit alone, the group's own limit none",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "memory.usage_in_bytes", "300000\n"},
        {v1 + "memory.stat", "hierarchical_memory_limit 800000\n"}},
       500000},
      {"v1: hierarchical_memory_limit a visible parent's: the parent's use against it",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "2000000\n"},
        {v1 + "memory.usage_in_bytes", "400000\n"},
        {v1 + "memory.stat", "hierarchical_memory_limit 1000000\n"},
        {v1p + "memory.use_hierarchy", "1\n"},
        {v1p + "memory.limit_in_bytes", "1000000\n"},
        {v1p + "memory.usage_in_bytes", "900000\n"}},
       100000},
      {"v1: hierarchical_memory_limit of the unlimited count sets none",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "900000\n"},
        {v1 + "memory.usage_in_bytes", "200000\n"},
        {v1 + "memory.stat", "hierarchical_memory_limit 9223372036854771712\n"}},
       700000},
      {"v1: hierarchical_memory_limit, the use unreadable: the limit bounds the room",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "900000\n"},
        {v1 + "memory.usage_in_bytes", kFolder},
        {v1 + "memory.stat", "hierarchical_memory_limit 600000\n"}},
       600000},
      {"v1: a parent with use_hierarchy 0: its lower limit does not bind the group",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.use_hierarchy", "0\n"},
        {v1 + "memory.limit_in_bytes", "2000000\n"},
        {v1 + "memory.usage_in_bytes", "500000\n"},
        {v1 + "memory.stat", "hierarchical_memory_limit 2000000\n"},
        {v1p + "memory.use_hierarchy", "0\n"},
        {v1p + "memory.limit_in_bytes", "1000000\n"},
        {v1p + "memory.usage_in_bytes", "900000\n"}},
       1500000},
      {"v1: use_hierarchy 0 in the parent ends the walk: the limits above it do not bind either",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "2000000\n"},
        {v1 + "memory.usage_in_bytes", "500000\n"},
        {v1p + "memory.use_hierarchy", "0\n"},
        {v1r + "memory.use_hierarchy", "1\n"},
        {v1r + "memory.limit_in_bytes", "1000\n"},
        {v1r + "memory.usage_in_bytes", "900\n"}},
       1500000},
      {"v1: use_hierarchy 1 in the parent, 0 above it: the parent's limit binds, not the one above",
       {{"/proc/self/cgroup", kV1Groups},
        {"/proc/self/mountinfo", kV1Mounts},
        {v1 + "memory.limit_in_bytes", "2000000\n"},
        {v1 + "memory.usage_in_bytes", "500000\n"},
        {v1p + "memory.use_hierarchy", "1\n"},
        {v1p + "memory.limit_in_bytes", "1200000\n"},
        {v1p + "memory.usage_in_bytes", "700000\n"},
        {v1r + "memory.use_hierarchy", "0\n"},
        {v1r + "memory.limit_in_bytes", "1000\n"},
        {v1r + "memory.usage_in_bytes", "900\n"}},
       500000},
      {"v2 has no use_hierarchy: a parent's limit binds whatever such a file says",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", "5000000\n"},
        {v2 + "memory.current", "1000000\n"},
        {v2p + "memory.use_hierarchy", "0\n"},
        {v2p + "memory.max", "2000000\n"},
        {v2p + "memory.current", "1900000\n"}},
       100000},
      {"a named pipe is not opened: its limit sets none, the parent's counts",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", kFifo},
        {v2 + "memory.high", kFifo},
        {v2 + "memory.current", kFifo},
        {v2 + "memory.stat", kFifo},
        {v2p + "memory.max", "7000\n"},
        {v2p + "memory.current", "1000\n"}},
       6000},
      {"a named pipe for the groups file",
       {{"/proc/self/cgroup", kFifo}, {"/proc/self/mountinfo", kV2Mounts}, {"/sys/fs/cgroup/memory.max", "1\n"}},
       kNone},
      {"a group line holding a NUL byte is passed over",
       {{"/proc/self/cgroup", std::string("0::/user.slice\0/x\n", 18)},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2p + "memory.max", "7000\n"},
        {v2p + "memory.current", "1000\n"}},
       kNone},
      {"a limit holding a NUL byte sets none",
       {{"/proc/self/cgroup", kV2Groups},
        {"/proc/self/mountinfo", kV2Mounts},
        {v2 + "memory.max", std::string("5\0\n", 3)},
        {v2 + "memory.current", "0\n"},
        {v2p + "memory.max", "7000\n"},
        {v2p + "memory.current", "1000\n"}},
       6000},
  };
  // A use_hierarchy that is absent, unreadable or does not parse is taken for
  // 1 (the only setting of later kernels): the parent's limit binds.
  for (const char* bad : {"", "2\n", "1 \n", "-0\n", "00x\n", kFolder}) {
    // The parent has 1000000 - 900000 = 100000 free and the group 2000000 - 500000 = 1500000, so a
    // bad value wrongly taken for 0 would show up as 1500000. The value is wrapped in a string
    // before printing because a bare pointer would be printed with its address; the printed form
    // also makes blanks and line ends visible in the name.
    cases.push_back({std::string("v1: a use_hierarchy of ") + ::testing::PrintToString(std::string(bad)),
                     {{"/proc/self/cgroup", kV1Groups},
                      {"/proc/self/mountinfo", kV1Mounts},
                      {v1 + "memory.limit_in_bytes", "2000000\n"},
                      {v1 + "memory.usage_in_bytes", "500000\n"},
                      {v1p + "memory.use_hierarchy", bad},
                      {v1p + "memory.limit_in_bytes", "1000000\n"},
                      {v1p + "memory.usage_in_bytes", "900000\n"}},
                     100000});
  }
  // A hierarchical_memory_limit that does not parse, or past 2^62, sets none:
  // the group's own limit binds.
  for (const char* bad :
       {"hierarchical_memory_limit\n", "hierarchical_memory_limit \n", "hierarchical_memory_limit -1\n",
        "hierarchical_memory_limit  100\n", "hierarchical_memory_limit 100 \n", "hierarchical_memory_limit 1e3\n",
        "hierarchical_memory_limit 18446744073709551615\n", "hierarchical_memory_limit 18446744073709551616\n",
        "hierarchical_memory_limit 99999999999999999999999\n", "hierarchical_memory_limit:100\n",
        "hierarchical_memory_limits 100\n", "xhierarchical_memory_limit 100\n"}) {
    // The group's own limit gives 900000 - 200000 = 700000. A reader that took 100 from one of
    // these lines, or 1 from 1e3, would have a limit below the use and answer 0. The two values
    // around 2^64 differ in kind: the one ending in 615 still fits in 64 bits and is dropped for
    // its size, while the one ending in 616 overflows and would wrap to 0.
    cases.push_back({std::string("v1: a stat line ") + ::testing::PrintToString(std::string(bad)),
                     {{"/proc/self/cgroup", kV1Groups},
                      {"/proc/self/mountinfo", kV1Mounts},
                      {v1 + "memory.limit_in_bytes", "900000\n"},
                      {v1 + "memory.usage_in_bytes", "200000\n"},
                      {v1 + "memory.stat", bad}},
                     700000});
  }
  // A limit that does not parse sets none: the parent's counts.
  for (const char* bad : {"", "\n", "12abc\n", "-5\n", " 5\n", "5 \n", "0x10\n", "18446744073709551616\n",
                          "99999999999999999999999\n", "100\n200\n", "max2\n", "1e6\n"}) {
    // Both limit files must follow the same parsing rule, so each of the 12 bad texts is tried in
    // each of them, which makes 24 rows. The other limit file is left out of the group's folder,
    // so that nothing but the parent can supply a bound.
    for (const char* file : {"memory.max", "memory.high"}) {
      // The parent gives 7000 - 1000 = 6000. The group's use of 100 is there to expose partial
      // parsing: reading 12 from 12abc, or 100 from the first of two lines, leaves no room in the
      // group, and the answer would be 0.
      cases.push_back({std::string("a ") + file + " of " + ::testing::PrintToString(std::string(bad)),
                       {{"/proc/self/cgroup", kV2Groups},
                        {"/proc/self/mountinfo", kV2Mounts},
                        {v2 + file, bad},
                        {v2 + "memory.current", "100\n"},
                        {v2p + "memory.max", "7000\n"},
                        {v2p + "memory.current", "1000\n"}},
                       6000});
    }
  }
  // The largest count that fits is read (and, past 2^62, is no limit).
  cases.push_back({"a limit of 2^64 - 1 bytes, read and taken for none",
                   {{"/proc/self/cgroup", kV2Groups},
                    {"/proc/self/mountinfo", kV2Mounts},
                    {v2 + "memory.max", "18446744073709551615"},
                    {v2 + "memory.current", "0\n"},
                    {v2p + "memory.max", "7000\n"},
                    {v2p + "memory.current", "1000\n"}},
                   6000});
  // The rows own their strings, so they outlive the local path prefixes. Their order sets the
  // number of each tree's folder and nothing else, which means a row can be inserted anywhere.
  return cases;
}

}  // namespace

// Writes each row to disk as a small tree, hands the reader the tree's root in place of the
// system's, and compares the answer. No row depends on an earlier one. The last checks cover a
// root that does not exist and a null one.
TEST(HostCgroupMemory, ReadsTheLeastRoomOfTheGroupsOnFakeTrees) {
  // The process number keeps two runs of the test on one machine from writing into each other's
  // trees.
  const fs::path base = fs::temp_directory_path() / ("velmora_cgroup_" + std::to_string(::getpid()));
  // Folders are numbered and not named after the rows, whose names contain blanks, colons and
  // quotes.
  int index = 0;
  // The table is returned by value, and the loop keeps it alive until the last row is done, so the
  // reference stays valid throughout the body.
  for (const CgroupCase& c : Cases()) {
    // Attaches the row's name to any failure reported in this pass of the loop. Without it a
    // failed comparison would show two numbers and the same source line for every row.
    SCOPED_TRACE(c.name);
    // Each row gets a fresh root, because a file's absence is often the point of a row and a
    // leftover from the row before would change the answer.
    const fs::path root = base / std::to_string(index++);
    for (const auto& [path, text] : c.files) {
      // The leading slash has to go: joining a path with an absolute one discards the left side,
      // and the test would then write to the real /proc and /sys. This relies on each path in the
      // table starting with a slash.
      const fs::path file = root / path.substr(1);
      // Does nothing for folders that exist already, so a row may list the group's files before
      // its parent's.
      fs::create_directories(file.parent_path());
      // The markers are tested before the plain case, or their text would be written into an
      // ordinary file that can be read.
      if (text == kFolder) {
        fs::create_directory(file);
      } else if (text == kFifo) {
        // This stops the test, where the comparison below lets it go on. If the pipes were
        // missing, the row that expects 6000 from the parent would still pass, without having
        // shown that the reader leaves pipes alone.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else {
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before the reader opens it. Writing a std::string sends its full length, NUL bytes
        // included, and binary mode keeps the bytes as they are.
        std::ofstream(file, std::ios::binary) << text;
      }
    }
    // A mismatch is recorded and the loop goes on, so one run shows all the rows whose answers
    // differ.
    EXPECT_EQ(HOST_Kernel_CgroupMemoryRoom(root.c_str()), c.room);
  }
  // Runs after the last tree has been read, and also ensures that the folder asked for next has
  // nothing above it.
  fs::remove_all(base);
  // Without a tree at all: no limit.
  EXPECT_EQ(HOST_Kernel_CgroupMemoryRoom((base / "none").c_str()), kNone);
  // A null root has to behave like an empty one. No number is given for either, so the two answers
  // are compared with each other.
  EXPECT_EQ(HOST_Kernel_CgroupMemoryRoom(nullptr), HOST_Kernel_CgroupMemoryRoom(""));
}
