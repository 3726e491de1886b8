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

// Writes package to a new temporary file, runs zvr with zvrOptions and then
// the file's absolute path (which zvr takes as a package whatever its switch
// character), with ZVR_SOURCE_POSITIONS=1 in its environment, removes the
// file and returns zvr's exit status (128 + the signal if one ended it).
// While zvr runs, nsc passes Ctrl-C on to zvr, which answers it. On a
// failure of its own it writes "nsc: ..." to standard error and returns 1.
int RunPackage(const std::string& zvr, const std::vector<uint8_t>& package,
               const std::vector<std::string>& zvrOptions);

}  // namespace zvr::nsc
