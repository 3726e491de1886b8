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

// The last of zvrOptions, as typed, when zvr reads it as an option that
// needs a value (H, I or O after the switch character it takes from
// SWITCHAR), which would then be the package given after it; "" when each
// such option has its value.
std::string ZvrOptionWithoutValue(const std::vector<std::string>& zvrOptions);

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
