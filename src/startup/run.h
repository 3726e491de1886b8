// The program's top-level control: the switch character, the usage text, the
// command line read from left to right, and the run sequence from loading
// the packages to the exit status.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zvr {

// The heap size that option H sets (default 8192).
extern uint16_t gHeapSize;

// '/' unless the environment variable SWITCHAR begins with another ASCII
// character.
char DetermineSwitchCharacter();
// The usage text, every '?' written as the switch character.
void PrintUsage(char switchCharacter, std::FILE* stream);
// The platform's decimal conversion in 16-bit arithmetic: "8k" is 8, "abc" 0,
// "70000" 4464, "-1" 65535.
uint16_t ParseHeapSize(const char* text);

// Runs the whole program and ends the process through ExitProgram, also
// after the usage text (status 0 when it was written).
int RunMain(int argc, char** argv);

}  // namespace zvr
