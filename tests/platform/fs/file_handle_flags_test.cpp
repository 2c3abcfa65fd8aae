// The open flags that the lock bytes ask of OpenFileHandle: a name that must not lead elsewhere
// (FILE_FLAG_OPEN_REPARSE_POINT) and the scan hints, on existing and new names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/file_io.h"
#include "platform/system/errors.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

TEST(FileHandleFlags, ALinkPlantedUnderANoFollowNameIsRefused) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("target")) << "keep";
  std::filesystem::create_symlink(dir.Native("target"), dir.Native("planted"));
  const DWORD flags = vp::FILE_FLAG_OPEN_REPARSE_POINT | vp::FILE_FLAG_DELETE_ON_CLOSE;
  EXPECT_EQ(vp::OpenFileHandle(dir.Windows("planted"), GENERIC_READ | GENERIC_WRITE, vp::CREATE_ALWAYS, flags), -1);
  EXPECT_EQ(vp::GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  std::ifstream in(dir.Native("target"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("planted")));

  // An existing file of the name is taken over and emptied; a new one is made; both go at once.
  std::ofstream(dir.Native("reserved")) << "old";
  for (const char* leaf : {"reserved", "fresh"}) {
    const int fd = vp::OpenFileHandle(dir.Windows(leaf), GENERIC_READ | GENERIC_WRITE, vp::CREATE_ALWAYS,
                                      flags | vp::FILE_FLAG_RANDOM_ACCESS);
    ASSERT_GE(fd, 0) << leaf;
    EXPECT_FALSE(std::filesystem::exists(dir.Native(leaf))) << leaf;
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0) << leaf;
    EXPECT_TRUE(vp::CloseFileHandle(fd));
  }
  // Without the flag the link is followed, as CreateFile follows it.
  const int fd = vp::OpenFileHandle(dir.Windows("planted"), GENERIC_READ, vp::OPEN_EXISTING, vp::FILE_FLAG_SEQUENTIAL_SCAN);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(vp::CloseFileHandle(fd));
}

}  // namespace
