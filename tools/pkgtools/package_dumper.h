// The package dumper behind nsdump: renders a read package as package text
// that nspack assembles back into the same objects, with the directory
// fields, each object's offset, kind, size and class, and every CodeBlock's
// instructions disassembled.
#pragma once

#include <string>

#include "pkgtools/package_reader.h"

namespace zvr::pkg {

// The text of the whole package (as far as it could be read: when
// `package.error` is set, the objects before the problem).
std::string DumpPackage(const ReadPackage& package, const std::string& fileName);

}  // namespace zvr::pkg
