// Install and remove scripts. (Being written.)
#include "package/scripts.h"
#include "startup/fatal.h"
namespace zvr {
void StartInstallScript(int) { FatalError("StartInstallScript: not written yet"); }
bool StartRemoveScript(int) { FatalError("StartRemoveScript: not written yet"); }
}  // namespace zvr
