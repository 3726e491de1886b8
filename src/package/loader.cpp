// The package loader. (Being written.)
#include "package/loader.h"
#include "startup/fatal.h"
namespace zvr {
void InstallPackage(const char*) { FatalError("InstallPackage: not written yet"); }
}  // namespace zvr
