// The package table: the loaded packages' blocks, their windows and their
// remove frames, and their release at exit.
#include <cstdlib>

#include "package/loader.h"

namespace zvr {

PackageEntry gPackages[kMaxPackages];
int gPackageCount = 0;

void ReleasePackages() {
  for (int i = 0; i < gPackageCount; ++i) {
    std::free(gPackages[i].block);
    gPackages[i].block = nullptr;
    SetWindowHost(kFirstPackageWindow + i, nullptr);
  }
  gPackageCount = 0;
}

}  // namespace zvr
