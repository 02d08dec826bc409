// Every reader opens only plain files: a pipe that no one writes to, a
// device, a socket or a folder, whatever its name, is refused at once (in a
// child process under an alarm, so that a reader waiting on one fails the
// test instead of holding it).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "formats/bmp.h"
#include "formats/fits.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/raw_dump.h"
#include "formats/tiff.h"
#include "host/file_callbacks.h"

namespace {

struct PlainFileReader {
  const char* name;
  Velmora_VIB* (*load)(const char* path);
};

const PlainFileReader kPlainFileReaders[] = {
    {"BMP", Velmora_VIB_LoadBMP},      {"TIFF", Velmora_VIB_LoadTIFF}, {"FITS", Velmora_VIB_LoadFITS},
    {"raw dump", Velmora_VIB_LoadCRW}, {"PNG", Velmora_VIB_LoadPNG},   {"JPEG", Velmora_VIB_LoadJPG},
};

// A socket bound at path (kept open by the caller), or -1.
int BindSocketAt(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(PlainFilesOnly, EveryReaderRefusesWhatIsNotAPlainFileAtOnce) {
  fixtures::TempDir dir;
  const std::string fifo = dir / "x.tif", folder = dir / "y.fits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int socket = BindSocketAt(dir / "z.png");
  const std::string targets[] = {fifo, folder, "/dev/zero", socket >= 0 ? dir / "z.png" : fifo};
  for (const PlainFileReader& reader : kPlainFileReaders)
    for (const std::string& target : targets) {
      SCOPED_TRACE(std::string(reader.name) + " of " + target);
      EXPECT_EXIT(
          {
            alarm(5);
            std::_Exit(reader.load(target.c_str()) == nullptr ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  // The stream functions say the same, for reading; a plain file opens.
  EXPECT_EQ(Velmora_File_Open(fifo.c_str(), "rb"), nullptr);
  EXPECT_EQ(Velmora_File_Open(folder.c_str(), "rb"), nullptr);
  const std::string plain = dir.Write("plain.bin", {1, 2, 3});
  void* file = Velmora_File_Open(plain.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  uint8_t bytes[3] = {};
  EXPECT_EQ(Velmora_File_Read(file, bytes, 3), 3u);
  EXPECT_EQ(bytes[2], 3);
  Velmora_File_Close(file);
  if (socket >= 0) close(socket);
}
