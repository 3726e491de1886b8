// Helpers of the loader tests: package files written from a PackageBuilder
// (or from raw bytes) into the test's temporary folder, the address at which
// an object of the builder lands after loading, and a fixture that starts
// and ends every test with an empty package table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package/loader.h"
#include "pkgtools/package_writer.h"

namespace zvr::test {

inline std::string WritePackageFile(const std::vector<uint8_t>& bytes, const std::string& stem = "package") {
  static int counter = 0;
  std::string path = ::testing::TempDir() + "zvr-loader-" + std::to_string(getpid()) + "-" +
                     std::to_string(++counter) + "-" + stem + ".pkg";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

inline void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<uint8_t>(value);
}

inline uint32_t GetBigEndian(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleasePackages(); }
  void TearDown() override {
    ReleasePackages();
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  std::string Write(const std::vector<uint8_t>& bytes) {
    files_.push_back(WritePackageFile(bytes));
    return files_.back();
  }
  std::string Write(const pkg::PackageBuilder& builder) { return Write(builder.Write()); }

  // Loads the builder's package as the next entry and returns its index.
  int Load(const pkg::PackageBuilder& builder) {
    std::string path = Write(builder);
    InstallPackage(path.c_str());
    return gPackageCount - 1;
  }

  // Where object `index` of the builder lies in package `package`.
  static uint32_t AddressOf(const pkg::PackageBuilder& builder, int index, int package = 0) {
    uint32_t directorySize = 0;
    std::vector<uint32_t> offsets = builder.Layout(&directorySize);
    return gPackages[package].base + (offsets.at(static_cast<size_t>(index)) - directorySize);
  }
  static Ref RefOf(const pkg::PackageBuilder& builder, int index, int package = 0) {
    return PointerToRef(AddressOf(builder, index, package));
  }

  std::vector<std::string> files_;
};

}  // namespace zvr::test
