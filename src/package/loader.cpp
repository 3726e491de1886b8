// InstallPackage: opens a package file, checks its signature and the sizes in
// its directory, reads its data area into a block of its own in one read,
// then has it relocated and checked before the package is counted.
#include <cstdlib>
#include <cstring>

#include "package/loader.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

constexpr size_t kSpareBytesCleared = 8;

// The package being loaded, so that a refusal at any step can close its file,
// release its block and name it.
const char* loadingName = nullptr;
std::FILE* loadingFile = nullptr;

void CloseLoadingFile() {
  if (loadingFile != nullptr) std::fclose(loadingFile);
  loadingFile = nullptr;
}

// The file's length in bytes, or -1 if it can't be positioned.
long FileLength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

}  // namespace

uint32_t ReadPackageWord(std::FILE* file, uint32_t offset) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) {
    size_t got = std::fread(bytes, 1, 4, file);
    (void)got;  // a short read leaves the missing bytes 0
  }
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void RefuseMalformedPackage() {
  CloseLoadingFile();
  PackageEntry& entry = gPackages[gPackageCount];
  if (entry.block != nullptr) {
    std::free(entry.block);
    entry.block = nullptr;
    SetWindowHost(kFirstPackageWindow + gPackageCount, nullptr);
  }
  const char* name = loadingName;
  loadingName = nullptr;
  FatalErrorWithName("InstallPackage: malformed package: ", name);
}

const char* PackageBeingLoaded() { return loadingName; }

void InstallPackage(const char* fileName) {
  if (gPackageCount >= kMaxPackages) FatalError("InstallPackage: too many packages");

  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) FatalErrorWithName("InstallPackage: can't open package ", fileName);

  static const char kSignature[] = "package";
  for (int i = 0; i < 7; ++i) {
    if (std::fgetc(file) != static_cast<unsigned char>(kSignature[i])) {
      std::fclose(file);
      FatalErrorWithName("InstallPackage: not a package: ", fileName);
    }
  }
  if (std::fgetc(file) != '0') {
    std::fclose(file);
    FatalErrorWithName("InstallPackage: not a \"package0\" package: ", fileName);
  }

  loadingName = fileName;
  loadingFile = file;

  // The sizes are checked before anything is allocated: the data area must
  // lie behind the directory's fixed fields, inside the file, and fit in a
  // memory window (so that every object address stays in the window).
  long fileLength = FileLength(file);
  if (fileLength < static_cast<long>(kPackageFixedDirectorySize)) RefuseMalformedPackage();
  uint32_t size = ReadPackageWord(file, kPackageSizeOffset);
  uint32_t directorySize = ReadPackageWord(file, kDirectorySizeOffset);
  if (static_cast<unsigned long>(size) > static_cast<unsigned long>(fileLength)) RefuseMalformedPackage();
  if (directorySize < kPackageFixedDirectorySize || directorySize > size) RefuseMalformedPackage();
  uint32_t length = size - directorySize;
  if (length < kHeaderSize || length > kWindowOffsetMask) RefuseMalformedPackage();

  // size + 7 bytes, counted in size_t: a package size near 4 GiB must not wrap.
  size_t blockSize = static_cast<size_t>(size) + 7;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(blockSize));
  if (block == nullptr) {
    CloseLoadingFile();
    loadingName = nullptr;
    FatalErrorWithName("InstallPackage: not enough memory for ", fileName);
  }
  int index = gPackageCount;
  uint32_t window = kFirstPackageWindow + static_cast<uint32_t>(index);
  uint8_t* host = block + ((8 - reinterpret_cast<uintptr_t>(block) % 8) % 8);
  PackageEntry& entry = gPackages[index];
  entry.block = block;
  entry.base = WindowBase(window);
  entry.length = length;
  entry.removeFrame = kNil;
  SetWindowHost(window, host);

  bool complete = std::fseek(file, static_cast<long>(directorySize), SEEK_SET) == 0 &&
                  std::fread(host, 1, length, file) == length;
  CloseLoadingFile();
  if (!complete) RefuseMalformedPackage();
  // Behind the data area lie at least as many spare bytes as the directory
  // has; the first few are cleared, so that a word read just past the last
  // object finds no unset bytes (as in the heap).
  std::memset(host + length, 0, kSpareBytesCleared);

  RelocatePackage(length, directorySize);
  CheckPackageObjects(length);

  loadingName = nullptr;
  entry.removeFrame = kNil;
  gPackageCount = index + 1;
}

}  // namespace zvr
