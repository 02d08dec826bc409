// Test helpers of the codec tests: the fixtures' temporary folder and
// whole-file reads and writes, PNM files for the reference tools, and running
// those tools (argument vectors, no shell).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host/process.h"

namespace codec_test {

// The folder and whole-file helpers are the format fixtures' own.
using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

// Finds a program on PATH.
inline bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program with its arguments; true when it exits with status 0.
inline bool RunTool(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return HOST_Process_Run(argv.data(), nullptr, nullptr, 0) == 0;
}

// Runs `body` in a child process whose files may grow to at most `limit`
// bytes (a full disk as the writer sees it); returns the body's result.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(body() & 0xFF);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Packed 8-bit pixels with 1 or 3 channels.
struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> data;
};

inline void WritePNM(const std::string& path, const Pixels& p) {
  std::string head =
      (p.channels == 1 ? "P5\n" : "P6\n") + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), p.data.begin(), p.data.end());
  WriteFile(path, bytes);
}

inline Pixels ReadPNM(const std::string& path) {
  Pixels p;
  const std::vector<uint8_t> b = ReadFile(path);
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
  p.channels = b[1] == '5' ? 1 : 3;
  size_t i = 2;
  int fields[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    while (i < b.size() && std::isspace(b[i])) ++i;
    while (i < b.size() && std::isdigit(b[i])) fields[f] = fields[f] * 10 + (b[i++] - '0');
  }
  ++i;  // one whitespace byte after the maximum
  p.width = fields[0];
  p.height = fields[1];
  const size_t n = (size_t)p.width * (size_t)p.height * (size_t)p.channels;
  if (b.size() < i + n) return Pixels{};
  p.data.assign(b.begin() + (long)i, b.begin() + (long)(i + n));
  return p;
}

}  // namespace codec_test
