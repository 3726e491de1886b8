// The whole compilation of nsc: source files to the bytes of one package0
// file whose part frame holds the install script (the files' top-level
// code) and, when the program defines one, the remove script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvr::nsc {

struct SourceFile {
  std::string name;
  std::string text;
};

// Compiles the files, in order, into one package. A CompileError's file
// index is a position in files, or beyond them one of the runtime
// library's files (SourceFileName names both).
std::vector<uint8_t> CompilePackage(const std::vector<SourceFile>& files);

std::string SourceFileName(const std::vector<SourceFile>& files, int fileIndex);

}  // namespace zvr::nsc
