// Install directories for the resource tests: a temporary folder per test with directories, plain
// files and bundles written by the test bundle writer.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <veksys/resourcehandle.h>
#include <veksys/resourcepaths.h>

#include "tests/storage/bundles/bundle_writer.h"

namespace rsctest {

namespace fs = std::filesystem;

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("rsc_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    QELSysRscClose(&slot_);
    QELSysRscInstallPathFinalize(&array_);
    fs::remove_all(root_);
  }

  std::string Dir(const std::string& sub) const { return (root_ / sub).string(); }

  void WriteFile(const std::string& relative, const std::string& content) const {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  void WriteBundle(const std::string& dir, const bundletest::BundleSpec& spec,
                   const std::string& name = "Bundle.QELRsc") const {
    fs::create_directories(root_ / dir);
    ASSERT_TRUE(bundletest::WriteBundle((root_ / dir / name).string(), spec));
  }

  // A caller array for the directories (";"-separated names under the root) and bundle name.
  void BuildArray(const std::string& dirs, const char* bundle = "Bundle.QELRsc") {
    std::string list;
    std::stringstream pieces(dirs);
    for (std::string piece; std::getline(pieces, piece, ';');) list += (list.empty() ? "" : ";") + Dir(piece);
    ASSERT_EQ(QELSysRscInstallPathInitialize(list.c_str(), bundle, &array_), S_OK);
  }

  // The whole resource in the slot, read through its size.
  std::string ReadAll() {
    uint64_t size = 0;
    EXPECT_EQ(QELSysRscGetFileSize(slot_, size), S_OK);
    std::string content(size, '\0');
    if (size != 0) {
      EXPECT_EQ(QELSysRscRead(slot_, content.data(), size), S_OK);
    }
    return content;
  }

  QELSysRscHandle* Handle() const { return static_cast<QELSysRscHandle*>(slot_); }

  fs::path root_;
  QELSysRscInstallPathHandler array_ = nullptr;
  void* slot_ = nullptr;
};

}  // namespace rsctest
