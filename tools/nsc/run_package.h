// nsc --run: a compiled package written to a temporary file and run by the
// zvr that stands beside nsc, with source positions in its reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvr::nsc {

// The zvr program in nsc's own folder (found through /proc/self/exe, else
// through argv0), or "" when there is none.
std::string FindZvrBeside(const char* argv0);

// What nsc refuses in zvrOptions before it runs zvr, as the message after
// "nsc: ", or "" when nothing: a last option that zvr reads as one needing
// a value (H, I or O after the switch character it takes from SWITCHAR),
// which would then take the package given after it ("zvr option /O needs a
// value"); or a heap size (/H) that is not a number from 1 to 65535, which
// zvr would read modulo 65536 ("zvr option /H 100000: the heap size is 1 to
// 65535 bytes"). The first of these in the order of the options is told.
std::string ZvrOptionsProblem(const std::vector<std::string>& zvrOptions);

// Writes package to a new temporary file, runs zvr with zvrOptions and then
// the file's absolute path (which zvr takes as a package whatever its switch
// character), with ZVR_SOURCE_POSITIONS=1 in its environment, removes the
// file and returns zvr's exit status (128 + the signal if one ended it).
// SIGINT, SIGQUIT, SIGTERM and SIGHUP sent to nsc from the start go on to
// zvr (Ctrl-C is answered by zvr's break report), and nsc still removes
// the file and returns zvr's status. On a failure of its own it writes
// "nsc: ..." to standard error and returns 1.
int RunPackage(const std::string& zvr, const std::vector<uint8_t>& package,
               const std::vector<std::string>& zvrOptions);

}  // namespace zvr::nsc
