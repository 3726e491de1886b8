// Starting a package's install and remove scripts: finding the part frame,
// making the remove frame, choosing between theForm and the part frame, and
// setting the call up on the interpreter's stacks.
#pragma once

namespace zvr {

void StartInstallScript(int packageIndex);
// Whether a remove call was set up (the caller then runs the loop).
bool StartRemoveScript(int packageIndex);

}  // namespace zvr
