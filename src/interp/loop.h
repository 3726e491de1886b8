// The instruction loop: fetches and runs bytecode from the top call record
// until the function stack is empty again.
#pragma once

namespace zvr {

void InstructionLoop();

}  // namespace zvr
