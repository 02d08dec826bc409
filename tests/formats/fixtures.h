// Builders of small image files for the format tests (and the fuzz seeds):
// FITS headers and data units, TIFF files in either byte order, bitmaps and
// packed sensor rows, written from the formats' own descriptions.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& more) {
  if (more.empty()) return;
  const size_t at = out.size();
  out.resize(at + more.size());
  std::memcpy(out.data() + at, more.data(), more.size());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A fresh folder for one test's files, removed afterwards.
struct TempDir {
  std::filesystem::path dir;
  std::string path;  // dir as text
  TempDir() {
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("velmora_formats_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    path = dir.string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return Path(name); }
  // Names in the folder (to find left-over temporary files).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string path = (dir / name).string();
    WriteFile(path, bytes);
    return path;
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

inline Bytes ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// ---- FITS ------------------------------------------------------------------

// One 80-character card, blank padded: "KEY     = value" or free text.
inline std::string Card(const std::string& key, const std::string& value) {
  char card[81];
  std::snprintf(card, sizeof card, "%-8.8s= %-70.70s", key.c_str(), value.c_str());
  return std::string(card, 80);
}
inline std::string Text(const std::string& text) {
  std::string c = text.substr(0, 80);
  c.resize(80, ' ');
  return c;
}

// A header: the cards, END, blanks to the end of the 2880-byte block.
inline Bytes FitsHeader(const std::vector<std::string>& cards) {
  std::string h;
  for (const std::string& c : cards) h += c;
  h += Text("END");
  h.resize((h.size() + 2879) / 2880 * 2880, ' ');
  return Bytes(h.begin(), h.end());
}

// A data unit padded with zeros to whole blocks (pad = false: as given).
inline Bytes FitsData(const Bytes& samples, bool pad = true) {
  Bytes d = samples;
  if (pad) d.resize((d.size() + 2879) / 2880 * 2880, 0);
  return d;
}

inline void PutBE(Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
inline Bytes BE8(const std::vector<int>& v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}
inline Bytes BE16(const std::vector<int>& v) {
  Bytes b;
  for (int x : v) PutBE(b, uint16_t(int16_t(x)), 2);
  return b;
}
inline Bytes BE32(const std::vector<int64_t>& v) {
  Bytes b;
  for (int64_t x : v) PutBE(b, uint32_t(int32_t(x)), 4);
  return b;
}
inline Bytes BEFloat(const std::vector<float>& v) {
  Bytes b;
  for (float f : v) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutBE(b, u, 4);
  }
  return b;
}
inline Bytes BEDouble(const std::vector<double>& v) {
  Bytes b;
  for (double d : v) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    PutBE(b, u, 8);
  }
  return b;
}

// A primary header for a width x height image (planes > 0 adds NAXIS3).
inline std::vector<std::string> FitsImageCards(int bitpix, int width, int height, int planes = 0) {
  std::vector<std::string> c = {Card("SIMPLE", "T"), Card("BITPIX", std::to_string(bitpix)),
                                Card("NAXIS", planes ? "3" : "2"), Card("NAXIS1", std::to_string(width)),
                                Card("NAXIS2", std::to_string(height))};
  if (planes) c.push_back(Card("NAXIS3", std::to_string(planes)));
  return c;
}

// ---- TIFF ------------------------------------------------------------------

struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL
  std::vector<uint32_t> values;
  uint32_t count = 0;  // 0: values.size()
};

// A TIFF file: header, one directory per list of entries (chained), the
// entries' out-of-line values, then each strip in `strips` (their offsets and
// byte counts are added as LONG entries unless `addStrips` is false).
struct Tiff {
  bool bigEndian = false;
  std::vector<std::vector<TiffEntry>> directories;
  std::vector<Bytes> strips;
  bool addStrips = true;
  Bytes trailer;  // appended at the end (e.g. a metadata blob)

  void Put(Bytes& out, size_t at, uint32_t v, int n) const {
    for (int i = 0; i < n; ++i) out[at + i] = uint8_t(bigEndian ? v >> (8 * (n - 1 - i)) : v >> (8 * i));
  }
  static int Size(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

  // Pixel helpers in the file's byte order.
  void Sample(Bytes& out, uint32_t v, int bytes) const {
    size_t at = out.size();
    out.resize(at + bytes);
    Put(out, at, v, bytes);
  }

  Bytes Build() const {
    // Lay out: header, directories, out-of-line values, strips, trailer.
    std::vector<std::vector<TiffEntry>> dirs = directories;
    uint32_t stripStart = 0;
    size_t dirBytes = 0;
    for (auto& d : dirs) dirBytes += 2 + 12 * (d.size() + (addStrips && &d == &dirs.back() ? 2 : 0)) + 4;
    size_t valueBytes = 0;
    auto outOfLine = [&](const TiffEntry& e) {
      uint32_t count = e.count ? e.count : uint32_t(e.values.size());
      return uint64_t(count) * Size(e.type) > 4 ? size_t(e.values.size()) * Size(e.type) : size_t(0);
    };
    for (auto& d : dirs)
      for (auto& e : d) valueBytes += outOfLine(e);
    if (addStrips) valueBytes += 8 * strips.size() * (strips.size() > 1 ? 1 : 0);
    stripStart = uint32_t(8 + dirBytes + valueBytes);
    if (addStrips) {
      std::vector<uint32_t> offsets, counts;
      uint32_t at = stripStart;
      for (const Bytes& s : strips) {
        offsets.push_back(at);
        counts.push_back(uint32_t(s.size()));
        at += uint32_t(s.size());
      }
      dirs.back().push_back({273, 4, offsets});
      dirs.back().push_back({279, 4, counts});
    }
    Bytes out(8 + dirBytes + valueBytes, 0);
    out[0] = out[1] = bigEndian ? 'M' : 'I';
    Put(out, 2, 42, 2);
    Put(out, 4, 8, 4);
    size_t dirAt = 8, valueAt = 8 + dirBytes;
    for (size_t di = 0; di < dirs.size(); ++di) {
      auto& d = dirs[di];
      Put(out, dirAt, uint32_t(d.size()), 2);
      size_t p = dirAt + 2;
      for (auto& e : d) {
        uint32_t count = e.count ? e.count : uint32_t(e.values.size());
        Put(out, p, e.tag, 2);
        Put(out, p + 2, e.type, 2);
        Put(out, p + 4, count, 4);
        int sz = Size(e.type);
        if (outOfLine(e)) {
          Put(out, p + 8, uint32_t(valueAt), 4);
          for (size_t i = 0; i < e.values.size(); ++i)
            if (e.type == 5) {
              Put(out, valueAt + 8 * i, e.values[i], 4);
              Put(out, valueAt + 8 * i + 4, 1, 4);
            } else {
              Put(out, valueAt + sz * i, e.values[i], sz);
            }
          valueAt += e.values.size() * sz;
        } else {
          for (size_t i = 0; i < e.values.size() && i * sz < 4; ++i) Put(out, p + 8 + sz * i, e.values[i], sz);
        }
        p += 12;
      }
      size_t next = di + 1 < dirs.size() ? p + 4 : 0;
      Put(out, p, uint32_t(next), 4);
      dirAt = p + 4;
    }
    for (const Bytes& s : strips) Append(out, s);
    Append(out, trailer);
    return out;
  }
};

// The usual entries of an uncompressed image.
inline std::vector<TiffEntry> TiffImageEntries(uint32_t width, uint32_t height, uint16_t photometric,
                                               std::vector<uint32_t> bits, uint16_t samplesPerPixel,
                                               std::vector<uint32_t> sampleFormat = {}) {
  std::vector<TiffEntry> e = {{256, 4, {width}}, {257, 3, {height}},      {258, 3, bits},
                              {259, 3, {1}},     {262, 3, {photometric}}, {277, 3, {samplesPerPixel}}};
  if (!sampleFormat.empty()) e.push_back({339, 3, sampleFormat});
  return e;
}

// ---- BMP -------------------------------------------------------------------

// A bitmap with the given header values; `pixels` are the file's pixel bytes
// as stored (rows bottom-up, padding included).
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& pixels) {
  Bytes b(54, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, uint32_t(54 + pixels.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, bits, 2);
  put(30, compression, 4);
  put(34, uint32_t(pixels.size()), 4);
  Append(b, pixels);
  return b;
}

// ---- Packed sensor rows ----------------------------------------------------

// Packs samples as consecutive `bits`-bit fields of a most-significant-first
// bit stream whose bytes are then swapped in pairs (the file holds the
// stream b1 b0 b3 b2 ...).
inline Bytes PackRow(const std::vector<int>& samples, int bits) {
  Bytes stream((samples.size() * bits + 7) / 8, 0);
  size_t bit = 0;
  for (int s : samples)
    for (int i = bits - 1; i >= 0; --i, ++bit)
      if ((s >> i) & 1) stream[bit / 8] |= uint8_t(0x80 >> (bit % 8));
  for (size_t i = 0; i + 1 < stream.size(); i += 2) std::swap(stream[i], stream[i + 1]);
  return stream;
}

}  // namespace fixtures
