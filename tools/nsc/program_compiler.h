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
// index is a position in files; the index files.size() designates the
// runtime library (RuntimeLibraryName()).
std::vector<uint8_t> CompilePackage(const std::vector<SourceFile>& files);

const char* RuntimeLibraryName();

}  // namespace zvr::nsc
