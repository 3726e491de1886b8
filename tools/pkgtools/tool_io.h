// File handling shared by the command-line tools: whole-file reads and
// writes with '-' for the standard streams, and output names.
#pragma once

#include <string>

namespace zvr::pkg {

// Reads a file ('-': standard input) whole; on failure fills `error` with
// "can't open NAME: reason".
bool ReadWholeFile(const std::string& name, std::string& contents, std::string& error);
// Writes a file ('-': standard output) whole.
bool WriteWholeFile(const std::string& name, const std::string& contents, std::string& error);
// "dir/x.nsa" with ".pkg" gives "dir/x.pkg"; a name without extension gets it appended.
std::string ReplaceExtension(const std::string& name, const std::string& extension);

}  // namespace zvr::pkg
