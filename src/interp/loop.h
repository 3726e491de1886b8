// The instruction loop: fetches and runs bytecode from the top call record
// until the function stack is empty again.
#pragma once

namespace zvr {

void InstructionLoop();

// The two ways the loop dispatches: through a table of label addresses where
// the compiler has them (the default there), or through a switch. Both are
// built; the tests run the loop both ways.
enum class LoopDispatch { kThreaded, kSwitch };
bool HasThreadedDispatch();
extern LoopDispatch gLoopDispatch;

}  // namespace zvr
